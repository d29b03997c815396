#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over the project's own .cpp
# files in the library layers and the program folders, one file per job and
# as many jobs as CPUs, using the compile commands of a configured build
# (the default preset's build/ unless another directory is given). Prints
# each file's findings and exits 1 when there is one.
#
#   bash tools/run-clang-tidy.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -f "$build/compile_commands.json" ] \
    || { echo "run-clang-tidy: no $build/compile_commands.json; configure first (cmake --preset default)" >&2; exit 2; }
command -v clang-tidy > /dev/null || { echo "run-clang-tidy: clang-tidy is not installed" >&2; exit 2; }

mapfile -t files < <(find core packed image converters frontend cli extract pack -maxdepth 1 -name '*.cpp' | LC_ALL=C sort)
[ "${#files[@]}" -gt 0 ] || { echo "run-clang-tidy: no .cpp files found" >&2; exit 2; }

# One file's output is printed whole, and only when it has a finding (its
# warnings count as errors, so clang-tidy then exits non-zero).
start=$SECONDS
if printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$(nproc)" sh -c '
    out=$(clang-tidy -p "$0" --quiet --warnings-as-errors="*" "$1" 2>&1) && exit 0
    printf "%s\n" "$out" | grep -vE "^[0-9]+ warnings? generated\.$"
    exit 1' "$build"; then
    echo "run-clang-tidy: ${#files[@]} files clean ($((SECONDS - start)) s)"
else
    echo "run-clang-tidy: findings above" >&2
    exit 1
fi
