#!/usr/bin/env bash
# Installs what the three programs need, builds them and the sample disc's
# tools (nothing of the tests, benchmarks or page), writes the synthetic
# sample disc into the build tree and converts every graphics file on it:
# once per file with vorkel (BMP), and all at once with vorkel-extract (PNG
# and frame data), from the folder and from an ISO image and a BIN/CUE pair
# of it. Then a small round trip: pictures edited, packed back with
# vorkel-pack, and extracted again to show the edits came through. It ends
# by saying where everything went.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
# build/ already set up for the tests (the default preset) is kept as it
# is, so that the tests' build stays; otherwise it is set up for the
# programs alone, which needs no test package.
if ! { [ -f build/build.ninja ] && grep -q '^VORKEL_TESTS:BOOL=ON$' build/CMakeCache.txt; }; then
  cmake --preset programs >/dev/null
fi
cmake --build --preset programs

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
# The whole disc at once, as PNG with frame data: from the directory, and
# from an ISO image and a raw BIN/CUE pair of it, read in place.
echo "== vorkel-extract"
build/vorkel-extract "$disc/cd" -o "$disc/extract" --gallery || status=1
xorriso -as mkisofs -quiet -J -R -V SAMPLE -o "$disc/sample.iso" "$disc/cd" 2>/dev/null
build/tools/make_raw_image "$disc/sample.iso" "$disc/sample.bin" "$disc/sample.cue" mode1
for image in sample.iso sample.cue; do
  echo "== vorkel-extract $image"
  build/vorkel-extract "$disc/$image" -o "$disc/extract-${image#sample.}" || status=1
  diff -r -x index.html -x gallery.css -x gallery.js "$disc/extract" "$disc/extract-${image#sample.}" > /dev/null \
    || { echo "the pictures from $image differ from those of the directory"; status=1; }
done

# Round trip: paint a band of TITLE.png, recolour the leg piece of the GAL
# frame GAL000 and the label piece of the TIBI frame TIBI000 (each shown by
# no other frame of its segment or chunk) within their own sub-palettes,
# TIBI000 saved as true colour with transparency as RGB editors save it,
# pack the tree back (only TITLE.BIN, GAL.BIN and TIBI.BIN are rebuilt;
# vorkel-pack says so) and extract the rebuilt files again: each gives the
# edited picture, TIBI000 as the indexed picture its colours show.
echo "== vorkel-pack"
rt="$disc/pack"
mkdir -p "$rt"
cp -r "$disc/extract" "$rt/edited"
build/tools/edit_picture "$disc/extract/TITLE.png" "$rt/edited/TITLE.png" 16 200 288 24 255
build/tools/edit_picture --recolour "$disc/extract/GAL/GAL000.png" "$rt/edited/GAL/GAL000.png" 8 232 33 36 9
build/tools/edit_picture --recolour --rgba "$disc/extract/TIBI/TIBI000.png" "$rt/edited/TIBI/TIBI000.png" 1 1 12 5 3
mkdir -p "$rt/indexed/TIBI"
build/tools/edit_picture --recolour "$disc/extract/TIBI/TIBI000.png" "$rt/indexed/TIBI/TIBI000.png" 1 1 12 5 3
build/vorkel-pack "$disc/cd" "$rt/edited" -o "$rt/patched" || status=1
build/vorkel-extract "$rt/patched" --palettes "$disc/cd" -o "$rt/check" -q || status=1
for picture in TITLE.png GAL/GAL000.png TIBI/TIBI000.png; do
  wanted="$rt/edited/$picture"
  [ -e "$rt/indexed/$picture" ] && wanted="$rt/indexed/$picture"
  cmp -s "$wanted" "$disc/extract/$picture" && { echo "$picture was not edited"; status=1; }
  cmp -s "$rt/check/$picture" "$wanted" \
    || { echo "the rebuilt file does not give the edited $picture"; status=1; }
done

echo
echo "Sample disc: $disc/cd"
echo "BMP files:   $out ($(find "$out" -name '*.BMP' | wc -l) files, one run of vorkel per file)"
echo "PNG files:   $disc/extract ($(find "$disc/extract" -name '*.png' | wc -l) pictures, $(find "$disc/extract" -name '*.json' | wc -l) JSON files, by vorkel-extract)"
echo "Images:      $disc/sample.iso and $disc/sample.cue (+ .bin), extracted to $disc/extract-iso and $disc/extract-cue"
echo "Gallery:     $disc/extract/index.html (open it in a browser)"
echo "Round trip:  $rt/edited/TITLE.png, GAL/GAL000.png and TIBI/TIBI000.png packed into $rt/patched by vorkel-pack, extracted again to $rt/check"
echo "Programs:    $PWD/build/vorkel-extract, vorkel-pack and vorkel (manual pages: man ./docs/vorkel-extract.1)"
echo "The page:    bash tools/build-web.sh builds it; the tests: bash tools/run-tests.sh"
exit $status
