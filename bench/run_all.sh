#!/usr/bin/env bash
# Builds the benchmark programs, runs every benchmark and prints one Markdown
# table: benchmark, figure, target, met. Each benchmark's own output comes
# first. A benchmark that fails is listed as failed; the others still run.
#
#   bench/run_all.sh
# The scripts' own settings (BENCH_CONDITIONS, BENCH_LAUNCH_RUNS, BENCH_PAINT_RUNS, BENCH_BURNERS, BENCH_DRAIN_RUNS,
# BENCH_LATER_RUNS, BENCH_DRAIN_BYTES, BENCH_FLOOD_RUNS, BENCH_FLOOD_BYTES,
# BENCH_NICE) pass through.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

ensure_packages "${BUILD_PACKAGES[@]}" libbenchmark-dev "${DISPLAY_BENCH_PACKAGES[@]}" || exit 1
bench_build tessarine reference_shell stamp_exec map_watch drain_writer exit_at_once exit_libc_only bench_handshake_parse || die "the build failed"
export BENCH_NO_BUILD=1

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
results=$logs/results

for script in launch_to_ready paint_path late_handshake drain later_launch flood_memory; do
    echo "## $script"
    bash "$BENCH/$script.sh" 2>&1 | tee "$logs/$script.log"
    grep '^result' "$logs/$script.log" >>"$results" \
        || result_line "$script.sh" "failed (see its output)" "" no >>"$results"
    echo
done

# Pre-handshake parsing (Google Benchmark): the median of five repetitions of
# each case, in MB/s (10^6 bytes).
echo "## bench_handshake_parse"
if csv=$("$BENCH_BIN/bench_handshake_parse" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_format=csv 2>/dev/null); then
    echo "$csv"
    awk -F, '
        { gsub(/"/, "") }
        $1 ~ /_median$/ { name = substr($1, 1, length($1) - 7); mbps[name] = $6 / 1e6; order[++n] = name }
        $1 ~ /_cv$/ { cv[substr($1, 1, length($1) - 3)] = $6 * 100 }
        END {
            for (i = 1; i <= n; i++) {
                name = order[i]
                printf "result\tPre-handshake parsing, %s (MB/s, median of 5)\t%.0f (cv %.1f%%)\t≥ 200\t%s\n",
                    name, mbps[name], cv[name], (mbps[name] >= 200) ? "yes" : "no"
            }
        }' <<<"$csv" >>"$results"
else
    result_line "bench_handshake_parse" "failed" "≥ 200 MB/s" no >>"$results"
fi
echo

echo "Run on $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end."
echo
echo "| benchmark | figure | target | met? |"
echo "|---|---|---|---|"
awk -F'\t' '{ printf "| %s | %s | %s | %s |\n", $2, $3, $4, $5 }' "$results"
