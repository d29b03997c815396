#!/usr/bin/env bash
# png_reference's check of the recompressed files, with stand-ins for
# optipng and zopfli on PATH: a recompression that keeps every index and
# palette entry is taken, one that changes a palette entry or a pixel's
# index fails the run.
#
#   bash bench/png_reference_check.sh PNG_REFERENCE VORKEL_EXTRACT MAKE_SAMPLE_DISC
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: png_reference_check.sh PNG_REFERENCE VORKEL_EXTRACT MAKE_SAMPLE_DISC" >&2; exit 2; }
reference=$1 extract=$2 make_disc=$3
command -v python3 >/dev/null || { echo "python3 is not installed: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/disc" "$work/pictures"
"$make_disc" "$work/disc" >/dev/null
"$extract" -q "$work/disc" -o "$work/out"
# A screen and a few frames are enough.
cp "$work/out/TITLE.png" "$work/out/GAL/GAL000.png" "$work/out/GAL/GAL001.png" "$work/pictures/"

# One folder of stand-ins for each way, put first on PATH (png_reference
# hands its children no environment of its own).
for mode in keep palette index; do
mkdir "$work/$mode"
# zopfli --zlib FILE: FILE.zlib, here zlib at level 9.
cat >"$work/$mode/zopfli" <<'EOF'
#!/usr/bin/env python3
import sys, zlib
path = sys.argv[-1]
open(path + ".zlib", "wb").write(zlib.compress(open(path, "rb").read(), 9))
EOF
# optipng ... -out OUT IN: IN as it is (keep), or with its first palette
# entry changed (palette), or with one pixel's index changed (index).
sed "s/@MODE@/$mode/" >"$work/$mode/optipng" <<'EOF'
#!/usr/bin/env python3
import struct, sys, zlib
args = sys.argv[1:]
out, src = args[args.index("-out") + 1], args[-1]
data = open(src, "rb").read()
chunks, at = [], 8
while at < len(data):
    n = struct.unpack(">I", data[at:at + 4])[0]
    chunks.append([data[at + 4:at + 8], data[at + 8:at + 8 + n]])
    at += 12 + n
mode = "@MODE@"
for c in chunks:
    if mode == "palette" and c[0] == b"PLTE":
        c[1] = bytes([c[1][0] ^ 0xFF]) + c[1][1:]
if mode == "index":
    rows = bytearray(zlib.decompress(b"".join(d for t, d in chunks if t == b"IDAT")))
    # The first pixel of the first row (after its filter byte), to another
    # entry the palette holds.
    rows[1] = rows[1] - 1 if rows[1] else 1
    first = next(i for i, c in enumerate(chunks) if c[0] == b"IDAT")
    chunks = [c for i, c in enumerate(chunks) if c[0] != b"IDAT" or i == first]
    chunks[first][1] = zlib.compress(bytes(rows), 9)
body = b"".join(struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d)) for t, d in chunks)
open(out, "wb").write(data[:8] + body)
EOF
chmod +x "$work/$mode/zopfli" "$work/$mode/optipng"
done

status=0
for mode in keep palette index; do
    set +e
    said=$(PATH="$work/$mode:$PATH" "$reference" --jobs 2 "$work/pictures" 2>&1)
    code=$?
    set -e
    case $mode in
        keep) want=0 words="files 3 " ;;
        *) want=1 words="changed an index or the palette" ;;
    esac
    if [ $code -ne $want ] || [[ $said != *"$words"* ]]; then
        echo "FAIL $mode: exit $code (wanted $want), said: $said"
        status=1
    else
        echo "ok   $mode: exit $code, $said"
    fi
done
exit $status
