#!/usr/bin/env bash
# Installs what the build, the tests and the program need from Debian's packages. Idempotent: a
# second run finds everything present and installs nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  cyclonedds-dev cyclonedds-tools
  libfastrtps-dev libfastcdr-dev
  libsqlite3-dev sqlite3
  libwxgtk3.2-dev libgtk-3-dev libglib2.0-dev libglib2.0-dev-bin
  googletest libgtest-dev libbenchmark-dev
  xvfb xauth xdotool x11-apps imagemagick
  clang libclang-rt-14-dev
  python3 time iproute2 util-linux
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
