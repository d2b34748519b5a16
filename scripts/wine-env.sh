# wine-env.sh — source this (POSIX sh) to run Windows test programs under
# Wine.  Needs scripts/wine-setup.sh to have been run (as root).
#
#   WINE_BUILD_DIR=build . scripts/wine-env.sh
#
# It exports
#   WINEPREFIX=<build>/wineprefix   WINEDEBUG=-all
#   WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"   (no Mono/Gecko install
#       prompts; no crash debugger: with it a crashing program can exit 0)
# and unsets DISPLAY/WAYLAND_DISPLAY.  It creates the prefix once (~15 s; a
# 32-bit part runs under qemu), starts a persistent wineserver and Wine's
# background services with stdio detached (without that, a program whose
# output goes to a pipe — $(...), ctest — hangs: the services it would start
# keep the pipe open), so sourcing again is cheap (~0.3 s).
#
# Functions (exit status = the program's, unless said otherwise):
#   wine_run PROG.exe [ARGS]       run; 32-bit (wine, via qemu here) or 64-bit
#                                  (/usr/lib/wine/wine64) from the PE header
#   wine_capture PROG.exe [ARGS]   run, print its stdout+stderr with CR removed
#   wine_expect_pass PROG.exe [ARGS]
#                                  run; pass (0) only if it exits 0 AND prints
#                                  a line "N passed, 0 failed" with N > 0;
#                                  its output is echoed prefixed with "  | "
#   wine_stop                      stop this prefix's wineserver (and all its
#                                  processes) — no other prefix's
# Every run is limited to WINE_TIMEOUT seconds (default 300): exit 124 then.

_wine_env_die() { echo "wine-env.sh: $*" >&2; return 1; }

_wine_env_dir=${WINE_BUILD_DIR:-}
if [ -z "$_wine_env_dir" ]; then
    _wine_env_die "no build folder: set WINE_BUILD_DIR"
    return 1 2>/dev/null || exit 1
fi
mkdir -p "$_wine_env_dir" || { return 1 2>/dev/null || exit 1; }
WINEPREFIX=$(cd "$_wine_env_dir" && pwd -P)/wineprefix
unset _wine_env_dir
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
unset DISPLAY WAYLAND_DISPLAY
: "${WINE_TIMEOUT:=300}"

WINE64_LOADER=/usr/lib/wine/wine64
WINE32_CMD=wine      # /usr/bin/wine: picks /usr/lib/wine/wine (32-bit loader)

_wine_pe_bits() {
    # PE: e_lfanew at 0x3c, then "PE\0\0" and the machine field.
    _wpb_off=$(od -An -t u4 -j 60 -N 4 "$1" 2>/dev/null | tr -d ' ')
    [ -n "$_wpb_off" ] || { echo "_wine_pe_bits: cannot read $1" >&2; return 1; }
    _wpb_m=$(od -An -t x2 -j $((_wpb_off + 4)) -N 2 "$1" | tr -d ' ')
    case $_wpb_m in
        014c) echo 32 ;;
        8664) echo 64 ;;
        *) echo "_wine_pe_bits: $1: unknown machine 0x$_wpb_m" >&2; return 1 ;;
    esac
}

wine_run() {
    case $(_wine_pe_bits "$1") in
        32) timeout -k 10 "$WINE_TIMEOUT" "$WINE32_CMD" "$@" ;;
        64) timeout -k 10 "$WINE_TIMEOUT" "$WINE64_LOADER" "$@" ;;
        *) return 1 ;;
    esac
}

# Output goes through a temporary file, not a pipe, so the exit status is kept.
wine_capture() {
    _wc_out=$(mktemp) || return 1
    _wc_rc=0
    wine_run "$@" >"$_wc_out" 2>&1 </dev/null || _wc_rc=$?
    tr -d '\r' <"$_wc_out"
    rm -f "$_wc_out"
    return $_wc_rc
}

wine_expect_pass() {
    _wep_out=$(mktemp) || return 1
    _wep_rc=0
    wine_capture "$@" >"$_wep_out" || _wep_rc=$?
    sed 's/^/  | /' "$_wep_out"
    if [ "$_wep_rc" -ne 0 ]; then
        echo "FAIL: $1 exited with $_wep_rc" >&2
        rm -f "$_wep_out"; return 1
    fi
    if ! grep -Eq '^([A-Za-z0-9_.-]+: )?0*[1-9][0-9]* passed, 0 failed(, [0-9]+ skipped)?[[:space:]]*$' "$_wep_out"; then
        echo "FAIL: $1 printed no line 'N passed, 0 failed' with N > 0" >&2
        rm -f "$_wep_out"; return 1
    fi
    rm -f "$_wep_out"
    return 0
}

wine_stop() {
    WINEPREFIX=$WINEPREFIX wineserver -k >/dev/null 2>&1 || true
}

# Run a command fully detached from the caller: stdio on /dev/null and every
# other inherited descriptor closed.  The server and services outlive the
# caller; any pipe or lock they inherited would stay open as long as they run
# (a $(...) or ctest capture would never see EOF, the flock below would stay
# held, a CI runner could wait on its log pipe).
_wine_env_detached() {
    bash -c 'for fd in $(ls /proc/$$/fd); do
                 [ "$fd" -gt 2 ] && eval "exec $fd>&-"
             done
             exec "$@"' wine-env "$@" </dev/null >/dev/null 2>&1
}

# Create the prefix (once) and start the server and services.
_wine_env_start() {
    command -v wine >/dev/null && [ -x "$WINE64_LOADER" ] ||
        { _wine_env_die "Wine is not installed: run scripts/wine-setup.sh as root"; return 1; }
    if [ ! -f "$WINEPREFIX/system.reg" ] || [ -f "$WINEPREFIX.creating" ]; then
        echo "wine-env.sh: creating Wine prefix $WINEPREFIX" >&2
        WINEPREFIX=$WINEPREFIX wineserver -k >/dev/null 2>&1 || true
        rm -rf "$WINEPREFIX"
        : >"$WINEPREFIX.creating"
        _wine_env_detached "$WINE64_LOADER" wineboot --init ||
            { _wine_env_die "wineboot --init failed"; return 1; }
        # wineboot returns before the (partly 32-bit) setup is finished.
        _wine_env_detached wineserver -w
        [ -f "$WINEPREFIX/system.reg" ] || { _wine_env_die "prefix not created"; return 1; }
        rm -f "$WINEPREFIX.creating"
    fi
    # A persistent server (exit 2 when one already runs for this prefix),
    # then the services.
    _wine_env_detached wineserver -p || true
    _wine_env_detached "$WINE64_LOADER" wineboot ||
        { _wine_env_die "wineboot failed"; return 1; }
}

# Serialised with flock on <prefix>.lock (fd 9), so parallel test processes
# (ctest -j) sourcing this at once create the prefix only once.
if command -v flock >/dev/null; then
    exec 9>"$WINEPREFIX.lock"
    flock 9
fi
_wine_env_rc=0
_wine_env_start || _wine_env_rc=1
if command -v flock >/dev/null; then
    flock -u 9
    exec 9>&-
fi
if [ "$_wine_env_rc" != 0 ]; then
    unset _wine_env_rc
    return 1 2>/dev/null || exit 1
fi
unset _wine_env_rc
