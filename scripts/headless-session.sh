#!/usr/bin/env bash
# Runs inside a virtual screen: starts the app, waits until its window shows the
# core service's page, saves a screenshot in the given file and ends the app
# the normal way. Every wait has a bound: an app that does not end within 10 s
# of SIGTERM is killed, with whatever it started.
#   headless-session.sh APP SCREENSHOT
set -uo pipefail
app=$1
shot=$2
port=$((20000 + RANDOM % 20000))

openbox >/dev/null 2>&1 &
wm=$!
WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:$port "$app" &
pid=$!

# Whether the process has ended (a zombie counts: only wait reaps it), polled
# until the given number of tenths of a second has passed.
ended_within() {
    local pid=$1 tenths=$2 state
    for _ in $(seq 1 "$tenths"); do
        state=$(sed -n 's/^[0-9]* (.*) \([A-Z]\) .*/\1/p' "/proc/$pid/stat" 2>/dev/null) || return 0
        [ -z "$state" ] || [ "$state" = Z ] && return 0
        sleep 0.1
    done
    return 1
}

# The process and all its descendants, parents first.
family() {
    local pid=$1 child
    echo "$pid"
    for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do
        family "$child"
    done
}

# WebKit's remote inspector lists the page with its address; the service's
# page is loaded once the listed address is no longer the start page.
# At most 30 s, each look at most 2 s.
loaded=0
deadline=$((SECONDS + 30))
while [ $SECONDS -lt $deadline ]; do
    if listing=$(curl -fsS --max-time 2 "http://127.0.0.1:$port/" 2>/dev/null) \
        && grep -q 'class="targeturl">http' <<<"$listing"; then
        loaded=1
        break
    fi
    ended_within "$pid" 1 && break
done
sleep 1 # let the page paint
timeout 30 import -window root "$shot" || echo "scripts/run: no screenshot taken" >&2
kill -TERM "$pid" 2>/dev/null
if ended_within "$pid" 100; then
    wait "$pid"
    status=$?
else
    echo "scripts/run: the app did not end within 10 s of SIGTERM; killing it" >&2
    kill -KILL $(family "$pid") 2>/dev/null
    ended_within "$pid" 50 && wait "$pid"
    status=137
fi
kill "$wm" 2>/dev/null
[ $loaded -eq 1 ] || echo "scripts/run: the window did not reach the core service's page" >&2
exit $status
