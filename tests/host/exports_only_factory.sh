#!/bin/sh
# The library's dynamic symbol table defines exactly one function: the factory.
set -eu
lib="$1"
defined=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[A-Za-z]$/ && $2 != "A" { print $3 }' | sort)
if [ "$defined" != "CreateXMPMetadata" ]; then
  echo "expected only CreateXMPMetadata to be exported, found:"
  echo "$defined"
  exit 1
fi
echo "exports: $defined"
