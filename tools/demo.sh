#!/bin/sh
# Runs the example job through the built kxmpmeta and shows what it wrote.
# Usage, from the repository root: sh tools/demo.sh BUILD_DIR
set -eu
build=${1:-build/default}
program="$build/bin/kxmpmeta"
job=examples/encode.json
out=out

if [ ! -x "$program" ]; then
  echo "demo: $program is not built; run 'make demo' or build the preset first" >&2
  exit 1
fi

echo "\$ $program $job -o $out/"
"$program" "$job" -o "$out/"
echo
echo "Wrote the encode's three XMP sidecars:"
for name in file video audio; do
  printf '  %s  (%s bytes)\n' "$(cd "$out" && pwd)/$name.xmp" "$(wc -c < "$out/$name.xmp" | tr -d ' ')"
done
for name in file video audio; do
  echo
  echo "--- $out/$name.xmp: the first properties that hold a value ---"
  grep -E '^ *<[A-Za-z]+:[A-Za-z]+>[^<]' "$out/$name.xmp" | sed -n '1,8p'
  echo "    ..."
done
