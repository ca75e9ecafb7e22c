#!/usr/bin/env bash
# Memory before the handshake: the shell's peak resident memory (VmHWM) once
# its window has loaded the service's page, when the service's first line
# starts like a JSON object and runs BENCH_FLOOD_BYTES (default 1 GiB) before
# its LF and the handshake, beside the same with the handshake alone (the
# shell's usual size). Figure: the difference of the medians; target <= 32 MiB.
# Not a timed figure; the shell's own process only (WebKit's helpers are other
# processes and never see the service's output).
#
#   bench/flood_memory.sh      BENCH_FLOOD_RUNS launches of each (default 3), alternating
set -euo pipefail
source "$(dirname "$0")/lib.sh"
RUNS=${BENCH_FLOOD_RUNS:-3}
FLOOD=${BENCH_FLOOD_BYTES:-$((1 << 30))}

if [ "${1:-}" != --inside ]; then
    ensure_packages "${BUILD_PACKAGES[@]}" "${DISPLAY_BENCH_PACKAGES[@]}"
    bench_build tessarine
    bench_isolated bash "$0" --inside
fi

desktop_session
work=$(mktemp -d /tmp/bench-flood-XXXXXX)
trap 'rm -rf "$work"' EXIT
make_bundle "$work/T" "$BENCH/fake_service.cjs"
export BENCH_SERVICE_LOG=$work/service.log

# One launch with BENCH_FLOOD_BYTES=BYTES; appends the shell's VmHWM in KiB
# to $work/NAME.kib once the page was asked for.
launch() {
    local name=$1 bytes=$2
    : >"$BENCH_SERVICE_LOG"
    BENCH_FLOOD_BYTES=$bytes "$work/T/bin/tessarine" 2>>"$work/$name.stderr" &
    local pid=$!
    if ! wait_for_line "$BENCH_SERVICE_LOG" '^first-request ' 300; then
        end_run "$pid" "$name" || true
        cat "$work/$name.stderr" >&2
        die "$name: the web view never asked the service for its page"
    fi
    awk '$1 == "VmHWM:" { print $2 }' "/proc/$pid/status" >>"$work/$name.kib"
    end_run "$pid" "$name" || die "$name did not end cleanly"
}

echo "peak resident memory of the shell: $RUNS launches each, alternating; first line of $FLOOD bytes"
for i in $(seq 1 "$RUNS"); do
    launch usual 0
    launch flood "$FLOOD"
    printf '  run %d  usual %7.1f MiB  after the long line %7.1f MiB\n' "$i" \
        "$(awk '{ v = $1 } END { print v / 1024 }' "$work/usual.kib")" \
        "$(awk '{ v = $1 } END { print v / 1024 }' "$work/flood.kib")"
done

usual=$(summarise <"$work/usual.kib" | cut -d' ' -f1)
flood=$(summarise <"$work/flood.kib" | cut -d' ' -f1)
growth=$(awk -v a="$usual" -v b="$flood" 'BEGIN { printf "%.1f", (b - a) / 1024 }')
printf 'median: usual %.1f MiB, after the long line %.1f MiB, difference %s MiB\n' \
    "$(awk -v v="$usual" 'BEGIN { print v / 1024 }')" "$(awk -v v="$flood" 'BEGIN { print v / 1024 }')" "$growth"
met=$(awk -v x="$growth" 'BEGIN { print (x <= 32) ? "yes" : "no" }')
result_line "Peak memory after a $((FLOOD >> 20)) MiB line before the handshake (shell, median of $RUNS)" \
    "+$growth MiB ($(awk -v v="$flood" 'BEGIN { printf "%.0f", v / 1024 }') vs $(awk -v v="$usual" 'BEGIN { printf "%.0f", v / 1024 }') MiB)" \
    "≤ +32 MiB" "$met"
