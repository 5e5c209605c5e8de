#!/usr/bin/env bash
# Clips for kvwatch's clip shows, made with the ffmpeg program (not needed by the build):
#   tools/kvwatch/clips.sh OUTDIR [CODECS]
# Six 6 s clips of 1920x1080 at 25 fps per codec (default: h264 vp9 mjpeg theora, each with
# the sound its container usually carries: AAC, Opus, PCM, Vorbis), named CODEC_N.EXT. Every
# frame carries its index plus the clip's number N x 1024 in a strip of 14 black or white 64 x 64
# blocks along its top (bit i in block i), which `kvwatch clips` reads back from the window.
set -euo pipefail
out="$1" codecs="${2:-h264 vp9 mjpeg theora}"
mkdir -p "$out"
strip() {
  local f="drawbox=x=0:y=0:w=896:h=64:color=black:t=fill"
  for i in $(seq 0 13); do
    f="$f,drawbox=x=$((64 * i)):y=0:w=64:h=64:color=white:t=fill:enable='eq(mod(floor((n+$1*1024)/pow(2\,$i))\,2)\,1)'"
  done
  echo "$f"
}
for id in 1 2 3 4 5 6; do
  vf="$(strip "$id")"
  src=(-f lavfi -i "testsrc2=s=1920x1080:r=25:d=6" -f lavfi -i "sine=f=$((300 + id * 100)):r=48000:d=6")
  for codec in $codecs; do
    case "$codec" in
      h264) args=(-c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac) ext=mp4 ;;
      vp9) args=(-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 4M -pix_fmt yuv420p -c:a libopus) ext=webm ;;
      mjpeg) args=(-c:v mjpeg -q:v 4 -pix_fmt yuvj420p -c:a pcm_s16le) ext=avi ;;
      theora) args=(-c:v libtheora -q:v 7 -pix_fmt yuv420p -c:a libvorbis) ext=ogv ;;
      *) echo "clips.sh: unknown codec $codec" >&2; exit 2 ;;
    esac
    ffmpeg -v error -y "${src[@]}" -vf "$vf" -ac 2 "${args[@]}" "$out/${codec}_$id.$ext" &
  done
  wait
done
ls -l "$out"
