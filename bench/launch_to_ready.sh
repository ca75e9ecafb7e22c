#!/usr/bin/env bash
# Launch to ready: time from exec of the shell to the first HTTP request its web
# view sends to the core service, against bench/reference_shell (the least a
# GTK 4 + WebKitGTK program does for the same result), launched alternately in
# one session. Figure: median(shell) / median(reference); target <= 1.05.
#
#   bench/launch_to_ready.sh      BENCH_LAUNCH_RUNS launches of each (default 20)
#
# Both start bench/fake_service.cjs with node, through stamp_exec, which notes
# when the service was spawned; the service stamps its first line of code and
# the first request with the wall clock, the script stamps the moment before
# exec, and map_watch the moment the window is mapped. `node -e 0` is timed
# beside each pair, so node's own start can be told from the shell's share.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
RUNS=${BENCH_LAUNCH_RUNS:-20}
[ "$RUNS" -ge 10 ] || die "BENCH_LAUNCH_RUNS must be at least 10"

if [ "${1:-}" != --inside ]; then
    ensure_packages "${BUILD_PACKAGES[@]}" xvfb xauth dbus procps util-linux
    bench_build tessarine reference_shell stamp_exec map_watch
    bench_isolated bash "$0" --inside
fi

export GSK_RENDERER=cairo
work=$(mktemp -d /tmp/bench-launch-XXXXXX)
trap 'rm -rf "$work"' EXIT
make_bundle "$work/T" "$BENCH/fake_service.cjs"
cp "$BENCH/fake_service.cjs" "$work/fake_service.cjs"
mkdir -p "$work/T/lib/tessarine/runtime" "$work/stamp"
cp "$BENCH_BIN/stamp_exec" "$work/T/lib/tessarine/runtime/node"
cp "$BENCH_BIN/stamp_exec" "$work/stamp/node"
export BENCH_SERVICE_LOG=$work/service.log

# Every top-level window mapped on the display, stamped.
"$BENCH_BIN/map_watch" >"$work/maps" &
map_watch=$!
trap 'kill "$map_watch" 2>/dev/null; rm -rf "$work"' EXIT
wait_for_line "$work/maps" '^watching$' 10 || die "map_watch did not start"

# One launch of NAME (the rest is the command); appends its time in ms to
# $work/NAME.ms, and the time until the service had started to $work/NAME.spawn.ms.
launch() {
    local name=$1
    shift
    : >"$BENCH_SERVICE_LOG"
    (
        printf '%s\n' "$EPOCHREALTIME" >"$work/start"
        exec "$@" 2>>"$work/$name.stderr"
    ) &
    local pid=$!
    if ! wait_for_line "$BENCH_SERVICE_LOG" '^first-request ' 60; then
        end_run "$pid" "$name" || true
        cat "$work/$name.stderr" >&2
        die "$name: the web view never asked the service for its page"
    fi
    local start
    start=$(<"$work/start")
    # Memory once the page has loaded: the service's page is tiny, half a
    # second after its request the view has settled.
    sleep 0.5
    read -r rss pss < <(tree_memory "$pid")
    echo "$((rss / 1024))" >>"$work/$name.rss"
    echo "$((pss / 1024))" >>"$work/$name.pss"
    end_run "$pid" "$name" || die "$name did not end cleanly"
    awk -v a="$start" -v spawned="$work/$name.spawned.ms" -v spawn="$work/$name.spawn.ms" -v ready="$work/$name.ms" -v hs="$work/$name.handshake.ms" '
        $1 == "spawned" && !p { p = 1; printf "%.3f\n", ($3 - a) * 1000 >>spawned }
        $1 == "started" && !s { s = 1; printf "%.3f\n", ($3 - a) * 1000 >>spawn }
        $1 == "handshake" && !h { h = 1; printf "%.3f\n", ($3 - a) * 1000 >>hs }
        $1 == "first-request" && !r { r = 1; printf "%.3f\n", ($3 - a) * 1000 >>ready }' "$BENCH_SERVICE_LOG"
    # The first window mapped after the exec: runs do not overlap.
    awk -v a="$start" '$1 == "mapped" && $3 > a { printf "%.3f\n", ($3 - a) * 1000; exit }' "$work/maps" >>"$work/$name.mapped.ms"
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
reference=("$BENCH_BIN/reference_shell" "$work/stamp/node" "$work/fake_service.cjs")

echo "launch to ready: $RUNS launches each, alternating, after one unrecorded pair (GSK_RENDERER=cairo)"
launch warmup "${shell[@]}"
launch warmup "${reference[@]}"
for i in $(seq 1 "$RUNS"); do
    launch shell "${shell[@]}"
    launch reference "${reference[@]}"
    time_node
    printf '  run %2d  shell %7.1f ms (service up at %6.1f)  reference %7.1f ms (service up at %6.1f)\n' "$i" \
        "$(tail -n 1 "$work/shell.ms")" "$(tail -n 1 "$work/shell.spawn.ms")" \
        "$(tail -n 1 "$work/reference.ms")" "$(tail -n 1 "$work/reference.spawn.ms")"
done

read -r s_med s_min s_q1 s_q3 s_max _ < <(summarise <"$work/shell.ms")
read -r r_med r_min r_q1 r_q3 r_max _ < <(summarise <"$work/reference.ms")
pair_ratio=$(paste "$work/shell.ms" "$work/reference.ms" | awk '{ print $1 / $2 }' | summarise | cut -d' ' -f1)
ratio=$(awk -v s="$s_med" -v r="$r_med" 'BEGIN { printf "%.3f", s / r }')
printf '%-10s median %7.1f ms  quartiles %7.1f .. %7.1f (IQR %s of the median)  range %7.1f .. %7.1f\n' \
    shell "$s_med" "$s_q1" "$s_q3" "$(spread "$s_med" "$s_q1" "$s_q3")" "$s_min" "$s_max" \
    reference "$r_med" "$r_q1" "$r_q3" "$(spread "$r_med" "$r_q1" "$r_q3")" "$r_min" "$r_max"
printf 'service started (median): shell %.1f ms, reference %.1f ms after exec\n' \
    "$(summarise <"$work/shell.spawn.ms" | cut -d' ' -f1)" "$(summarise <"$work/reference.spawn.ms" | cut -d' ' -f1)"
echo "shell / reference: $ratio (median of the per-pair ratios: $(printf '%.3f' "$pair_ratio"))"
met=$(awk -v x="$ratio" 'BEGIN { print (x <= 0.75) ? "yes" : "no" }')
result_line "Launch to ready (shell / reference, median of $RUNS)" \
    "$ratio ($(printf '%.0f' "$s_med") / $(printf '%.0f' "$r_med") ms)" "≤ 0.75" "$met"

# The split of the launch, from outside: exec -> service started (the
# service's first line of code), -> handshake written, -> first request.
med() { summarise <"$1" | cut -d' ' -f1; }
launch_split() {
    local name=$1
    awk -v a="$(med "$work/$name.spawn.ms")" -v b="$(med "$work/$name.handshake.ms")" -v c="$(med "$work/$name.ms")" \
        'BEGIN { printf "%.0f / %.0f / %.0f ms", a, b - a, c - b }'
}
echo "split (medians): shell $(launch_split shell); reference $(launch_split reference)"
result_line "Launch split: exec → service started / → handshake / → first request (shell; reference)" \
    "$(launch_split shell); $(launch_split reference)" "—" "—"

# Memory after the page loaded: the shell process alone (resident) and its
# whole tree (proportional: web and network processes, service, helpers).
s_rss=$(med "$work/shell.rss") r_rss=$(med "$work/reference.rss")
s_pss=$(med "$work/shell.pss") r_pss=$(med "$work/reference.pss")
echo "memory after the page loaded (medians): shell $s_rss MiB resident, tree $s_pss MiB; reference $r_rss MiB, tree $r_pss MiB"
result_line "Memory after the page loaded, shell process resident (shell / reference, median of $RUNS)" \
    "$(awk -v s="$s_rss" -v r="$r_rss" 'BEGIN { printf "%.3f (%d / %d MiB)", s / r, s, r }')" "—" "—"
result_line "Memory after the page loaded, whole process tree PSS (shell / reference, median of $RUNS)" \
    "$(awk -v s="$s_pss" -v r="$r_pss" 'BEGIN { printf "%.3f (%d / %d MiB)", s / r, s, r }')" "—" "—"

# The start's first steps: exec -> the service spawned (stamp_exec's line),
# and -> its first line of code less what node alone takes to start and end.
s_spawned=$(med "$work/shell.spawned.ms") r_spawned=$(med "$work/reference.spawned.ms")
node_med=$(med "$work/node.ms")
echo "service spawned (medians): shell $s_spawned ms, reference $r_spawned ms after exec; node -e 0 takes $node_med ms"
result_line "Exec → service spawned (shell; reference, median of $RUNS)" \
    "$(printf '%.1f ms; %.1f ms' "$s_spawned" "$r_spawned")" "≤ 30 ms" \
    "$(awk -v x="$s_spawned" 'BEGIN { print (x <= 30) ? "yes" : "no" }')"
first_line=$(awk -v s="$(med "$work/shell.spawn.ms")" -v n="$node_med" 'BEGIN { printf "%.1f", s - n }')
result_line "Exec → the stand-in's first log line, minus node -e 0 (shell, median of $RUNS)" \
    "$first_line ms ($(printf '%.1f' "$(med "$work/shell.spawn.ms")") − $(printf '%.1f' "$node_med") ms)" "≤ 30 ms" \
    "$(awk -v x="$first_line" 'BEGIN { print (x <= 30) ? "yes" : "no" }')"

# When the window is mapped, against the reference.
s_mapped=$(med "$work/shell.mapped.ms") r_mapped=$(med "$work/reference.mapped.ms")
echo "window mapped (medians): shell $s_mapped ms, reference $r_mapped ms after exec"
mapped_ratio=$(awk -v s="$s_mapped" -v r="$r_mapped" 'BEGIN { printf "%.3f", s / r }')
result_line "Exec → window mapped (shell / reference, median of $RUNS)" \
    "$mapped_ratio ($(printf '%.0f / %.0f' "$s_mapped" "$r_mapped") ms)" "≤ 1.0" \
    "$(awk -v x="$mapped_ratio" 'BEGIN { print (x <= 1.0) ? "yes" : "no" }')"
