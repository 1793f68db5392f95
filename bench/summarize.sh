#!/usr/bin/env bash
# Reads a Google Benchmark JSON file and prints one line per target, from the
# median CPU time of each benchmark; writes the per-stage table that plot.gp draws.
#   bash bench/summarize.sh results.json stages.dat [host-run.txt]
# host-run.txt: the command-line host's --stats line and /usr/bin/time -v report.
set -euo pipefail
json=$1
dat=$2
host=${3:-}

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
copy=$(median MemoryFloor/frame_copy)
portable=$(median MemoryFloor/portable_loops)
# Level 2 at its widest here: the 16-wide echo rows where the processor has
# AVX-512, else the 8-wide bodies where it has AVX2.
wide=width:16
[ "$(median ProcessFrame/six_taps/level:2/width:16)" = - ] && wide=width:8
[ "$wide" = width:8 ] && [ "$(median ProcessFrame/six_taps/level:2/width:8)" = - ] && wide=width:4
# Level 0 at its widest here: the double-lane bodies that give the plain
# code's bits (AVX-512, else AVX2, else SSE2), else the plain code itself.
plainwide=/width:16
[ "$(median ProcessFrame/six_taps/level:0/width:16)" = - ] && plainwide=/width:8
[ "$plainwide" = /width:8 ] && [ "$(median ProcessFrame/six_taps/level:0/width:8)" = - ] && plainwide=/width:4
[ "$(median ProcessFrame/six_taps/level:0$plainwide)" = - ] && plainwide=
frame0=$(median ProcessFrame/six_taps/level:0$plainwide)
frame0plain=$(median ProcessFrame/six_taps/level:0)
frame4=$(median ProcessFrame/six_taps/level:2/width:4)
frame2=$(median ProcessFrame/six_taps/level:2/$wide)
blurframe2=$(median ProcessFrame/six_taps_blur/level:2/$wide)
# Nothing on: the slowest of its levels and widths.
nothing=$(for n in ProcessFrame/defaults/level:0 ProcessFrame/defaults/level:0/width:4 \
            ProcessFrame/defaults/level:0/width:8 ProcessFrame/defaults/level:0/width:16 \
            ProcessFrame/defaults/level:2/width:4 \
            ProcessFrame/defaults/level:2/width:8 ProcessFrame/defaults/level:2/width:16; do median "$n"; done | grep -v '^-$' | sort -g | tail -1)
echo0=$(median ApplyEchoTaps/level:0)
echo2=$(median ApplyEchoTaps/level:2/$wide)
blur0=$(awk -v v="$(median BlurLines/vertical/level:0)" -v h="$(median BlurLines/horizontal/level:0)" 'BEGIN { print v + h }')
blur2=$(awk -v v="$(median BlurLines/vertical/level:2)" -v h="$(median BlurLines/horizontal/level:2)" 'BEGIN { print v + h }')

printf 'frame-copy floor (memcpy of one frame, 2,073,600 bytes): %.1f us; memory floor (frame and both streams): %.0f us\n' \
  "$copy" "$floor"
# target NAME FIGURE LIMIT: one line against the frame-copy floor.
target() {
  local r
  r=$(ratio "$2" "$copy")
  printf 'target %s <= %sx frame copy: %sx (%.1f us / %.1f us) %s\n' "$1" "$3" "$r" "$2" "$copy" \
    "$(verdict "$r" "$3" "<=")"
}
target "ProcessFrame six taps level 2 ($wide)" "$frame2" 2
target "ProcessFrame six taps level 2 on the 4-wide forms alone" "$frame4" 3.5
target "ProcessFrame six taps level 0 (${plainwide#/}${plainwide:+, }the plain code's bits)" "$frame0" 7
printf '  (ProcessFrame six taps level 0 in the plain code alone, as on an x86 without SSE2: %sx, %.0f us)\n' \
  "$(ratio "$frame0plain" "$copy")" "$frame0plain"
target "ProcessFrame nothing on (no tap, no blur)" "$nothing" 0.3
target "ProcessFrame six taps + vertical and horizontal blur level 2 ($wide)" "$blurframe2" 12
printf '  (ProcessFrame six taps level 2 against the memory floor: %sx; against 128-bit loops built as the filter is, %.0f us: %sx)\n' \
  "$(ratio "$frame2" "$floor")" "$portable" "$(ratio "$frame2" "$portable")"
r=$(ratio "$echo0" "$echo2")
printf 'target echo stage (ApplyEchoTaps, six taps) level 2 >= 3x faster than level 0: %sx (%.0f us / %.0f us) %s\n' \
  "$r" "$echo0" "$echo2" "$(verdict "$r" 3 ">=")"
r=$(ratio "$blur0" "$blur2")
printf 'target vertical + horizontal blur level 2 >= 2x faster than level 0: %sx (%.0f us / %.0f us) %s\n' \
  "$r" "$blur0" "$blur2" "$(verdict "$r" 2 ">=")"
# The command-line host: its time per frame against the plug-in's own
# ProcessFrame time in the same run, and its peak resident set.
if [ -n "$host" ] && [ -s "$host" ]; then
  fps=$(sed -n 's/.*: \([0-9.]*\) frames\/s.*/\1/p' "$host")
  plugin_ms=$(sed -n 's/.*the plug-in \([0-9.]*\) ms a frame.*/\1/p' "$host")
  rss_kb=$(sed -n 's/.*Maximum resident set size (kbytes): \([0-9]*\).*/\1/p' "$host")
  host_ms=$(awk -v f="$fps" 'BEGIN { printf "%.3f", 1000 / f }')
  r=$(ratio "$host_ms" "$plugin_ms")
  printf 'target command-line host per-frame cost <= 1.2x ProcessFrame: %sx (%s ms a frame at %s frames/s / plug-in %s ms) %s\n' \
    "$r" "$host_ms" "$fps" "$plugin_ms" "$(verdict "$r" 1.2 "<=")"
  mib=$(awk -v k="$rss_kb" 'BEGIN { printf "%.1f", k / 1024 }')
  printf 'target command-line host peak memory < 32 MiB: %s MiB %s\n' "$mib" "$(verdict "$mib" 32 "<=")"
else
  echo "target command-line host: not measured (no host run given)"
fi

# Time per frame by stage: level 0, level 2 on 4-wide and on 8-wide bodies,
# the stages with one form (plain, and 8-wide where it runs), level 0 on its
# widest double lanes and level 2 with the 16-wide echo rows.
{
  echo "# stage level0_us level2_4wide_us level2_8wide_us one_form_us level0_widest_us level2_16wide_us"
  row() { printf '"%s" %s %s %s %s %s %s\n' "$1" "$2" "$3" "$4" "$5" "${6:--}" "${7:--}"; }
  row "frame copy" - - - "$copy"
  row "memory floor" - - - "$floor"
  row "memory floor\\n128-bit loops" - - - "$portable"
  row "Measure\\nBlackLevel" - - - "$(median MeasureBlackLevel)"
  row "Build\\nScanStream" - - "$(median BuildScanStream/width:8)" "$(median BuildScanStream)"
  row "Smooth\\nStream" - - "$(median SmoothStream/width:8)" "$(median SmoothStream)"
  row "ApplyEchoTaps\\n(six taps)" "$echo0" "$(median ApplyEchoTaps/level:2/width:4)" \
    "$(median ApplyEchoTaps/level:2/width:8)" - "$(median "ApplyEchoTaps/level:0$plainwide")" \
    "$(median ApplyEchoTaps/level:2/width:16)"
  # The blur at level 2 runs eight lines at a time where the processor has AVX2.
  for d in vertical horizontal; do
    if [ "$wide" != width:4 ]; then
      row "BlurLines\\n$d" "$(median BlurLines/$d/level:0)" - "$(median BlurLines/$d/level:2)" -
    else
      row "BlurLines\\n$d" "$(median BlurLines/$d/level:0)" "$(median BlurLines/$d/level:2)" - -
    fi
  done
  for c in defaults six_taps six_taps_blur; do
    row "ProcessFrame\\n${c//_/ }" "$(median "ProcessFrame/$c/level:0")" "$(median "ProcessFrame/$c/level:2/width:4")" \
      "$(median "ProcessFrame/$c/level:2/width:8")" - "$(median "ProcessFrame/$c/level:0$plainwide")" \
      "$(median "ProcessFrame/$c/level:2/width:16")"
  done
} >"$dat"
