#!/usr/bin/env bash
# Markdown of one benchmark run for BENCHMARKS.md: where and when it ran, the
# target lines, and the median CPU time of every benchmark with its spread.
#   bash bench/figures.sh results.json targets.txt
set -euo pipefail
json=$1
targets=$2

jq -r '.context | "Run of \(.date[0:10]) on \(.num_cpus) logical CPUs (nproc), processor \(.corv_processor // "unknown"), " +
  "load average \(.load_avg[0] * 10 | floor / 10) at the start (other jobs shared the machine)."' "$json"
echo
echo '```'
cat "$targets"
echo '```'
echo
echo "| benchmark | median CPU time | spread (cv) | repetitions |"
echo "|---|---:|---:|---:|"
jq -r '
  [.benchmarks[] | select(.aggregate_name == "median" or .aggregate_name == "cv")]
  | group_by(.run_name)[]
  | (map(select(.aggregate_name == "median"))[0]) as $m
  | (map(select(.aggregate_name == "cv"))[0]) as $cv
  | "| \($m.run_name) | \($m.cpu_time * 10 | round / 10) \($m.time_unit) | \($cv.cpu_time * 100 | round)% | \($m.repetitions) |"' "$json"
