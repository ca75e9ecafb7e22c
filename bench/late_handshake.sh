#!/usr/bin/env bash
# Late handshake: a real core service takes a while to boot, so its handshake
# arrives after the start page has been showing. Launches the shell with a
# service whose handshake comes 3 s after exec ("late") and with one whose
# handshake comes at once ("at once"), alternately in one session, and takes:
#   - handshake -> first request the web view sends to the service (target for
#     the late handshake: <= 150 ms, what an immediate handshake costs);
#   - 2.5 s after that request, when the page has long loaded: the web
#     processes among the shell's descendants, and the proportional memory
#     (Pss) of the shell's whole tree with the service left out. Figure:
#     median(late) / median(at once); target <= 1.05.
#
#   bench/late_handshake.sh      BENCH_LATE_RUNS launches of each (default 10)
#
# The service is bench/fake_service.cjs; the script passes it the
# wall-clock time for its handshake, exec + BENCH_LATE_DELAY seconds (default 3).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
RUNS=${BENCH_LATE_RUNS:-10}
DELAY=${BENCH_LATE_DELAY:-3}
[ "$RUNS" -ge 5 ] || die "BENCH_LATE_RUNS must be at least 5"

if [ "${1:-}" != --inside ]; then
    ensure_packages "${BUILD_PACKAGES[@]}" "${DISPLAY_BENCH_PACKAGES[@]}"
    bench_build tessarine
    bench_isolated bash "$0" --inside
fi

desktop_session
work=$(mktemp -d /tmp/bench-late-XXXXXX)
trap 'rm -rf "$work"' EXIT
make_bundle "$work/T" "$BENCH/fake_service.cjs"
export BENCH_SERVICE_LOG=$work/service.log

# The web processes below PID: WebKit names them WebKitWebProcess (the kernel
# keeps 15 characters of it).
web_processes() {
    local entry n=0
    for entry in $(descendants "$1"); do
        [ "$(cat "/proc/${entry%%:*}/comm" 2>/dev/null)" = WebKitWebProces ] && n=$((n + 1))
    done
    echo "$n"
}

# Pss in KiB of PID and everything below it but the process SKIP (the core
# service, which differs in nothing between the two cases).
tree_pss_without() {
    local pid=$1 skip=$2 pss=0 entry p
    for p in "$pid" $(descendants "$pid" | cut -d: -f1); do
        [ "$p" = "$skip" ] && continue
        entry=$(awk '/^Pss:/ { print $2 }' "/proc/$p/smaps_rollup" 2>/dev/null) && pss=$((pss + ${entry:-0}))
    done
    echo "$pss"
}

# One launch, NAME "late" or "now" with the handshake DELAY seconds after exec.
# Appends handshake -> first request in ms to $work/NAME.ms, the web processes
# to $work/NAME.web and the tree's Pss in MiB to $work/NAME.pss.
launch() {
    local name=$1 delay=$2
    : >"$BENCH_SERVICE_LOG"
    (
        start=$EPOCHREALTIME
        BENCH_HANDSHAKE_AT=$(awk -v s="$start" -v d="$delay" 'BEGIN { printf "%.6f", s + d }')
        export BENCH_HANDSHAKE_AT
        exec "$work/T/bin/tessarine" 2>>"$work/$name.stderr"
    ) &
    local pid=$!
    if ! wait_for_line "$BENCH_SERVICE_LOG" '^first-request ' $((60 + delay)); then
        end_run "$pid" "$name" || true
        cat "$work/$name.stderr" >&2
        die "$name: the web view never asked the service for its page"
    fi
    sleep 2.5
    local service
    service=$(awk '$1 == "started" { print $2; exit }' "$BENCH_SERVICE_LOG")
    web_processes "$pid" >>"$work/$name.web"
    echo "$(($(tree_pss_without "$pid" "$service") / 1024))" >>"$work/$name.pss"
    end_run "$pid" "$name" || die "$name did not end cleanly"
    awk -v ms="$work/$name.ms" '
        $1 == "handshake" && !h { h = $3 }
        $1 == "first-request" && !r { r = $3 }
        END { printf "%.3f\n", (r - h) * 1000 >>ms }' "$BENCH_SERVICE_LOG"
}

echo "late handshake: $RUNS launches each, handshake ${DELAY} s after exec or at once, alternating, after one unrecorded pair ($BENCH_CONDITIONS_TEXT)"
launch warmup "$DELAY"
launch warmup 0
for i in $(seq 1 "$RUNS"); do
    launch late "$DELAY"
    launch now 0
    printf '  run %2d  late: handshake -> request %6.1f ms, %d web processes, %4d MiB   at once: %6.1f ms, %d web processes, %4d MiB\n' "$i" \
        "$(tail -n 1 "$work/late.ms")" "$(tail -n 1 "$work/late.web")" "$(tail -n 1 "$work/late.pss")" \
        "$(tail -n 1 "$work/now.ms")" "$(tail -n 1 "$work/now.web")" "$(tail -n 1 "$work/now.pss")"
done

read -r l_med l_min l_q1 l_q3 l_max _ < <(summarise <"$work/late.ms")
read -r n_med n_min n_q1 n_q3 n_max _ < <(summarise <"$work/now.ms")
printf 'handshake -> first request, %-8s median %6.1f ms  quartiles %6.1f .. %6.1f  range %6.1f .. %6.1f\n' \
    late "$l_med" "$l_q1" "$l_q3" "$l_min" "$l_max" "at once" "$n_med" "$n_q1" "$n_q3" "$n_min" "$n_max"
met=$(awk -v x="$l_med" 'BEGIN { print (x <= 150) ? "yes" : "no" }')
result_line "Handshake → first request, handshake ${DELAY} s after launch (median of $RUNS; at once: $(printf '%.0f' "$n_med") ms)" \
    "$(printf '%.0f' "$l_med") ms" "≤ 150 ms" "$met"

med() { summarise <"$1" | cut -d' ' -f1; }
web_range() { sort -n "$1" | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print (lo == hi) ? lo : lo "–" hi }'; }
l_pss=$(med "$work/late.pss") n_pss=$(med "$work/now.pss")
ratio=$(awk -v l="$l_pss" -v n="$n_pss" 'BEGIN { printf "%.3f", l / n }')
echo "2.5 s after the page loaded (medians): late $l_pss MiB with $(web_range "$work/late.web") web processes; at once $n_pss MiB with $(web_range "$work/now.web")"
met=$(awk -v x="$ratio" 'BEGIN { print (x <= 1.05) ? "yes" : "no" }')
result_line "Tree PSS, service left out, 2.5 s after the page loaded (late handshake / at once, median of $RUNS)" \
    "$ratio ($(printf '%.0f' "$l_pss") / $(printf '%.0f' "$n_pss") MiB; web processes $(web_range "$work/late.web") vs $(web_range "$work/now.web"))" \
    "≤ 1.05" "$met"
