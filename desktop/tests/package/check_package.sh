#!/usr/bin/env bash
# Checks the packages that build_packages.sh made: file list, control
# fields, desktop entry, AppStream metainfo, lintian, hardening, stripping
# with the debug symbols apart, and --help/--version without a display.
#   check_package.sh <out> <version> <architecture>
set -uo pipefail
out=$1 version=$2 arch=$3
failures=0
fail() { printf 'FAIL: %s\n' "$*"; failures=$((failures + 1)); }

expected_files() {
    printf '%s\n' usr/bin/tessarine usr/lib/tessarine/bin/tessarine.cjs
    [ "$1" = runtime ] && echo usr/lib/tessarine/runtime/node
    printf '%s\n' usr/share/applications/com.corvane.tessarine.desktop \
        usr/share/doc/tessarine/changelog.gz usr/share/doc/tessarine/copyright \
        usr/share/lintian/overrides/tessarine usr/share/man/man1/tessarine.1.gz \
        usr/share/metainfo/com.corvane.tessarine.metainfo.xml \
        usr/share/icons/hicolor/scalable/apps/com.corvane.tessarine.svg
    for size in 16 24 32 48 64 128 256 512; do
        echo "usr/share/icons/hicolor/${size}x${size}/apps/com.corvane.tessarine.png"
    done
}

for variant in plain runtime; do
    echo "== $variant"
    deb=$out/$variant/tessarine_${version}_${arch}.deb
    ddeb=$out/$variant/tessarine-dbgsym_${version}_${arch}.ddeb
    [ -f "$deb" ] || { fail "$variant: no $deb"; continue; }
    [ -f "$ddeb" ] || fail "$variant: no $ddeb"

    # Every regular file, and nothing else.
    listing=$(dpkg-deb --fsys-tarfile "$deb" | tar -t)
    diff -u <(expected_files $variant | sort) <(grep -v '/$' <<<"$listing" | sed 's|^\./||' | sort) \
        || fail "$variant: file list"

    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$variant: Version"
    [ "$(dpkg-deb -f "$deb" Description | head -1)" = "Tessarine desktop shell" ] || fail "$variant: Description"
    depends=$(dpkg-deb -f "$deb" Depends)
    for library in libc6 libgtk-4-1 libwebkitgtk-6.0-4; do
        grep -q "\b$library\b" <<<"$depends" || fail "$variant: Depends lacks $library: $depends"
    done
    if [ $variant = plain ]; then
        grep -Eq '(^|, )nodejs(,|$)' <<<"$depends" || fail "plain: Depends lacks nodejs: $depends"
    else
        grep -Eq '(^|, )nodejs(,|$)' <<<"$depends" && fail "runtime: Depends names nodejs: $depends"
    fi

    # A shipped runtime is someone else's binary: lintian's findings about
    # it (its own zlib, its build flags) and about a script that names node
    # without a dependency on nodejs are expected there.
    suppress=()
    [ $variant = runtime ] && suppress=(--suppress-tags
        embedded-library,hardening-no-pie,hardening-no-fortify-functions,missing-dep-for-interpreter)
    lintian --fail-on error,warning "${suppress[@]}" "$deb" 2>/dev/null || fail "$variant: lintian"

    root=$(mktemp -d)
    trap 'rm -rf "$root"' EXIT
    dpkg-deb -x "$deb" "$root"
    desktop-file-validate "$root/usr/share/applications/com.corvane.tessarine.desktop" || fail "$variant: desktop entry"
    appstreamcli validate --no-net --strict "$root/usr/share/metainfo/com.corvane.tessarine.metainfo.xml" >/dev/null \
        || fail "$variant: metainfo"
    grep -qx 'StartupWMClass=com.corvane.tessarine' "$root/usr/share/applications/com.corvane.tessarine.desktop" \
        || fail "$variant: StartupWMClass"

    binary=$root/usr/bin/tessarine
    # Whole outputs first: grep -q ending a pipe early would fail it (pipefail).
    header=$(readelf -h "$binary") dynamic=$(readelf -d "$binary") segments=$(readelf -lW "$binary")
    symbols=$(nm -D "$binary") sections=$(readelf -SW "$binary") notes=$(readelf -n "$binary")
    grep -q 'DYN (Position-Independent' <<<"$header" || fail "$variant: not PIE"
    grep -q 'BIND_NOW' <<<"$dynamic" || fail "$variant: no BIND_NOW"
    grep -q GNU_RELRO <<<"$segments" || fail "$variant: no RELRO"
    grep -q ' __stack_chk_fail' <<<"$symbols" || fail "$variant: no stack protector"
    grep -q '_chk@' <<<"$symbols" || fail "$variant: no fortified calls"
    grep -Eq '\.(symtab|debug_info) ' <<<"$sections" && fail "$variant: not stripped"
    # The symbols are in the dbgsym package under the binary's build id.
    build_id=$(sed -n 's/.*Build ID: *//p' <<<"$notes")
    grep -q "usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug" <<<"$(dpkg-deb -c "$ddeb")" \
        || fail "$variant: dbgsym lacks build id $build_id"

    run=$(env -u DISPLAY -u WAYLAND_DISPLAY "$binary" --version 2>&1) && [ "$run" = "tessarine $version" ] \
        || fail "$variant: --version gave: $run"
    run=$(env -u DISPLAY -u WAYLAND_DISPLAY "$binary" --help 2>&1) && grep -q '^Usage: tessarine' <<<"$run" \
        || fail "$variant: --help gave: $run"
    rm -rf "$root"
    trap - EXIT
done

[ $failures -eq 0 ] && echo "all package checks passed"
exit $((failures > 0))
