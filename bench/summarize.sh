#!/usr/bin/env bash
# Reads a Google Benchmark JSON file and prints one line per target, from the
# median CPU time of each benchmark; writes the per-stage table that plot.gp draws.
#   bash bench/summarize.sh results.json stages.dat
set -euo pipefail
json=$1
dat=$2

# Median CPU time of one benchmark in microseconds, or "-" when it did not run.
median() {
  jq -r --arg name "$1" '
    [.benchmarks[] | select(.run_name == $name and .aggregate_name == "median")][0]
    | if . == null then "-" else
        .cpu_time * ({"ns": 0.001, "us": 1, "ms": 1000, "s": 1000000}[.time_unit]) end' "$json"
}

# ratio NUMERATOR DENOMINATOR: NUMERATOR / DENOMINATOR to two decimals.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v r="$1" -v limit="$2" -v op="$3" 'BEGIN {
  met = (op == "<=") ? (r <= limit) : (r >= limit); print met ? "MET" : "NOT MET" }'; }

floor=$(median MemoryFloor)
frame2=$(median ProcessFrame/six_taps/level:2)
echo0=$(median ApplyEchoTaps/level:0)
echo2=$(median ApplyEchoTaps/level:2)
blur0=$(awk -v v="$(median BlurLines/vertical/level:0)" -v h="$(median BlurLines/horizontal/level:0)" 'BEGIN { print v + h }')
blur2=$(awk -v v="$(median BlurLines/vertical/level:2)" -v h="$(median BlurLines/horizontal/level:2)" 'BEGIN { print v + h }')

r=$(ratio "$frame2" "$floor")
printf 'target ProcessFrame six taps level 2 no blur <= 3x memory floor: %sx (%.0f us / %.0f us) %s\n' \
  "$r" "$frame2" "$floor" "$(verdict "$r" 3 "<=")"
portable=$(median MemoryFloor/portable_loops)
printf '  (against the floor of 128-bit loops built as the filter is, %.0f us: %sx)\n' "$portable" \
  "$(ratio "$frame2" "$portable")"
r=$(ratio "$echo0" "$echo2")
printf 'target echo stage (ApplyEchoTaps, six taps) level 2 >= 3x faster than level 0: %sx (%.0f us / %.0f us) %s\n' \
  "$r" "$echo0" "$echo2" "$(verdict "$r" 3 ">=")"
r=$(ratio "$blur0" "$blur2")
printf 'target vertical + horizontal blur level 2 >= 2x faster than level 0: %sx (%.0f us / %.0f us) %s\n' \
  "$r" "$blur0" "$blur2" "$(verdict "$r" 2 ">=")"
# The command-line host's targets: its per-frame cost against ProcessFrame's
# and its peak resident set, once the host is built here.
echo "target command-line host per-frame cost <= 2x ProcessFrame: not measured yet (no command-line host in this build)"
echo "target command-line host peak memory < 32 MiB: not measured yet (no command-line host in this build)"

# Time per frame by stage: level 0, level 2, and the stages with one form.
{
  echo "# stage level0_us level2_us one_form_us"
  row() { printf '"%s" %s %s %s\n' "$1" "$2" "$3" "$4"; }
  row "memory floor" - - "$floor"
  row "memory floor\\n128-bit loops" - - "$portable"
  row "Measure\\nBlackLevel" - - "$(median MeasureBlackLevel)"
  row "Build\\nScanStream" - - "$(median BuildScanStream)"
  row "Smooth\\nStream" - - "$(median SmoothStream)"
  row "ApplyEchoTaps\\n(six taps)" "$echo0" "$echo2" -
  row "BlurLines\\nvertical" "$(median BlurLines/vertical/level:0)" "$(median BlurLines/vertical/level:2)" -
  row "BlurLines\\nhorizontal" "$(median BlurLines/horizontal/level:0)" "$(median BlurLines/horizontal/level:2)" -
  for c in defaults six_taps six_taps_blur; do
    row "ProcessFrame\\n${c//_/ }" "$(median "ProcessFrame/$c/level:0")" "$(median "ProcessFrame/$c/level:2")" -
  done
} >"$dat"
