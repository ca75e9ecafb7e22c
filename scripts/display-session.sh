#!/usr/bin/env bash
# Runs a command on the current (virtual) display with openbox managing it,
# so window sizes, focus and minimising behave as on a desktop.
set -uo pipefail
openbox >/dev/null 2>&1 &
wm=$!
for _ in $(seq 1 50); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
done
"$@"
status=$?
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
exit $status
