#!/bin/sh
set -e
echo "nothing to test yet"
