#!/usr/bin/env bash
# Drain: a core service that writes 2 GiB to its standard output right after
# its handshake, with the shell reading it, against the same writer with
# `cat > /dev/null` reading. The writer (bench/drain_writer, installed as the
# bundle's runtime) times its own writes from the moment its handshake has
# been read. Figure: median throughput with the shell / median throughput with
# cat; target >= 0.95. A second row times from the handshake's write, so the
# shell's includes how long it took to start reading at all: a writer that
# prints its handshake at once waits that long on a full pipe.
#
# A third reader, `dd bs=8k`, reads 8192 bytes a read (as the shell reads
# lines before the handshake; after it, the shell moves the output to
# /dev/null with splice) and does nothing else: what the size of a read costs.
#
#   bench/drain.sh              BENCH_DRAIN_RUNS runs of each (default 7), alternating
#   BENCH_DRAIN_BYTES=N         bytes per run (default 2 GiB)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
RUNS=${BENCH_DRAIN_RUNS:-7}
export BENCH_DRAIN_BYTES=${BENCH_DRAIN_BYTES:-$((2 << 30))}

if [ "${1:-}" != --inside ]; then
    ensure_packages "${BUILD_PACKAGES[@]}" "${DISPLAY_BENCH_PACKAGES[@]}"
    bench_build tessarine drain_writer
    bench_isolated bash "$0" --inside
fi

desktop_session
work=$(mktemp -d /tmp/bench-drain-XXXXXX)
trap 'rm -rf "$work"' EXIT
# The script is never run (the writer ignores it) but must exist for the
# shell to choose the packaged layout.
make_bundle "$work/T" "$BENCH/fake_service.cjs"
mkdir -p "$work/T/lib/tessarine/runtime"
cp "$BENCH_BIN/drain_writer" "$work/T/lib/tessarine/runtime/node"
writer=$work/T/lib/tessarine/runtime/node
export BENCH_DRAIN_LOG

# Takes the writer's "<bytes> <seconds> <seconds with the start>" line from
# its log and appends the throughputs in MB/s (10^6 bytes) to $work/NAME.mbps
# and $work/NAME.start.mbps.
record() {
    local name=$1 bytes seconds with_start
    read -r bytes seconds with_start <"$BENCH_DRAIN_LOG"
    [ "$bytes" = "$BENCH_DRAIN_BYTES" ] || die "$name: the writer wrote $bytes of $BENCH_DRAIN_BYTES bytes"
    awk -v b="$bytes" -v s="$seconds" 'BEGIN { printf "%.1f\n", b / s / 1e6 }' >>"$work/$name.mbps"
    awk -v b="$bytes" -v s="$with_start" 'BEGIN { printf "%.1f\n", b / s / 1e6 }' >>"$work/$name.start.mbps"
}

with_shell() {
    BENCH_DRAIN_LOG=$work/shell.log
    : >"$BENCH_DRAIN_LOG"
    "$work/T/bin/tessarine" 2>>"$work/shell.stderr" &
    local pid=$!
    if ! wait_for_line "$BENCH_DRAIN_LOG" '^[0-9]' 300; then
        end_run "$pid" shell || true
        cat "$work/shell.stderr" >&2
        die "shell: the writer never finished"
    fi
    end_run "$pid" shell || die "shell did not end cleanly"
    record shell
}

# NAME, then the reading command.
with_pipe() {
    local name=$1
    shift
    BENCH_DRAIN_LOG=$work/$name.log
    : >"$BENCH_DRAIN_LOG"
    "$writer" "$work/T/lib/tessarine/bin/tessarine.cjs" app --port 0 --exit-with-parent </dev/null | "$@"
    record "$name"
}

echo "drain: $RUNS runs of each, alternating, $BENCH_DRAIN_BYTES bytes per run in 1 MiB writes"
for i in $(seq 1 "$RUNS"); do
    with_shell
    with_pipe cat sh -c 'exec cat >/dev/null'
    with_pipe dd8k dd of=/dev/null bs=8k status=none
    printf '  run %2d  shell %8.1f MB/s  cat %8.1f MB/s  dd bs=8k %8.1f MB/s\n' "$i" \
        "$(tail -n 1 "$work/shell.mbps")" "$(tail -n 1 "$work/cat.mbps")" "$(tail -n 1 "$work/dd8k.mbps")"
done

for reader in shell cat dd8k; do
    read -r med min q1 q3 max _ < <(summarise <"$work/$reader.mbps")
    printf '%-8s median %7.1f MB/s  quartiles %7.1f .. %7.1f (IQR %s of the median)  range %7.1f .. %7.1f\n' \
        "${reader/dd8k/dd bs=8k}" "$med" "$q1" "$q3" "$(spread "$med" "$q1" "$q3")" "$min" "$max"
done
median_of() { summarise <"$work/$1.mbps" | cut -d' ' -f1; }
s_med=$(median_of shell)
c_med=$(median_of cat)
d_med=$(median_of dd8k)
ratio=$(awk -v s="$s_med" -v c="$c_med" 'BEGIN { printf "%.3f", s / c }')
echo "shell / cat: $ratio (dd bs=8k / cat: $(awk -v d="$d_med" -v c="$c_med" 'BEGIN { printf "%.3f", d / c }'), shell / dd bs=8k: $(awk -v s="$s_med" -v d="$d_med" 'BEGIN { printf "%.3f", s / d }'))"
met=$(awk -v x="$ratio" 'BEGIN { print (x >= 0.95) ? "yes" : "no" }')
result_line "Drain, $((BENCH_DRAIN_BYTES >> 20)) MiB after the handshake was read (shell / cat, median of $RUNS)" \
    "$ratio ($(printf '%.0f' "$s_med") / $(printf '%.0f' "$c_med") MB/s)" "≥ 0.95" "$met"

s_start=$(median_of shell.start)
c_start=$(median_of cat.start)
start_ratio=$(awk -v s="$s_start" -v c="$c_start" 'BEGIN { printf "%.3f", s / c }')
echo "from the handshake's write: shell / cat: $start_ratio ($(printf '%.0f' "$s_start") / $(printf '%.0f' "$c_start") MB/s)"
result_line "Drain, $((BENCH_DRAIN_BYTES >> 20)) MiB, timed from the handshake's write (shell / cat, median of $RUNS)" \
    "$start_ratio ($(printf '%.0f' "$s_start") / $(printf '%.0f' "$c_start") MB/s)" "—" "—"
