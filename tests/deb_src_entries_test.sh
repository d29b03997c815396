#!/usr/bin/env bash
# tools/deb-src-entries.sh on a package-source tree with both formats and
# the entries it must pass over: the deb-src entries it writes, for any
# archive, and nothing for a tree with no deb entry.
set -euo pipefail
script="$(cd "$(dirname "$0")/.." && pwd)/tools/deb-src-entries.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

apt=$work/apt
mkdir -p "$apt/sources.list.d"
cat > "$apt/sources.list" <<'LIST'
# a comment, and an entry that is already a deb-src one
deb http://archive.one.test/debian stable main contrib
deb-src http://archive.one.test/debian stable main
  deb [arch=amd64 signed-by=/usr/share/keyrings/two.gpg] https://mirror.two.test/pub/ trixie main
#deb http://commented.test/debian stable main
debian-like http://not-an-entry.test/ x y
LIST
cat > "$apt/sources.list.d/extra.list" <<'LIST'
deb	http://tabbed.test/repo	bookworm-updates main
LIST
cat > "$apt/sources.list.d/mixed.sources" <<'SOURCES'
Types: deb
# a comment inside the stanza
URIs: http://three.test/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPL0BUBEAC
 -----END PGP PUBLIC KEY BLOCK-----

types: deb deb-src
uris: http://has-its-own.test/debian
suites: bookworm
components: main

Types: deb
URIs: http://switched-off.test/debian
Suites: bookworm
Components: main
Enabled: no

Types:  deb-src   deb
URIs: http://both-ways.test/debian
Suites: sid
Components: main
SOURCES
cat > "$apt/sources.list.d/second.sources" <<'SOURCES'
Types: deb
URIs: https://four.test/
Suites: ./
Enabled: yes
SOURCES
# Not read: the script's own outputs, and a file apt itself does not read.
echo 'deb http://own-output.test/ x main' > "$apt/sources.list.d/vorkel-deb-src.list"
printf 'Types: deb\nURIs: http://own-output.test/\nSuites: x\n' > "$apt/sources.list.d/vorkel-deb-src.sources"
echo 'deb http://disabled.test/ x main' > "$apt/sources.list.d/old.list.disabled"

bash "$script" "$apt" "$work/out"
expected_list='deb-src http://archive.one.test/debian stable main contrib
deb-src [arch=amd64 signed-by=/usr/share/keyrings/two.gpg] https://mirror.two.test/pub/ trixie main
deb-src http://tabbed.test/repo	bookworm-updates main'
expected_sources='Types: deb-src
URIs: http://three.test/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPL0BUBEAC
 -----END PGP PUBLIC KEY BLOCK-----

Types: deb-src
URIs: https://four.test/
Suites: ./
Enabled: yes'
[ "$(cat "$work/out/vorkel-deb-src.list")" = "$expected_list" ] \
  || fail "one-line entries:"$'\n'"$(cat "$work/out/vorkel-deb-src.list")"
[ "$(cat "$work/out/vorkel-deb-src.sources")" = "$expected_sources" ] \
  || fail "deb822 entries:"$'\n'"$(cat "$work/out/vorkel-deb-src.sources")"
# apt reads a blank line as the end of a stanza: none at the file's end.
[ -z "$(tail -n 1 "$work/out/vorkel-deb-src.sources")" ] && fail "blank last line"

# Only deb-src entries and switched-off stanzas: nothing to write.
empty=$work/empty
mkdir -p "$empty/sources.list.d"
echo 'deb-src http://archive.one.test/debian stable main' > "$empty/sources.list"
printf 'Types: deb\nURIs: http://x.test/\nSuites: s\nEnabled: no\n' > "$empty/sources.list.d/off.sources"
bash "$script" "$empty" "$work/none"
[ -z "$(ls -A "$work/none")" ] || fail "wrote $(ls "$work/none") for a tree without deb entries"
echo "deb-src entries: as expected"
