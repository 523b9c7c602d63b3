#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing Kestrune needs.
# Idempotent: packages already present are left as they are.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git x11-utils xdotool
  juce-modules-source
  libflac-dev libvorbis-dev libogg-dev zlib1g-dev libcurl4-openssl-dev
  libasound2-dev libjack-jackd2-dev jackd2
  libfreetype-dev libfontconfig1-dev libpng-dev libjpeg-dev
  libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxcomposite-dev libxext-dev libxrender-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libmp3lame-dev lame
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-apps imagemagick
  clang llvm libclang-rt-14-dev
  nodejs
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
