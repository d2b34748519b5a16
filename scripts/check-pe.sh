#!/bin/bash
# check-pe.sh [--bits 32|64] FILE [EXPORT...]
#
# Checks a Windows PE file (DLL/EXE) built with the MinGW toolchain files:
#   * its exported names are exactly EXPORT... (none given: no exports):
#     fails on a decorated name (name@N, @name@N, _Z…, ?…), a missing export
#     or an extra export;
#   * it imports only system libraries: KERNEL32.dll, msvcrt.dll and
#     ADVAPI32.dll (case-insensitive; the security services), i.e. zlib,
#     libgcc, libstdc++ and winpthread are linked in statically.  More DLLs
#     can be allowed with CHECK_PE_ALLOW_IMPORTS="user32.dll";
#   * with --bits, that it is a 32-bit (i386) or 64-bit (x86-64) image.
# Prints what it found; exit 0 when all checks pass, 1 otherwise, 2 on usage.
set -euo pipefail

bits=
if [ "${1:-}" = --bits ]; then bits=${2:-}; shift 2 || true; fi
if [ $# -lt 1 ] || { [ -n "$bits" ] && [ "$bits" != 32 ] && [ "$bits" != 64 ]; }; then
    echo "usage: check-pe.sh [--bits 32|64] FILE [EXPORT...]" >&2
    exit 2
fi
file=$1; shift
[ -f "$file" ] || { echo "check-pe: $file: no such file" >&2; exit 2; }

objdump=objdump
for o in x86_64-w64-mingw32-objdump i686-w64-mingw32-objdump; do
    if command -v "$o" >/dev/null; then objdump=$o; break; fi
done

dump=$("$objdump" -p "$file") || { echo "check-pe: $objdump cannot read $file" >&2; exit 1; }

format=$(sed -n 's/.*file format \(.*\)$/\1/p' <<<"$dump" | head -n1)
imports=$(sed -n 's/^[[:space:]]*DLL Name: \(.*\)$/\1/p' <<<"$dump")
# Export names: the lines "[   n] Name" after "[Ordinal/Name Pointer] Table"
# up to the next empty line.
exports=$(awk '
    /^\[Ordinal\/Name Pointer\] Table/ { t = 1; next }
    t && /^[[:space:]]*$/ { t = 0 }
    t && match($0, /^[[:space:]]*\[[[:space:]]*[0-9]+\][[:space:]]+/) {
        print substr($0, RSTART + RLENGTH)
    }' <<<"$dump")

fail=0
err() { echo "check-pe: $file: $*" >&2; fail=1; }

echo "check-pe: $file ($format)"
echo "  imports: $(echo $imports)"
echo "  exports: $(echo $exports)"

case $bits in
    32) [ "$format" = pei-i386 ] || err "not a 32-bit image ($format)" ;;
    64) [ "$format" = pei-x86-64 ] || err "not a 64-bit image ($format)" ;;
esac
case $format in pei-i386|pei-x86-64) ;; *) err "not a PE image ($format)" ;; esac

allowed=" kernel32.dll msvcrt.dll advapi32.dll $(echo "${CHECK_PE_ALLOW_IMPORTS:-}" | tr 'A-Z' 'a-z') "
while read -r dll; do
    [ -n "$dll" ] || continue
    lc=$(tr 'A-Z' 'a-z' <<<"$dll")
    case $allowed in *" $lc "*) ;; *) err "imports $dll (only KERNEL32.dll, msvcrt.dll and ADVAPI32.dll are allowed)" ;; esac
done <<<"$imports"

declare -A want=()
for n in "$@"; do want[$n]=1; done
declare -A have=()
while read -r name; do
    [ -n "$name" ] || continue
    have[$name]=1
    case $name in
        *@*|_Z*|\?*) err "decorated export name: $name" ; continue ;;
    esac
    [ -n "${want[$name]:-}" ] || err "extra export: $name"
done <<<"$exports"
for n in "$@"; do
    [ -n "${have[$n]:-}" ] || err "missing export: $n"
done

if [ "$fail" = 0 ]; then
    echo "  OK"
fi
exit "$fail"
