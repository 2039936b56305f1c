#!/bin/sh
# Runs the example job through the built kxmpmeta and shows what it wrote.
# Usage, from the repository root: sh scripts/demo.sh BUILD_DIR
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

# The same job laid over what a media file says of itself, embedded into a
# copy of a two-second clip that ffmpeg makes here; the clip itself is kept.
if command -v ffmpeg >/dev/null 2>&1; then
  clip="$out/clip.mp4"
  ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc=size=320x240:rate=25:duration=2 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 -c:v libx264 -preset veryfast -pix_fmt yuv420p \
    -c:a aac -shortest "$clip"
  echo
  echo "\$ $program probe $clip"
  "$program" probe "$clip"
  echo
  echo "\$ $program tag $clip $job -o $out/tagged.mp4"
  "$program" tag "$clip" "$job" -o "$out/tagged.mp4"
  echo
  echo "\$ $program show $out/tagged.mp4   (the first properties of the embedded packet)"
  # The toolkit writes a property as an attribute or as an element; the first lines after the namespaces,
  # either way.
  shown=$("$program" show "$out/tagged.mp4" | grep -v -e 'xmlns:' -e '^<?xpacket' -e '<rdf:Description' | sed -n '1,12p')
  if [ -z "$shown" ]; then
    echo "demo: show printed no property of $out/tagged.mp4" >&2
    exit 1
  fi
  printf '%s\n' "$shown"
  echo "    ..."
fi
