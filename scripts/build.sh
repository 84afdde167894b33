#!/usr/bin/env bash
# build.sh <build-dir> [cmake options...]: configures (once) and builds one tree
# (only the target named by VEK_BUILD_TARGET when that is set).
# CMAKE_BUILD_PARALLEL_LEVEL limits the jobs on a shared machine (default: all cores).
set -euo pipefail
dir=$1; shift
cmake -S "$(dirname "$0")/.." -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" ${VEK_BUILD_TARGET:+--target "$VEK_BUILD_TARGET"}
