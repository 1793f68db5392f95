#!/usr/bin/env bash
# The main job: installs what is missing, builds the plug-in and its
# command-line host, makes a short clip of the built-in test pattern with a
# known echo, cancels it with the matching tap, writes a before/after PNG and
# prints the ghost's strength before and after as PSNR against the clean clip;
# then does the same to a capture file (FFV1 video, PCM stereo and chapters in
# Matroska), whose audio and chapters come through untouched.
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

# A capture file end to end: the ghosted clip as FFV1 in Matroska with a PCM
# stereo track and two chapters, filtered straight into Matroska.
printf ';FFMETADATA1\ntitle=Corvellanite demo capture\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=150\ntitle=First\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=150\nEND=334\ntitle=Second\n' >"$out/chapters.txt"
ffmpeg -hide_banner -nostdin -v error -y -i "$out/ghost.y4m" -f lavfi -i sine=frequency=440:sample_rate=48000 \
    -i "$out/chapters.txt" -map 0:v -map 1:a -map_metadata 2 -map_chapters 2 -shortest \
    -c:v ffv1 -level 3 -field_order tt -c:a pcm_s16le -ac 2 "$out/capture.mkv"
echo "capture: $out/capture.mkv"
"$corv" run "$out/capture.mkv" "$out/clean.mkv" "${taps[@]}" --stats 2>&1
streams() {
    echo "$(ffprobe -v error -show_entries stream=codec_name,field_order -of csv=p=0 "$1" | tr '\n' ' ')" \
        "chapters: $(ffprobe -v error -show_chapters -of csv=p=0 "$1" | wc -l)"
}
echo "streams in:  $(streams "$out/capture.mkv")"
echo "streams out: $(streams "$out/clean.mkv")"
audio() { ffmpeg -hide_banner -nostdin -v error -i "$1" -map 0:a -c copy -f md5 -; }
[ "$(audio "$out/capture.mkv")" = "$(audio "$out/clean.mkv")" ] && echo "audio packets: identical"
printf 'capture luma PSNR against the clean clip: %.2f dB before, %.2f dB after\n' \
    "$(psnr "$out/capture.mkv")" "$(psnr "$out/clean.mkv")"
