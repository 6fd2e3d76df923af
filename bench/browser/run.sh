#!/usr/bin/env bash
# Runs the browser benchmark under Xvfb and prints its table (build first: scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
build_dir="${BUILD_DIR:-build}"
exec xvfb-run -a "$build_dir/bench/browser/browser_bench" "$@"
