#!/bin/sh
# Makes the short test media the command's tests probe and tag, from
# ffmpeg's lavfi sources, into OUTDIR. Each file's name says what it holds;
# the tests expect exactly what ffmpeg is told to make here. The output is
# the same on every run (bit-exact muxing, one encoder thread), and the
# whole set takes well under a second.
set -eu

if [ $# -ne 1 ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
out=$1
mkdir -p "$out"

ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }
exact="-fflags +bitexact -flags:v +bitexact -flags:a +bitexact"
h264="-c:v libx264 -preset veryfast -threads 1 -pix_fmt yuv420p"
picture() { echo "testsrc=size=320x240:rate=$1"; }
tone() { echo "sine=frequency=440:sample_rate=$1:duration=$2"; }

cat >"$out/chapters.ffmeta" <<'META'
;FFMETADATA1
[CHAPTER]
TIMEBASE=1/1000
START=0
END=1000
title=Opening
[CHAPTER]
TIMEBASE=1/1000
START=1000
END=2000
title=Ending
META

# H.264 High 320x240 at 25 fps with stereo AAC, 2 s.
ff -f lavfi -i "$(picture 25)" -f lavfi -i "$(tone 48000 2)" -t 2 -ac 2 $h264 -profile:v high \
  -c:a aac -b:a 128k $exact "$out/h264_aac.mp4"
# Mono AAC at 44.1 kHz, 1 s.
ff -f lavfi -i "$(tone 44100 1)" -c:a aac $exact "$out/aac_mono.m4a"
# 5.1 AAC at 48 kHz, 1 s.
ff -f lavfi -i "$(tone 48000 1)" -af "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0" -c:a aac $exact "$out/aac_5_1.m4a"
# 48 frames at 23.976 fps with a timecode track starting at 01:00:00:00.
ff -f lavfi -i "$(picture 24000/1001)" -frames:v 48 $h264 -timecode 01:00:00:00 $exact "$out/timecode_23976.mov"
# 60 frames at 29.97 fps, drop-frame timecode from 10:00:00;00.
ff -f lavfi -i "$(picture 30000/1001)" -frames:v 60 $h264 -timecode '10:00:00;00' $exact "$out/dropframe_2997.mov"
# Stereo PCM, signed 24-bit little-endian, 48 kHz, 1 s.
ff -f lavfi -i "$(tone 48000 1)" -ac 2 -c:a pcm_s24le $exact "$out/pcm_s24le.wav"
# AC-3 in a WAV whose format tag (byte 20) says PCM: the probe, which reads little of a PCM file, still
# finds what the samples are.
ff -f lavfi -i "$(tone 48000 2)" -c:a ac3 $exact "$out/ac3_labelled_pcm.wav"
printf '\001\000' | dd of="$out/ac3_labelled_pcm.wav" bs=1 seek=20 conv=notrunc status=none
# MPEG-4 part 2 at 30 fps with mono 16-bit PCM, 2 s; AVI leaves the field order unknown.
ff -f lavfi -i "$(picture 30)" -f lavfi -i "$(tone 44100 2)" -t 2 -c:v mpeg4 -c:a pcm_s16le $exact "$out/mpeg4_pcm.avi"
# Mono MP3 at 128 kb/s, 44.1 kHz, 1 s.
ff -f lavfi -i "$(tone 44100 1)" -c:a libmp3lame -b:a 128k $exact "$out/mono.mp3"
# Mono FLAC at 44.1 kHz, 1 s.
ff -f lavfi -i "$(tone 44100 1)" -c:a flac $exact "$out/mono.flac"
# Interlaced H.264, top field first, 25 fps, 2 s.
ff -f lavfi -i "$(picture 25)" -t 2 $h264 -flags +ilme+ildct -x264-params tff=1 -field_order tt $exact \
  "$out/interlaced_tff.mp4"
# H.264 at 30 fps with FLAC, 2 s, and two chapters ("Opening" at 0 s, "Ending" at 1 s).
ff -f lavfi -i "$(picture 30)" -f lavfi -i "$(tone 48000 2)" -i "$out/chapters.ffmeta" -t 2 -map 0 -map 1 \
  -map_chapters 2 $h264 -c:a flac $exact "$out/chapters.mkv"
rm -f "$out/chapters.ffmeta"
# MPEG-2 video at 25 fps with mono PCM in MXF, 2 s; the start timecode 00:00:10:00 is the container's.
ff -f lavfi -i "$(picture 25)" -f lavfi -i "$(tone 48000 2)" -t 2 -c:v mpeg2video -c:a pcm_s16le \
  -timecode 00:00:10:00 $exact "$out/mpeg2_timecode.mxf"
# H.264 at 50 fps with mono AAC in MPEG-TS, 2 s.
ff -f lavfi -i "$(picture 50)" -f lavfi -i "$(tone 48000 2)" -t 2 $h264 -c:a aac $exact "$out/h264_aac.ts"
# H.264 at 15 fps, a rate no timecode format has, with a start timecode, a creation time and text tags, 2 s.
ff -f lavfi -i "$(picture 15)" -t 2 $h264 -timecode 01:00:00:00 -metadata title="Ça va" -metadata artist="Zoë" \
  -metadata copyright="© 2024 Zoë" -metadata creation_time=2024-05-01T10:20:30Z $exact "$out/tagged_15fps.mov"
# H.264 at 25 fps without B-frames, with AAC, 2 s, fragmented: its first frame lasts 61 ms, also covering the
# AAC's priming, so the average rate of its samples is 24.74 where the stream's nominal rate is 25.
ff -f lavfi -i "$(picture 25)" -f lavfi -i "$(tone 48000 2)" -t 2 $h264 -bf 0 -c:a aac \
  -movflags frag_keyframe+empty_moov $exact "$out/fragmented.mp4"
# One 320x240 picture: as PNG, as JPEG, and as a single H.264 frame in MP4.
ff -f lavfi -i "$(picture 25)" -frames:v 1 $exact "$out/picture.png"
ff -f lavfi -i "$(picture 25)" -frames:v 1 -pix_fmt yuvj420p $exact "$out/picture.jpg"
ff -f lavfi -i "$(picture 25)" -frames:v 1 $h264 $exact "$out/one_frame.mp4"
# Mono AAC at 44.1 kHz, 1 s, as a bare ADTS stream, whose headers give no bit rate.
ff -f lavfi -i "$(tone 44100 1)" -c:a aac $exact "$out/adts.aac"
# The mono AAC with the PNG as its cover art (an attached picture), 1 s.
ff -i "$out/aac_mono.m4a" -i "$out/picture.png" -map 0 -map 1 -c copy -disposition:v:0 attached_pic $exact \
  "$out/cover_art.m4a"
