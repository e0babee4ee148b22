#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking Zorvale needs.
# Safe to run again: only missing packages are installed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-base-private-dev libqt6opengl6-dev libxcb1-dev
  zlib1g-dev libdeflate-dev libjpeg62-turbo-dev libjpeg-turbo-progs libboost-regex-dev
  libxml2-dev libxslt1-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libtsan2
  clang-14 libclang-rt-14-dev
  fonts-wqy-microhei xvfb xauth
  xdotool x11-utils x11-xserver-utils xclip imagemagick openbox wmctrl
  libvips-tools
  qt6-translations-l10n
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
