#!/bin/sh
# Builds the libFuzzer targets with clang and runs each in turn:
# `fuzz/run.sh [SECONDS] [TARGET...]`, SECONDS per target (60 when not
# given), the targets `encode` (the component's interface) and `job` (the
# command's job reader) when none is named. Inputs worth keeping go to the
# build's corpus of each target (corpus/ and corpus-job/), next to the seeds
# of fuzz/corpus and fuzz/jobs, so later runs start from them. A failing
# input is written to BUILD/artifacts/ (job- before the name for the job
# reader) and the script fails; run the target on that file alone to see the
# report again. Set KXMPMETA_FUZZ_BUILD for another build directory and
# KXMPMETA_FUZZ_JOBS to run several fuzzing processes at once.
set -eu

seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=${*:-encode job}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KXMPMETA_FUZZ_BUILD:-$root/build/fuzz}
jobs=${KXMPMETA_FUZZ_JOBS:-1}

CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKXMPMETA_WERROR=ON \
  -DKXMPMETA_BUILD_FUZZ=ON -DKXMPMETA_BUILD_TOOLS=OFF -DKXMPMETA_BUILD_BENCH=OFF -DKXMPMETA_BUILD_TESTS=OFF >/dev/null
for target in $targets; do
  cmake --build "$build" -j "$(nproc)" --target "kxmpmeta_fuzz_$target"
done

mkdir -p "$build/corpus" "$build/corpus-job" "$build/artifacts"
cd "$build"
for target in $targets; do
  # With several jobs each process writes its report to fuzz-N.log here.
  set -- -max_total_time="$seconds" -print_final_stats=1
  if [ "$jobs" -gt 1 ]; then set -- "$@" -jobs="$jobs" -workers="$jobs"; fi
  case $target in
    encode)
      "$build/bin/kxmpmeta_fuzz_encode" "$@" -timeout=30 -artifact_prefix="$build/artifacts/" \
        "$build/corpus" "$root/fuzz/corpus"
      ;;
    job)
      # Jobs up to 64 KB, each read (and run) within 10 s even under the
      # sanitizers: a reader that grows faster than its text fails here.
      "$build/bin/kxmpmeta_fuzz_job" "$@" -timeout=10 -max_len=65536 -artifact_prefix="$build/artifacts/job-" \
        "$build/corpus-job" "$root/fuzz/jobs"
      ;;
    *)
      echo "run.sh: unknown target $target (encode or job)" >&2
      exit 2
      ;;
  esac
done
