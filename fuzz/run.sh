#!/usr/bin/env bash
# Builds the fuzzers with clang into build-fuzz/ and runs one of them (parse, decode or mcap) for the
# given number of seconds, niced, on a scratch copy of its seed corpus. Inputs that fail land in
# fuzz/findings/; copy each into fuzz/regressions/<target>/ once it is fixed.
#   bash fuzz/run.sh parse 600
set -euo pipefail
cd "$(dirname "$0")/.."
target="${1:?parse, decode or mcap}"
seconds="${2:-600}"
build_dir="${FUZZ_BUILD_DIR:-build-fuzz}"
CC=clang CXX=clang++ cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRNR_FUZZ=ON -DRNR_BUILD_TESTS=OFF -DRNR_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" -j2 --target "fuzz_$target"
work="$(mktemp -d)"
cp -r "fuzz/corpus/$target/." "$work/"
mkdir -p fuzz/findings
dict=()
if [ "$target" = parse ]; then dict=(-dict=fuzz/idl.dict); fi
nice -n 10 "$build_dir/fuzz/fuzz_$target" "${dict[@]}" -max_total_time="$seconds" -max_len="${FUZZ_MAX_LEN:-8192}" -rss_limit_mb=2048 \
  -timeout=10 -artifact_prefix=fuzz/findings/ -print_final_stats=1 "$work"
rm -rf "$work"
