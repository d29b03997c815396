#!/usr/bin/env bash
# Extracts the sample disc with a build's vorkel-extract, everything it can
# write (PNG pictures and their frame data, sprite sheets, GIF and WebP
# animations, the gallery), once with -j 1 and once with -j 8, and prints
# the SHA-256 of every output file and of the console bytes and exit code.
# The two runs must give the same lines, or the script fails: the output
# does not depend on how many files and pictures are converted at once.
#
#   bash tools/extract-digests.sh BUILD_DIR               print the digests
#   bash tools/extract-digests.sh --check FILE BUILD_DIR  compare with FILE
#
# SOURCE is given as the relative path `cd` from a fresh directory, so the
# gallery names the same source every time. The one thing normalised is the
# time of the run in the gallery page (index.html, "Extracted ... by"),
# which is replaced by the word TIME before the page's digest is taken.
set -euo pipefail
cd "$(dirname "$0")/.."
check=""
if [ "${1:-}" = "--check" ]; then check=$2; shift 2; fi
build=$(cd "$1" && pwd)

work=$(mktemp -d /tmp/vorkel-extract-digests-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/cd"
"$build/tools/make_sample_disc" "$work/cd" > /dev/null

# digests JOBS: one run into a fresh out-JOBS, one line for the console and
# exit code, then one line per output file in byte order of the paths.
digests() {
  local jobs=$1 out="out-$1" code=0
  (cd "$work" && "$build/vorkel-extract" -q -j "$jobs" --sheets --animations gif,webp --gallery cd -o "$out") \
    > "$work/console" 2>&1 || code=$?
  echo "console=$( (cat "$work/console"; echo "exit $code") | sha256sum | cut -c1-16)"
  local page="$work/$out/index.html"
  if [ -f "$page" ]; then
    sed -i 's|<p class="when">Extracted [^<]* by vorkel-extract|<p class="when">Extracted TIME by vorkel-extract|' "$page"
  fi
  (cd "$work/$out" && find . -type f -printf '%P\n' | LC_ALL=C sort | while read -r f; do
    echo "$f $(sha256sum < "$f" | cut -c1-16)"
  done)
}

digests 1 > "$work/digests-1"
digests 8 > "$work/digests-8"
if ! diff -u "$work/digests-1" "$work/digests-8" >&2; then
  echo "vorkel-extract -j 1 and -j 8 wrote different outputs" >&2
  exit 1
fi

if [ -n "$check" ]; then
  if diff -u "$check" "$work/digests-1"; then
    echo "extract outputs unchanged: $(($(wc -l < "$work/digests-1") - 1)) files at -j 1 and -j 8"
  else
    echo "extract outputs differ from $check" >&2
    exit 1
  fi
else
  cat "$work/digests-1"
fi
