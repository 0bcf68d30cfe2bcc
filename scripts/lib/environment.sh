# Shared by the scripts: installs what the build needs and runs a private
# wine environment for the tests and the demo. Source it; do not run it.

pk_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# The LLVM release that every clang build takes, named in
# cmake/llvm_toolchain.cmake alone; its tools are in pk_llvm_bin.
pk_llvm_version=$(sed -n 's/^set(PK_LLVM_VERSION \([0-9][0-9]*\))$/\1/p' "$pk_root/cmake/llvm_toolchain.cmake")
[ -n "$pk_llvm_version" ] || { echo "no set(PK_LLVM_VERSION <n>) in $pk_root/cmake/llvm_toolchain.cmake" >&2; exit 1; }
pk_llvm_bin=/usr/lib/llvm-$pk_llvm_version/bin

pk_packages=(cmake ninja-build g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
             binutils-mingw-w64-x86-64 wine wine64 googletest clang-format
             # the clang builds, the fuzz and sanitizer trees (libFuzzer and the
             # sanitizers' runtimes), clang-tidy, and check-binary's
             # llvm-pdbutil and llvm-objdump
             "clang-$pk_llvm_version" "lld-$pk_llvm_version" "llvm-$pk_llvm_version"
             "clang-tools-$pk_llvm_version" "clang-tidy-$pk_llvm_version"
             "libclang-rt-$pk_llvm_version-dev"
             binutils   # the sanitizer trees: the native linker
             osslsigncode openssl  # signing the release, and the test that signs
             graphviz)  # dot: the design page's pictures (scripts/render-design)

# The Windows build that a script builds, tests or runs, the same for every
# script: the configure preset PK_PRESET names, by default windows-clang, the
# build that is shipped; windows (the g++ build) or windows-clang-checked
# picks another. Sets pk_preset, and pk_build to its build folder,
# build/<preset>, unless PK_BUILD_DIR names another folder (taken from the
# current folder when relative: wine takes only an absolute prefix, and the
# private prefix lies in that folder).
pk_use_preset() {
    # The variables that chose the preset of scripts/soak and scripts/bench
    # alone: a run that still sets one would otherwise measure another build
    # than the one it names, and say nothing.
    local old
    for old in PK_SOAK_PRESET PK_BENCH_PRESET; do
        if [ -n "${!old:-}" ]; then
            echo "$old is no longer read: PK_PRESET=${!old} chooses the preset of every script" >&2
            exit 2
        fi
    done
    pk_preset=${PK_PRESET:-windows-clang}
    case "$pk_preset" in
        windows | windows-clang | windows-clang-checked) ;;
        *)
            echo "PK_PRESET=$pk_preset: windows-clang (the default), windows or windows-clang-checked" >&2
            exit 2
            ;;
    esac
    pk_build=${PK_BUILD_DIR:-$pk_root/build/$pk_preset}
    case "$pk_build" in /*) ;; *) pk_build="$PWD/$pk_build" ;; esac
}

# The commit of this source tree, and whether the tree differs from it:
# empty and "unknown" outside a git checkout of the tree's own (an exported
# tree, even one lying inside another checkout).
pk_commit() {
    local top
    top=$(git -C "$pk_root" rev-parse --show-toplevel 2>/dev/null) || return 0
    [ "$(cd "$top" && pwd -P)" = "$(cd "$pk_root" && pwd -P)" ] || return 0
    git -C "$pk_root" rev-parse --verify HEAD 2>/dev/null || true
}
pk_tree_state() {
    [ -n "$(pk_commit)" ] || { echo unknown; return; }
    if [ -z "$(git -C "$pk_root" status --porcelain)" ]; then echo clean; else echo modified; fi
}

pk_ensure_packages() {
    local missing=()
    for package in "${pk_packages[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$package")
    done
    # The clang build's configure runs a Python script; any python3 will do.
    command -v python3 >/dev/null || missing+=(python3)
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

# The command that runs a Windows program, into the array pk_wine: wine64
# with the address space laid out without randomisation, as the tests'
# emulator runs them (cmake/wine_emulator.cmake says why: with
# randomisation, about one start in ten thousand ends at once with status 1).
pk_wine_command() {
    local wine
    wine=$(pk_wine64)
    pk_wine=("$wine")
    if command -v setarch >/dev/null; then
        pk_wine=(setarch x86_64 -R "$wine")
    fi
}

pk_wineserver() {
    local candidate
    for candidate in "$(command -v wineserver 2>/dev/null)" /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver; do
        [ -n "$candidate" ] && [ -x "$candidate" ] && { echo "$candidate"; return; }
    done
    echo "wineserver not found" >&2
    exit 1
}

# Several scripts may use one build folder's wine at once (a test run and the
# demo, say). Each holds a shared lock on <build>/wine.lock while it does;
# the one that started the server stops it only once no other run holds the
# lock, so no run ever loses its server, and with it every program it has
# running, to another run that ends first.
#
# The lock is held by a small process of its own (flock waiting on a tail
# that ends with this shell, so that a killed script does not keep it): a
# descriptor of the shell's would be inherited by the wineserver and by
# wine's services, which live as long as the server, and the server could
# then never be stopped.
pk_hold_wine_lock() {
    local ready="$pk_build/wine.lock.$$"
    rm -f "$ready"
    mkfifo "$ready"
    flock -o -s "$pk_build/wine.lock" sh -c 'echo held >"$1"; exec tail --pid="$2" -f /dev/null' \
        _ "$ready" "$$" \
        </dev/null >/dev/null 2>&1 &
    pk_wine_lock_holder=$!
    read -r _ <"$ready"
    rm -f "$ready"
}

pk_release_wine_lock() {
    [ -n "${pk_wine_lock_holder:-}" ] || return 0
    pkill -P "$pk_wine_lock_holder" 2>/dev/null || true
    wait "$pk_wine_lock_holder" 2>/dev/null || true
    pk_wine_lock_holder=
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
    pk_hold_wine_lock
    # A server already running for this prefix (another run in the same
    # build folder) is used as it is, and left to the run that started it.
    # Booting it again would reset the boot event its programs wait on.
    "$(pk_wineserver)" -p </dev/null >/dev/null 2>&1 || return 0
    pk_wine_started=1
    pk_wine_command
    "${pk_wine[@]}" wineboot -i </dev/null >"$pk_build/wineboot.log" 2>&1 || true
    "${pk_wine[@]}" reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /f \
        </dev/null >>"$pk_build/wineboot.log" 2>&1 || true
}

# Gives the build folder's wine back. The server is stopped only by the run
# that started it, once every other run using it has ended, and only once it
# has exited: a server still shutting down when the next run starts would
# take that run's first programs with it.
pk_stop_wine() {
    pk_release_wine_lock
    [ "${pk_wine_started:-0}" = 1 ] || return 0
    local lock="$pk_build/wine.lock"
    local stop='"$1" -k </dev/null >/dev/null 2>&1; "$1" -w </dev/null >/dev/null 2>&1; true'
    if ! WINEPREFIX="$pk_build/wineprefix" flock -o -x -n "$lock" sh -c "$stop" _ "$(pk_wineserver)"; then
        echo "waiting for the other runs that use the wine environment in $pk_build" >&2
        WINEPREFIX="$pk_build/wineprefix" flock -o -x "$lock" sh -c "$stop" _ "$(pk_wineserver)"
    fi
    pk_wine_started=0
}
