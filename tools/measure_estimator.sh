#!/usr/bin/env bash
# Regenerates docs/ESTIMATOR.md: the estimator measured on ten-frame clips
# received through simulated echo channels, filtered through the plug-in with
# the estimated and with the true taps (estimate/measure/), and each set's
# per-case table as docs/estimator-cases/SET.md. Takes the sets to report:
# dev, heldout, fresh, blind, sealed, reserve, spare, vault, cellar, both (dev
# and heldout), all (the default: the nine side by side) or names joined by
# commas; several minutes on two cores. The cellar set is run once, at the end
# of a round of development, by whoever reports it.
set -euo pipefail
cd "$(dirname "$0")/.."
set_name=${1:-all}
bash tools/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j2 --target measure_estimator corvellanite_plugin
tables=$(mktemp)
trap 'rm -f "$tables"' EXIT
./build/estimate/measure_estimator --set "$set_name" --jobs 2 --report "$tables" \
  --cases docs/estimator-cases >/dev/null 2>&1
{
  cat docs/ESTIMATOR.head.md
  echo
  echo "Measured on $(date -u +%Y-%m-%d) (set: $set_name), $(nproc) cores ($(uname -m)), load average $(cut -d' ' -f1-3 /proc/loadavg) at the end."
  echo
  cat "$tables"
  echo
  # The tapes' table is measured by tools/measure_tape.sh and kept as it is.
  cat docs/ESTIMATOR.tape.md
} > docs/ESTIMATOR.md
echo "wrote docs/ESTIMATOR.md"
