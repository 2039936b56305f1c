#!/bin/sh
# The benchmarks as `make bench` runs them: every case beside what it is
# measured against, then the command-line host against exiftool writing the
# same fields into an XMP sidecar, tagging files, and tagging many files with
# several workers.
#
#   sh bench/run.sh BUILD_DIR                  timings, a few minutes
#   sh bench/run.sh BUILD_DIR --instructions   instruction counts under callgrind, slower but
#                                              the same from run to run on a busy machine
#
# KXMPMETA_BENCH_REPETITIONS (default 5) sets how often each case repeats;
# KXMPMETA_BENCH_RUNS (default 30) how often each command of the process-level
# comparison runs.
set -eu

usage() {
  echo "usage: sh bench/run.sh BUILD_DIR [--instructions]" >&2
  exit 2
}
[ $# -ge 1 ] || usage
build=$1
mode=${2:-}
bench=$build/bin/kxmpmeta_bench
cli=$build/bin/kxmpmeta
[ -x "$bench" ] || {
  echo "run.sh: $bench is missing; build the target kxmpmeta_bench first" >&2
  exit 1
}

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
echo "machine: $(nproc) x ${cpu:-unknown CPU}, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo

case $mode in
  --instructions)
    command -v valgrind >/dev/null || {
      echo "run.sh: --instructions needs valgrind" >&2
      exit 1
    }
    out=$(mktemp -d "${TMPDIR:-/tmp}/kxmpmeta-callgrind.XXXXXX")
    valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.out" \
      "$bench" --instructions="$out/callgrind.out" 2>"$out/valgrind.log"
    echo "one callgrind dump per side in $out, for callgrind_annotate"
    exit 0
    ;;
  "") ;;
  *) usage ;;
esac

"$bench" --benchmark_repetitions="${KXMPMETA_BENCH_REPETITIONS:-5}" --benchmark_display_aggregates_only=true

# ---- the command's job reader: linear growth ----

echo
if [ -x "$build/bin/kxmpmeta_bench_job" ]; then
  "$build/bin/kxmpmeta_bench_job"
else
  echo "job reader: skipped, $build/bin/kxmpmeta_bench_job is missing (build the target kxmpmeta_bench_job)"
fi

# ---- process level: the command-line host against exiftool ----

echo
echo "process level: a title, a creator, a description and 10 markers, written as XMP"
if [ ! -x "$cli" ]; then
  echo "skipped: $cli is missing (build the target kxmpmeta_cli)"
  exit 0
fi
if ! command -v exiftool >/dev/null; then
  echo "skipped: exiftool is missing (make bench-deps installs it)"
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kxmpmeta-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

title="Harbour at Dawn"
creator="Ines Ferreira"
description="Fishing boats leave the harbour before sunrise; one take, no cuts."

# The same fields for both: the job for kxmpmeta, an argument file for exiftool.
{
  printf '{\n  "title": "%s",\n  "creator": "%s",\n  "description": "%s",\n  "markers": [\n' \
    "$title" "$creator" "$description"
  i=1
  while [ $i -le 10 ]; do
    sep=,
    [ $i -eq 10 ] && sep=
    printf '    {"time": {"format": "25Timecode", "time": "0:%d:%d:0"}, "chapter": "Chapter %d", "comment": "Shot %d", "type": "Chapter"}%s\n' \
      $((i / 6)) $((i * 10 % 60)) "$i" "$i" "$sep"
    i=$((i + 1))
  done
  printf '  ]\n}\n'
} >"$work/job.json"
{
  echo "-XMP-dc:Title=$title"
  echo "-XMP-dc:Creator=$creator"
  echo "-XMP-dc:Description=$description"
  i=1
  while [ $i -le 10 ]; do
    echo "-XMP-xmpDM:Markers+={Name=Chapter $i,Comment=Shot $i,StartTime=0:$((i / 6)):$((i * 10 % 60)):0,Type=Chapter}"
    i=$((i + 1))
  done
} >"$work/exiftool.args"

# Each must do its job once before it is timed.
"$cli" "$work/job.json" -o "$work/kxmpmeta" >/dev/null
exiftool -q -@ "$work/exiftool.args" "$work/sidecar.xmp"
[ -s "$work/kxmpmeta/file.xmp" ] && [ -s "$work/sidecar.xmp" ] || {
  echo "run.sh: a command of the comparison wrote nothing" >&2
  exit 1
}

kx_cmd="$cli $work/job.json -o $work/kxmpmeta"
et_cmd="exiftool -q -@ $work/exiftool.args $work/sidecar.xmp"
runs=${KXMPMETA_BENCH_RUNS:-30}

if command -v hyperfine >/dev/null; then
  hyperfine -N --warmup 3 --min-runs "$runs" --export-json "$work/times.json" \
    --prepare "rm -rf $work/kxmpmeta" --command-name kxmpmeta "$kx_cmd" \
    --prepare "rm -f $work/sidecar.xmp" --command-name exiftool "$et_cmd"
  medians=$(grep -o '"median": *[0-9.eE+-]*' "$work/times.json" | sed 's/.*: *//')
  kx=$(echo "$medians" | sed -n 1p)
  et=$(echo "$medians" | sed -n 2p)
  figure=median
else
  # Without hyperfine: the mean wall time of the runs, by date (a median
  # would need each run timed on its own).
  mean() {
    n=0
    start=$(date +%s%N)
    while [ $n -lt "$runs" ]; do
      rm -rf "$work/kxmpmeta" "$work/sidecar.xmp"
      $1 >/dev/null
      n=$((n + 1))
    done
    echo "$start $(date +%s%N) $runs" | awk '{ printf "%.6f", ($2 - $1) / 1e9 / $3 }'
  }
  kx=$(mean "$kx_cmd")
  et=$(mean "$et_cmd")
  figure=mean
fi
echo "$kx $et $figure" | awk '{ printf "%s of a run: kxmpmeta %.1f ms, exiftool %.1f ms; exiftool takes %.1f times as long\n", $3, $1 * 1e3, $2 * 1e3, $2 / $1 }'

# ---- tagging media files: kxmpmeta tag beside exiftool and the copy floor ----
sh "$(dirname "$0")/tag.sh" "$build"

# ---- many files in one run: the workers beside separate processes and exiftool ----
sh "$(dirname "$0")/scale.sh" "$build"
