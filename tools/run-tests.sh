#!/usr/bin/env bash
# The test command.
#
#   bash tools/run-tests.sh           everything, several minutes
#   bash tools/run-tests.sh --quick   the default workflow alone: configure,
#                                     build and run every test of build/
#
# Both install the test tools that are missing first (tools/install-deps.sh
# --tests); build/ may be one the programs preset set up
# (convert-sample-disc.sh): the default preset takes it over.
#
# Without arguments it also installs the page's tools (and the game engines of
# tests/engines, with npm ci), builds the page (tools/build-web.sh), checks the plain Release
# builds with g++ and clang++, the install and the Debian package
# (check-plain-build.sh), then configures, builds and runs every test in a
# normal build (and clang-tidy over the library layers and programs, with
# that build's compile commands) and under AddressSanitizer + UBSan, runs
# the extractor's tests (its worker pool) under ThreadSanitizer (clang), and
# runs the libFuzzer targets for about a minute and a half (clang), from the
# kept corpus in fuzz/corpus/ and the generated seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
# The test presets name no job count: ctest runs this many tests at once.
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}

case ${1:-} in
  "") ;;
  --quick)
    bash tools/install-deps.sh --tests
    cmake --workflow --preset default
    exit 0 ;;
  *) echo "usage: bash tools/run-tests.sh [--quick]" >&2; exit 2 ;;
esac

bash tools/install-deps.sh --tests --web
# The game engines the engines.sheets test loads the sprite sheets into.
(cd tests/engines && npm ci --ignore-scripts --no-audit --no-fund)
# ... and here it runs: a reason to skip it (no node_modules, node older than
# 20, no Chromium) fails it instead.
export VORKEL_ENGINES_REQUIRED=1
# The page, which the web.page test loads from build-web/.
bash tools/build-web.sh >/dev/null
bash tools/check-plain-build.sh
cmake --workflow --preset default
bash tools/run-clang-tidy.sh build
cmake --workflow --preset asan
cmake --workflow --preset tsan
cmake --workflow --preset fuzz
