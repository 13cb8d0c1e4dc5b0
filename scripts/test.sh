#!/usr/bin/env bash
# Builds everything with warnings as errors and runs the whole test suite.
#   scripts/test.sh                          plain build in build/test
#   scripts/test.sh address,undefined        sanitizer build in build/test-address-undefined
#   scripts/test.sh thread 'Download|Update' ThreadSanitizer build, only the matching tests
set -euo pipefail
cd "$(dirname "$0")/.."
sanitize="${1:-}"
filter="${2:-}"
scripts/install-deps.sh
dir=build/test${sanitize:+-${sanitize//,/-}}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESSAROY_WERROR=ON \
      -DTESSAROY_SANITIZE="$sanitize" -DTESSAROY_BUILD_BENCH=$([[ -z $sanitize ]] && echo ON || echo OFF) >/dev/null
cmake --build "$dir"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
       TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --timeout 600 ${filter:+-R "$filter"}
