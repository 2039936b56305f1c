#!/bin/sh
# Builds the libFuzzer target with clang and runs it: `fuzz/run.sh [SECONDS]`
# (60 when not given). Inputs it finds worth keeping go to the build's own
# corpus, next to the seeds of fuzz/corpus, so later runs start from them.
# A failing input is written to BUILD/artifacts/ and the script fails; run the
# target on that file alone to see the report again. Set KXMPMETA_FUZZ_BUILD
# for another build directory and KXMPMETA_FUZZ_JOBS to run several fuzzing
# processes at once.
set -eu

seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KXMPMETA_FUZZ_BUILD:-$root/build/fuzz}
jobs=${KXMPMETA_FUZZ_JOBS:-1}

CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKXMPMETA_WERROR=ON \
  -DKXMPMETA_BUILD_FUZZ=ON -DKXMPMETA_BUILD_TOOLS=OFF -DKXMPMETA_BUILD_BENCH=OFF -DKXMPMETA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target kxmpmeta_fuzz_encode

mkdir -p "$build/corpus" "$build/artifacts"
cd "$build"
set -- -max_total_time="$seconds" -timeout=30 -print_final_stats=1 -artifact_prefix="$build/artifacts/"
# With several jobs each process writes its report to fuzz-N.log here.
if [ "$jobs" -gt 1 ]; then set -- "$@" -jobs="$jobs" -workers="$jobs"; fi
exec "$build/bin/kxmpmeta_fuzz_encode" "$@" "$build/corpus" "$root/fuzz/corpus"
