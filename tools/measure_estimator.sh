#!/usr/bin/env bash
# Regenerates docs/ESTIMATOR.md: simulated echoes on the test pictures and the
# built-in pattern, estimated, and filtered through the plug-in with the true
# and with the estimated taps. Runs on one core (a few minutes).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target measure_estimator corvellanite_plugin
tables=$(mktemp)
trap 'rm -f "$tables"' EXIT
taskset -c 0 ./build/estimate/measure_estimator testdata build/Corvellanite.auf "$tables" 2>/dev/null
{
  cat docs/ESTIMATOR.head.md
  echo
  echo "Measured on $(date -u +%Y-%m-%d), $(nproc) cores ($(uname -m)), load average $(cut -d' ' -f1-3 /proc/loadavg) at the end."
  echo
  cat "$tables"
} > docs/ESTIMATOR.md
echo "wrote docs/ESTIMATOR.md"
