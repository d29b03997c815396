#!/usr/bin/env bash
# vorkel-extract -j 1 (or --jobs N) with --animations webp (or gif) against
# the plain run of the same disc, for one or more builds, the runs
# interleaved repetition by repetition; prints each run's median wall time
# in ms and its ratio to the plain run of the same build.
#
#   bash bench/animation_ratio.sh [--format webp|gif] [--runs N] [--jobs N] DISC EXE...
#
# A disc of GAL.BIN alone, from extract_bench's large disc:
#   build/bench/large_disc /tmp/large && mkdir /tmp/gal && cp /tmp/large/{PAL.BIN,0,GAL.BIN} /tmp/gal
set -euo pipefail
format=webp
runs=9
jobs=1
while [ $# -gt 0 ]; do
    case $1 in
        --format) format=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --jobs) jobs=$2; shift 2 ;;
        *) break ;;
    esac
done
[ $# -ge 2 ] || { echo "usage: animation_ratio.sh [--format webp|gif] [--runs N] [--jobs N] DISC EXE..." >&2; exit 2; }
disc=$1
shift
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# One line per run: its label and wall time in ms.
times=$out/times
for ((k = 0; k < runs; k++)); do
    for exe in "$@"; do
        for with in "" "--animations $format"; do
            rm -rf "$out/o"
            start=$(date +%s%N)
            # shellcheck disable=SC2086
            "$exe" "$disc" -o "$out/o" -q -j "$jobs" $with
            echo "$exe${with:+ $with}	$((($(date +%s%N) - start) / 1000000))" >>"$times"
        done
    done
done
for exe in "$@"; do
    base=""
    for with in "" "--animations $format"; do
        label="$exe${with:+ $with}"
        m=$(awk -F'\t' -v l="$label" '$1 == l {print $2}' "$times" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}')
        [ -n "$base" ] || base=$m
        awk -v l="$label" -v m="$m" -v b="$base" 'BEGIN {printf "%s: median %d ms, %.2f times the plain run\n", l, m, m / b}'
    done
done
