#!/usr/bin/env bash
# Builds and runs the record store benchmark; prints its markdown table on standard output
# (progress on standard error). Arguments go to the benchmark: --repeats N, --scale F, --dir D
# (the folder for its files; by default on the disk of the build folder).
set -euo pipefail
cd "$(dirname "$0")/../.."
build_dir="${BUILD_DIR:-build}"
bash scripts/build.sh >/dev/null
# No DDS traffic here, but every program of ours runs with the loopback configuration.
export CYCLONEDDS_URI="file://$PWD/bench/support/cyclonedds-loopback.xml"
cd "$build_dir"
exec ./bench/store/store_bench --dir "$PWD/store-bench-files" "$@"
