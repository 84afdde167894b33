#!/usr/bin/env bash
# check-layering.sh [source-dir]: the layering rules of the source tree as commands;
# prints every line that breaks one and exits non-zero. Run by CTest as "Layering".
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
status=0

# Prints the matches of an extended regex in the C++ sources, build trees left out.
sources_matching() {
  grep -rEn --include='*.cpp' --include='*.h' --exclude-dir='.git' --exclude-dir='build*' "$@" . || true
}

# The router half of CPipeIPC is defined only in BaseLib/PipeRouter/, the unit that only
# the host program and its test stand-ins link (definitions start a line; calls do not).
router_members='CreateServer|ListenServer|RouteThread|ServerRouteThread|AddClient|QueryClient|DeleteClient'
found=$(sources_matching "^[A-Za-z].*CPipeIPC::($router_members) *\(" | grep -v '^\./BaseLib/PipeRouter/' || true)
if [ -n "$found" ]; then
  echo "CPipeIPC router members defined outside BaseLib/PipeRouter/:"
  echo "$found"
  status=1
fi

exit $status
