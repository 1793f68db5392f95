#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UndefinedBehavior-
# Sanitizer) and, for every target with a seed corpus in fuzz/corpus/<name>/,
# replays that corpus and then fuzzes for a bounded time. New inputs go to a
# scratch folder; the committed corpus is only read.
#
#   tools/run_fuzz.sh [seconds per target]     (default 60; 0 replays only)
#
# A crash, a broken check, a leak or an input slower than the timeout fails the
# run; the input that did it is kept as <build>/fuzz-artifacts/<name>-crash-...
# and replays with <build>/fuzz/<name> <that file>.
#
# The frame's targets (the whole frame, the row kernels and the stream steps)
# must reach MIN_FRAME_RUNS executions together when fuzzing a minute or more
# each; the count is printed either way.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/common.sh
corv_setup
seconds=${1:-60}
build=${CORV_FUZZ_BUILD:-build-fuzz}
frame_targets=(process_frame kernels stream_steps)
min_frame_runs=100000
targets=()
for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done

corv_configure "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DCORV_FUZZ=ON -DCORV_BUILD_TESTS=OFF
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
artifacts=$build/fuzz-artifacts
logs=$build/fuzz-logs
rm -rf "$logs"
mkdir -p "$artifacts" "$logs"

# One target: replay the corpus, then fuzz. Writes its log and its status.
run_target() {
  local name=$1 bin=$build/fuzz/$1 corpus=fuzz/corpus/$1 log=$logs/$1
  local options=(-timeout=25 -rss_limit_mb=4096 -max_len=4096 -artifact_prefix="$artifacts/$name-")
  [ -f "fuzz/$name.dict" ] && options+=(-dict="fuzz/$name.dict")
  if ! "$bin" "${options[@]}" -runs=0 "$corpus" >"$log.replay" 2>&1; then
    echo "replay failed" >"$log.status"; return
  fi
  if [ "$seconds" -gt 0 ]; then
    local scratch
    scratch=$(mktemp -d)
    if ! "$bin" "${options[@]}" -max_total_time="$seconds" -print_final_stats=1 \
        "$scratch" "$corpus" >"$log.fuzz" 2>&1; then
      rm -rf "$scratch"; echo "fuzzing failed" >"$log.status"; return
    fi
    rm -rf "$scratch"
  fi
  echo ok >"$log.status"
}

# The targets run side by side, one per processor.
for name in "${targets[@]}"; do
  run_target "$name" &
  while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do wait -n || true; done
done
wait

failed=0
frame_runs=0
for name in "${targets[@]}"; do
  status=$(cat "$logs/$name.status" 2>/dev/null || echo "no status")
  replayed=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$logs/$name.replay" | tail -1)
  line="$name: corpus of $(ls "fuzz/corpus/$name" | wc -l) replayed (${replayed:-?} runs)"
  if [ -f "$logs/$name.fuzz" ]; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$logs/$name.fuzz" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$logs/$name.fuzz" | tail -1)
    line="$line; fuzzed ${seconds} s: ${runs:-?} executions (${rate:-?}/s)"
    case " ${frame_targets[*]} " in *" $name "*) frame_runs=$((frame_runs + ${runs:-0})) ;; esac
  fi
  echo "$line: $status"
  if [ "$status" != ok ]; then
    failed=1
    tail -n 60 "$logs/$name.fuzz" 2>/dev/null || tail -n 60 "$logs/$name.replay"
  fi
done
if [ "$seconds" -gt 0 ]; then
  echo "frame path (${frame_targets[*]}): $frame_runs executions in all"
  if [ "$seconds" -ge 60 ] && [ "$frame_runs" -lt "$min_frame_runs" ]; then
    echo "fewer than $min_frame_runs executions on the frame path"
    failed=1
  fi
fi
exit $failed
