#!/usr/bin/env bash
# Builds everything and runs every test twice: a normal build, then one under
# AddressSanitizer + UndefinedBehaviorSanitizer; builds the deliverables and packages once
# more with CMake's default generator; fuzz targets run briefly when clang is there.
#   ./test.sh          normal + sanitizer runs (what CI runs)
#   ./test.sh --tsan   the suites under ThreadSanitizer instead
set -euo pipefail
cd "$(dirname "$0")"
export LANG=C.UTF-8
./scripts/install-deps.sh --with-browser

echo "== format check"
./scripts/format.sh --check

jobs=$(nproc)
run_suite() {
  local dir=$1; shift
  ./scripts/build.sh "$dir" "$@"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300)
}

if [ "${1:-}" = "--tsan" ]; then
  TSAN_OPTIONS="halt_on_error=1:suppressions=$PWD/tests/tsan.supp" run_suite build-tsan -DVEK_TSAN=ON -DVEK_BENCH=OFF
  exit 0
fi

real_paths=$(mktemp)
trap 'rm -f "$real_paths"' EXIT
./scripts/check-real-paths.sh record >"$real_paths"
echo "== normal build"
run_suite build

echo "== deliverables and packages with CMake's default generator"
# What most users and IDEs run (Unix Makefiles). Packaging must never build the tree
# that runs it: package-deb builds the deliverables and ends, with no test program
# built (the bound catches a packaging step that starts the whole build again).
mkdir -p build-make
if ! { env -u CMAKE_GENERATOR cmake -S . -B build-make &&
  timeout 1800 cmake --build build-make -j "$jobs" --target package-deb; } >build-make/check.log 2>&1 ||
  [ -e build-make/bin/package_tests ]; then
  tail -40 build-make/check.log
  echo "package-deb with the default generator failed, or built the tests" >&2
  exit 1
fi

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  run_suite build-asan -DVEK_SANITIZE=ON -DVEK_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1"

if command -v clang++ >/dev/null; then
  echo "== fuzz targets (a few seconds each)"
  CC=clang CXX=clang++ VEK_BUILD_TARGET=fuzzers ./scripts/build.sh build-fuzz -DVEK_FUZZ=ON -DVEK_BENCH=OFF -DBUILD_TESTING=OFF
  for target in build-fuzz/bin/fuzz_*; do
    [ -x "$target" ] || continue
    echo "-- $(basename "$target")"
    # Crash inputs land beside the target, not in the source tree.
    "$target" -max_total_time=5 -print_final_stats=0 -artifact_prefix="$target-" >"$target.log" 2>&1 ||
      { cat "$target.log"; exit 1; }
  done
fi
./scripts/check-real-paths.sh compare "$real_paths"
echo "All suites passed."
