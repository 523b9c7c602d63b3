#!/usr/bin/env bash
# Fuzzes every reader of outside input for a bounded time: configures a clang build with
# KTR_FUZZ=ON in build/fuzz (coverage, AddressSanitizer and UBSan on every target), builds the
# fuzz targets and runs each over its seed corpus in tests/fuzz/corpus/<name>. Exits non-zero
# when a fuzzer finds a crash, a hang or a sanitizer report; the failing input is kept in
# build/fuzz/artifacts/<name>/.
#   scripts/fuzz.sh                  about 60 seconds per target
#   scripts/fuzz.sh sfz              only the named targets
#   KTR_FUZZ_SECONDS=600 scripts/fuzz.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

# name, then the largest input in bytes. Each target is tests/fuzz/<...>Fuzz.cpp built as ktr_fuzz_<name>;
# a tests/fuzz/<name>.dict, when there is one, is given to it as its dictionary.
all_targets=(
  "sfz 4096"
  "fs_text 4096"
  "wav_to_mp3 4096"
  "audio 4096"
  "midi 4096"
  "daw_clip_json 4096"
  "midi_import 4096"
  "pad_loop 4096"
  "midi_export 4096"
  "commands 4096"
)

seconds="${KTR_FUZZ_SECONDS:-60}"
build="build/fuzz"

selected=()
for entry in "${all_targets[@]}"; do
  name="${entry%% *}"
  if [ $# -eq 0 ] || [[ " $* " == *" $name "* ]]; then selected+=("$entry"); fi
done
[ ${#selected[@]} -gt 0 ] || { echo "no fuzz target named: $*" >&2; exit 2; }

cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKTR_FUZZ=ON -DKTR_BUILD_APP=OFF -DKTR_BUILD_BENCH=OFF \
  "-DKTR_SANITIZE=address,undefined,fuzzer-no-link"
build_targets=()
for entry in "${selected[@]}"; do build_targets+=("ktr_fuzz_${entry%% *}"); done
cmake --build "$build" -j "$(nproc)" --target "${build_targets[@]}"

export ASAN_OPTIONS="abort_on_error=1:detect_leaks=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

for entry in "${selected[@]}"; do
  name="${entry%% *}"
  max_len="${entry##* }"
  # New inputs go to a scratch corpus; the committed seeds stay as they are.
  mkdir -p "$build/corpus/$name" "$build/artifacts/$name"
  dictionary=()
  [ -f "tests/fuzz/$name.dict" ] && dictionary=(-dict="tests/fuzz/$name.dict")
  echo "== fuzzing $name for ${seconds} s"
  "$build/bin/ktr_fuzz_$name" "${dictionary[@]}" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$name/" \
    "$build/corpus/$name" "tests/fuzz/corpus/$name"
done
