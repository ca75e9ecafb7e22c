#!/usr/bin/env bash
# Checks that the package build is reproducible: the commit that
# build_packages.sh built, cloned to another path and built there again with
# a build directory elsewhere, gives byte-identical .deb and .ddeb files.
#   reproducible.sh <out> <checkout>
# Exits 77 (skipped) when the checkout's files differ from its commit, which
# the clone would not hold.
set -euo pipefail
out=$1 checkout=$2
first=$out/plain
if ! changes=$(git -C "$checkout" status --porcelain 2>&1); then
    echo "not a git checkout, so there is no commit to clone: $changes"
    exit 77
fi
if [ -n "$changes" ]; then
    printf 'the checkout differs from its commit:\n%s\n' "$changes"
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
clone=$work/another/place/tessarine
git clone -q --no-hardlinks "$checkout" "$clone"
TESSARINE_PACKAGE_BUILD_DIR=$work/elsewhere bash "$clone/scripts/package" >/dev/null

failures=0
for first_package in "$first"/tessarine_*.deb "$first"/tessarine-dbgsym_*.ddeb; do
    second_package=$work/elsewhere/$(basename "$first_package")
    sha256sum "$first_package" "$second_package"
    if ! cmp -s "$first_package" "$second_package"; then
        failures=$((failures + 1))
        echo "FAIL: $(basename "$first_package") differs between the two builds"
        # What differs, as far as it can be seen; these diffs end non-zero.
        diff <(dpkg-deb -c "$first_package") <(dpkg-deb -c "$second_package") | head -20 || true
        dpkg-deb -R "$first_package" "$work/one"
        dpkg-deb -R "$second_package" "$work/two"
        diff -r "$work/one/DEBIAN" "$work/two/DEBIAN" | head -40 || true
        diff -rq --no-dereference "$work/one" "$work/two" | head -20 || true
        rm -rf "$work/one" "$work/two"
    fi
done
[ $failures -eq 0 ] && echo "both builds gave the same bytes"
exit $((failures > 0))
