#!/usr/bin/env bash
# Fuzzes the SFZ parser for a bounded time: configures a clang build with KTR_FUZZ=ON in
# build/fuzz (coverage, AddressSanitizer and UBSan on every target), builds only the fuzz
# target and runs it over the seed corpus in tests/fuzz/corpus. Exits non-zero when the
# fuzzer finds a crash, a hang or a sanitizer report; the failing input is kept in
# build/fuzz/artifacts/.
#   scripts/fuzz.sh            about 60 seconds
#   KTR_FUZZ_SECONDS=600 scripts/fuzz.sh
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${KTR_FUZZ_SECONDS:-60}"
build="build/fuzz"

cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKTR_FUZZ=ON -DKTR_BUILD_APP=OFF -DKTR_BUILD_BENCH=OFF \
  "-DKTR_SANITIZE=address,undefined,fuzzer-no-link"
cmake --build "$build" -j "$(nproc)" --target ktr_fuzz_sfz

# New inputs go to a scratch corpus; the committed seeds stay as they are.
mkdir -p "$build/corpus" "$build/artifacts"
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

"$build/bin/ktr_fuzz_sfz" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
  -print_final_stats=1 -artifact_prefix="$build/artifacts/" \
  "$build/corpus" tests/fuzz/corpus
