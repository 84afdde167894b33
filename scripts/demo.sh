#!/usr/bin/env bash
# demo.sh <build-dir>: a short demonstration of what the build can do so far.
set -euo pipefail
bin="$1/bin"
echo "Built deliverables in $bin:"
ls "$bin" | grep -E '^lib.*\.so$|^[A-Z][A-Za-z]+$' || true
echo
echo "libVEKInterface64 exports $(nm -D --defined-only "$bin/libVEKInterface64.so" | wc -l) Win32-style names."
