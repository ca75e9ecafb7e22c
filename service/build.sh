#!/bin/sh
# Puts the stand-in core service where the shell's development layout looks
# for it: <repository>/dist/bin/tessarine.cjs.
set -eu
service_dir=$(cd "$(dirname "$0")" && pwd)
target_dir=$(dirname "$service_dir")/dist/bin
mkdir -p "$target_dir"
# Copy then rename, so a shell starting meanwhile never sees half a file.
cp "$service_dir/src/tessarine.cjs" "$target_dir/.tessarine.cjs.$$"
chmod 755 "$target_dir/.tessarine.cjs.$$"
mv -f "$target_dir/.tessarine.cjs.$$" "$target_dir/tessarine.cjs"
