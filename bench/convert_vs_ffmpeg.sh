#!/usr/bin/env bash
# Times tevarro-convert against the ffmpeg program doing the same work, in the
# same run, on sources generated here:
#   720p    60 s 1280x720 30 fps H.264 + AAC, presets 4 (MPEG-4 512K) and 9 (H.264 512K)
#   1080p60 20 s 1920x1080 59.94 fps H.264 High + AAC, a phone's clip, preset 9
#   2160p60 8 s 3840x2160 59.94 fps 10-bit HEVC in HLG (BT.2020) + AAC, preset 9
# For each: median wall time of RUNS runs with its spread (min-max), the
# wall-time ratio, median processor time (user + system) of both and its
# ratio (the steadier figure on a busy machine), median peak memory of
# both, and the luma PSNR of both outputs against the source taken
# through the same picture chain (bicubic, letterboxed, BT.601, tone-mapped
# when HDR, 29.97 fps).
#
#   bench/convert_vs_ffmpeg.sh [path/to/tevarro-convert]
#   SOURCES="1080p60 2160p60" RUNS=5 bench/convert_vs_ffmpeg.sh
#
# BENCH_MEDIA=folder keeps the generated sources there for the next run (the
# 4K one takes minutes to make).
#
# Targets on a 2-core machine: wall ratio <= 0.60 on all four, PSNR no more
# than 0.2 dB below ffmpeg's, peak memory no more than ffmpeg's. The machine
# should be idle: on a busy one the ffmpeg program, with more threads, gets
# more of the processors, and the processor-time ratio is the steadier figure.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
convert=${1:-${TEVARRO_CONVERT:-}}
if [[ -z "$convert" ]]; then
    convert=$(ls -t "$here"/../build*/bin/tevarro-convert 2>/dev/null | head -n1 || true)
fi
[[ -x "$convert" ]] || { echo "tevarro-convert not found; pass its path" >&2; exit 2; }
runs=${RUNS:-3}
sources=${SOURCES:-720p 1080p60 2160p60}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
media=${BENCH_MEDIA:-$work}
mkdir -p "$media"

echo "tevarro-convert: $convert"
make_source() {
    [[ -s "$media/$1.mp4" ]] && return
    case "$1" in
    720p)
        ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30 \
            -f lavfi -i sine=frequency=440:sample_rate=48000 -t 60 \
            -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 128k -ac 2 -shortest "$media/$1.tmp.mp4" ;;
    1080p60)
        ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=60000/1001:duration=20 \
            -f lavfi -i sine=frequency=440:sample_rate=48000:duration=20 \
            -c:v libx264 -preset veryfast -profile:v high -b:v 16M -pix_fmt yuv420p \
            -color_primaries bt709 -color_trc bt709 -colorspace bt709 \
            -c:a aac -b:a 192k -ac 2 -shortest "$media/$1.tmp.mp4" ;;
    2160p60)
        ffmpeg -v error -y -f lavfi -i testsrc2=size=3840x2160:rate=60000/1001:duration=8 \
            -f lavfi -i sine=frequency=440:sample_rate=48000:duration=8 \
            -vf format=yuv420p10le -c:v libx265 -preset ultrafast -b:v 40M \
            -x265-params log-level=error:colorprim=bt2020:transfer=arib-std-b67:colormatrix=bt2020nc \
            -color_primaries bt2020 -color_trc arib-std-b67 -colorspace bt2020nc -tag:v hvc1 \
            -c:a aac -b:a 192k -ac 2 -shortest "$media/$1.tmp.mp4" ;;
    esac
    mv "$media/$1.tmp.mp4" "$media/$1.mp4"
}

fit="scale=320:240:force_original_aspect_ratio=decrease:force_divisible_by=2:flags=bicubic"
# Output frame n shows the latest source picture not later than n frames, as
# Tevarro picks them ("round=up"; the fps filter's default takes the nearest,
# up to half a frame early).
tail="pad=320:240:(ow-iw)/2:(oh-ih)/2:black,setsar=1,fps=30000/1001:round=up"
# The picture chain of each source: HD is BT.709 and becomes BT.601; HLG is
# tone-mapped to SDR by way of linear light.
picture_of() {
    case "$1" in
    2160p60)
        echo "$fit,zscale=tin=arib-std-b67:pin=2020:min=2020_ncl:rin=tv:t=linear:p=709:m=gbr:r=pc:npl=100,format=gbrpf32le,tonemap=mobius:param=0.5:desat=0,zscale=tin=linear:pin=709:min=gbr:rin=pc:t=709:p=709:m=170m:r=tv:d=error_diffusion,format=yuv420p,$tail" ;;
    *)
        echo "$fit,scale=in_color_matrix=bt709:in_range=tv:out_color_matrix=bt601:out_range=tv,$tail" ;;
    esac
}
presets_of() { [[ "$1" == 720p ]] && echo "4 9" || echo "9"; }

sound=(-c:a aac -profile:a aac_low -b:a 128k -ar 48000 -ac 2)
mux=(-f ipod -movflags +faststart)
# What each preset asks of the encoder (see src/engines/video/encode_job.cpp).
video4=(-c:v mpeg4 -profile:v 0 -level 3 -b:v 512k -g 250 -bf 0 -flags +mv4+aic -mbd rd -pix_fmt yuv420p)
video9=(-c:v libx264 -profile:v baseline -level 1.3 -refs 1 -bf 0 -g 250
        -b:v 512k -maxrate 768k -bufsize 2000k -pix_fmt yuv420p)

spread() { cut -d' ' -f1 "$1" | sort -g | awk 'NR == 1 {lo = $1} {hi = $1} END {printf "%.2f-%.2f", lo, hi}'; }
median() { sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

# psnr OUTPUT SOURCE CHAIN -> average luma PSNR of the frames OUTPUT has against
# the source taken through CHAIN
psnr() {
    ffmpeg -v info -i "$1" -i "$2" -lavfi "[1:v]$3[ref];[0:v]setsar=1[out];[out][ref]psnr=shortest=1" -f null - 2>&1 |
        sed -n 's/.*PSNR y:\([0-9.inf]*\) .*/\1/p' | tail -n1
}

results=()
for name in $sources; do
    echo "generating the $name source..."
    make_source "$name"
    src="$media/$name.mp4"
    picture=$(picture_of "$name")
    for preset in $(presets_of "$name"); do
        : > "$work/t.txt"
        : > "$work/f.txt"
        for run in $(seq "$runs"); do
            rm -rf "$work/out"
            /usr/bin/time -f '%e %M %U %S' -o "$work/time" \
                "$convert" --preset "$preset" -o "$work/out" "$src" > /dev/null 2>&1
            cat "$work/time" >> "$work/t.txt"
            video="video$preset[@]"
            /usr/bin/time -f '%e %M %U %S' -o "$work/time" \
                ffmpeg -v error -y -i "$src" -vf "$picture" "${!video}" "${sound[@]}" "${mux[@]}" \
                "$work/ffmpeg.mp4"
            cat "$work/time" >> "$work/f.txt"
        done
        tw=$(cut -d' ' -f1 "$work/t.txt" | median)
        fw=$(cut -d' ' -f1 "$work/f.txt" | median)
        tm=$(cut -d' ' -f2 "$work/t.txt" | median)
        fm=$(cut -d' ' -f2 "$work/f.txt" | median)
        tc=$(awk '{print $3 + $4}' "$work/t.txt" | median)
        fc=$(awk '{print $3 + $4}' "$work/f.txt" | median)
        ts=$(spread "$work/t.txt")
        fs=$(spread "$work/f.txt")
        tp=$(psnr "$work/out/$name.mp4" "$src" "$picture" || echo nan)
        fp=$(psnr "$work/ffmpeg.mp4" "$src" "$picture" || echo nan)
        results+=("$(awk -v n="$name" -v p="$preset" -v tw="$tw" -v fw="$fw" -v tm="$tm" -v fm="$fm" \
            -v tp="$tp" -v fp="$fp" -v tc="$tc" -v fc="$fc" -v ts="$ts" -v fs="$fs" 'BEGIN {
            printf "%-8s %6s %9.2f %9.2f %6.2f %7.2f %7.2f %6.2f %8.1f %8.1f %8.2f %8.2f %+6.2f  %s  %s\n",
                   n, p, tw, fw, tw / fw, tc, fc, tc / fc, tm / 1024, fm / 1024, tp, fp, tp - fp, ts, fs }')")
        echo "${results[-1]}"
    done
    [[ "$media" == "$work" ]] && rm -f "$src"
done

printf '\n%-8s %6s %9s %9s %6s %7s %7s %6s %8s %8s %8s %8s %6s  %s\n' source preset tevarro_s ffmpeg_s ratio \
    tev_cpu ffm_cpu ratio tev_MB ffm_MB tev_dB ffm_dB dB 'wall min-max: tevarro, ffmpeg'
printf '%s\n' "${results[@]}"
echo
echo "ratio = tevarro / ffmpeg (medians of $runs), of wall seconds, then of processor seconds (user + system);"
echo "MB = peak resident memory; dB = luma PSNR"
