# Shared by the benchmark scripts: building, the isolated display session, the
# temporary bundle, ending runs cleanly and summarising figures. Sourced, not run.

BENCH=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$BENCH/../scripts/lib.sh" # ROOT, BUILD_DIR, say, ensure_packages, exec_in_private_tmp
BENCH_BIN=$BUILD_DIR/bench
export LC_ALL=C # EPOCHREALTIME and awk print a decimal point

die() { say "$(basename "$0"): $*"; exit 1; }

# The background of fake_service.cjs's page, no one else's (not the start
# page's, GTK's or a blank view's): map_watch tells from the screen when the
# page is shown.
export BENCH_PAGE_COLOUR=2060a0

# Configures the build tree when needed and builds the given targets, unless
# the caller (run_all.sh) has just done so.
bench_build() {
    [ "${BENCH_NO_BUILD:-0}" = 1 ] && return 0
    if [ ! -f "$BUILD_DIR/build.ninja" ]; then
        cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    fi
    cmake --build "$BUILD_DIR" --target "$@" -- --quiet >&2
}

# The packages the display benchmarks need beside the build's.
DISPLAY_BENCH_PACKAGES=(xvfb xauth dbus procps util-linux openbox x11-utils at-spi2-core)

# The conditions display benchmarks run under (BENCH_CONDITIONS):
#   desktop (the default) what a user's session has: a 1920 x 1200 screen,
#           a window manager (openbox), a session bus with the accessibility
#           bus already up, GTK's default renderer and normal priority;
#   bare    the earlier conditions, kept for diagnosis: a 1920 x 1080
#           screen, no window manager, GSK_RENDERER=cairo (which realizes a
#           window about 120 ms sooner on a machine without a GPU) and, as
#           root, nice BENCH_NICE (default -10) against builds beside it.
BENCH_CONDITIONS=${BENCH_CONDITIONS:-desktop}
case "$BENCH_CONDITIONS" in
desktop | bare) ;;
*) echo "BENCH_CONDITIONS must be desktop or bare" >&2; exit 2 ;;
esac
export BENCH_CONDITIONS

# Runs the given command in a private /tmp, on a virtual screen, with its own
# session bus. The private /tmp keeps the activation socket (a fixed path) and
# the X lock files apart from anything else on the machine: no other Tessarine
# can take our launches, and nothing is left behind in the real /tmp. X's
# abstract sockets are shared all the same, so the display number is picked
# from a wide range. The command calls desktop_session first thing.
bench_isolated() {
    local screen=1920x1200x24 priority=()
    if [ "$BENCH_CONDITIONS" = bare ]; then
        screen=1920x1080x24
        [ "$(id -u)" -eq 0 ] && priority=(nice -n "${BENCH_NICE:--10}")
    fi
    local session=(xvfb-run -a -n $((200 + RANDOM % 700)) -s "-screen 0 $screen" dbus-run-session --)
    # The shell also serves a socket in the user's runtime directory, which a
    # private /tmp does not make private: the benchmarked shells go without.
    unset XDG_RUNTIME_DIR
    # The session bus and the accessibility bus it starts chatter on our streams.
    exec > >(grep --line-buffered -v '^SpiRegistry daemon')
    exec 2> >(grep --line-buffered -v -e '^dbus-daemon\[' -e '^SpiRegistry daemon' >&2)
    exec_in_private_tmp "${priority[@]}" "${session[@]}" "$@"
    say "$(basename "$0"): no private /tmp (needs root and unshare); sharing the real one"
    exec "${priority[@]}" "${session[@]}" "$@"
}

# Inside the session: makes it the desktop BENCH_CONDITIONS names. For a
# desktop, starts openbox and waits until it manages the screen, and has the
# session bus start the accessibility bus, as a desktop session does at
# login; openbox ends with the display. Describes the conditions in
# BENCH_CONDITIONS_TEXT.
desktop_session() {
    if [ "$BENCH_CONDITIONS" = bare ]; then
        export GSK_RENDERER=cairo
        BENCH_CONDITIONS_TEXT="bare: Xvfb 1920x1080, no window manager, GSK_RENDERER=cairo, nice ${BENCH_NICE:--10} as root"
        return 0
    fi
    unset GSK_RENDERER
    openbox >/dev/null 2>&1 &
    local deadline=$((SECONDS + 20))
    until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
        [ $SECONDS -lt $deadline ] || die "openbox did not start"
        sleep 0.05
    done
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null \
        || die "the session bus did not start the accessibility bus"
    BENCH_CONDITIONS_TEXT="desktop: Xvfb 1920x1200, openbox, session and accessibility buses, GTK's default renderer, normal priority"
}

# A packaged layout in DIR: DIR/bin/tessarine, its window part
# DIR/lib/tessarine/lib/tessarine-window.so and DIR/lib/tessarine/bin/tessarine.cjs
# (a copy of SCRIPT); the shell finds both from its own location.
make_bundle() {
    local dir=$1 script=$2
    mkdir -p "$dir/bin" "$dir/lib/tessarine/bin" "$dir/lib/tessarine/lib"
    cp "$BUILD_DIR/bin/tessarine" "$dir/bin/tessarine"
    cp "$BUILD_DIR/lib/tessarine/lib/tessarine-window.so" "$dir/lib/tessarine/lib/tessarine-window.so"
    cp "$script" "$dir/lib/tessarine/bin/tessarine.cjs"
}

# "pid:start-time" of every process below PID; the start time tells a process
# from a later one that got the same pid.
descendants() {
    ps -e -o pid= -o ppid= | awk -v root="$1" '
        { parent[$1] = $2 }
        END {
            mark[root] = 1
            for (grown = 1; grown;) {
                grown = 0
                for (p in parent)
                    if (!(p in mark) && (parent[p] in mark)) { mark[p] = 1; grown = 1 }
            }
            for (p in mark) if (p != root) print p
        }' | while read -r pid; do
        start=$(awk '{ print $22 }' "/proc/$pid/stat" 2>/dev/null) && echo "$pid:$start"
    done
}

# "RSS PSS" in KiB: the resident memory of PID alone, and the proportional
# memory (shared pages split among their users) of PID and everything below
# it, which counts each shared library page once across the tree.
tree_memory() {
    local pid=$1 rss pss=0 entry p
    rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null)
    for p in "$pid" $(descendants "$pid" | cut -d: -f1); do
        entry=$(awk '/^Pss:/ { print $2 }' "/proc/$p/smaps_rollup" 2>/dev/null) && pss=$((pss + ${entry:-0}))
    done
    echo "${rss:-0} $pss"
}

still_running() { # pid:start-time...
    local entry
    for entry in "$@"; do
        [ "$(awk '{ print $22 }' "/proc/${entry%%:*}/stat" 2>/dev/null)" = "${entry#*:}" ] && echo "${entry%%:*}"
    done
}

# Ends a run: SIGTERM to PID (which we started), its exit status checked, and
# every process that was below it (the core service, WebKit's helpers) gone
# within a few seconds. Stragglers are reported, then killed by pid. Returns
# non-zero when anything was wrong.
end_run() {
    local pid=$1 name=$2 below left status
    mapfile -t below < <(descendants "$pid")
    kill -TERM "$pid" 2>/dev/null
    status=0
    wait "$pid" || status=$?
    for _ in $(seq 1 100); do
        left=$(still_running "${below[@]}")
        [ -z "$left" ] && break
        sleep 0.05
    done
    if [ -n "$left" ]; then
        say "$name left processes running after its exit: $(ps -o pid=,comm= -p "$(echo $left | tr ' ' ,)" | tr '\n' ' ')"
        kill -KILL $left 2>/dev/null
        return 1
    fi
    if [ "$status" -ne 0 ]; then
        say "$name ended with status $status on SIGTERM"
        return 1
    fi
}

# Waits up to SECONDS for a line matching PATTERN in FILE.
wait_for_line() {
    local file=$1 pattern=$2 seconds=$3
    local deadline=$((SECONDS + seconds))
    while [ $SECONDS -lt $deadline ]; do
        grep -q -- "$pattern" "$file" 2>/dev/null && return 0
        sleep 0.01
    done
    return 1
}

# Reads numbers, one a line; prints "median min q1 q3 max n".
summarise() {
    sort -g | awk '
        { v[NR] = $1 }
        function at(q,   i, f) { i = 1 + (NR - 1) * q; f = int(i); return v[f] + (i - f) * (f < NR ? v[f + 1] - v[f] : 0) }
        END { if (NR) printf "%.6g %.6g %.6g %.6g %.6g %d\n", at(0.5), v[1], at(0.25), at(0.75), v[NR], NR }'
}

# The interquartile range as a percentage of the median: MEDIAN Q1 Q3.
spread() {
    awk -v m="$1" -v a="$2" -v b="$3" 'BEGIN { printf "%.0f%%", (b - a) / m * 100 }'
}

# The line run_all.sh collects: benchmark, figure, target, met.
result_line() {
    printf 'result\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4"
}
