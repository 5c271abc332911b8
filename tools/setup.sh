#!/usr/bin/env bash
# Prepares a Debian 12 machine for building, running and testing the client.
# Idempotent: installs only what is missing. Run as root (or with sudo available).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  # build
  build-essential cmake ninja-build pkg-config ccache git
  # libraries
  libgtk-3-dev libwebkit2gtk-4.1-dev libcurl4-openssl-dev libboost-dev libssl-dev libpsl-dev publicsuffix
  nlohmann-json3-dev libsodium-dev libicu-dev libbrotli-dev libpulse-dev libasound2-dev
  libayatana-appindicator3-1 libayatana-appindicator3-dev ca-certificates
  # tests
  libgtest-dev googletest libbenchmark-dev xvfb xauth dbus dbus-x11 x11-utils xdotool acl
  python3-gi python3-gi-cairo python3-dbus python3-aiohttp python3-pytest python3-pytest-timeout
  gir1.2-gtk-3.0 gir1.2-webkit2-4.1 gir1.2-ayatanaappindicator3-0.1 libglib2.0-bin
  pulseaudio pulseaudio-utils libasound2-plugins minisign sox imagemagick at-spi2-core openssl
  # fuzzing: clang with libFuzzer and the sanitizers; the style and naming checks
  clang libclang-rt-14-dev clang-format clang-tidy
  # the desktop's URL opener
  xdg-utils
)
# npm fetches Bun; a machine whose Node.js already brings npm keeps it.
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  echo "[setup] installing: ${missing[*]}"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Bun, from the npm registry, into the project's own tools folder. The platform
# package carries the binary itself, so no install script has to run.
tools="$here/.tools"
if [ ! -x "$tools/bin/bun" ]; then
  mkdir -p "$tools"
  npm install --silent --no-audit --no-fund --prefix "$tools" @oven/bun-linux-x64@1 >/dev/null
  mkdir -p "$tools/bin"
  ln -sf "$tools/node_modules/@oven/bun-linux-x64/bin/bun" "$tools/bin/bun"
fi
"$tools/bin/bun" --version >/dev/null
