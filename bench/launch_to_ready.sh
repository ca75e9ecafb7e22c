#!/usr/bin/env bash
# Launch to ready: time from exec of the shell to the first HTTP request its web
# view sends to the core service and to the service's page on screen, against
# two references launched alternately in one session: bench/reference_shell
# --start-page (the least a GTK 4 + WebKitGTK program does to show an inline
# start page and then the service's page), and bench/reference_shell alone
# (which loads nothing before the handshake).
# Figures: median(shell) / median(start-page reference); targets <= 0.90 for
# the first request and the page on screen, <= 1.05 for the window mapped.
#
#   bench/launch_to_ready.sh      BENCH_LAUNCH_RUNS launches of each (default 20)
#
# All start bench/fake_service.cjs with node, through stamp_exec, which notes
# when the service was spawned; the service stamps its first line of code and
# the first request with the wall clock, the script stamps the moment before
# exec, and map_watch the moments the window is mapped and the page's colour
# shows at its centre. `node -e 0` is timed beside each round, so node's own
# start can be told from the shell's share.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
RUNS=${BENCH_LAUNCH_RUNS:-20}
[ "$RUNS" -ge 10 ] || die "BENCH_LAUNCH_RUNS must be at least 10"

if [ "${1:-}" != --inside ]; then
    ensure_packages "${BUILD_PACKAGES[@]}" "${DISPLAY_BENCH_PACKAGES[@]}"
    bench_build tessarine reference_shell stamp_exec map_watch
    bench_isolated bash "$0" --inside
fi

desktop_session
work=$(mktemp -d /tmp/bench-launch-XXXXXX)
trap 'rm -rf "$work"' EXIT
make_bundle "$work/T" "$BENCH/fake_service.cjs"
cp "$BENCH/fake_service.cjs" "$work/fake_service.cjs"
mkdir -p "$work/T/lib/tessarine/runtime" "$work/stamp"
cp "$BENCH_BIN/stamp_exec" "$work/T/lib/tessarine/runtime/node"
cp "$BENCH_BIN/stamp_exec" "$work/stamp/node"
export BENCH_SERVICE_LOG=$work/service.log

# Every top-level window mapped on the display, and when the page showed,
# stamped. Appended to, so that each launch can start the file afresh.
"$BENCH_BIN/map_watch" "$BENCH_PAGE_COLOUR" >>"$work/maps" &
map_watch=$!
trap 'kill "$map_watch" 2>/dev/null; rm -rf "$work"' EXIT
wait_for_line "$work/maps" '^watching$' 10 || die "map_watch did not start"

# One launch of NAME (the rest is the command), until its window shows the
# service's page; appends its times in ms after exec to $work/NAME.*.ms.
launch() {
    local name=$1
    shift
    : >"$BENCH_SERVICE_LOG"
    : >"$work/maps"
    (
        printf '%s\n' "$EPOCHREALTIME" >"$work/start"
        exec "$@" 2>>"$work/$name.stderr"
    ) &
    local pid=$!
    if ! wait_for_line "$work/maps" '^painted ' 60; then
        end_run "$pid" "$name" || true
        cat "$work/$name.stderr" >&2
        die "$name: the window never showed the service's page"
    fi
    local start
    start=$(<"$work/start")
    # Memory once the page is on screen and the view has settled.
    sleep 0.5
    read -r rss pss < <(tree_memory "$pid")
    echo "$((rss / 1024))" >>"$work/$name.rss"
    echo "$((pss / 1024))" >>"$work/$name.pss"
    end_run "$pid" "$name" || die "$name did not end cleanly"
    awk -v a="$start" -v out="$work/$name" '
        function note(file, t) { printf "%.3f\n", (t - a) * 1000 >>(out "." file ".ms") }
        $1 == "spawned" && !p { p = 1; note("spawned", $3) }
        $1 == "started" && !s { s = 1; note("spawn", $3) }
        $1 == "handshake" && !h { h = 1; note("handshake", $3) }
        $1 == "first-request" && !r { r = 1; note("request", $3) }' "$BENCH_SERVICE_LOG"
    awk -v a="$start" -v out="$work/$name" '
        function note(file, t) { printf "%.3f\n", (t - a) * 1000 >>(out "." file ".ms") }
        $1 == "mapped" && !m { m = 1; note("mapped", $3) }
        $1 == "painted" && !p { p = 1; note("painted", $3) }' "$work/maps"
}

# node's own start and end, timed the same way from bash.
time_node() {
    local start end
    start=$EPOCHREALTIME
    node -e 0
    end=$EPOCHREALTIME
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", (b - a) * 1000 }' >>"$work/node.ms"
}

shell=("$work/T/bin/tessarine")
start_ref=("$BENCH_BIN/reference_shell" --start-page "$work/stamp/node" "$work/fake_service.cjs")
bare_ref=("$BENCH_BIN/reference_shell" "$work/stamp/node" "$work/fake_service.cjs")
last() { printf '%7.1f' "$(tail -n 1 "$work/$1.ms")"; }

echo "launch to ready: $RUNS launches each, alternating, after one unrecorded round ($BENCH_CONDITIONS_TEXT)"
launch warmup "${shell[@]}"
launch warmup "${start_ref[@]}"
launch warmup "${bare_ref[@]}"
for i in $(seq 1 "$RUNS"); do
    launch shell "${shell[@]}"
    launch start_ref "${start_ref[@]}"
    launch bare_ref "${bare_ref[@]}"
    time_node
    printf '  run %2d  request / painted: shell %s / %s  start-page ref %s / %s  bare ref %s / %s ms\n' "$i" \
        "$(last shell.request)" "$(last shell.painted)" "$(last start_ref.request)" "$(last start_ref.painted)" \
        "$(last bare_ref.request)" "$(last bare_ref.painted)"
done
load=$(cut -d' ' -f1-3 /proc/loadavg)
echo "load average at the end: $load"

med() { summarise <"$1" | cut -d' ' -f1; }
# "median (min..max)" of a figure, in ms.
spread_of() {
    summarise <"$work/$1.$2.ms" | awk '{ printf "%.0f (%.0f..%.0f)", $1, $2, $5 }'
}
# One row: FIGURE's median for the shell against REFERENCE's, with ranges
# and the load average.
ratio_row() {
    local label=$1 figure=$2 reference=$3 target=$4
    local s r ratio met=—
    s=$(med "$work/shell.$figure.ms")
    r=$(med "$work/$reference.$figure.ms")
    ratio=$(awk -v s="$s" -v r="$r" 'BEGIN { printf "%.3f", s / r }')
    [ "$target" != — ] && met=$(awk -v x="$ratio" -v t="${target#≤ }" 'BEGIN { print (x <= t) ? "yes" : "no" }')
    echo "$label: shell $(spread_of shell "$figure") ms, $reference $(spread_of "$reference" "$figure") ms: $ratio"
    result_line "$label (median of $RUNS; load $load)" \
        "$ratio ($(spread_of shell "$figure") / $(spread_of "$reference" "$figure") ms)" "$target" "$met"
}

ratio_row "Exec → first request (shell / start-page reference)" request start_ref "≤ 0.90"
ratio_row "Exec → first request (shell / reference without a start page)" request bare_ref —
ratio_row "Exec → the service's page on screen (shell / start-page reference)" painted start_ref "≤ 0.90"
ratio_row "Exec → the service's page on screen (shell / reference without a start page)" painted bare_ref —
ratio_row "Exec → window mapped (shell / start-page reference)" mapped start_ref "≤ 1.05"
ratio_row "Exec → window mapped (shell / reference without a start page)" mapped bare_ref —

# The launch cut in steps from outside: exec -> service started (its first
# line of code), -> handshake written, -> first request, -> page on screen.
launch_split() {
    local name=$1
    awk -v a="$(med "$work/$name.spawn.ms")" -v b="$(med "$work/$name.handshake.ms")" \
        -v c="$(med "$work/$name.request.ms")" -v d="$(med "$work/$name.painted.ms")" \
        'BEGIN { printf "%.0f / %.0f / %.0f / %.0f ms", a, b - a, c - b, d - c }'
}
echo "split (medians): shell $(launch_split shell); start-page reference $(launch_split start_ref); bare reference $(launch_split bare_ref)"
result_line "Launch split: exec → service started / → handshake / → first request / → page on screen (shell; start-page reference)" \
    "$(launch_split shell); $(launch_split start_ref)" "—" "—"

# Memory once the page is on screen: the shell process alone (resident) and
# its whole tree (proportional: web and network processes, service, helpers).
memory_row() {
    local label=$1 figure=$2 target=$3
    local s r ratio met=—
    s=$(med "$work/shell.$figure") r=$(med "$work/start_ref.$figure")
    ratio=$(awk -v s="$s" -v r="$r" 'BEGIN { printf "%.3f", s / r }')
    [ "$target" != — ] && met=$(awk -v x="$ratio" -v t="${target#≤ }" 'BEGIN { print (x <= t) ? "yes" : "no" }')
    local range_s range_r
    range_s=$(summarise <"$work/shell.$figure" | awk '{ printf "%d (%d..%d)", $1, $2, $5 }')
    range_r=$(summarise <"$work/start_ref.$figure" | awk '{ printf "%d (%d..%d)", $1, $2, $5 }')
    echo "$label: shell $range_s MiB, start-page reference $range_r MiB: $ratio"
    result_line "$label (shell / start-page reference, median of $RUNS)" "$ratio ($range_s / $range_r MiB)" "$target" "$met"
}
memory_row "Memory with the page on screen, shell process resident" rss —
memory_row "Memory with the page on screen, whole process tree PSS" pss "≤ 1.02"

# The start's first steps: exec -> the service spawned (stamp_exec's line),
# and -> its first line of code less what node alone takes to start and end.
s_spawned=$(med "$work/shell.spawned.ms") r_spawned=$(med "$work/start_ref.spawned.ms")
node_med=$(med "$work/node.ms")
echo "service spawned (medians): shell $s_spawned ms, start-page reference $r_spawned ms after exec; node -e 0 takes $node_med ms"
result_line "Exec → service spawned (shell; start-page reference, median of $RUNS)" \
    "$(printf '%.1f ms; %.1f ms' "$s_spawned" "$r_spawned")" "≤ 30 ms" \
    "$(awk -v x="$s_spawned" 'BEGIN { print (x <= 30) ? "yes" : "no" }')"
first_line=$(awk -v s="$(med "$work/shell.spawn.ms")" -v n="$node_med" 'BEGIN { printf "%.1f", s - n }')
result_line "Exec → the stand-in's first log line, minus node -e 0 (shell, median of $RUNS)" \
    "$first_line ms ($(printf '%.1f' "$(med "$work/shell.spawn.ms")") − $(printf '%.1f' "$node_med") ms)" "≤ 30 ms" \
    "$(awk -v x="$first_line" 'BEGIN { print (x <= 30) ? "yes" : "no" }')"
