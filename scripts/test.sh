#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
#   scripts/test.sh             the release build: unit, JavaScript and end-to-end tests
#   scripts/test.sh --sanitize  the unit tests again under AddressSanitizer and UBSan
#   scripts/test.sh --tsan      every engine test (studio, DAW, instruments, effects) under ThreadSanitizer
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

if [ "${1:-}" = "--tsan" ]; then
  cmake -S . -B build/tsan -G Ninja -DKTR_WERROR="${KTR_WERROR:-OFF}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKTR_SANITIZE=thread -DKTR_BUILD_APP=OFF -DKTR_BUILD_BENCH=OFF
  cmake --build build/tsan -j "$(nproc)" --target ktr_studio_tests ktr_instruments_tests ktr_effects_tests ktr_daw_tests
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
  cd build/tsan
  # The "Slow" soaks (a thousand bars of pad loops, half an hour of pitch shifting) run on one
  # thread and take minutes under ThreadSanitizer; the release run keeps them.
  ctest --output-on-failure -j "$(nproc)" -L 'studio|instruments|effects|daw' -E 'Slow'
elif [ "${1:-}" = "--sanitize" ]; then
  bash scripts/build.sh sanitize
  export ASAN_OPTIONS="abort_on_error=1:strict_string_checks=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  cd build/sanitize
  ctest --output-on-failure -j "$(nproc)" -LE 'e2e|js' -E 'Slow'
else
  bash scripts/build.sh release
  cd build/release
  ctest --output-on-failure -j "$(nproc)"
fi
