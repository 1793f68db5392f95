#!/usr/bin/env bash
# Tapes whose echo changes at known frames, made from the development
# pictures (pans with cuts, through simulated echo channels): where
# `estimate --segments` puts the changes, and each segment's luma PSNR
# against the clean clip filtered with the schedule found and with the true
# taps. Prints a Markdown table; about two minutes on two cores.
# `bash tools/measure_tape.sh heldout` makes the tapes from the held-out
# pictures instead (testdata/heldout/), through channel shapes and bandwidths
# the development tapes do not use; run it once, after the development ones.
set -euo pipefail
cd "$(dirname "$0")/.."
cli=${CORV_CLI:-build/corvellanite}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
ff() { ffmpeg -hide_banner -nostdin -v error "$@"; }

# A pan over a picture, frames [first, first + count) of it.
set_=${1:-dev}
case $set_ in dev) pictures=testdata ;; heldout) pictures=testdata/heldout ;; *)
  echo "usage: $0 [dev|heldout]" >&2
  exit 2
  ;;
esac
clean() { # picture first count out
  ff -loop 1 -i "$pictures/$1.png" -r 30000/1001 \
    -vf "scale=800:534,crop=720:480:x='(n+$2)*1.5':y=20,format=yuv420p" -frames:v "$3" -f yuv4mpegpipe -y "$4"
}
# Y4M files joined into one.
join() { # out in...
  local out=$1 first=1
  shift
  : >"$out"
  for f in "$@"; do
    if [ $first = 1 ]; then cat "$f" >>"$out"; first=0; else tail -c +$(($(head -1 "$f" | wc -c) + 1)) "$f" >>"$out"; fi
  done
}
# Luma PSNR over frames [from, to) of a against b.
psnr() { # a b from to
  ff -i "$1" -i "$2" -lavfi "[0:v][1:v]psnr=stats_file=$dir/psnr.log" -f null -
  awk -v a="$3" -v b="$4" '{ split($0, f, " "); for (i in f) if (f[i] ~ /^mse_y:/) { sub("mse_y:", "", f[i]); if (NR - 1 >= a && NR - 1 < b) { s += f[i]; n++ } } }
    END { printf "%.2f", 10 * log(255 * 255 / (s / n)) / log(10) }' "$dir/psnr.log"
}

# name | shots (picture:frames, cuts between) | receptions (first:echo, true taps)
run_case() { # name shots receptions
  local name=$1 shots=$2 receptions=$3 parts=() k=0 at=0
  for shot in $shots; do
    clean "${shot%%:*}" 0 "${shot##*:}" "$dir/shot$k.y4m"
    parts+=("$dir/shot$k.y4m")
    k=$((k + 1))
  done
  join "$dir/clean.y4m" "${parts[@]}"
  # Each reception's stretch received through its own echo.
  local firsts=() trues=() chunks=() i=0 n
  n=$(ff -i "$dir/clean.y4m" -map 0:v -f framecrc - | grep -vc '^#')
  IFS=';' read -ra recs <<<"$receptions"
  for r in "${recs[@]}"; do
    read -r first echo taps <<<"$r"
    firsts+=("$first")
    trues+=("$first $taps")
  done
  : >"$dir/true.schedule"
  for ((i = 0; i < ${#recs[@]}; i++)); do
    read -r first echo taps <<<"${recs[$i]}"
    local end=$n
    if [ $((i + 1)) -lt ${#recs[@]} ]; then end=${firsts[$((i + 1))]}; fi
    ff -i "$dir/clean.y4m" -vf "select='between(n,$first,$((end - 1)))'" -fps_mode passthrough -strict -1 \
      -f yuv4mpegpipe -y "$dir/piece$i.y4m"
    args=()
    for e in ${echo//+/ }; do args+=(-e "$e"); done
    "$cli" simulate "${args[@]}" --noise 0.5 --seed $((i + 1)) "$dir/piece$i.y4m" "$dir/rx$i.y4m"
    chunks+=("$dir/rx$i.y4m")
    echo "$first $taps" >>"$dir/true.schedule"
  done
  join "$dir/tape.y4m" "${chunks[@]}"
  "$cli" estimate --segments "$dir/found.schedule" "$dir/tape.y4m" >/dev/null
  local found
  found=$(grep -v '^#' "$dir/found.schedule" | awk '{print $1}' | paste -sd, -)
  "$cli" run -q --schedule "$dir/found.schedule" "$dir/tape.y4m" "$dir/found.y4m"
  "$cli" run -q --schedule "$dir/true.schedule" "$dir/tape.y4m" "$dir/true.y4m"
  local cells=""
  for ((i = 0; i < ${#recs[@]}; i++)); do
    local end=$n
    if [ $((i + 1)) -lt ${#recs[@]} ]; then end=${firsts[$((i + 1))]}; fi
    cells+="$(psnr "$dir/tape.y4m" "$dir/clean.y4m" "${firsts[$i]}" "$end") / "
    cells+="$(psnr "$dir/found.y4m" "$dir/clean.y4m" "${firsts[$i]}" "$end") / "
    cells+="$(psnr "$dir/true.y4m" "$dir/clean.y4m" "${firsts[$i]}" "$end")<br>"
  done
  echo "| $name | $n | $(IFS=,; echo "${firsts[*]}") | $found | ${cells%<br>} |"
}

echo "| tape | frames | true segments | found | luma PSNR per segment, dB: received / found schedule / true taps |"
echo "|---|---|---|---|---|"
if [ "$set_" = dev ]; then
  run_case "channel change inside a shot" "garden:60" \
    "0 90:0.12:4 t1pos=90,t1gain=-100,txgain=-20,tap1=1;30 210:-0.1:4:30 t1pos=210,t1gain=100,tap1=1"
  run_case "channel change at a cut" "dune:35 tree:35" \
    "0 150:0.1:4 t1pos=150,t1gain=-100,tap1=1;35 45:0.15:3.5 t1pos=45,t1gain=-100,txgain=-50,tap1=1"
  run_case "constant echo, three cuts" "coffee:15 astronaut:15 ladybird:15 raindrops:15" \
    "0 120:0.1:4 t1pos=120,t1gain=-100,tap1=1"
  run_case "two echoes, then one gone" "rocket:30 garden:30" \
    "0 60:0.08:4+300:-0.06:3 t1pos=60,t1gain=-80,tap1=1,t2pos=300,t2gain=60,tap2=1;30 60:0.08:4 t1pos=60,t1gain=-80,tap1=1"
  run_case "delay drifting 100 to 110" "tree:60" \
    "0 100:0.1:4 t1pos=100,t1gain=-100,tap1=1;10 102:0.1:4 t1pos=102,t1gain=-100,tap1=1;20 104:0.1:4 t1pos=104,t1gain=-100,tap1=1;30 106:0.1:4 t1pos=106,t1gain=-100,tap1=1;40 108:0.1:4 t1pos=108,t1gain=-100,tap1=1;50 110:0.1:4 t1pos=110,t1gain=-100,tap1=1"
else
  run_case "channel change inside a shot" "meadow:60" \
    "0 120:0.11:3.8:0:gaussian t1pos=120,t1gain=-100,txgain=-10,tap1=1;30 260:-0.09:4.2:20:butterworth t1pos=260,t1gain=90,tap1=1"
  run_case "channel change at a cut" "sea:35 storm:35" \
    "0 70:0.13:3:0:ringing t1pos=70,t1gain=-100,txgain=-30,tap1=1;35 180:0.1:2.5:0:rctail t1pos=180,t1gain=-100,tap1=1"
  run_case "constant echo, four cuts" "blinds:15 flower:15 meadow:15 sea:15 storm:15" \
    "0 200:-0.1:3.5:0:gaussian t1pos=200,t1gain=100,tap1=1"
  run_case "two echoes, then one gone" "flower:30 storm:30" \
    "0 80:0.09:3.8:0:butterworth+240:-0.05:3:0:gaussian t1pos=80,t1gain=-90,tap1=1,t2pos=240,t2gain=50,tap2=1;30 80:0.09:3.8:0:butterworth t1pos=80,t1gain=-90,tap1=1"
  run_case "delay drifting 130 to 140" "sea:60" \
    "0 130:0.1:3.2:0:ringing t1pos=130,t1gain=-100,tap1=1;10 132:0.1:3.2:0:ringing t1pos=132,t1gain=-100,tap1=1;20 134:0.1:3.2:0:ringing t1pos=134,t1gain=-100,tap1=1;30 136:0.1:3.2:0:ringing t1pos=136,t1gain=-100,tap1=1;40 138:0.1:3.2:0:ringing t1pos=138,t1gain=-100,tap1=1;50 140:0.1:3.2:0:ringing t1pos=140,t1gain=-100,tap1=1"
fi
