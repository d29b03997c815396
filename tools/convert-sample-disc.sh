#!/usr/bin/env bash
# Builds everything, writes the synthetic sample disc into the build tree
# and converts every graphics file on it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default

disc="$PWD/build/sample-disc"
out="$disc/out"
rm -rf "$disc"
mkdir -p "$disc/cd" "$out"
# Output goes beside the executable, so convert with a copy in out/.
cp build/vorkel "$out/vorkel"
mapfile -t files < <(build/tools/make_sample_disc "$disc/cd")

status=0
for f in "${files[@]}"; do
  echo "== $f"
  (cd "$disc/cd" && VORKEL_DRIVE_Q="$disc/cd" "$out/vorkel" "$f" q) || status=1
done
echo
echo "Sample disc: $disc/cd"
echo "BMP files:   $out ($(find "$out" -name '*.BMP' | wc -l) files)"
exit $status
