#!/usr/bin/env bash
# Test fixture: builds the package twice with scripts/package, as it ships by
# default and with a Node.js runtime of its own (this machine's node), and
# puts each variant's .deb and .ddeb into <out>/plain and <out>/runtime.
#   build_packages.sh <package build dir> <out>
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=$1 out=$2
rm -rf "$out"
for variant in plain runtime; do
    args=()
    [ $variant = runtime ] && args=(--node-runtime "$(command -v node)")
    TESSARINE_PACKAGE_BUILD_DIR=$build bash "$root/scripts/package" "${args[@]}" >/dev/null
    mkdir -p "$out/$variant"
    cp "$build"/tessarine_*.deb "$build"/tessarine-dbgsym_*.ddeb "$out/$variant/"
done
