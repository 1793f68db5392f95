#!/usr/bin/env bash
# The command-line host against its plug-in, in one run on the same clip: the
# plug-in alone (one frame at a time on one thread, nothing else of the host
# beside it), `corvellanite run` from a file to a file, and from a pipe to a
# pipe, repeated in turn so that a busy machine slows all three alike; the
# median of each, and their ratios. Beside them, in the same turns, the same
# bytes through the same kind of input and output with nothing of the host
# between (dd: each frame read and written once, the file synced as the host
# syncs its output): the floor that the machine's kernel and disk set.
#
#   bash tools/measure_host.sh [repetitions]
#
# CORV_HOST_BUILD names a Release build to use (default: build-bench, built
# here); CORV_BENCH_HOST_FRAMES the clip's length (default 300).
set -euo pipefail
cd "$(dirname "$0")/.."

reps=${1:-7}
build=${CORV_HOST_BUILD:-build-bench}
if [ -z "${CORV_HOST_BUILD:-}" ]; then
  . tools/common.sh
  corv_setup
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCORV_BUILD_TESTS=OFF -DCORV_BUILD_CLI=ON >/dev/null
  cmake --build "$build" -j"$(nproc)" --target corvellanite corvellanite_plugin corvellanite_plugin_time
fi
out=$build/host-measure
mkdir -p "$out"
clip=$out/clip.y4m
frames=${CORV_BENCH_HOST_FRAMES:-300}
# The benchmark's clip: a natural picture, 8-bit 4:2:0, all six taps on.
ffmpeg -v error -y -loop 1 -i testdata/coffee.png -frames:v "$frames" -vf format=yuv420p -f yuv4mpegpipe "$clip"
taps=(tap1=1 t1pos=40 t1gain=-80 tap2=1 t2pos=100 t2gain=20 tap3=1 t3pos=-20 t3gain=10
      tap4=1 t4pos=300 t4gain=-5 tap5=1 t5pos=200 t5gain=7 tap6=1 t6pos=12 t6gain=-30)
sets=()
for t in "${taps[@]}"; do sets+=(--set "$t"); done
frameBytes=$((720 * 480 * 3 / 2 + 6))

now() { date +%s%N; }
: >"$out/rows.txt"
for rep in $(seq "$reps"); do
  "$build/corvellanite_plugin_time" "$build/Corvellanite.auf" "$clip" "${taps[@]}" >"$out/alone.txt"
  alone=$(sed -n 's/.*the plug-in alone \([0-9.]*\) ms a frame.*/\1/p' "$out/alone.txt")
  aloneCpu=$(sed -n 's/.* \([0-9.]*\) ms of CPU a frame.*/\1/p' "$out/alone.txt")
  t0=$(now)
  /usr/bin/time -f "%U %S" -o "$out/file.cpu" "$build/corvellanite" run --stats "${sets[@]}" "$clip" "$out/out.y4m" \
    2>"$out/file.txt"
  t1=$(now)
  cat "$clip" | /usr/bin/time -f "%U %S" -o "$out/pipe.cpu" "$build/corvellanite" run --stats "${sets[@]}" - - \
    2>"$out/pipe.txt" | cat >/dev/null
  t2=$(now)
  # The input and output alone, frame by frame as the host reads and writes them.
  dd if="$clip" of="$out/floor.y4m" bs="$frameBytes" conv=fsync status=none
  t3=$(now)
  cat "$clip" | dd bs="$frameBytes" iflag=fullblock status=none | cat >/dev/null
  t4=$(now)
  rm -f "$out/floor.y4m"
  for kind in file pipe; do
    fps=$(sed -n 's/.*: \([0-9.]*\) frames\/s.*/\1/p' "$out/$kind.txt")
    inrun=$(sed -n 's/.*the plug-in \([0-9.]*\) ms a frame.*/\1/p' "$out/$kind.txt")
    own=$(sed -n "s/.*the host's own work \([0-9.]*\) ms of CPU a frame.*/\1/p" "$out/$kind.txt")
    inrunCpu=$(sed -n 's/.*the plug-in [0-9.]* ms a frame (\([0-9.]*\) of CPU).*/\1/p' "$out/$kind.txt")
    if [ "$kind" = file ]; then wall=$((t1 - t0)) io=$((t3 - t2)); else wall=$((t2 - t1)) io=$((t4 - t3)); fi
    echo "$kind $alone $fps $inrun $own $wall $aloneCpu $inrunCpu $(cat "$out/$kind.cpu") $io" >>"$out/rows.txt"
  done
done
rm -f "$out/out.y4m"

# Columns: kind, plug-in alone (ms a frame), frames/s, the plug-in in the run
# (ms a frame), the host's own CPU (ms a frame), the process's wall time (ns),
# the plug-in alone's CPU and the plug-in's CPU in the run (ms a frame), the
# run's user and system time (s), the input and output alone's wall time (ns).
awk -v frames="$frames" '
  function median(a, n,   i, j, t) {
    for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  { k = $1; n[k]++; alone[k, n[k]] = $2; run[k, n[k]] = 1000 / $3; inrun[k, n[k]] = $4; own[k, n[k]] = $5
    proc[k, n[k]] = $6 / 1e6 / frames; ratio[k, n[k]] = (1000 / $3) / $2
    aloneCpu[k, n[k]] = $7; inrunCpu[k, n[k]] = $8; user[k, n[k]] = 1000 * $9 / frames; sys[k, n[k]] = 1000 * $10 / frames
    cpuRatio[k, n[k]] = 1000 * ($9 + $10) / frames / $7
    io[k, n[k]] = $11 / 1e6 / frames; bound = io[k, n[k]] > $2 ? io[k, n[k]] : $2; ioRatio[k, n[k]] = (1000 / $3) / bound }
  END {
    for (k in n) {
      for (i = 1; i <= n[k]; i++) { a[i] = alone[k, i]; b[i] = run[k, i]; c[i] = inrun[k, i]; d[i] = own[k, i]
                                    e[i] = proc[k, i]; r[i] = ratio[k, i]; f[i] = aloneCpu[k, i]; g[i] = inrunCpu[k, i]
                                    u[i] = user[k, i]; s[i] = sys[k, i]; q[i] = cpuRatio[k, i]
                                    o[i] = io[k, i]; x[i] = ioRatio[k, i] }
      name = k == "file" ? "file to file" : "pipe to pipe"
      printf "%s: plug-in alone %.3f ms a frame; corvellanite run %.3f ms a frame (%.3f with the process start and end), " \
             "%.2fx the plug-in alone (median of the %d ratios); the plug-in within the run %.3f ms, the host'"'"'s own work " \
             "%.3f ms of CPU a frame\n", name, median(a, n[k]), median(b, n[k]),
             median(e, n[k]), median(r, n[k]), n[k], median(c, n[k]), median(d, n[k])
      printf "%s, CPU a frame: the plug-in alone %.3f ms; the whole run %.3f ms user and %.3f ms system, %.2fx the " \
             "plug-in alone (median ratio), of which the plug-in %.3f ms\n", name, median(f, n[k]), median(u, n[k]),
             median(s, n[k]), median(q, n[k]), median(g, n[k])
      printf "%s, the floor: the same bytes in and out with nothing between (dd) %.3f ms a frame; the run %.2fx " \
             "the larger of that and the plug-in alone (median ratio)\n", name, median(o, n[k]), median(x, n[k])
    }
  }' "$out/rows.txt" | sort
