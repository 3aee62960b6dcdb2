#!/usr/bin/env bash
# Putting a 200 MB video on a player against cp of the same file, all on one
# disk: a fake iPod (libgpod's blank 5G layout) and a fake PSP stick are
# folders beside the source. Prints the median wall time of each, MB/s and
# the ratio to cp. Tevarro's sends sync the file to the device before it
# gets its name, so cp is timed twice: alone, and followed by `sync FILE`
# (the same guarantee). Target: within 1.2x of cp.
#
#   bash bench/player_copy.sh [RUNS] [FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
work=${2:-build/bench-player}
bash scripts/build.sh tevarro_player_send >/dev/null
send=build/bin/tevarro_player_send

mkdir -p "$work"
work=$(cd "$work" && pwd)
source="$work/source.mp4"
if [ ! -s "$source" ]; then
    echo "making a 200 MB source (MPEG-4 noise at 640x480)..."
    ffmpeg -v error -y -f lavfi -i "nullsrc=s=640x480:r=30,geq=random(1)*255:128:128" \
        -t 18 -c:v mpeg4 -q:v 1 -movflags +faststart -f mp4 "$source.work"
    mv "$source.work" "$source"
fi
bytes=$(stat -c %s "$source")
thumb="$work/thumb.THM"
[ -s "$thumb" ] || ffmpeg -v error -y -f lavfi -i testsrc=size=160x120 -frames:v 1 -f mjpeg "$thumb"

now() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
fastest() { sort -n | head -1; }

declare -A times
for ((i = 0; i < runs; i++)); do
    # The source is read once before the first run, so every run starts
    # from the page cache alike.
    cat "$source" >/dev/null

    rm -rf "$work/dest" && mkdir -p "$work/dest"
    t0=$(now); cp "$source" "$work/dest/copy.mp4"; t1=$(now)
    times[cp]+="$(( (t1 - t0) / 1000 ))"$'\n'
    rm -f "$work/dest/copy.mp4"; sync
    t0=$(now); cp "$source" "$work/dest/copy.mp4"; sync "$work/dest/copy.mp4"; t1=$(now)
    times[cpsync]+="$(( (t1 - t0) / 1000 ))"$'\n'

    rm -rf "$work/psp" && mkdir -p "$work/psp/PSP"; sync
    t0=$(now); inner=$("$send" "$work/psp" "$source" "$thumb" "Bench" | cut -f2); t1=$(now)
    times[psp]+="$(( (t1 - t0) / 1000 ))"$'\n'
    times[psp_send]+="$(awk -v s="$inner" 'BEGIN { printf "%d", s * 1e6 }')"$'\n'

    rm -rf "$work/ipod" && mkdir -p "$work/ipod" && "$send" --make-ipod "$work/ipod" MA002; sync
    t0=$(now); inner=$("$send" "$work/ipod" "$source" "$thumb" "Bench" | cut -f2); t1=$(now)
    times[ipod]+="$(( (t1 - t0) / 1000 ))"$'\n'
    times[ipod_send]+="$(awk -v s="$inner" 'BEGIN { printf "%d", s * 1e6 }')"$'\n'
done

cp_us=$(printf '%s' "${times[cp]}" | median)
cpsync_us=$(printf '%s' "${times[cpsync]}" | median)
cp_min=$(printf '%s' "${times[cp]}" | fastest)
cpsync_min=$(printf '%s' "${times[cpsync]}" | fastest)
printf 'source: %d bytes, %d runs; median (fastest)\n' "$bytes" "$runs"
printf '%-10s %22s %12s %16s %16s\n' "" "wall" "MB/s" "x of cp" "x of cp+sync"
for what in cp cpsync psp psp_send ipod ipod_send; do
    us=$(printf '%s' "${times[$what]}" | median)
    min=$(printf '%s' "${times[$what]}" | fastest)
    awk -v w="$what" -v us="$us" -v min="$min" -v b="$bytes" -v cp="$cp_us" -v cps="$cpsync_us" \
        -v cpm="$cp_min" -v cpsm="$cpsync_min" 'BEGIN {
        printf "%-10s %7.3f s (%6.3f s) %7.1f MB/s  x%.2f (x%.2f)  x%.2f (x%.2f)\n",
               w, us / 1e6, min / 1e6, b / us, us / cp, min / cpm, us / cps, min / cpsm }'
done
echo "psp, ipod: the whole program, as cp is timed; *_send: the send alone, inside it"
echo "target: within x1.20 of cp+sync"
