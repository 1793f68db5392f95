#!/bin/sh
# The measurement checks itself: with the true taps reported as the estimate,
# every delay is right and every PSNR within 1 dB of the true taps', on the
# development, held-out and fresh sets (a third of the cases). The blind,
# sealed, reserve, spare, vault and cellar sets are left out: the cellar set is
# run by nothing before its one measurement, and the other five are kept as
# seldom seen.
set -eu
out=$("$1" --set dev,heldout,fresh --quick --oracle 2>/dev/null)
echo "$out"
for row in "delays right, single echoes |" "delays right, double and triple echoes |" \
           "delays right, single echoes, second-order taps allowed |" \
           "delays right, double and triple echoes, second-order taps allowed |" "PSNR estimated >= PSNR true" \
           "weak echoes" "pre-echoes" "long echoes"; do
    line=$(echo "$out" | grep -F "| $row")
    [ "$(echo "$line" | grep -o '| 100 % ([0-9]*/[0-9]*) ' | wc -l)" -eq 3 ] || { echo "not 100 % on every set: $line"; exit 1; }
done
echo "$out" | grep -F "| clean clips: largest tap strength" | grep -q "| 0 (.*| 0 (.*| 0 (" || { echo "taps on clean clips"; exit 1; }
