#!/usr/bin/env bash
# Configures and builds Kestrune into build/<name>. Usage: scripts/build.sh [release|sanitize]
set -euo pipefail
cd "$(dirname "$0")/.."

kind="${1:-release}"
jobs="$(nproc)"
args=(-G Ninja -DKTR_WERROR="${KTR_WERROR:-OFF}")

case "$kind" in
  release)  args+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  sanitize) args+=(-DCMAKE_BUILD_TYPE=Debug "-DKTR_SANITIZE=address,undefined" -DKTR_BUILD_APP=OFF -DKTR_BUILD_BENCH=OFF) ;;
  *) echo "usage: $0 [release|sanitize]" >&2; exit 2 ;;
esac

cmake -S . -B "build/$kind" "${args[@]}"
cmake --build "build/$kind" -j "$jobs"
