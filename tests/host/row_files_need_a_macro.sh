#!/bin/sh
# Each public row file stops an includer that defines none of its row
# macros, naming the macros it wants, and takes one that defines any of them.
set -eu
cxx="$1"
include="$2"
status=0

compile() { printf '%s\n' "$1" | "$cxx" -std=c++17 -fsyntax-only -x c++ -I "$include" - 2>&1; }

# row_file FILE MACRO...: the file and every row macro it reads.
row_file() {
  file="$1"
  shift
  if out=$(compile "#include \"kxmpmeta/$file\""); then
    echo "$file: an includer that defines no row macro was taken"
    status=1
  elif ! printf '%s\n' "$out" | grep -q "#error.*define $1"; then
    echo "$file: refused without saying which macro to define:"
    printf '%s\n' "$out"
    status=1
  fi
  for macro in "$@"; do
    if ! out=$(compile "#define $macro(...)
#include \"kxmpmeta/$file\"
#ifdef $macro
#error \"$file left $macro defined\"
#endif"); then
      echo "$file: an includer that defines only $macro was refused:"
      printf '%s\n' "$out"
      status=1
    fi
  done
}

row_file metadata_items.def KXMPMETA_ITEM KXMPMETA_RESERVED_ITEM
row_file result_codes.def KXMPMETA_RESULT
row_file timecode_formats.def KXMPMETA_TIMECODE_FORMAT KXMPMETA_TIMECODE_CODES
row_file namespaces.def KXMPMETA_NAMESPACE KXMPMETA_VERSION_STAMP
exit $status
