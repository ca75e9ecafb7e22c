#!/usr/bin/env bash
# Peak resident memory of the shell while its service writes 1 GiB without a
# line end (BENCH_LONG_LINE_MIB), beside its usual peak with a service that
# prints its handshake and serves its page. Runs alternate, BENCH_MEMORY_RUNS
# of each (default 3). Figure: the shell's VmHWM in MiB, long line / usual.
#
#   bench/long_line_memory.sh
set -euo pipefail
source "$(dirname "$0")/lib.sh"
RUNS=${BENCH_MEMORY_RUNS:-3}

if [ "${1:-}" != --inside ]; then
    ensure_packages "${BUILD_PACKAGES[@]}" xvfb xauth dbus procps util-linux
    bench_build tessarine
    bench_isolated bash "$0" --inside
fi

export GSK_RENDERER=cairo
work=$(mktemp -d /tmp/bench-memory-XXXXXX)
trap 'rm -rf "$work"' EXIT
make_bundle "$work/long" "$BENCH/long_line_service.cjs"
make_bundle "$work/usual" "$BENCH/fake_service.cjs"
export BENCH_SERVICE_LOG=$work/service.log

# One run of bundle NAME: waits for the event that marks the end of the
# service's work, half a second more, and notes the shell's peak in MiB.
run() {
    local name=$1 event=$2
    : >"$BENCH_SERVICE_LOG"
    "$work/$name/bin/tessarine" 2>>"$work/$name.stderr" &
    local pid=$!
    if ! wait_for_line "$BENCH_SERVICE_LOG" "^$event " 300; then
        end_run "$pid" "$name" || true
        die "$name: the service never logged $event"
    fi
    sleep 0.5
    awk '/^VmHWM:/ { printf "%d\n", $2 / 1024 }' "/proc/$pid/status" >>"$work/$name.mib"
    end_run "$pid" "$name" || die "$name did not end cleanly"
}

echo "peak resident memory: $RUNS runs each, alternating (${BENCH_LONG_LINE_MIB:-1024} MiB without LF)"
for i in $(seq 1 "$RUNS"); do
    run long written
    run usual first-request
    printf '  run %d  long line %5d MiB  usual %5d MiB\n' "$i" "$(tail -n 1 "$work/long.mib")" "$(tail -n 1 "$work/usual.mib")"
done
long=$(summarise <"$work/long.mib" | cut -d' ' -f1)
usual=$(summarise <"$work/usual.mib" | cut -d' ' -f1)
echo "peak: long line $long MiB, usual $usual MiB"
result_line "Peak resident memory of the shell, ${BENCH_LONG_LINE_MIB:-1024} MiB without LF / usual (median of $RUNS)" \
    "$(awk -v l="$long" -v u="$usual" 'BEGIN { printf "%.2f (%d / %d MiB)", l / u, l, u }')" "—" "—"
