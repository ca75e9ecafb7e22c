#!/usr/bin/env bash
# Later launch: time from exec of the shell, started while another instance of
# it runs, to its exit, against bench/exit_at_once (linked against the
# libraries of the shell's window part, which a later launch does not load,
# it loads them and ends) and bench/exit_libc_only, launched alternately in
# one session.
# Figure: median(later launch) / median(exit_at_once); target <= 1.15.
#
#   bench/later_launch.sh       BENCH_LATER_RUNS launches of each (default 20)
#
# Runs in a private /tmp (see bench_isolated), so the fixed activation socket
# belongs to the instance started here and no other Tessarine can answer.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
RUNS=${BENCH_LATER_RUNS:-20}
SOCKET=/tmp/com_corvane_tessarine_si.sock

if [ "${1:-}" != --inside ]; then
    ensure_packages "${BUILD_PACKAGES[@]}" "${DISPLAY_BENCH_PACKAGES[@]}"
    bench_build tessarine exit_at_once exit_libc_only
    bench_isolated bash "$0" --inside
fi

desktop_session
work=$(mktemp -d /tmp/bench-later-XXXXXX)
first=
cleanup() {
    [ -n "$first" ] && end_run "$first" "the running instance" >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT
make_bundle "$work/T" "$BENCH/fake_service.cjs"
export BENCH_SERVICE_LOG=$work/service.log
: >"$BENCH_SERVICE_LOG"

# exit_at_once loads what the window part loads, which a later launch no
# longer does: it shows what that saves.
if ! diff <(ldd "$work/T/lib/tessarine/lib/tessarine-window.so" | awk '{ print $1 }' | grep -v '^linux-vdso' | sort) \
    <(ldd "$BENCH_BIN/exit_at_once" | awk '{ print $1 }' | grep -v -e '^linux-vdso' -e '^/lib64/ld-linux' | sort) >"$work/ldd.diff"; then
    say "warning: exit_at_once does not load the same libraries as the window part:"
    cat "$work/ldd.diff" >&2
fi

[ -e "$SOCKET" ] && die "$SOCKET already exists before the first instance started"
"$work/T/bin/tessarine" 2>>"$work/first.stderr" &
first=$!
wait_for_line "$BENCH_SERVICE_LOG" '^first-request ' 60 || die "the first instance never reached its page"
[ -S "$SOCKET" ] || die "the first instance does not listen on $SOCKET"

# One launch of NAME (the rest is the command), in the foreground; appends its
# time in ms to $work/NAME.ms. Both sides pay the same fork and wait of bash.
launch() {
    local name=$1
    shift
    local start end status=0
    start=$EPOCHREALTIME
    "$@" </dev/null >/dev/null 2>>"$work/$name.stderr" || status=$?
    end=$EPOCHREALTIME
    [ "$status" -eq 0 ] || die "$name ended with status $status"
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", (b - a) * 1000 }' >>"$work/$name.ms"
}

echo "later launch: $RUNS launches each, alternating, after two unrecorded pairs"
for _ in 1 2; do
    launch warmup "$work/T/bin/tessarine"
    launch warmup "$BENCH_BIN/exit_at_once"
done
for i in $(seq 1 "$RUNS"); do
    launch later "$work/T/bin/tessarine"
    launch floor "$BENCH_BIN/exit_at_once"
    launch libc "$BENCH_BIN/exit_libc_only"
    launch harness /bin/true
    printf '  run %2d  later launch %6.1f ms  exit_at_once %6.1f ms  exit_libc_only %5.2f ms  /bin/true %5.2f ms\n' "$i" \
        "$(tail -n 1 "$work/later.ms")" "$(tail -n 1 "$work/floor.ms")" "$(tail -n 1 "$work/libc.ms")" "$(tail -n 1 "$work/harness.ms")"
done

# The later launches handed over: none started a core service of its own, and
# the first instance is still there.
started=$(grep -c '^started ' "$BENCH_SERVICE_LOG" || true)
[ "$started" -eq 1 ] || die "later launches started $((started - 1)) core services of their own"
kill -0 "$first" 2>/dev/null || die "the first instance has gone"
end_run "$first" "the running instance" || die "the running instance did not end cleanly"
first=
[ -e "$SOCKET" ] && die "the running instance left $SOCKET behind"

read -r l_med l_min l_q1 l_q3 l_max _ < <(summarise <"$work/later.ms")
read -r f_med f_min f_q1 f_q3 f_max _ < <(summarise <"$work/floor.ms")
read -r h_med _ < <(summarise <"$work/harness.ms")
printf '%-13s median %6.1f ms  quartiles %6.1f .. %6.1f (IQR %s of the median)  range %6.1f .. %6.1f\n' \
    "later launch" "$l_med" "$l_q1" "$l_q3" "$(spread "$l_med" "$l_q1" "$l_q3")" "$l_min" "$l_max" \
    exit_at_once "$f_med" "$f_q1" "$f_q3" "$(spread "$f_med" "$f_q1" "$f_q3")" "$f_min" "$f_max"
ratio=$(awk -v l="$l_med" -v f="$f_med" 'BEGIN { printf "%.3f", l / f }')
bare=$(awk -v l="$l_med" -v f="$f_med" -v h="$h_med" 'BEGIN { printf "%.3f", (l - h) / (f - h) }')
echo "later launch / exit_at_once: $ratio ($bare without the $(printf '%.2f' "$h_med") ms bash takes to run /bin/true)"
met=$(awk -v x="$ratio" 'BEGIN { print (x <= 1.15) ? "yes" : "no" }')
result_line "Later launch (later launch / exit_at_once, median of $RUNS)" \
    "$ratio ($(printf '%.1f' "$l_med") / $(printf '%.1f' "$f_med") ms)" "≤ 1.15" "$met"
read -r c_med _ < <(summarise <"$work/libc.ms")
echo "later launch / exit_libc_only: $(awk -v l="$l_med" -v c="$c_med" 'BEGIN { printf "%.2f", l / c }') ($(ldd "$BENCH_BIN/exit_libc_only" | awk '{ print $1 }' | tr '\n' ' '))"
libc_ratio=$(awk -v l="$l_med" -v c="$c_med" 'BEGIN { printf "%.2f", l / c }')
result_line "Later launch (later launch / exit_libc_only, a program linking only libc, median of $RUNS)" \
    "$(awk -v l="$l_med" -v c="$c_med" 'BEGIN { printf "%.2f (%.1f / %.1f ms)", l / c, l, c }')" "≤ 2.0" \
    "$(awk -v x="$libc_ratio" 'BEGIN { print (x <= 2.0) ? "yes" : "no" }')"
