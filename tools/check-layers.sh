#!/usr/bin/env bash
# Checks that every project include in the library and program folders goes
# to its own layer or one below it:
#   core/ < packed/ < image/ < converters/ < frontend/ (what the newer front
#   ends share) < the programs (cli/, one folder per front end: extract/,
#   pack/, web/); fixtures/ builds on converters/
# A program folder includes neither another program's folder nor fixtures/;
# the faithful converter (cli/) does not use frontend/ either.
# The outside libraries stay where they belong: libpng (<png.h>) and zlib
# (<zlib.h>) in image/png.cpp and image/picture_file.cpp, libdeflate
# (<libdeflate.h>) in image/png.cpp, libarchive (<archive.h>,
# <archive_entry.h>) in frontend/iso_walk.cpp, giflib (<gif_lib.h>) and
# libwebp (<webp/...>) in image/animation.cpp (and in tests/ and fuzz/, which
# read the written files back), CLI11 (<CLI/...>) in the
# programs' main.cpp files and in frontend/; tests/, bench/, fuzz/ and tools/
# may use libpng, zlib and libdeflate too.
# A top-level folder with .cpp or .h files that is none of the known ones
# fails as well, so a new layer or program is added here before it is used.
# Prints each break and exits 1 when there is one.
#
#   bash tools/check-layers.sh [ROOT]   (ROOT: the checkout, by default this one)
set -euo pipefail
shopt -s nullglob
cd "${1:-$(dirname "$0")/..}"

libraries="core packed image converters frontend"
programs="cli extract pack web"
others="fixtures tests bench fuzz docs tools"

allowed() {  # allowed FOLDER -> the folders it may include
  case $1 in
    core) echo "core" ;;
    packed) echo "core packed" ;;
    image) echo "core packed image" ;;
    converters) echo "core packed image converters" ;;
    fixtures) echo "core packed image converters fixtures" ;;
    frontend) echo "core packed image converters frontend" ;;
    cli) echo "core packed image converters cli" ;;
    *) echo "core packed image converters frontend $1" ;;  # a newer front end
  esac
}

bad=0
checked=0
for dir in $libraries fixtures $programs; do
  [ -d "$dir" ] || continue
  ok=" $(allowed "$dir") "
  while IFS= read -r line; do
    target=$(sed -E 's/.*#include "([^"/]+)\/.*/\1/' <<< "$line")
    checked=$((checked + 1))
    if [[ "$ok" != *" $target "* ]]; then
      echo "layer break: $line"
      bad=1
    fi
  done < <(grep -HE '^#include "[^"/]+/' -r "$dir" --include='*.h' --include='*.cpp' || true)
done
[ "$checked" -gt 0 ] || { echo "no includes found: wrong directory?"; exit 1; }

# library_allowed HEADER FILE: whether FILE (a path below the root) may
# include HEADER.
library_allowed() {
  case $1 in
    png.h | zlib.h)
      case $2 in
        image/png.cpp | image/picture_file.cpp | tests/* | bench/* | fuzz/* | tools/*) return 0 ;;
      esac ;;
    libdeflate.h)
      case $2 in
        image/png.cpp | tests/* | bench/* | fuzz/* | tools/*) return 0 ;;
      esac ;;
    archive.h | archive_entry.h)
      [ "$2" = frontend/iso_walk.cpp ] && return 0 ;;
    gif_lib.h | webp/*)
      case $2 in
        image/animation.cpp | tests/* | fuzz/*) return 0 ;;
      esac ;;
    CLI/*)
      case $2 in
        frontend/*) return 0 ;;
        */main.cpp) [[ " $programs " == *" ${2%/main.cpp} "* ]] && return 0 ;;
      esac ;;
  esac
  return 1
}

known_dirs=()
for dir in $libraries $programs $others; do
  [ -d "$dir" ] && known_dirs+=("$dir")
done
while IFS= read -r line; do
  file=${line%%:*}
  header=$(sed -E 's/^[^:]*:[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*<([^>]+)>.*/\1/' <<< "$line")
  if ! library_allowed "$header" "$file"; then
    echo "library out of place: $line"
    bad=1
  fi
done < <(grep -rnHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(png\.h|zlib\.h|libdeflate\.h|archive\.h|archive_entry\.h|gif_lib\.h|webp/[^>]*|CLI/[^>]*)>' \
  "${known_dirs[@]}" --include='*.h' --include='*.hpp' --include='*.cpp' || true)

# Top-level folders holding sources. Hidden folders and build trees (a
# CMakeCache.txt at their top) are not the project's.
for dir in */; do
  dir=${dir%/}
  [[ " $libraries $programs $others " == *" $dir "* ]] && continue
  [ -e "$dir/CMakeCache.txt" ] && continue
  if [ -n "$(find "$dir" \( -name '*.cpp' -o -name '*.h' \) -print -quit)" ]; then
    echo "unknown folder: $dir/ holds sources but is no layer, program or other known folder (tools/check-layers.sh)"
    bad=1
  fi
done

[ $bad = 0 ] && echo "layers hold: $checked includes checked; libpng, zlib, libdeflate, libarchive, giflib, libwebp and CLI11 in place"
exit $bad
