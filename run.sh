#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job: the host program, with a
# web page's round trip through it (scripts/demo.sh).
set -euo pipefail
cd "$(dirname "$0")"
export LANG=C.UTF-8
./scripts/install-deps.sh
./scripts/build.sh build
./scripts/demo.sh build
