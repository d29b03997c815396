#!/usr/bin/env bash
# The test command: installs what is missing, then configures, builds and
# runs every test in a normal build and under AddressSanitizer + UBSan, and
# runs each libFuzzer target for about a minute (clang).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake --workflow --preset default
cmake --workflow --preset asan
cmake --workflow --preset fuzz
