#!/bin/sh
set -e
cd "$(dirname "$0")/.."
# Windows side: install the MinGW cross toolchain and Wine when missing (root;
# a 0.3 s no-op when present), then smoke-test that environment.
scripts/windows-selftest.sh
