#!/usr/bin/env bash
# check_exports.sh <library> <expected-names-file>: the library's defined dynamic
# symbols are exactly the expected names.
set -euo pipefail
lib=$1 expected=$2
actual=$(nm -D --defined-only "$lib" | awk '$2 != "A" {print $3}' | sed 's/@.*//' | sort -u)
want=$(grep -v '^\s*$' "$expected" | sort -u)
if [ "$actual" != "$want" ]; then
  echo "export list of $(basename "$lib") differs (< exported, > expected):"
  diff <(echo "$actual") <(echo "$want") || true
  exit 1
fi
echo "$(basename "$lib"): $(echo "$actual" | wc -l) names, as listed"
