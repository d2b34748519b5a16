#!/bin/sh
# Installs, from the system's package sources, what building and testing on
# Linux needs; packages already present are left alone.
set -e
need=""
for pkg in "$@" cmake make g++ libgtest-dev zlib1g-dev python3; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed" || need="$need $pkg"
done
[ -z "$need" ] && exit 0
echo "installing:$need"
if [ "$(id -u)" != 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends $need
