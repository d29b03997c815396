#!/usr/bin/env bash
# Writes a deb-src entry for each deb entry of the machine's package
# sources, whatever archive they name: the page's build fetches Debian's
# source packages of zlib and libarchive with apt-get source, which needs
# them (tools/install-deps.sh --web runs this when apt-get source finds
# nothing).
#
#   bash tools/deb-src-entries.sh APT_DIR OUT_DIR
#
# APT_DIR is /etc/apt or a tree like it: its sources.list and
# sources.list.d/*.list (one-line entries) and sources.list.d/*.sources
# (deb822 stanzas) are read. The entries go into OUT_DIR/vorkel-deb-src.list
# and OUT_DIR/vorkel-deb-src.sources, each written only when it has one;
# those two files in APT_DIR are not read. A stanza with "Enabled: no", or
# whose Types already hold deb-src, gets none.
set -euo pipefail
[ $# = 2 ] || { echo "usage: bash tools/deb-src-entries.sh APT_DIR OUT_DIR" >&2; exit 2; }
apt=$1 out=$2
own() { case $(basename "$1") in vorkel-deb-src.*) return 0 ;; esac; return 1; }

lines=$(
  for f in "$apt/sources.list" "$apt"/sources.list.d/*.list; do
    [ -f "$f" ] && ! own "$f" || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]\{1,\}/deb-src /p' "$f"
  done
)
stanzas=$(
  for f in "$apt"/sources.list.d/*.sources; do
    [ -f "$f" ] && ! own "$f" || continue
    # One stanza a paragraph; field names in any case; comment lines dropped,
    # continuation lines (a leading space) kept with their field.
    awk 'BEGIN { RS = ""; FS = "\n" }
    {
      types = ""; enabled = "yes"; body = ""
      for (i = 1; i <= NF; i++) {
        line = $i
        if (line ~ /^#/) continue
        field = tolower(line)
        if (field ~ /^types:/) { types = " " substr(line, 7) " "; gsub(/[ \t]+/, " ", types); continue }
        if (field ~ /^enabled:/) { enabled = tolower(substr(line, 9)); gsub(/[ \t]/, "", enabled) }
        body = body line "\n"
      }
      if (types ~ / deb / && types !~ / deb-src / && enabled != "no")
        printf "Types: deb-src\n%s\n", body
    }' "$f"
  done
)
mkdir -p "$out"
[ -z "$lines" ] || printf '%s\n' "$lines" > "$out/vorkel-deb-src.list"
[ -z "$stanzas" ] || printf '%s\n' "$stanzas" > "$out/vorkel-deb-src.sources"
