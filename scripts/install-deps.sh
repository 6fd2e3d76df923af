#!/usr/bin/env bash
# Installs what the build, the tests and the program need from Debian's packages. Idempotent: a
# second run finds everything present and installs nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  cyclonedds-dev cyclonedds-tools
  libfastrtps-dev libfastcdr-dev
  libsqlite3-dev sqlite3
  libwxgtk3.2-dev libgtk-3-dev libglib2.0-dev libglib2.0-dev-bin libplplot-dev plplot-driver-wxwidgets
  googletest libgtest-dev libbenchmark-dev
  xvfb xauth xdotool x11-apps x11-utils imagemagick
  clang libclang-rt-14-dev
  python3 time iproute2 util-linux
  libzstd-dev liblz4-dev zlib1g-dev nodejs
)
# npm comes with some builds of nodejs; Debian's own nodejs needs Debian's npm beside it.
if ! command -v npm >/dev/null 2>&1; then packages+=(npm); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The independent MCAP reader of the tests, exactly as its lock file pins it (npm ci checks
# every package's integrity hash); again only when the lock file changed since the last install.
reader="$(dirname "$0")/../tests/mcap/reader"
if ! cmp -s "$reader/package-lock.json" "$reader/node_modules/.installed-lock.json" 2>/dev/null; then
  (cd "$reader" && npm ci --no-audit --no-fund --ignore-scripts && cp package-lock.json node_modules/.installed-lock.json)
fi
