#!/usr/bin/env bash
# Installs the dependencies, builds, and starts the desktop program (arguments go to it).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
build_dir="${BUILD_DIR:-build}"
if [ -x "$build_dir/gui/queltdds-rnr" ]; then
  exec "$build_dir/gui/queltdds-rnr" "$@"
fi
echo "The desktop program is not built yet; built so far:"
find "$build_dir" -maxdepth 3 -type f -perm -u+x \( -name 'rnr*' -o -name '*.so' -o -name '*_test' \) | sort
