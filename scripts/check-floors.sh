#!/bin/sh
# Fails when a file includes a floor above its own (docs/architecture.md):
#   platform/ <- archive/ <- plugin/ <- extract/, modify/ (never each other);
#   hostlib/, cli/, the ABI and Linux-host tests and the fuzz drivers stand on
#   the host header plugin/wcxhead.h (and hostlib/, tests/support/) alone,
#   but fuzz/in_place.cpp, which calls what lies behind the modifying exports.
# Only platform/ speaks to the system: no file of the plugin above it
# includes a Windows header (but the DLL's entry point), and the platform's
# own inner headers stay inside it (the tests' fault injection excepted).
cd "$(dirname "$0")/.."
allowed() { # folder -> the folders its files may include
  case $1 in
    platform) echo "platform" ;;
    archive) echo "platform archive" ;;
    plugin) echo "platform archive plugin" ;;
    extract) echo "platform archive plugin extract" ;;
    modify) echo "platform archive plugin modify" ;;
    hostlib) echo "hostlib" ;;
    cli) echo "hostlib cli" ;;
    tests/abi) echo "hostlib tests/abi tests/support" ;;
    tests/linux_host) echo "hostlib tests/abi tests/linux_host tests/support" ;;
    fuzz) echo "hostlib fuzz tests/support" ;;
    tests/support) echo "hostlib tests/support" ;;
    *) echo "*" ;;
  esac
}
status=0
for file in $(git ls-files '*.h' '*.cpp'); do
  folder=$(dirname "$file")
  case $folder in tests/*/*) folder=$(echo "$folder" | cut -d/ -f1-2) ;; esac
  may=$(allowed "$folder")
  [ "$may" = "*" ] && continue
  for included in $(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file"); do
    # The host header is every host's, and the plugin's own; the tables of
    # system calls are where the tests' fault injection reaches in.
    [ "$included" = plugin/wcxhead.h ] && continue
    [ "$included" = platform/posix_calls.h ] && [ "$file" = tests/support/fault_injection.cpp ] && continue
    [ "$included" = platform/win_calls.h ] && [ "$file" = tests/support/fault_injection_win.cpp ] && continue
    # The in-place fuzz targets call what lies behind the exports, from one file.
    case $included in modify/modify.h|plugin/guard.h|plugin/progress.h) [ "$file" = fuzz/in_place.cpp ] && continue ;; esac
    ok=0
    for floor in $may; do
      case $included in "$floor"/*) ok=1 ;; esac
    done
    if [ $ok = 0 ]; then
      echo "$file includes $included, above its floor ($folder may include: $may)"
      status=1
    fi
  done
done
inner="platform/posix_calls.h platform/posix_util.h platform/win_calls.h platform/win_util.h platform/disk_system.h"
for file in $(git ls-files 'archive/*' 'plugin/*' 'extract/*' 'modify/*'); do
  [ "$file" = plugin/dllmain.cpp ] && continue
  if grep -nE '^#include <(windows|winbase|winnt|windef|winternl|winioctl|winuser|fileapi|handleapi|synchapi|io|direct)\.h>' "$file"; then
    echo "$file includes a Windows header: only platform/ may"
    status=1
  fi
done
for file in $(git ls-files '*.h' '*.cpp'); do
  case $file in platform/*|tests/support/fault_injection*.cpp) continue ;; esac
  for header in $inner; do
    if grep -q "^#include \"$header\"" "$file"; then
      echo "$file includes $header, which is the platform's own"
      status=1
    fi
  done
done
exit $status
