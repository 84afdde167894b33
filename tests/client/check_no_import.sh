#!/usr/bin/env bash
# check_no_import.sh <name> <library>...: no archive (.a, every object's undefined
# symbols) or shared library (its dynamic imports) refers to <name>.
set -euo pipefail
name=$1; shift
status=0
for lib in "$@"; do
  case "$lib" in
    *.a) undefined=$(nm --undefined-only "$lib" 2>/dev/null | awk '{print $NF}') ;;
    *) undefined=$(nm -D --undefined-only "$lib" | awk '{print $NF}' | sed 's/@.*//') ;;
  esac
  if grep -qx -- "$name" <<<"$undefined"; then
    echo "$(basename "$lib") refers to $name"
    status=1
  fi
done
[ $status -eq 0 ] && echo "no reference to $name in $# libraries"
exit $status
