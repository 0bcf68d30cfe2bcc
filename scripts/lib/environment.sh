# Shared by the scripts: installs what the build needs and runs a private
# wine environment for the tests and the demo. Source it; do not run it.

pk_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
pk_build="${PK_BUILD_DIR:-$pk_root/build/windows}"

pk_packages=(cmake ninja-build g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
             binutils-mingw-w64-x86-64 wine wine64 googletest clang)

pk_ensure_packages() {
    local missing=()
    for package in "${pk_packages[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages: ${missing[*]}" >&2
        echo "Install them with: sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}" >/dev/null
}

pk_wine64() {
    local candidate
    for candidate in /usr/lib/wine/wine64 "$(command -v wine64 2>/dev/null)"; do
        [ -n "$candidate" ] && [ -x "$candidate" ] && { echo "$candidate"; return; }
    done
    echo "wine64 not found" >&2
    exit 1
}

pk_wineserver() {
    local candidate
    for candidate in "$(command -v wineserver 2>/dev/null)" /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver; do
        [ -n "$candidate" ] && [ -x "$candidate" ] && { echo "$candidate"; return; }
    done
    echo "wineserver not found" >&2
    exit 1
}

# Starts a persistent wineserver for a private prefix inside the build folder
# and boots the prefix. Wine's background services inherit the output of
# whoever boots the prefix, so the boot writes to a log file: a test runner
# reading a pipe would otherwise wait on them for ever.
pk_start_wine() {
    export WINEPREFIX="$pk_build/wineprefix"
    export WINEDEBUG=-all
    export WINEARCH=win64
    # No Mono or Gecko installers, and no debugger that waits for a user when
    # a program crashes: a crash ends the program.
    export WINEDLLOVERRIDES="mscoree=d;mshtml=d;winedbg.exe=d"
    mkdir -p "$WINEPREFIX"
    local wine
    wine=$(pk_wine64)
    # A server already running for this prefix (another run in the same
    # build folder) is used as it is and left running.
    if "$(pk_wineserver)" -p </dev/null >/dev/null 2>&1; then
        pk_wine_started=1
    fi
    "$wine" wineboot -i </dev/null >"$pk_build/wineboot.log" 2>&1 || true
    "$wine" reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /f \
        </dev/null >>"$pk_build/wineboot.log" 2>&1 || true
}

# Stops only the wineserver of our own prefix.
pk_stop_wine() {
    if [ "${pk_wine_started:-0}" = 1 ]; then
        WINEPREFIX="$pk_build/wineprefix" "$(pk_wineserver)" -k </dev/null >/dev/null 2>&1 || true
        pk_wine_started=0
    fi
}
