# Shared by scripts/run and scripts/test: installing what is missing and building.
# Sourced, not run.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${TESSARINE_BUILD_DIR:-$ROOT/build}

BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libgtk-4-dev libwebkitgtk-6.0-dev nlohmann-json3-dev
                libbrotli-dev libpng-dev libicu-dev libx11-dev nodejs fonts-dejavu-core)
TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth openbox xdotool x11-utils x11-xserver-utils dbus
               xsettingsd wmctrl libgtk-4-bin procps util-linux
               mutter libwayland-dev wayland-protocols at-spi2-core python3-pyatspi gir1.2-atspi-2.0)
# scripts/package and its checks: dpkg-shlibdeps and dpkg-buildflags, the validators, lintian.
# scripts/package dates the package by its commit, read with git.
PACKAGE_PACKAGES=(dpkg-dev file desktop-file-utils appstream lintian git)
# libFuzzer and its sanitizer runtimes come with Debian's clang, in the
# runtime package of its version (ensure_fuzz_packages adds it).
FUZZ_PACKAGES=(clang)
HEADLESS_PACKAGES=(xvfb xauth openbox dbus imagemagick curl)

say() { printf '%s\n' "$*" >&2; }

# Runs the given command in a /tmp of its own: a private mount namespace with
# a fresh tmpfs there, so nothing it does meets what others keep in the
# machine's /tmp, or leaves files in it. Needs root and unshare; returns
# without running anything when it cannot, and the caller goes on in the
# machine's /tmp. Nesting is fine. A checkout that itself lies under /tmp is
# mounted again at its own path inside the new /tmp, through a descriptor
# opened before the old /tmp was covered (mount must not resolve that
# descriptor's path, which by then names the empty new folder).
exec_in_private_tmp() {
    [ "$(id -u)" -eq 0 ] && unshare --mount --propagation private true 2>/dev/null || return 0
    exec unshare --mount --propagation private -- bash -c '
        root=$1
        shift
        exec 9<"$root"
        mount -t tmpfs -o mode=1777 tmpfs /tmp
        case "$root/" in
        /tmp/*) mkdir -p "$root" && mount --no-canonicalize --bind /proc/self/fd/9 "$root" ;;
        esac
        exec 9<&-
        exec "$@"' bash "$ROOT" "$@"
}

# The shells under test serve an activation socket at a fixed path in /tmp,
# so as root the tests get a private /tmp and never meet another copy.
# Re-runs the given script there with its arguments, once: a script it
# starts that does the same stays in the caller's /tmp.
use_private_tmp() {
    local script=$1
    shift
    [ -n "${TESSARINE_PRIVATE_TMP:-}" ] && return 0
    exec_in_private_tmp env TESSARINE_PRIVATE_TMP=1 bash "$script" "$@"
}

# Installs the Debian packages that are not installed yet; quiet when none is missing.
ensure_packages() {
    local missing=() pkg
    for pkg in "$@"; do
        if [ "$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null)" != installed ]; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    # Another source may already provide node (a newer nodejs build, say).
    if [ ${#missing[@]} -eq 1 ] && [ "${missing[0]}" = nodejs ] && command -v node >/dev/null; then
        return 0
    fi
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { say "need root or sudo to install: ${missing[*]}"; return 1; }
        sudo=(sudo)
    fi
    say "installing: ${missing[*]}"
    # A fresh machine has no package lists yet.
    if [ ! -d /var/lib/apt/lists ] || [ -z "$(ls -A /var/lib/apt/lists 2>/dev/null | grep -v -e lock -e partial)" ] \
        || ! apt-cache show "${missing[0]}" >/dev/null 2>&1; then
        "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    fi
    local install=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}")
    # Old package lists name files the mirror no longer has: refresh once and retry.
    if ! "${install[@]}" >/dev/null; then
        "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
        "${install[@]}" >/dev/null
    fi
}

# Debian's clang and the libFuzzer and sanitizer runtimes of the version it
# is (libclang-rt-<major>-dev), whichever the release has.
ensure_fuzz_packages() {
    ensure_packages "${FUZZ_PACKAGES[@]}" || return
    local major
    major=$(clang -dumpversion | cut -d. -f1)
    [[ $major =~ ^[0-9]+$ ]] || { say "cannot tell clang's version: $(clang -dumpversion 2>&1)"; return 1; }
    ensure_packages "libclang-rt-$major-dev"
}

# Configures and builds (the given targets, or everything) and copies the
# stand-in core service into dist/.
build_all() {
    # scripts/run needs no test packages: a build it configures leaves the
    # tests out, and a later scripts/test turns them on in the same build.
    local tests=ON
    [ "${1:-}" = --without-tests ] && { tests=OFF; shift; }
    if [ ! -f "$BUILD_DIR/build.ninja" ]; then
        cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARINE_BUILD_TESTS=$tests >/dev/null
    elif [ $tests = ON ] && grep -q '^TESSARINE_BUILD_TESTS:BOOL=OFF' "$BUILD_DIR/CMakeCache.txt" 2>/dev/null; then
        cmake -S "$ROOT" -B "$BUILD_DIR" -DTESSARINE_BUILD_TESTS=ON >/dev/null
    fi
    local targets=()
    [ $# -gt 0 ] && targets=(--target "$@")
    cmake --build "$BUILD_DIR" "${targets[@]}" -- --quiet >&2
    bash "$ROOT/service/build.sh"
}
