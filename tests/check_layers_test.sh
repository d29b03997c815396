#!/usr/bin/env bash
# tools/check-layers.sh on small trees: one that keeps every rule passes, and
# the same tree with one break added fails, naming the break.
set -euo pipefail
script="$(cd "$(dirname "$0")/.." && pwd)/tools/check-layers.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

put() {  # put ROOT FILE LINE...: writes FILE below ROOT, one line each
  local root=$1 file=$2
  shift 2
  mkdir -p "$(dirname "$root/$file")"
  printf '%s\n' "$@" > "$root/$file"
}

base() {  # base ROOT: a tree that keeps every rule
  put "$1" core/a.h '#pragma once' '#include <cstdint>'
  put "$1" packed/b.cpp '#include "core/a.h"'
  put "$1" image/png.cpp '#include <png.h>' '#include "packed/b.h"'
  put "$1" image/picture_file.cpp '#include <png.h>' '#include <zlib.h>'
  put "$1" frontend/iso_walk.cpp '#include <archive.h>' '#include <archive_entry.h>' '#include "converters/c.h"'
  put "$1" frontend/command_line.h '#include <CLI/CLI.hpp>'
  put "$1" cli/main.cpp '#include "cli/run.h"'
  put "$1" extract/main.cpp '#include <CLI/CLI.hpp>' '#include "frontend/command_line.h"'
  put "$1" web/main.cpp '#include <CLI/App.hpp>' '#include "web/server.h"' '#include "frontend/source.h"'
  put "$1" web/pack_run.cpp '#include "pack/pack.h"'
  put "$1" fixtures/f.cpp '#include "converters/c.h"'
  put "$1" tests/t.cpp '#include <png.h>' '#include "extract/extract.h"'
  put "$1" bench/b.cpp '#include <png.h>'
  # Not the project's: a build tree and a hidden folder.
  put "$1" build-x/CMakeCache.txt ''
  put "$1" build-x/CMakeFiles/id/CMakeCXXCompilerId.cpp '#include <png.h>'
  put "$1" .hidden/x.cpp '#include <archive.h>'
}

failures=0
root=$work/good
base "$root"
if ! out=$(bash "$script" "$root" 2>&1); then
  echo "FAIL: the tree that keeps every rule was refused:"$'\n'"$out"
  failures=1
fi

# FILE | LINE | what the output must contain
rows=(
  'core/c.cpp|#include "packed/b.h"|layer break: core/c.cpp'
  'cli/run.cpp|#include "frontend/source.h"|layer break: cli/run.cpp'
  'web/w.cpp|#include "extract/extract.h"|layer break: web/w.cpp'
  'pack/p.cpp|#include "web/server.h"|layer break: pack/p.cpp'
  'extract/e.cpp|#include "pack/pack.h"|layer break: extract/e.cpp'
  'extract/x.cpp|#include "fixtures/f.h"|layer break: extract/x.cpp'
  'converters/p.cpp|#include <png.h>|library out of place: converters/p.cpp'
  'frontend/o.cpp|#include <png.h>|library out of place: frontend/o.cpp'
  'converters/z.cpp|#include <zlib.h>|library out of place: converters/z.cpp'
  'extract/extract.cpp|#include <archive.h>|library out of place: extract/extract.cpp'
  'image/a.cpp|  #  include <archive_entry.h>|library out of place: image/a.cpp'
  'tests/d.cpp|#include <archive.h>|library out of place: tests/d.cpp'
  'extract/extract.cpp|#include <CLI/CLI.hpp>|library out of place: extract/extract.cpp'
  'fixtures/main.cpp|#include <CLI/CLI.hpp>|library out of place: fixtures/main.cpp'
  'converters/main.cpp|#include <CLI/CLI.hpp>|library out of place: converters/main.cpp'
  'widgets/w.h|#pragma once|unknown folder: widgets/'
  'tools2/deep/w.cpp|int x;|unknown folder: tools2/'
)
n=0
for row in "${rows[@]}"; do
  IFS='|' read -r file line expected <<< "$row"
  n=$((n + 1))
  root=$work/bad$n
  base "$root"
  put "$root" "$file" "$line"
  code=0
  out=$(bash "$script" "$root" 2>&1) || code=$?
  if [ "$code" != 1 ] || [[ "$out" != *"$expected"* ]]; then
    echo "FAIL: $file with '$line': exit $code, expected 1 and '$expected'; output:"$'\n'"$out"
    failures=1
  fi
done
[ $failures = 0 ] && echo "check-layers.sh passes the good tree and catches all ${#rows[@]} breaks"
exit $failures
