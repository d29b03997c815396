#!/usr/bin/env bash
# Checks the build a user makes by hand, outside the presets:
#   - a Release build with g++ and with clang++, warnings as errors, with no
#     test, benchmark or fuzz option given (so none of them is built), whose
#     vorkel converts the sample disc to the recorded output digests and whose
#     vorkel-extract converts the whole sample disc;
#   - `cmake --install` into a fresh prefix puts exactly the programs, their
#     manual pages and the documents in their places;
#   - `cpack -G DEB` makes a package with the right control fields and files,
#     whose program (extracted with dpkg-deb -x, not installed) runs and
#     converts the sample disc to the same digests.
# Works in a fresh directory under /tmp, removed when every check passed and
# kept (its path printed) when one failed.
#
#   bash tools/check-plain-build.sh
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
jobs=$(nproc)
work=$(mktemp -d /tmp/vorkel-plain-XXXXXX)
trap 'if [ $? = 0 ]; then rm -rf "$work"; else echo "check-plain-build: FAILED; the builds are kept in $work" >&2; fi' EXIT

fail() { echo "check-plain-build: $*" >&2; exit 1; }

# check_usage BIN: run without arguments, the program prints its usage line
# (CR LF ended) and exits with 1.
check_usage() {
    local code=0 out
    out=$("$1") || code=$?
    [ "$code" = 1 ] || fail "$1 without arguments exited with $code, not 1"
    [ "$out" = $'VORKEL file[.BIN] <CD-DRIVE>\r' ] || fail "$1 without arguments printed: $out"
}

# check_outputs DIR: DIR/vorkel converts the sample disc written by
# DIR/tools/make_sample_disc to the digests recorded for the tests.
check_outputs() {
    bash tools/output-digests.sh --check tests/golden/output-digests.txt "$1" > "$work/digests.log" \
        || { cat "$work/digests.log" >&2; fail "outputs of $1/vorkel differ from tests/golden/output-digests.txt"; }
}

# check_extract BIN: vorkel-extract shows its help and converts the sample
# disc written by DIR/tools/make_sample_disc, with its animations.
check_extract() {
    "$1" --help > "$work/extract-help.log" || fail "$1 --help failed"
    grep -q -- '--format' "$work/extract-help.log" || fail "$1 --help does not show its options"
    rm -rf "$work/x-disc" "$work/x-out" && mkdir -p "$work/x-disc"
    "$2/tools/make_sample_disc" "$work/x-disc" > /dev/null
    "$1" -q --animations gif,webp "$work/x-disc" -o "$work/x-out" || fail "$1 did not convert the sample disc"
    [ -f "$work/x-out/GAL/GAL.json" ] && [ -f "$work/x-out/TITLE.png" ] || fail "$1 left out the sample disc's pictures"
    [ -s "$work/x-out/GAL/GAL_s04g00.gif" ] && [ -s "$work/x-out/TIBI/TIBI_c05g00.webp" ] \
        || fail "$1 left out the sample disc's animations"
}

# check_runtime BIN: the C++ runtime is linked in, so only libc's libraries are needed.
check_runtime() {
    local needed
    needed=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
    for lib in $needed; do
        case $lib in
            libc.so.*|libm.so.*|ld-linux*) ;;
            *) fail "$1 needs $lib (only libc's libraries expected)" ;;
        esac
    done
}

for cxx in g++ clang++; do
    dir=$work/$cxx
    echo "== Release build with $cxx, warnings as errors"
    cmake -S "$src" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$cxx" \
        -DCMAKE_COMPILE_WARNING_AS_ERROR=ON > "$work/$cxx-configure.log" 2>&1 \
        || { cat "$work/$cxx-configure.log" >&2; fail "configuring with $cxx failed"; }
    cmake --build "$dir" -j"$jobs" > "$work/$cxx-build.log" 2>&1 \
        || { cat "$work/$cxx-build.log" >&2; fail "Release build with $cxx failed"; }
    for part in tests bench fuzz; do
        [ ! -e "$dir/$part" ] || fail "a plain build with $cxx configured $part/"
    done
    check_usage "$dir/vorkel"
    check_runtime "$dir/vorkel"
    check_outputs "$dir"
    check_extract "$dir/vorkel-extract" "$dir"
done

echo "== cmake --install"
prefix=$work/prefix
cmake --install "$work/g++" --prefix "$prefix" > "$work/install.log"
expected="bin/vorkel
bin/vorkel-extract
bin/vorkel-pack
share/doc/vorkel/README.md
share/doc/vorkel/formats.md
share/doc/vorkel/guide.md
share/doc/vorkel/performance.md
share/man/man1/vorkel-extract.1
share/man/man1/vorkel-pack.1
share/man/man1/vorkel.1"
installed=$(cd "$prefix" && find . -type f -printf '%P\n' | LC_ALL=C sort)
[ "$installed" = "$expected" ] || fail "installed files differ:"$'\n'"$installed"
[ -x "$prefix/bin/vorkel" ] || fail "installed bin/vorkel is not executable"
check_usage "$prefix/bin/vorkel"
for doc in README.md docs/guide.md docs/formats.md docs/performance.md; do
    cmp -s "$doc" "$prefix/share/doc/vorkel/$(basename "$doc")" || fail "installed $(basename "$doc") differs from $doc"
done
# The manual pages format without a warning.
for page in vorkel.1 vorkel-extract.1 vorkel-pack.1; do
    warnings=$(groff -man -ww -z -K utf8 -Tutf8 "$prefix/share/man/man1/$page" 2>&1)
    [ -z "$warnings" ] || fail "$page: $warnings"
done

echo "== cpack -G DEB"
(cd "$work/g++" && cpack -G DEB > "$work/cpack.log" 2>&1) \
    || { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
debs=("$work"/g++/vorkel_*.deb)
[ "${#debs[@]}" = 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single vorkel_*.deb"
deb=${debs[0]}
field() { dpkg-deb -f "$deb" "$1"; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$work/g++/CMakeCache.txt")
[ "$(field Package)" = vorkel ] || fail "package name is $(field Package)"
[ "$(field Version)" = "$version" ] || fail "package version $(field Version), project version $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture $(field Architecture)"
[ "$(field Section)" = graphics ] || fail "section $(field Section)"
[ -n "$(field Maintainer)" ] && [ -n "$(field Description)" ] || fail "maintainer or description missing"
# dpkg-shlibdeps found libc and, for vorkel-extract, libpng, libdeflate (the
# image data's Adler-32), giflib and libwebp (its lossless encoder).
depends=$(field Depends)
[[ $depends == *libc6\ \(\>=* ]] || fail "Depends is '$depends', expected libc6 (>= ...)"
for lib in libpng16-16 libdeflate0 libgif7 libwebp7; do
    [[ $depends == *$lib* ]] || fail "Depends is '$depends', expected $lib"
done
listed=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | LC_ALL=C sort)
[ "$listed" = "$(sed 's|^|./usr/|' <<< "$expected")" ] || fail "package files differ:"$'\n'"$listed"

# The packaged program, extracted (not installed), beside this build's
# sample-disc writer, so output-digests.sh can run it.
root=$work/deb-root
dpkg-deb -x "$deb" "$root"
check_usage "$root/usr/bin/vorkel"
check_runtime "$root/usr/bin/vorkel"
check_extract "$root/usr/bin/vorkel-extract" "$work/g++"
mkdir -p "$work/deb-run/tools"
cp "$root/usr/bin/vorkel" "$work/deb-run/vorkel"
ln -s "$work/g++/tools/make_sample_disc" "$work/deb-run/tools/make_sample_disc"
check_outputs "$work/deb-run"

echo "check-plain-build: g++ and clang++ Release builds, install and $(basename "$deb") ($depends) pass"
