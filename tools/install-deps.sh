#!/usr/bin/env bash
# Installs the Debian packages that are missing, with apt-get as root
# (through sudo when not root).
#
#   bash tools/install-deps.sh                 the three programs and the sample disc
#   bash tools/install-deps.sh --tests         and the test and benchmark tools
#   bash tools/install-deps.sh --web           and the page's (tools/build-web.sh)
#   bash tools/install-deps.sh --print [...]   print the packages of that set, install nothing
#
# --tests and --web may be given together (tools/run-tests.sh does).
set -euo pipefail
cd "$(dirname "$0")/.."

# The programs: the compiler, CMake with Ninja (the presets' generator) and
# pkg-config (libwebp and libdeflate are found through it), the libraries
# they link, and xorriso, which makes the sample disc's ISO image
# (convert-sample-disc.sh).
programs=(cmake ninja-build g++ pkgconf zlib1g-dev libpng-dev libdeflate-dev libgif-dev libwebp-dev
          libcli11-dev nlohmann-json3-dev libarchive-dev xorriso)
# The tests and benchmarks: clang with its sanitizer runtimes and clang-tidy
# (the tsan and fuzz presets, run-clang-tidy.sh); GoogleTest and Google
# Benchmark; libstb-dev (the tests' second PNG reader); lz4 and zstd
# (decode_bench's reference codecs, with the programs' libdeflate); zopfli
# (zopflipng: png_bench's reference for PNG bytes); gifsicle and webp
# (webpmux): the animation tests read the files with them; make: the plain
# `cmake` build; dpkg-dev (dpkg-shlibdeps) and file: the Debian package's
# dependencies; groff-base: the manual page check; chromium: the gallery,
# engine and page tests (headless); node and npm: the engine tests
# (tests/engines); imagemagick and python3-pil: the editors whose saves
# tests/pack_colour_test.cpp packs.
tests=(clang clang-tidy libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev libstb-dev
       liblz4-dev libzstd-dev zopfli gifsicle webp make dpkg-dev file groff-base chromium
       imagemagick python3-pil)
# The page: emscripten and node-acorn (its JavaScript optimizer's parser);
# dpkg-dev (dpkg-source) unpacks the source packages of zlib, libdeflate and
# libarchive that the page is built from; node and npm install its ZIP library and
# inline its worker.
web=(emscripten node-acorn dpkg-dev)

want_tests=0 want_web=0 print=0
for arg in "$@"; do
  case $arg in
    --tests) want_tests=1 ;;
    --web) want_web=1 ;;
    --print) print=1 ;;
    *) echo "usage: bash tools/install-deps.sh [--tests] [--web] [--print]" >&2; exit 2 ;;
  esac
done

packages=("${programs[@]}")
((want_tests)) && packages+=("${tests[@]}")
((want_web)) && packages+=("${web[@]}")
# nodejs and npm only where there is no node or npm, so one installed
# otherwise is kept.
if ((want_tests || want_web)); then
  command -v node >/dev/null || packages+=(nodejs)
  command -v npm >/dev/null || packages+=(npm)
fi
mapfile -t packages < <(printf '%s\n' "${packages[@]}" | sort -u)

if ((print)); then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

sudo=""
[ "$(id -u)" = 0 ] || sudo=sudo
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  $sudo apt-get update
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The page's zlib, libdeflate and libarchive are built from Debian's source
# packages (apt-get source), which need deb-src entries: when apt-get finds
# none (after an update), one for each deb entry the machine has, whatever
# archive it names (tools/deb-src-entries.sh).
has_sources() { apt-get source --print-uris zlib >/dev/null 2>&1; }
if ((want_web)) && ! has_sources; then
  $sudo apt-get update
  if ! has_sources; then
    entries=$(mktemp -d)
    bash tools/deb-src-entries.sh /etc/apt "$entries"
    for f in "$entries"/*; do
      if [ -f "$f" ]; then $sudo cp "$f" /etc/apt/sources.list.d/; fi
    done
    rm -rf "$entries"
    $sudo apt-get update
  fi
fi
