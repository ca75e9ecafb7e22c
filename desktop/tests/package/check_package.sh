#!/usr/bin/env bash
# Checks the packages that build_packages.sh made: file list, control
# fields, the runtime, desktop entry, AppStream metainfo, manual page,
# copyright and changelog, lintian on both packages, hardening, stripping
# with the debug symbols apart (and dpkg able to verify them), no path of the
# building machine in the binary, and the options that answer without a display.
#   check_package.sh <out> <version> <architecture> <checkout> <package build dir>
set -uo pipefail
out=$1 version=$2 arch=$3 checkout=$4 build=$5
failures=0
fail() { printf 'FAIL: %s\n' "$*"; failures=$((failures + 1)); }

expected_files() {
    printf '%s\n' usr/bin/tessarine usr/lib/tessarine/lib/tessarine-window.so \
        usr/lib/tessarine/bin/tessarine.cjs usr/lib/tessarine/runtime/node \
        usr/share/applications/com.corvane.tessarine.desktop \
        usr/share/doc/tessarine/changelog.gz usr/share/doc/tessarine/copyright \
        usr/share/man/man1/tessarine.1.gz \
        usr/share/metainfo/com.corvane.tessarine.metainfo.xml \
        usr/share/icons/hicolor/scalable/apps/com.corvane.tessarine.svg
    for size in 16 24 32 48 64 128 256 512; do
        echo "usr/share/icons/hicolor/${size}x${size}/apps/com.corvane.tessarine.png"
    done
}

# The date in the changelog's trailer line, as YYYY-MM-DD.
changelog_day() {
    date -u -d "$(zcat "$1" | sed -n 's/^ -- .*>  //p' | head -1)" +%F
}

for variant in plain runtime; do
    echo "== $variant"
    deb=$out/$variant/tessarine_${version}_${arch}.deb
    ddeb=$out/$variant/tessarine-dbgsym_${version}_${arch}.ddeb
    [ -f "$deb" ] || { fail "$variant: no $deb"; continue; }
    [ -f "$ddeb" ] || fail "$variant: no $ddeb"

    # Every file and link, and nothing else.
    listing=$(dpkg-deb --fsys-tarfile "$deb" | tar -t)
    diff -u <(expected_files | sort) <(grep -v '/$' <<<"$listing" | sed 's|^\./||' | sort) \
        || fail "$variant: file list"

    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$variant: Version"
    description=$(dpkg-deb -f "$deb" Description)
    summary=$(head -1 <<<"$description")
    grep -qi '^tessarine\b' <<<"$summary" && fail "$variant: the summary starts with the package's name: $summary"
    [ "$(wc -l <<<"$description")" -ge 5 ] || fail "$variant: no long description: $description"
    depends=$(dpkg-deb -f "$deb" Depends)
    for library in libc6 libgtk-4-1 libwebkitgtk-6.0-4; do
        grep -q "\b$library\b" <<<"$depends" || fail "$variant: Depends lacks $library: $depends"
    done
    if [ $variant = plain ]; then
        grep -Eq '(^|, )nodejs \(>= 18\)(,|$)' <<<"$depends" || fail "plain: Depends lacks nodejs (>= 18): $depends"
    else
        grep -Eq '(^|, )nodejs' <<<"$depends" && fail "runtime: Depends names nodejs: $depends"
    fi

    # The packages as lintian sees them, printed whole. A shipped runtime is
    # someone else's binary: lintian's findings about it (its own zlib, its
    # build flags) are expected there.
    suppress=()
    [ $variant = runtime ] && suppress=(--suppress-tags embedded-library,hardening-no-pie,hardening-no-fortify-functions)
    for package in "$deb" "$ddeb"; do
        findings=$(lintian --fail-on error,warning "${suppress[@]}" "$package" 2>&1) \
            || fail "$variant: lintian $(basename "$package")"
        printf 'lintian %s: %s\n' "$(basename "$package")" "$(grep -v 'root privileges' <<<"$findings" || echo clean)"
    done

    root=$(mktemp -d)
    trap 'rm -rf "$root"' EXIT
    dpkg-deb -x "$deb" "$root"

    # The runtime the shell looks for first: Debian's node through a link,
    # or the package's own binary. The script is only ever run by it.
    runtime=$root/usr/lib/tessarine/runtime/node
    if [ $variant = plain ]; then
        [ -L "$runtime" ] && [ "$(realpath -m "$runtime")" = "$root/usr/bin/node" ] \
            || fail "plain: runtime/node is not a link to /usr/bin/node: $(ls -l "$runtime")"
    else
        [ -f "$runtime" ] && [ ! -L "$runtime" ] && [ -x "$runtime" ] || fail "runtime: runtime/node is not a binary"
    fi
    script=$root/usr/lib/tessarine/bin/tessarine.cjs
    [ -x "$script" ] && fail "$variant: tessarine.cjs is executable"
    head -c2 "$script" | grep -q '#!' && fail "$variant: tessarine.cjs starts with #!"

    # Desktop entry. This desktop-file-validate knows the format up to 1.4;
    # SingleMainWindow came with 1.5, and lintian knows it.
    entry=$root/usr/share/applications/com.corvane.tessarine.desktop
    validation=$(desktop-file-validate "$entry" 2>&1 | grep -v 'key "SingleMainWindow" in group "Desktop Entry"')
    [ -z "$validation" ] || fail "$variant: desktop entry: $validation"
    for line in 'StartupWMClass=com.corvane.tessarine' 'SingleMainWindow=true' 'Comment=.{20,}' 'GenericName=.+' \
        'Keywords=([^;]+;){3,}'; do
        grep -Eqx "$line" "$entry" || fail "$variant: desktop entry lacks $line"
    done

    # AppStream: valid, with release notes, dated like the changelog.
    metainfo=$root/usr/share/metainfo/com.corvane.tessarine.metainfo.xml
    validation=$(appstreamcli validate --no-net --strict "$metainfo" 2>&1) \
        || fail "$variant: metainfo: $(grep -E '^[EWI]:' <<<"$validation")"
    # A homepage and the developer, which AppStream 1.0 asks for and an
    # older validator lets pass; which form of the developer each release
    # takes, its own validator (above) says.
    component=$(tr -d '\n' <"$metainfo")
    grep -Eq '<url type="homepage">https://[^<]+</url>' <<<"$component" || fail "$variant: metainfo has no homepage"
    grep -Eq '<developer id="[^"]+"> *<name>[^<]+</name> *</developer>|<developer_name>[^<]+</developer_name>' \
        <<<"$component" || fail "$variant: metainfo names no developer"
    release=$(tr -d '\n' <"$metainfo" | grep -o "<release version=\"$version\"[^>]*>.*</release>")
    grep -q '<description>.*<li>' <<<"$release" || fail "$variant: the release has no notes: $release"
    release_day=$(sed -n 's/.*date="\([^"]*\)".*/\1/p' <<<"$release" | head -1)
    changelog=$root/usr/share/doc/tessarine/changelog.gz
    [ "$release_day" = "$(changelog_day "$changelog")" ] \
        || fail "$variant: metainfo's date $release_day is not the changelog's $(changelog_day "$changelog")"
    # Both dates are the commit's, not typed in.
    if commit_day=$(TZ=UTC git -C "$checkout" log -1 --format=%cd --date=format-local:%F 2>/dev/null); then
        [ "$release_day" = "$commit_day" ] || fail "$variant: release date $release_day is not the commit's, $commit_day"
    fi

    grep -q 'nlohmann' "$root/usr/share/doc/tessarine/copyright" || fail "$variant: copyright does not credit nlohmann-json"
    manual=$(zcat "$root/usr/share/man/man1/tessarine.1.gz")
    for section in FILES SIGNALS KEYS 'SEE ALSO'; do
        grep -qx "\.SH \"\{0,1\}$section\"\{0,1\}" <<<"$manual" || fail "$variant: manual page lacks $section"
    done

    binary=$root/usr/bin/tessarine
    # A later launch loads the C and C++ runtime alone; the toolkit and the
    # rest come with the window part.
    needed=$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    extra=$(grep -Ev '^(libc\.so\.6|libm\.so\.6|libstdc\+\+\.so\.6|libgcc_s\.so\.1|ld-linux[-a-z0-9_]*\.so\.[0-9]+)$' <<<"$needed")
    [ -z "$extra" ] || fail "$variant: the executable needs more than the C and C++ runtime: $(echo $extra)"
    module=$root/usr/lib/tessarine/lib/tessarine-window.so
    [ -x "$module" ] && fail "$variant: the window part is executable"

    for elf in "$binary" "$module"; do
        name=$(basename "$elf")
        # Whole outputs first: grep -q ending a pipe early would fail it (pipefail).
        header=$(readelf -h "$elf") dynamic=$(readelf -d "$elf") segments=$(readelf -lW "$elf")
        symbols=$(nm -D "$elf") sections=$(readelf -SW "$elf") notes=$(readelf -n "$elf")
        if [ "$elf" = "$binary" ]; then
            grep -q 'DYN (Position-Independent' <<<"$header" || fail "$variant: not PIE"
        fi
        grep -q 'BIND_NOW' <<<"$dynamic" || fail "$variant: $name: no BIND_NOW"
        grep -q GNU_RELRO <<<"$segments" || fail "$variant: $name: no RELRO"
        grep -q ' __stack_chk_fail' <<<"$symbols" || fail "$variant: $name: no stack protector"
        grep -q '_chk@' <<<"$symbols" || fail "$variant: $name: no fortified calls"
        grep -Eq '\.(symtab|debug_info) ' <<<"$sections" && fail "$variant: $name: not stripped"

        # No path of the machine that built it, in the binary or its symbols.
        build_id=$(sed -n 's/.*Build ID: *//p' <<<"$notes")
        symbols_root=$(mktemp -d)
        dpkg-deb -x "$ddeb" "$symbols_root"
        debug=$symbols_root/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug
        for file in "$elf" "$debug"; do
            found=$(strings -a "$file" | grep -F -e "$checkout" -e "$build" | head -3)
            [ -z "$found" ] || fail "$variant: $name: $(basename "$file") holds a build path: $found"
        done

        # The symbols are in the dbgsym package under the binary's build id, in
        # a plain file that dpkg can verify.
        [ -f "$debug" ] || fail "$variant: $name: dbgsym lacks build id $build_id"
        [ -x "$debug" ] && fail "$variant: $name: the .debug file is executable"
        rm -rf "$symbols_root"

        # Installed into a dpkg database of its own, a corrupted .debug file is
        # caught by dpkg --verify.
        admin=$(mktemp -d)
        mkdir -p "$admin/var/lib/dpkg/info" "$admin/var/lib/dpkg/updates"
        touch "$admin/var/lib/dpkg/status" "$admin/var/lib/dpkg/available"
        dpkg --root="$admin" --force-depends --force-not-root -i "$deb" "$ddeb" >/dev/null 2>&1 \
            || fail "$variant: $name: dpkg could not install the packages into a scratch root"
        dpkg --root="$admin" --verify tessarine tessarine-dbgsym >/dev/null 2>&1 \
            || fail "$variant: $name: dpkg --verify fails on the fresh install: $(dpkg --root="$admin" --verify tessarine tessarine-dbgsym 2>&1)"
        installed=$admin/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug
        if [ -f "$installed" ]; then
            printf 'corrupt' | dd of="$installed" bs=1 seek=4096 conv=notrunc status=none
            report=$(dpkg --root="$admin" --verify tessarine-dbgsym 2>&1)
            grep -q "^..5.* /usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug$" <<<"$report" \
                || fail "$variant: $name: dpkg --verify missed a corrupted .debug file: $report"
        fi
        rm -rf "$admin"
    done

    for option in --version -V; do
        run=$(env -u DISPLAY -u WAYLAND_DISPLAY "$binary" $option 2>&1) && [ "$run" = "tessarine $version" ] \
            || fail "$variant: $option gave: $run"
    done
    for option in --help -h; do
        run=$(env -u DISPLAY -u WAYLAND_DISPLAY "$binary" $option 2>&1) && grep -q '^Usage: tessarine' <<<"$run" \
            || fail "$variant: $option gave: $run"
    done
    rm -rf "$root"
    trap - EXIT
done

[ $failures -eq 0 ] && echo "all package checks passed"
exit $((failures > 0))
