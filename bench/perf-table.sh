#!/usr/bin/env bash
# Every performance aim of docs/performance.md measured in one run, and the
# table of them as markdown, ready to paste in at the top of that file.
#
#   bash bench/perf-table.sh [--quick] [--rounds R] [--runs N] [--png-jobs J] [--build DIR] [--page DIR]
#
# The run is a number of rounds (3; --quick: 2); each round runs every
# benchmark program once with N repetitions (5; --quick: 3), and each
# program interleaves what it compares repetition by repetition (program
# and floor, pack and extract, the page and vorkel-extract, ...). So every
# row is measured in every round, and a change of the machine's load in the
# middle of the run falls on all of them. A row's figure is the median of
# its rounds' ratios, with their range beside it.
#
# Needs the default preset's build (cmake --preset default; cmake --build
# --preset default), optipng and zopfli for the PNG-bytes row
# (tools/install-deps.sh --bench), and for the page's row the page
# (tools/build-web.sh) with tests/engines' playwright-core; a row whose
# tools are missing says so instead of a figure. --quick also leaves the
# large inputs out of the PNG-bytes row, whose recompression runs J files
# at a time (4) and is kept in ~/.cache/vorkel-perf-table for files that
# did not change. Run by hand, not in the tests.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=3 runs=5 quick=0 build=build page=build-web png_jobs=4
usage() {
    echo "usage: bash bench/perf-table.sh [--quick] [--rounds R] [--runs N] [--png-jobs J] [--build DIR] [--page DIR]" >&2
    exit 2
}
while [ $# -gt 0 ]; do
    case $1 in
        --quick) quick=1 rounds=2 runs=3; shift ;;
        --rounds) [ $# -ge 2 ] || usage; rounds=$2; shift 2 ;;
        --runs) [ $# -ge 2 ] || usage; runs=$2; shift 2 ;;
        --build) [ $# -ge 2 ] || usage; build=$2; shift 2 ;;
        --page) [ $# -ge 2 ] || usage; page=$2; shift 2 ;;
        --png-jobs) [ $# -ge 2 ] || usage; png_jobs=$2; shift 2 ;;
        *) usage ;;
    esac
done
[[ $rounds =~ ^[1-9][0-9]*$ && $runs =~ ^[1-9][0-9]*$ && $png_jobs =~ ^[1-9][0-9]*$ ]] || usage
for exe in vorkel-extract tools/make_sample_disc bench/large_disc bench/extract_bench bench/pack_bench \
           bench/run_bench bench/decode_bench bench/png_reference; do
    [ -x "$build/$exe" ] || { echo "perf-table: $build/$exe is not built (cmake --build --preset default)" >&2; exit 2; }
done
command -v jq >/dev/null || { echo "perf-table: jq is needed to read decode_bench's results" >&2; exit 2; }
build=$(cd "$build" && pwd)

work=$(mktemp -d /tmp/vorkel-perf-table-XXXXXX)
trap 'rm -rf "$work"' EXIT
values=$work/values  # one line per round and row: KEY VALUE
log=$work/log        # what the programs printed, for a row that fails
say() { echo "perf-table: $*" >&2; }

# The discs: the sample disc, the large disc, and GAL.BIN of the large disc
# alone with its palettes (the --animations webp row).
mkdir "$work/sample" "$work/large" "$work/gal"
"$build/tools/make_sample_disc" "$work/sample" >/dev/null
"$build/bench/large_disc" "$work/large" >/dev/null

cp "$work/large/PAL.BIN" "$work/large/0" "$work/large/GAL.BIN" "$work/gal/"

page_ok=0
if [ -f "$page/vorkel_web.wasm" ] && [ -f tests/engines/node_modules/playwright-core/package.json ] &&
   command -v node >/dev/null; then
    page_ok=1
fi

start_load=$(cut -d' ' -f1 /proc/loadavg)
started=$(date -u '+%Y-%m-%d %H:%M UTC')
for ((round = 1; round <= rounds; round++)); do
    say "round $round of $rounds"
    # vorkel-extract against the floor with as many threads (large disc).
    "$build/bench/extract_bench" --aims --runs "$runs" 2>>"$log" | tee -a "$log" |
        awk '$1 == "aim" {print $2, $3}' >>"$values" || say "extract_bench failed"
    # vorkel-pack against vorkel-extract -j 1 (the large GAL archive).
    "$build/bench/pack_bench" --runs "$runs" 2>>"$log" | tee -a "$log" | awk '
        function wall() { for (i = 1; i < NF; i++) if ($i == "wall") { x = $(i + 1); sub(",", "", x); return x } }
        /vorkel-pack, every frame .* wall / {print "pack.every", wall()}
        /vorkel-pack, one ball per segment .* wall / {print "pack.segment", wall()}' >>"$values" ||
        say "pack_bench failed"
    # vorkel's OPENING run against the static floor, on ext4.
    "$build/bench/run_bench" --benchmark_filter=OPENING --benchmark_min_time=0.5 2>>"$log" | tee -a "$log" |
        awk '$1 == "OPENING" && $2 == "ext4" {print "vorkel.opening", $6}' >>"$values" || say "run_bench failed"
    # The packed decoder against libdeflate on the same payloads.
    "$build/bench/decode_bench" --benchmark_filter='^decode/(packed|packed_short|libdeflate)/' \
        --benchmark_repetitions="$((runs < 3 ? 3 : runs))" --benchmark_report_aggregates_only=true --benchmark_format=json \
        2>>"$log" | jq -r '.benchmarks[] | select(.aggregate_name == "median") |
            (.name | split("/")) as $n | "\($n[1]) \($n[2] | sub("_median$"; "")) \(.bytes_per_second)"' |
        awk '{v[$1 "/" $2] = $3} END {
            n = split("dithered_screen gal_segment tibi_chunk mixed", k, " ")
            for (i = 1; i <= n; i++) {
                if (v["libdeflate/" k[i]] == 0) continue
                print "decode." k[i], v["packed/" k[i]] / v["libdeflate/" k[i]]
                print "decode.short." k[i], v["packed_short/" k[i]] / v["libdeflate/" k[i]]
            }
        }' >>"$values" || say "decode_bench failed"
    # --animations webp against the plain run, GAL.BIN alone.
    bash bench/animation_ratio.sh --runs "$runs" "$work/gal" "$build/vorkel-extract" 2>>"$log" | tee -a "$log" |
        awk '/--animations webp: median/ {print "webp", $(NF - 4)}' >>"$values" || say "animation_ratio.sh failed"
    bash bench/animation_ratio.sh --runs "$runs" --jobs 8 "$work/gal" "$build/vorkel-extract" 2>>"$log" | tee -a "$log" |
        awk '/--animations webp: median/ {print "webp.j8", $(NF - 4)}' >>"$values" || say "animation_ratio.sh failed"
    # The page against vorkel-extract -j 1, the sample disc.
    if ((page_ok)); then
        node tests/web/run.mjs --page "$page" --measure "$work/sample" --extract "$build/vorkel-extract" \
            --runs "$runs" 2>>"$log" | tee -a "$log" |
            awk '/^ratio of medians:/ {print "page", $NF}' >>"$values" || say "the page's run failed (see above)"
    fi
done

# PNG bytes against the files recompressed keeping every index and palette
# entry: no timing, so once. The large disc's COPY directories hold the
# same pictures again and are left out. optipng -o7 takes minutes on the
# large inputs, and its result depends on the PNG bytes alone, so a result
# is kept under the digest of the files it was measured on and taken again
# while they do not change.
cache=${XDG_CACHE_HOME:-$HOME/.cache}/vorkel-perf-table
cached=""
if command -v optipng >/dev/null && command -v zopfli >/dev/null; then
    mkdir -p "$cache"
    for disc in sample large; do
        ((quick)) && [ $disc = large ] && continue
        "$build/vorkel-extract" -q -j 4 "$work/$disc" -o "$work/png-$disc"
        key=$(cd "$work/png-$disc" && find . -name '*.png' ! -path './COPY*' | LC_ALL=C sort | xargs sha256sum |
              sha256sum | cut -c1-64)
        if [ -s "$cache/$key" ]; then
            say "PNG bytes of the $disc disc: the result of an earlier run on the same files"
            what="the large inputs"
            [ $disc = large ] || what="the sample disc"
            cached+="${cached:+ and }$what"
        else
            say "PNG bytes of the $disc disc against optipng and zopfli"
            "$build/bench/png_reference" --jobs "$png_jobs" --skip COPY "$work/png-$disc" 2>>"$log" >"$work/png.txt" &&
                mv "$work/png.txt" "$cache/$key" || say "png_reference failed"
        fi
        [ -s "$cache/$key" ] && tee -a "$log" <"$cache/$key" | awk -v d=$disc '$1 == "files" {print "png." d, $NF}' >>"$values"
        rm -rf "$work/png-$disc"
    done
fi
end_load=$(cut -d' ' -f1 /proc/loadavg)

# The table. Each row: key, what is measured, the figure when the aims were set, the aim,
# and whether the aim is a ceiling (le) or a floor (ge).
rows=$(cat <<'EOF'
extract.ext4.bmp.j1|vorkel-extract / threaded I/O floor, large disc, ext4, BMP -j 1|2.17|1.5|le
extract.ext4.bmp.j8|same, BMP -j 8|1.82|1.5|le
extract.ext4.png.j1|same, PNG -j 1|4.36|3|le
extract.ext4.png.best|same, PNG at the best -j|2.17|1.5|le
extract.tmpfs.bmp.j1|same on tmpfs, BMP -j 1|2.29|1.5|le
extract.tmpfs.png.j1|same on tmpfs, PNG -j 1|7.79|5|le
pack.every|vorkel-pack, every frame of a 3,900-frame GAL edited / extract -j 1|5.18-5.75|2|le
pack.segment|vorkel-pack, one edit per segment / extract -j 1|3.62-3.86|1.5|le
vorkel.opening|`vorkel` OPENING run / static I/O floor, ext4|1.14-1.51|1.3|le
decode.dithered_screen|packed decoder / libdeflate, dithered 16-colour tile screens|0.35|0.7 (far aim 1.0)|ge
decode.gal_segment|same, GAL segments|0.97|1|ge
decode.tibi_chunk|same, TIBI chunks|1.51|1|ge
decode.mixed|same, mixed|1.27-3.75|1|ge
decode.short.dithered_screen|same, short-token streams: dithered screens|-|0.7 (far aim 1.0)|ge
decode.short.gal_segment|same, short-token streams: GAL segments|-|1|ge
decode.short.tibi_chunk|same, short-token streams: TIBI chunks|-|1|ge
decode.short.mixed|same, short-token streams: mixed|-|1|ge
webp|`--animations webp` / plain extract -j 1, GAL-only disc|4.93|2|le
webp.j8|same, -j 8|-|2|le
png.sample|PNG bytes / recompressed keeping every index (optipng, zopfli), sample disc|1.32-1.34|1.10|le
png.large|same, large inputs|1.21-1.30|1.10|le
page|the page / vorkel-extract -j 1, sample disc|4.68|3|le
EOF
)
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
echo "One run of \`bash bench/perf-table.sh$( ((quick)) && echo " --quick")\`, $started: $rounds round(s) of $runs" \
     "repetitions; $(nproc) CPUs ($cpu), $(uname -sr); one-minute load $start_load at the start, $end_load at" \
     "the end. \"Now\" is the median over the rounds, their range in brackets."
echo
echo "| measure | when the aims were set | now | aim | met |"
echo "|---|---|---|---|---|"
while IFS='|' read -r key what earlier aim sense; do
    figures=$(awk -v k="$key" '$1 == k {print $2}' "$values" | sort -g)
    if [ -z "$figures" ]; then
        echo "| $what | $earlier | not measured | $aim | |"
        continue
    fi
    echo "$figures" | awk -v what="$what" -v earlier="$earlier" -v aim="$aim" -v sense="$sense" '
        {v[NR] = $1}
        END {
            m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
            now = sprintf("%.2f", m)
            if (NR > 1) now = now sprintf(" (%.2f-%.2f)", v[1], v[NR])
            a = aim + 0
            met = (sense == "le" ? m <= a : m >= a) ? "yes" : "no"
            printf "| %s | %s | %s | %s | %s |\n", what, earlier, now, aim, met
        }'
done <<<"$rows"
if [ -n "$cached" ]; then
    echo
    echo "The PNG-bytes figures of $cached come from an earlier recompression of the same PNG bytes" \
         "(kept in ${cache/#$HOME/\~}), not from this run."
fi
