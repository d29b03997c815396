#!/usr/bin/env bash
# Checks that every project include in the library and program folders goes
# to its own layer or one below it:
#   core/ < packed/ < image/ < converters/ < frontend/ (what the newer front
#   ends share) < the programs (cli/, one folder per front end); fixtures/
#   builds on converters/
# A program folder includes neither another program's folder nor fixtures/;
# the faithful converter (cli/) does not use frontend/ either.
# Prints each include that breaks the rule and exits 1 when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

allowed() {  # allowed FOLDER -> the folders it may include
  case $1 in
    core) echo "core" ;;
    packed) echo "core packed" ;;
    image) echo "core packed image" ;;
    converters) echo "core packed image converters" ;;
    fixtures) echo "core packed image converters fixtures" ;;
    frontend) echo "core packed image converters frontend" ;;
    cli) echo "core packed image converters cli" ;;
    *) echo "core packed image converters frontend $1" ;;  # a newer front end
  esac
}

bad=0
checked=0
for dir in core packed image converters frontend fixtures cli extract pack; do
  [ -d "$dir" ] || continue
  ok=" $(allowed "$dir") "
  while IFS= read -r line; do
    file=${line%%:*}
    target=$(sed -E 's/.*#include "([^"/]+)\/.*/\1/' <<< "$line")
    checked=$((checked + 1))
    if [[ "$ok" != *" $target "* ]]; then
      echo "layer break: $line"
      bad=1
    fi
  done < <(grep -HE '^#include "[^"/]+/' -r "$dir" --include='*.h' --include='*.cpp' || true)
done
[ "$checked" -gt 0 ] || { echo "no includes found: wrong directory?"; exit 1; }
[ $bad = 0 ] && echo "layers hold: $checked includes checked"
exit $bad
