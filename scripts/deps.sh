#!/usr/bin/env bash
# Installs what the build and the tests need and is not there yet:
# Debian packages with apt-get, npm packages from the lock file.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake g++ make pkg-config clang-tidy clang-format
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libnotify-dev libx11-dev
  nlohmann-json3-dev libbrotli-dev gperf libcurl4-openssl-dev libsodium-dev minisign libpulse-dev libicu-dev
  libsoup-3.0-dev libsamplerate0-dev libgtest-dev libgmock-dev libbenchmark-dev libecal2.0-dev
  xvfb xdotool python3-dbusmock evolution-data-server libglib2.0-bin desktop-file-utils pulseaudio pulseaudio-utils espeak-ng gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-pulseaudio x11-utils openbox xcompmgr imagemagick dbus dbus-x11 chromium fonts-noto-cjk
  nodejs npm
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
# Node may come from outside Debian; a working node and npm are enough.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [[ -f package-lock.json ]] && ! cmp -s package-lock.json node_modules/.installed-lock.json; then
  npm ci --no-audit --no-fund
  cp package-lock.json node_modules/.installed-lock.json
fi
