#!/usr/bin/env bash
# The built executable links the C and C++ runtime alone (with the dynamic
# loader, which the unwinder asks where code lies, and, in a checked build,
# the sanitizers' runtimes); the window part sits where the executable
# looks for it and exports its entry point alone, so its copies of the
# shell's libraries never meet the executable's.
#   lean_executable.sh <executable> <window part>
set -uo pipefail
executable=$1 module=$2
failures=0
fail() { printf 'FAIL: %s\n' "$*"; failures=$((failures + 1)); }

needed=$(readelf -d "$executable" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || fail "no NEEDED entries read from $executable"
extra=$(grep -Ev '^(libc\.so\.6|libm\.so\.6|libstdc\+\+\.so\.6|libgcc_s\.so\.1|ld-linux[-a-z0-9_]*\.so\.[0-9]+|lib(asan|ubsan|tsan)\.so\.[0-9]+)$' <<<"$needed")
[ -z "$extra" ] || fail "the executable needs more than the C and C++ runtime: $(echo $extra)"

[ "$(realpath "$(dirname "$executable")/../lib/tessarine/lib/tessarine-window.so")" = "$(realpath "$module")" ] \
    || fail "the window part is not at <bin>/../lib/tessarine/lib: $module"
exported=$(nm -D --defined-only "$module" | awk '$2 ~ /^[TWVDBR]$/ { print $3 }' | grep -Ev '^(_edata|_end|__bss_start|_init|_fini)$')
# The shell's own symbols, that is: the C++ runtime's type information for
# its templates may be exported (a checked build does), and is the same in both.
others=$(grep -vx 'tessarine_window_part_run' <<<"$exported" | grep 'tessarine' | head -5)
grep -qx 'tessarine_window_part_run' <<<"$exported" || fail "the window part does not export its entry point"
[ -z "$others" ] || fail "the window part exports more than its entry point: $(echo $others)"

[ $failures -eq 0 ] && echo "the executable and its window part are as shipped"
exit $((failures > 0))
