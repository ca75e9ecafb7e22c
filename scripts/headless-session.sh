#!/usr/bin/env bash
# Runs inside a virtual screen: starts the app, waits until its window shows the
# core service's page, saves a screenshot and ends the app the normal way.
set -uo pipefail
app=$1
port=$((20000 + RANDOM % 20000))
shot=${TESSARINE_SCREENSHOT:-$(mktemp --suffix=.png /tmp/tessarine-XXXXXX)}

openbox >/dev/null 2>&1 &
wm=$!
WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:$port "$app" &
pid=$!

# WebKit's remote inspector lists the page with its address; the service's
# page is loaded once the listed address is no longer the start page.
loaded=0
for _ in $(seq 1 200); do
    if listing=$(curl -fsS "http://127.0.0.1:$port/" 2>/dev/null) \
        && grep -q 'class="targeturl">http' <<<"$listing"; then
        loaded=1
        break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
sleep 1 # let the page paint
import -window root "$shot"
kill -TERM "$pid" 2>/dev/null
wait "$pid"
status=$?
kill "$wm" 2>/dev/null
[ $loaded -eq 1 ] || echo "scripts/run: the window did not reach the core service's page" >&2
echo "$shot"
exit $status
