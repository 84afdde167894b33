#!/usr/bin/env bash
# Installs what is missing, builds the deliverables (the programs and libraries the
# packages hold, among them what the demo runs; ./test.sh builds the tests too), and runs
# the main job: the host program, with a web page's round trip through it (scripts/demo.sh).
set -euo pipefail
cd "$(dirname "$0")"
export LANG=C.UTF-8
./scripts/install-deps.sh
VEK_BUILD_TARGET=deliverables ./scripts/build.sh build
./scripts/demo.sh build
