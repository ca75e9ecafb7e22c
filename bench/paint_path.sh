#!/usr/bin/env bash
# The page on screen by rendering path: time from exec of the shell to the
# service's page shown in its window (its colour read back from the screen
# by map_watch), with the path the shell chooses for this machine and with
# WebKit's default path, on an idle machine and under CPU load. The default
# path is asked for the way a user does, by setting one of WebKit's switches
# to its default (WEBKIT_DISABLE_DMABUF_RENDERER=0), which the shell leaves
# alone; with it set the shell also leaves GTK's own renderer (GL) alone, so the
# default arm is what a plain GTK + WebKitGTK program does. On a machine with a
# usable GPU both are WebKit's default.
# Figure: median(chosen) / median(default), under load and idle.
#
#   bench/paint_path.sh    BENCH_PAINT_RUNS launches of each, per phase (default 10)
#
# The load is BENCH_BURNERS busy loops (default: one per core) at normal
# priority, started here for the loaded phase and ended by pid after it; each
# ends by itself after 15 minutes in any case.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
RUNS=${BENCH_PAINT_RUNS:-10}
BURNERS=${BENCH_BURNERS:-$(nproc)}
[ "$RUNS" -ge 5 ] || die "BENCH_PAINT_RUNS must be at least 5"

if [ "${1:-}" != --inside ]; then
    ensure_packages "${BUILD_PACKAGES[@]}" "${DISPLAY_BENCH_PACKAGES[@]}" coreutils
    bench_build tessarine map_watch
    bench_isolated bash "$0" --inside
fi

desktop_session
work=$(mktemp -d /tmp/bench-paint-XXXXXX)
burners=()
map_watch=
cleanup() {
    [ ${#burners[@]} -gt 0 ] && kill "${burners[@]}" 2>/dev/null
    [ -n "$map_watch" ] && kill "$map_watch" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
make_bundle "$work/T" "$BENCH/fake_service.cjs"
export BENCH_SERVICE_LOG=$work/service.log

"$BENCH_BIN/map_watch" "$BENCH_PAGE_COLOUR" >>"$work/maps" &
map_watch=$!
wait_for_line "$work/maps" '^watching$' 10 || die "map_watch did not start"

# One launch named NAME with the given environment (VAR=VALUE ...); appends
# exec -> page on screen and first request -> page on screen, in ms.
launch() {
    local name=$1
    shift
    : >"$BENCH_SERVICE_LOG"
    : >"$work/maps"
    (
        printf '%s\n' "$EPOCHREALTIME" >"$work/start"
        exec env "$@" "$work/T/bin/tessarine" 2>>"$work/$name.stderr"
    ) &
    local pid=$!
    if ! wait_for_line "$work/maps" '^painted ' 90; then
        end_run "$pid" "$name" || true
        cat "$work/$name.stderr" >&2
        die "$name: the window never showed the service's page"
    fi
    end_run "$pid" "$name" || die "$name did not end cleanly"
    local start painted
    start=$(<"$work/start")
    painted=$(awk '$1 == "painted" { print $3; exit }' "$work/maps")
    awk -v a="$start" -v b="$painted" 'BEGIN { printf "%.3f\n", (b - a) * 1000 }' >>"$work/$name.ms"
    awk -v b="$painted" '$1 == "first-request" { printf "%.3f\n", (b - $3) * 1000; exit }' "$BENCH_SERVICE_LOG" >>"$work/$name.after.ms"
}

chosen=()
default=(WEBKIT_DISABLE_DMABUF_RENDERER=0)

phase() {
    local phase=$1
    for i in $(seq 1 "$RUNS"); do
        launch "$phase.chosen" "${chosen[@]}"
        launch "$phase.default" "${default[@]}"
        printf '  %s run %2d  chosen %7.1f ms  default %7.1f ms\n' "$phase" "$i" \
            "$(tail -n 1 "$work/$phase.chosen.ms")" "$(tail -n 1 "$work/$phase.default.ms")"
    done
    echo "$phase: load average $(cut -d' ' -f1-3 /proc/loadavg)"
    cut -d' ' -f1 /proc/loadavg >"$work/$phase.load"
}

echo "page on screen by rendering path: $RUNS launches of each per phase, alternating ($BENCH_CONDITIONS_TEXT)"
launch warmup "${chosen[@]}"
launch warmup "${default[@]}"
phase idle
for _ in $(seq 1 "$BURNERS"); do
    timeout 900 sh -c 'while :; do :; done' &
    burners+=("$!")
done
phase loaded
kill "${burners[@]}" 2>/dev/null
wait "${burners[@]}" 2>/dev/null || true
burners=()

med() { summarise <"$1" | cut -d' ' -f1; }
range() { summarise <"$1" | awk '{ printf "%.0f (%.0f..%.0f)", $1, $2, $5 }'; }
for phase in idle loaded; do
    c=$(med "$work/$phase.chosen.ms") d=$(med "$work/$phase.default.ms")
    ratio=$(awk -v c="$c" -v d="$d" 'BEGIN { printf "%.3f", c / d }')
    what="idle"
    [ "$phase" = loaded ] && what="under load ($BURNERS busy loops)"
    echo "$phase: exec → page on screen: chosen $(range "$work/$phase.chosen.ms") ms, default $(range "$work/$phase.default.ms") ms;" \
        "first request → page on screen: chosen $(range "$work/$phase.chosen.after.ms") ms, default $(range "$work/$phase.default.after.ms") ms"
    result_line "Exec → the service's page on screen, $what (chosen path / WebKit's default, median of $RUNS; load $(<"$work/$phase.load"))" \
        "$ratio ($(range "$work/$phase.chosen.ms") / $(range "$work/$phase.default.ms") ms; after the first request $(med "$work/$phase.chosen.after.ms" | xargs printf '%.0f') / $(med "$work/$phase.default.after.ms" | xargs printf '%.0f') ms)" \
        "—" "—"
done
