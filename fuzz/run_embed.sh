#!/bin/sh
# Mutation fuzzing of the embed: `fuzz/run_embed.sh [SECONDS]` (60 when not
# given) builds the fuzzing program in the default build and runs it on
# generated MP4, M4A, MOV, WAV, RF64, BW64, AIFF, AIFC, AVI and MP3 files with
# random bytes changed.
# Inputs that end in a fault are kept in FOLDER/failures (KXMPMETA_FUZZ_EMBED_DIR,
# a new temporary folder otherwise) and the script fails.
set -eu

seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/default
folder=${KXMPMETA_FUZZ_EMBED_DIR:-$(mktemp -d)}

cmake --preset default >/dev/null
cmake --build "$build" -j "$(nproc)" --target kxmpmeta_fuzz_embed
exec "$build/bin/kxmpmeta_fuzz_embed" "$seconds" "$folder"
