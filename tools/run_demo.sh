#!/usr/bin/env bash
# The main job: installs what is missing, builds the plug-in and its
# command-line host, makes a short clip of the built-in test pattern with a
# known echo, cancels it with the matching tap, writes a before/after PNG and
# prints the ghost's strength before and after as PSNR against the clean clip.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target corvellanite corvellanite_plugin >/dev/null

corv=./build/corvellanite
out=build/demo
mkdir -p "$out"
delay=40 gain=0.1 frames=10
taps=(--set "T1位置=$delay" --set "T1強度=-100" --set "Tap1=1")

"$corv" info | head -1
echo "clip: the built-in 720 x 480 pattern, $frames frames, an echo of gain $gain trailing by $delay samples"
"$corv" simulate --pattern -n "$frames" "$out/clean.y4m"
"$corv" simulate --pattern -n "$frames" --echo "$delay:$gain" "$out/ghost.y4m"
echo "filter: T1位置 $delay, T1強度 -100, Tap1 on"
"$corv" run "$out/ghost.y4m" "$out/filtered.y4m" "${taps[@]}" --stats 2>&1
"$corv" preview "$out/ghost.y4m" "$out/before-after.png" "${taps[@]}"

# PSNR of the luma against the clean clip, measured by ffmpeg.
psnr() {
    ffmpeg -hide_banner -nostdin -i "$1" -i "$out/clean.y4m" -lavfi psnr -f null - 2>&1 |
        sed -n 's/.*PSNR y:\([0-9.inf]*\).*/\1/p'
}
before=$(psnr "$out/ghost.y4m")
after=$(psnr "$out/filtered.y4m")
printf 'luma PSNR against the clean clip: %.2f dB with the echo, %.2f dB after the filter\n' "$before" "$after"
echo "before | after: $out/before-after.png"
