#!/bin/sh
# The whole workflow: a clip with a known echo, `estimate --save-settings`,
# and the saved file read back by `run`.
set -eu
cli=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$cli" simulate --pattern -e 90:0.08 -n 4 "$dir/ghost.y4m"
"$cli" estimate "$dir/ghost.y4m" --save-settings "$dir/taps.txt" > "$dir/out.txt"
cat "$dir/out.txt"
grep -q '^T1  *90 ' "$dir/out.txt"
grep -q '^t1pos = 90 ' "$dir/taps.txt"
grep -q '^tap1 = 1 ' "$dir/taps.txt"
grep -q '^tap2 = 0 ' "$dir/taps.txt"
"$cli" run -q --settings "$dir/taps.txt" "$dir/ghost.y4m" "$dir/clean.y4m"
"$cli" simulate --pattern -n 2 "$dir/plain.y4m"
grep -Eq "^T1 .* (good|fair|poor) " "$dir/out.txt"
"$cli" estimate "$dir/plain.y4m" | grep -q '^No echo found$'
