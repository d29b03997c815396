#!/usr/bin/env bash
# Converts a fixed set of inputs with a build's vorkel and prints one line
# per result: the input, then the SHA-256 of its console bytes and exit code,
# then of every output file. Two runs of it show whether a change left every
# output byte as it was.
#
#   bash tools/output-digests.sh BUILD_DIR [CORPUS_DIR...]            print the digests
#   bash tools/output-digests.sh --check FILE BUILD_DIR [CORPUS_DIR...]  compare with FILE
#
# The inputs: the sample disc (written by BUILD_DIR/tools/make_sample_disc),
# every kept fuzz input under fuzz/regressions/<kind>/, and every file in the
# CORPUS_DIRs given (directories named after a kind, e.g. a fuzz build's
# fuzz/corpus/gal). A fuzz input is converted as a file of its kind.
set -euo pipefail
cd "$(dirname "$0")/.."
check=""
if [ "${1:-}" = "--check" ]; then check=$2; shift 2; fi
build=$(cd "$1" && pwd); shift

work=$(mktemp -d /tmp/vorkel-digests-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/cd"
"$build/tools/make_sample_disc" "$work/cd" > "$work/names"

# convert LABEL DIR NAME: one run of a fresh copy of the program on DIR/NAME.
convert() {
  local label=$1 dir=$2 name=$3 out="$work/out"
  rm -rf "$out" && mkdir "$out" && cp "$build/vorkel" "$out/vorkel"
  local code=0
  (cd "$dir" && VORKEL_DRIVE_Q="$work/cd" HOME="$work" "$out/vorkel" "$name" q) > "$work/console" || code=$?
  rm "$out/vorkel"
  local line
  line="$label console=$( (cat "$work/console"; echo "exit $code") | sha256sum | cut -c1-16)"
  if [ -n "$(ls "$out")" ]; then
    line+=" $(cd "$out" && LC_ALL=C ls | LC_ALL=C sort | xargs sha256sum | awk '{printf "%s=%s ", $2, substr($1, 1, 16)}')"
  fi
  echo "${line% }"
}

# The file name a fuzz input of each kind is converted as, from the
# converters' table; directories of other names are not inputs of a kind.
"$build/tools/make_sample_disc" --kinds > "$work/kinds"
kind_name() { awk -v k="$1" '$1 == k { print $2 }' "$work/kinds"; }

{
  while read -r name; do convert "sample/$name" "$work/cd" "$name"; done < "$work/names"
  for top in fuzz/regressions "$@"; do
    [ -d "$top" ] || continue
    for kdir in "$top"/*/; do
      kind=$(basename "$kdir"); as=$(kind_name "$kind")
      [ -n "$as" ] || continue
      mkdir -p "$work/in"
      for f in $(ls "$kdir" | sort); do
        cp "$kdir/$f" "$work/in/$as"
        convert "$kind/$f" "$work/in" "$as"
      done
    done
  done
} > "$work/digests"

if [ -n "$check" ]; then
  if diff -u "$check" "$work/digests"; then
    echo "outputs unchanged: $(wc -l < "$work/digests") conversions"
  else
    echo "outputs differ from $check" >&2
    exit 1
  fi
else
  cat "$work/digests"
fi
