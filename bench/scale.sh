#!/bin/sh
# kxmpmeta tag over many small MP4s (2 s, 320x240, H.264 and AAC, made by
# ffmpeg in a temporary folder): one run with 1, 2, 4 and 8 workers (-P),
# beside 8 separate processes of one worker each (xargs -P 8) and exiftool's
# one run writing the same packet. Every timed run starts from the untagged
# files, in safe mode (each file switched in place where its layout allows,
# otherwise copied, synced and renamed).
#
#   sh bench/scale.sh BUILD_DIR
#
# KXMPMETA_BENCH_FILES (default 1000) sets the number of files,
# KXMPMETA_BENCH_SCALE_RUNS (default 3) how often each command runs,
# KXMPMETA_BENCH_WORKERS (default "1 2 4 8") the -P values timed.
set -eu

[ $# -eq 1 ] || {
  echo "usage: sh bench/scale.sh BUILD_DIR" >&2
  exit 2
}
cli=$1/bin/kxmpmeta
for tool in ffmpeg exiftool hyperfine; do
  command -v $tool >/dev/null || {
    echo "scale benchmark skipped: $tool is missing (make bench-deps installs it)"
    exit 0
  }
done
[ -x "$cli" ] || {
  echo "scale benchmark skipped: $cli is missing (build the target kxmpmeta_cli)"
  exit 0
}

files=${KXMPMETA_BENCH_FILES:-1000}
runs=${KXMPMETA_BENCH_SCALE_RUNS:-3}
workers=${KXMPMETA_BENCH_WORKERS:-1 2 4 8}
work=$(mktemp -d "${TMPDIR:-/tmp}/kxmpmeta-scale-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc=size=320x240:rate=25 \
  -f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 -c:v libx264 -preset veryfast -pix_fmt yuv420p \
  -c:a aac -b:a 128k "$work/small.mp4"
echo '{"title": "Harbour at Dawn", "creator": "Ines Ferreira"}' >"$work/job.json"
mkdir "$work/pristine"
i=0
while [ $i -lt "$files" ]; do
  cp "$work/small.mp4" "$work/pristine/clip$i.mp4"
  i=$((i + 1))
done
# exiftool is given the packet kxmpmeta embeds, so both write the same XMP.
cp "$work/small.mp4" "$work/first.mp4"
"$cli" tag -q "$work/first.mp4" "$work/job.json"
exiftool -q -b -XMP "$work/first.mp4" >"$work/packet.xmp"

# Each timed run begins with the untagged files.
restore="rm -rf $work/media && cp -r $work/pristine $work/media"
timed() {
  name=$1 command=$2 key=$3
  hyperfine -N --style basic --runs "$runs" --prepare "sh -c '$restore'" --export-json "$work/$key.json" \
    --command-name "$name" "$command" | sed -n '/Benchmark/,/Range/p'
}
median() { grep -o '"median": *[0-9.eE+-]*' "$work/$1.json" | sed 's/.*: *//'; }
rate() { awk -v n="$files" -v s="$1" 'BEGIN { printf "%.0f files/s (%.2f ms a file)", n / s, s * 1e3 / n }'; }

size=$(($(stat -c %s "$work/small.mp4") / 1024))
echo
echo "tag: $files small MP4s ($size KiB each) in one folder, safe mode; $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)"
for p in $workers; do
  timed "kxmpmeta tag -P $p" "$cli tag -q -P $p -r $work/media --job $work/job.json" "p$p"
done
per=$((files / 8 + 1))
timed "8 processes (xargs -P 8)" \
  "sh -c 'find $work/media -name \"*.mp4\" -print0 | xargs -0 -P 8 -n $per $cli tag -q -P 1 --job $work/job.json'" xargs
timed "exiftool, one run" "exiftool -q -overwrite_original -xmp<=$work/packet.xmp $work/media" exiftool

echo
echo "medians:"
for p in $workers; do echo "  -P $p: $(rate "$(median "p$p")")"; done
echo "  8 processes: $(rate "$(median xargs)")"
echo "  exiftool: $(rate "$(median exiftool)")"
# The targets are for -P 8, when it was timed.
case " $workers " in
  *" 8 "*)
    awk -v a="$(median p8)" -v b="$(median xargs)" -v e="$(median exiftool)" 'BEGIN {
      printf "-P 8 against 8 processes: %.2f of their throughput (target: at least 0.9); against exiftool: %.1f times its throughput (target: at least 5)\n", b / a, e / a
    }'
    ;;
esac
