#!/bin/sh
# kxmpmeta tag, the whole process, beside exiftool putting the same packet
# into the file: a small MP4, then a large one beside the floor of any update
# that copies the file safely (cp, then sync), and the in-place update.
#
#   sh bench/tag.sh BUILD_DIR
#
# KXMPMETA_BENCH_RUNS (default 30) sets how often each small-file command runs;
# KXMPMETA_BENCH_LARGE_MB (default 1024) the large file's size in MiB, 0 to
# leave it out. The media is made with ffmpeg in a temporary folder, removed
# after.
set -eu

[ $# -eq 1 ] || {
  echo "usage: sh bench/tag.sh BUILD_DIR" >&2
  exit 2
}
cli=$1/bin/kxmpmeta
for tool in ffmpeg exiftool hyperfine; do
  command -v $tool >/dev/null || {
    echo "tag benchmark skipped: $tool is missing (make bench-deps installs it)"
    exit 0
  }
done
[ -x "$cli" ] || {
  echo "tag benchmark skipped: $cli is missing (build the target kxmpmeta_cli)"
  exit 0
}

work=$(mktemp -d "${TMPDIR:-/tmp}/kxmpmeta-tag-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
runs=${KXMPMETA_BENCH_RUNS:-30}
large_mb=${KXMPMETA_BENCH_LARGE_MB:-1024}
ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }

cat >"$work/job.json" <<'JOB'
{
  "title": "Harbour at Dawn",
  "creator": "Ines Ferreira",
  "description": "Fishing boats leave the harbour before sunrise; one take, no cuts.",
  "markers": [
    {"time": {"format": "25Timecode", "time": "0:0:0:0"}, "chapter": "Harbour", "type": "Chapter"},
    {"time": {"format": "25Timecode", "time": "0:0:1:0"}, "chapter": "Open sea", "type": "Chapter"}
  ]
}
JOB

# Times command $2, named $1, with hyperfine and the options after $3, keeping the figures under the name $3.
timed() {
  name=$1 command=$2 key=$3
  shift 3
  hyperfine -N --style basic --export-json "$work/$key.json" "$@" --command-name "$name" "$command" |
    sed -n '/Benchmark/,/Range/p'
}
# The median of the command timed under the name $1, in seconds.
median() { grep -o '"median": *[0-9.eE+-]*' "$work/$1.json" | sed 's/.*: *//'; }
ms() { awk -v s="$1" 'BEGIN { printf "%.1f ms", s * 1e3 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# exiftool is given the packet kxmpmeta embeds, so both write the same XMP.
packet_of() {
  cp "$1" "$work/first.$2"
  "$cli" tag "$work/first.$2" "$work/job.json" >/dev/null
  exiftool -q -b -XMP "$work/first.$2" >"$work/packet.xmp"
  [ -s "$work/packet.xmp" ] || {
    echo "tag.sh: no packet read back from the tagged file" >&2
    exit 1
  }
  rm -f "$work/first.$2"
}

# ---- a small MP4: the process's own cost ----

ff -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 128k "$work/small.mp4"
packet_of "$work/small.mp4" mp4
cp "$work/small.mp4" "$work/small_kx.mp4"
cp "$work/small.mp4" "$work/small_et.mp4"
size=$(($(stat -c %s "$work/small.mp4") / 1024))
echo
echo "tag: a small MP4 (2 s, $size KiB), the whole process; kxmpmeta probes, encodes and replaces the file safely (synced)"
timed "kxmpmeta tag" "$cli tag $work/small_kx.mp4 $work/job.json" small1 --warmup 3 --min-runs "$runs"
timed "exiftool -overwrite_original -xmp<=" "exiftool -q -overwrite_original -xmp<=$work/packet.xmp $work/small_et.mp4" \
  small2 --warmup 3 --min-runs "$runs"
kx=$(median small1)
et=$(median small2)
echo "medians: kxmpmeta tag $(ms "$kx"), exiftool $(ms "$et"); exiftool takes $(ratio "$et" "$kx") times as long (target: at least 4)"

[ "$large_mb" -gt 0 ] || exit 0

# ---- a large MP4: the copy's cost beside the floor of a safe copy ----
# A replacement also releases the old file's blocks and pages once the rename drops it, which
# cp + sync is spared; cp + sync + mv over the file is the floor with that release.

ff -f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 10 \
  -c:v libx264 -preset ultrafast -b:v 40M -c:a aac "$work/source.mp4"
ff -stream_loop -1 -i "$work/source.mp4" -c copy -fs $((large_mb * 1024 * 1024)) "$work/large.mp4"
rm -f "$work/source.mp4"
packet_of "$work/large.mp4" large.mp4
size=$(($(stat -c %s "$work/large.mp4") / 1024 / 1024))
echo
echo "tag: a large MP4 ($size MiB); the floor is cp of the file and sync, as any update through a synced copy needs"
# Each kxmpmeta run replaces the file; the floor's copy is removed before each of its runs.
timed "kxmpmeta tag (safe)" "$cli tag $work/large.mp4 $work/job.json" large1 --warmup 1 --runs 5
timed "cp + sync" "sh -c 'cp $work/large.mp4 $work/copy.mp4 && sync'" large2 --warmup 1 --runs 5 --prepare "rm -f $work/copy.mp4"
timed "cp + sync + mv over the file" "sh -c 'cp $work/large.mp4 $work/copy.mp4 && sync && mv $work/copy.mp4 $work/large.mp4'" \
  large5 --warmup 1 --runs 5
timed "exiftool -overwrite_original -xmp<=" "exiftool -q -overwrite_original -xmp<=$work/packet.xmp $work/large.mp4" \
  large3 --warmup 1 --runs 5
timed "kxmpmeta tag --in-place" "$cli tag --in-place $work/large.mp4 $work/job.json" large4 --warmup 1 --runs 10
safe=$(median large1)
floor=$(median large2)
et=$(median large3)
inplace=$(median large4)
replace=$(median large5)
echo "medians: kxmpmeta tag $(ms "$safe"), cp + sync $(ms "$floor"), cp + sync + mv $(ms "$replace"),"
echo "  exiftool (no sync) $(ms "$et"), kxmpmeta tag --in-place $(ms "$inplace") (target: under 20 ms)"
echo "safe tag / (cp + sync): $(ratio "$safe" "$floor") (target: at most 1.2); safe tag / (cp + sync + mv): $(ratio "$safe" "$replace")"

# ---- the same media with the movie box first (fast start) ----
# Its first tag moves the media data 8 KiB further in to make room after the movie box (on ext4 and XFS the
# file system inserts the blocks); a tag of a file whose movie box ends it with --faststart moves the movie box
# in front. Each run starts from a fresh synced copy of the untagged file.

ff -i "$work/large.mp4" -c copy -movflags +faststart "$work/large_fast.mp4"
ff -i "$work/large.mp4" -c copy "$work/large_end.mp4"
echo
echo "tag: the large MP4 with its movie box first, and with it last and --faststart; each from a fresh copy"
fresh() { echo "sh -c 'cp $work/$1 $work/work.mp4 && sync'"; }
timed "kxmpmeta tag, movie box first (safe)" "$cli tag $work/work.mp4 $work/job.json" fast1 --runs 5 \
  --prepare "$(fresh large_fast.mp4)"
timed "kxmpmeta tag --in-place, movie box first" "$cli tag --in-place $work/work.mp4 $work/job.json" fast2 --runs 5 \
  --prepare "$(fresh large_fast.mp4)"
timed "kxmpmeta tag --faststart, movie box last (safe)" "$cli tag --faststart $work/work.mp4 $work/job.json" fast3 \
  --runs 5 --prepare "$(fresh large_end.mp4)"
timed "kxmpmeta tag --in-place, movie box last" "$cli tag --in-place $work/work.mp4 $work/job.json" fast4 --runs 5 \
  --prepare "$(fresh large_end.mp4)"
echo "medians: movie box first $(ms "$(median fast1)") (in place $(ms "$(median fast2)")),"
echo "  movie box last with --faststart $(ms "$(median fast3)"), movie box last in place $(ms "$(median fast4)")"
