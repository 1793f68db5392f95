#!/usr/bin/env bash
# Installs what is missing, builds Release with the benchmarks, runs them all in
# one process (repetitions interleaved at random, so that a noisy machine hurts
# every figure alike), checks that the filter's output is still bit for bit
# what bench/fingerprints.txt records, plots the figures and prints one line
# per target.
#
#   bash tools/run_benchmarks.sh [--update-docs]
#
# Results go to build-bench/results/: results.json (Google Benchmark's JSON,
# every repetition and the median), targets.txt, stages.dat,
# benchmarks.png, figures.md. --update-docs also copies the JSON and the plot
# to docs/ and puts the figures into BENCHMARKS.md.
# CORV_BENCH_REPETITIONS (default 15) and CORV_BENCH_MIN_TIME (seconds per
# repetition, default 0.1) trade run time for steadier medians.
set -euo pipefail
cd "$(dirname "$0")/.."

update_docs=0
[ "${1:-}" = "--update-docs" ] && update_docs=1

bash tools/setup.sh --benchmarks

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DCORV_BUILD_BENCHMARKS=ON -DCORV_BUILD_TESTS=OFF \
  -DCORV_BUILD_CLI=ON >/dev/null
cmake --build build-bench -j"$(nproc)" --target corvellanite_bench corvellanite corvellanite_plugin

out=build-bench/results
mkdir -p "$out"
bench=build-bench/bench/corvellanite_bench

"$bench" --fingerprint >"$out/fingerprints.txt"
if diff -u bench/fingerprints.txt "$out/fingerprints.txt" >"$out/fingerprints.diff"; then
  fingerprints="identical to bench/fingerprints.txt"
else
  fingerprints="CHANGED: see $out/fingerprints.diff"
fi

"$bench" \
  --benchmark_repetitions="${CORV_BENCH_REPETITIONS:-15}" \
  --benchmark_min_time="${CORV_BENCH_MIN_TIME:-0.1}" \
  --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=false \
  --benchmark_display_aggregates_only=true \
  --benchmark_out="$out/results.json" --benchmark_out_format=json

# The command-line host end to end: an 8-bit 4:2:0 clip of a natural picture
# through all six taps, written to a file as a user would; its own --stats line
# gives frames per second and the plug-in's time per frame in the same run.
clip=$out/host-clip.y4m
ffmpeg -v error -y -loop 1 -i testdata/coffee.png -frames:v "${CORV_BENCH_HOST_FRAMES:-300}" \
  -vf format=yuv420p -f yuv4mpegpipe "$clip"
taps=(--set tap1=1 --set t1pos=40 --set t1gain=-80 --set tap2=1 --set t2pos=100 --set t2gain=20
      --set tap3=1 --set t3pos=-20 --set t3gain=10 --set tap4=1 --set t4pos=300 --set t4gain=-5
      --set tap5=1 --set t5pos=200 --set t5gain=7 --set tap6=1 --set t6pos=12 --set t6gain=-30)
best=""
for run in 1 2 3; do
  /usr/bin/time -v build-bench/corvellanite run --stats "${taps[@]}" "$clip" "$out/host-out.y4m" \
    2>"$out/host-run$run.txt"
  # Keep the fastest of three runs; the machine is shared.
  fps=$(sed -n 's/.*: \([0-9.]*\) frames\/s.*/\1/p' "$out/host-run$run.txt")
  if [ -z "$best" ] || awk -v a="$fps" -v b="$best" 'BEGIN { exit !(a > b) }'; then
    best=$fps
    cp "$out/host-run$run.txt" "$out/host-run.txt"
  fi
done
rm -f "$clip" "$out/host-out.y4m"

bash bench/summarize.sh "$out/results.json" "$out/stages.dat" "$out/host-run.txt" >"$out/targets.txt"
if gnuplot -e "datafile='$out/stages.dat'; outfile='$out/benchmarks.png'" bench/plot.gp; then
  plot="$out/benchmarks.png"
else
  plot="(gnuplot failed; no plot)"
fi

bash bench/figures.sh "$out/results.json" "$out/targets.txt" >"$out/figures.md"
if [ "$update_docs" = 1 ]; then
  mkdir -p docs
  cp "$out/results.json" docs/benchmarks.json
  [ -f "$out/benchmarks.png" ] && cp "$out/benchmarks.png" docs/benchmarks.png
  # The figures block of BENCHMARKS.md, between its two markers.
  awk -v block="$out/figures.md" '
    /<!-- figures:end -->/ { skip = 0 }
    !skip { print }
    /<!-- figures:begin -->/ { while ((getline line < block) > 0) print line; skip = 1 }
  ' BENCHMARKS.md >"$out/BENCHMARKS.md" && mv "$out/BENCHMARKS.md" BENCHMARKS.md
fi

echo
echo "results: $out/results.json; plot: $plot"
echo "output fingerprints: $fingerprints"
cat "$out/targets.txt"
