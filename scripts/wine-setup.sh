#!/bin/bash
# wine-setup.sh — install the Windows cross-build and Wine test environment.
#
# Run as root (CI does; as another user it only checks, and fails when
# something is missing).  Idempotent: every step is skipped when it is already
# done, so the no-op path takes about 0.3 s and the test command can call this
# script on every run.
#
# What it sets up:
#   * MinGW-w64 cross compilers (posix threading) for i686 and x86_64, their
#     binutils (objdump for PE files) and Debian's static MinGW zlib;
#   * Wine 64-bit and 32-bit (wine, wine64, wine32:i386; adds the i386 arch);
#   * when this machine cannot run i386 ELF programs natively: qemu-user from
#     the <codename>-backports suite (on bookworm; qemu 7.2 takes ~70 s per
#     32-bit process start, 10.x ~1.5 s) registered for i386 ELF with
#     binfmt_misc, flag F.
#
# Environment:
#   WINE_SETUP_VERBOSE=1   print what is checked even when nothing is done.
set -euo pipefail

log() { echo "wine-setup: $*" >&2; }
vlog() { [ "${WINE_SETUP_VERBOSE:-0}" = 1 ] && log "$@"; return 0; }
die() { log "ERROR: $*"; exit 1; }

export DEBIAN_FRONTEND=noninteractive
APT_OPTS=(-y -q --no-install-recommends
          -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold)

# Packages.  binutils-mingw-w64 is only a dependency package for the two below.
PKGS=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
      binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
      wine wine64 wine32:i386)

QEMU_I386=/usr/bin/qemu-i386
BINFMT_DIR=/proc/sys/fs/binfmt_misc
BINFMT_NAME=qemu-i386
# Magic and mask as in qemu's scripts/qemu-binfmt-conf.sh (i386 ELF, ET_EXEC
# and ET_DYN).  The kernel decodes the \x escapes itself.
BINFMT_MAGIC='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
BINFMT_MASK='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

is_installed() { # pkg -> 0 when installed
    [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = installed ]
}

# A 96-byte static i386 ELF doing exit(42) through int 0x80.  It needs no
# library, so it tells whether the kernel can run i386 code at all (natively
# or through binfmt_misc), independently of any installed package.
TMPD=$(mktemp -d)
trap 'rm -rf "$TMPD"' EXIT
TINY32=$TMPD/tiny32
printf '\177ELF\001\001\001\000\000\000\000\000\000\000\000\000\002\000\003\000\001\000\000\000\124\200\004\010\064\000\000\000\000\000\000\000\000\000\000\000\064\000\040\000\001\000\000\000\000\000\000\000\001\000\000\000\000\000\000\000\000\200\004\010\000\200\004\010\140\000\000\000\140\000\000\000\005\000\000\000\000\020\000\000\270\001\000\000\000\273\052\000\000\000\315\200' >"$TINY32"
chmod +x "$TINY32"
i386_runs() {
    local rc=0
    "$TINY32" >/dev/null 2>&1 || rc=$?
    [ "$rc" = 42 ]
}

# The binfmt_misc entries whose interpreter is a qemu-i386 (any name).
qemu_i386_entries() {
    local f
    [ -e "$BINFMT_DIR/register" ] || return 0
    for f in "$BINFMT_DIR"/*; do
        case ${f##*/} in register|status) continue ;; esac
        [ -f "$f" ] || continue
        grep -q '^interpreter .*qemu-i386' "$f" 2>/dev/null && echo "$f"
    done
    return 0
}

qemu_major() { # binary -> major version (0 when unknown)
    local v
    v=$("$1" --version 2>/dev/null | sed -n 's/.*version \([0-9][0-9]*\)\..*/\1/p' | head -n1)
    echo "${v:-0}"
}

# ---------------------------------------------------------------- decide ----
need_arch=0
dpkg --print-foreign-architectures | grep -qx i386 || need_arch=1

missing=()
for p in "${PKGS[@]}"; do is_installed "$p" || missing+=("$p"); done

# Do i386 programs run, and fast enough?  A registered qemu older than 8 runs
# them, but takes ~70 s to start a 32-bit Wine process: replace it.
need_qemu=0
entries=$(qemu_i386_entries)
old_entry=0
for e in $entries; do
    interp=$(sed -n 's/^interpreter //p' "$e")
    if grep -qx enabled "$e" && [ "$(qemu_major "$interp")" -lt 8 ]; then
        old_entry=1
        vlog "binfmt entry $e uses old qemu ($interp)"
    fi
done
if [ "$old_entry" = 1 ]; then
    need_qemu=1
elif i386_runs; then
    vlog "i386 programs run already"
else
    need_qemu=1
fi

need_qemu_pkg=0
if [ "$need_qemu" = 1 ]; then
    if ! [ -x "$QEMU_I386" ] || [ "$(qemu_major "$QEMU_I386")" -lt 8 ]; then
        need_qemu_pkg=1
    fi
fi

if [ "$need_arch" = 0 ] && [ "${#missing[@]}" = 0 ] && [ "$need_qemu" = 0 ]; then
    vlog "everything in place"
    exit 0
fi

[ "$(id -u)" = 0 ] || die "must run as root (something is missing: arch=$need_arch packages='${missing[*]}' qemu=$need_qemu)"

# ------------------------------------------------------------------ apt ----
# The URI of the Debian mirror that the machine's apt sources already use for
# the release's main suite (never hard-coded here).
debian_mirror_uri() {
    local codename=$1 f
    # deb822 .sources files: a stanza whose Suites list has the codename.
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk -v c="$codename" '
            function flush() {
                if (ok && !off && uri != "") { print uri; ok = 0; exit }
                ok = 0; off = 0; uri = ""
            }
            /^[ \t]*#/ { next }
            /^[ \t]*$/ { flush(); next }
            tolower($1) == "uris:"    { uri = $2 }
            tolower($1) == "suites:"  { for (i = 2; i <= NF; i++) if ($i == c) ok = 1 }
            tolower($1) == "enabled:" { if (tolower($2) == "no") off = 1 }
            END { flush() }
        ' "$f"
    done
    # one-line format
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        awk -v c="$codename" '
            $1 == "deb" {
                i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
                if ($(i + 1) == c) print $i
            }' "$f"
    done
}

backports_configured() { # codename
    grep -rqsE "(^|[[:space:]])$1-backports([[:space:]]|$)" \
        /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null
}

codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
qemu_spec=qemu-user
need_update=0

if [ "$need_qemu_pkg" = 1 ] && [ "$codename" = bookworm ]; then
    # bookworm's qemu-user is 7.2: take the one from bookworm-backports.
    qemu_spec=qemu-user/$codename-backports
    if ! backports_configured "$codename"; then
        uri=$(debian_mirror_uri "$codename" | head -n1)
        [ -n "$uri" ] || die "no apt source for '$codename' found to derive the backports mirror from"
        log "adding apt suite $codename-backports from $uri"
        keyring=/usr/share/keyrings/debian-archive-keyring.gpg
        {
            echo "# Added by wine-setup.sh: qemu-user >= 8 for running 32-bit Wine."
            echo "Types: deb"
            echo "URIs: $uri"
            echo "Suites: $codename-backports"
            echo "Components: main"
            [ -f "$keyring" ] && echo "Signed-By: $keyring"
        } >/etc/apt/sources.list.d/"$codename"-backports.sources
        need_update=1
    fi
fi

if [ "$need_arch" = 1 ]; then
    log "adding dpkg architecture i386"
    dpkg --add-architecture i386
    need_update=1
fi

to_install=("${missing[@]}")
[ "$need_qemu_pkg" = 1 ] && to_install+=("$qemu_spec")

if [ "${#to_install[@]}" -gt 0 ]; then
    need_update=1
fi

if [ "$need_update" = 1 ]; then
    log "apt-get update"
    apt-get update -q >/dev/null || { sleep 5; apt-get update -q >/dev/null; }
fi

if [ "${#to_install[@]}" -gt 0 ]; then
    log "installing: ${to_install[*]}"
    # Adding i386 packages upgrades the amd64 halves of multi-arch libraries
    # (libc6, ...) to the same version: apt does that by itself.
    apt-get install "${APT_OPTS[@]}" "${to_install[@]}" >"$TMPD/apt.log" 2>&1 || {
        tail -n 40 "$TMPD/apt.log" >&2
        die "apt-get install failed"
    }
fi

# -------------------------------------------------------------- binfmt ----
if [ "$need_qemu" = 1 ]; then
    [ -x "$QEMU_I386" ] || die "$QEMU_I386 missing after install"
    if [ ! -e "$BINFMT_DIR/register" ]; then
        log "mounting binfmt_misc"
        mount -t binfmt_misc binfmt_misc "$BINFMT_DIR"
    fi
    [ "$(cat "$BINFMT_DIR/status" 2>/dev/null)" = enabled ] || echo 1 >"$BINFMT_DIR/status"
    # Drop every qemu-i386 entry (an old qemu or another path), then register ours.
    for e in $(qemu_i386_entries); do
        log "removing binfmt entry ${e##*/}"
        echo -1 >"$e"
    done
    log "registering $QEMU_I386 for i386 ELF (binfmt_misc, flag F)"
    printf '%s' ":$BINFMT_NAME:M::$BINFMT_MAGIC:$BINFMT_MASK:$QEMU_I386:F" >"$BINFMT_DIR/register"
    i386_runs || die "i386 programs still do not run through $QEMU_I386"
fi

# -------------------------------------------------------------- verify ----
for p in "${PKGS[@]}"; do is_installed "$p" || die "package $p is not installed"; done
for t in i686-w64-mingw32-g++-posix x86_64-w64-mingw32-g++-posix \
         i686-w64-mingw32-objdump x86_64-w64-mingw32-objdump; do
    command -v "$t" >/dev/null || die "$t not found"
done
log "done"
