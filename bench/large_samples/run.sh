#!/usr/bin/env bash
# Large samples: `rnr dump` of a sample of 100 MiB, and the browser selecting one of 64 MiB (and
# one of 1 MiB), each with its time and its peak memory against the sample's size. Prints one
# table. With BEFORE_BUILD set to another build folder of this repository (an older build), the
# same rows are measured with that build's rnr and browser too; the browser bench is compiled
# against that build's library with the flags that build uses.
#
# Usage: bench/large_samples/run.sh          (build first: scripts/build.sh)
#        BEFORE_BUILD=/path/to/old/build bench/large_samples/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
build="$(realpath "${BUILD_DIR:-build}")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
maker="$build/bench/browser/large_sample_bench"
"$maker" make "$work/dump100.sqlite3" 100
"$maker" make "$work/browse64.sqlite3" 64
"$maker" make "$work/browse1.sqlite3" 1

# The browser bench of an older build: this source, that build's compile and link flags.
before_bench() {
  local old="$1"
  python3 - "$old" "$work/before_bench" "$PWD/bench/browser/large_sample_bench.cpp" <<'PY'
import re, subprocess, sys
old, out, source = sys.argv[1:]
ninja = open(old + '/build.ninja').read()
def block(head):
    at = ninja.index(head)
    end = ninja.index('\n\n', at)
    return dict(re.findall(r'^  (\w+) = (.*)$', ninja[at:end], re.M))
compile_vars = block('build bench/browser/CMakeFiles/browser_bench.dir/browser_bench.cpp.o:')
link_vars = block('build bench/browser/browser_bench:')
cmd = 'c++ {} {} {} -std=c++17 -o {} {} {} {}'.format(
    compile_vars.get('DEFINES', ''), compile_vars.get('INCLUDES', ''), compile_vars.get('FLAGS', ''), out, source,
    link_vars.get('LINK_FLAGS', ''), link_vars.get('LINK_LIBRARIES', ''))
subprocess.run(cmd, shell=True, check=True, cwd=old)
PY
}

# One dump: peak memory (ru_maxrss through GNU time), time, and what a JSON parser makes of it.
dump_row() {
  local label="$1" rnr="$2" file="$3"
  local sample_kb=$(( $(stat -c %s "$file") / 1024 ))
  /usr/bin/time -f "%M %e" -o "$work/time" "$rnr" dump "$file" > "$work/out.jsonl" 2> "$work/err" || true
  local kb seconds
  read -r kb seconds < "$work/time"
  local parsed
  parsed=$(python3 -c '
import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    row = json.loads(line)
    print("valid JSON, %d elements" % len(row["value"]["data"]) if "value" in row else "valid JSON, no value: " + row["error"])
' "$work/out.jsonl" 2>&1 | tail -1)
  printf '| dump 100 MiB | %s | %s s | %d MB | %.2f | %s |\n' "$label" "$seconds" $(( kb / 1024 )) \
    "$(echo "$kb / $sample_kb" | bc -l)" "$parsed"
}

# One selection in the browser under Xvfb; the bench prints: file, ms until the click returned,
# ms until the first elements show, longest gap of the window's events (ms), sample MB, MB before
# the click, peak MB, peak / sample.
# A build that decodes on the window's thread cannot be asked to stop: `timeout` ends it after
# `limit` seconds (the 64 MiB sample of such a build would take many gigabytes).
browse_row() {
  local label="$1" bench="$2" file="$3" mib="$4" limit="$5"
  local line
  line=$(timeout "$limit" xvfb-run -a -s "-screen 0 1280x1024x24" "$bench" browse "$file" "$limit" 2>/dev/null |
         grep '^|' || true)
  if [ -z "$line" ]; then
    printf '| browse %s MiB | %s | not drawn within %s s (stopped) | | | |\n' "$mib" "$label" "$limit"
    return
  fi
  IFS='|' read -r _ _ click shown gap sample before peak ratio <<< "$line"
  printf '| browse %s MiB | %s | first elements after %s ms (click returned after %s ms, events held up to %s ms) | %s MB (%s MB before the click) | %s | |\n' \
    "$mib" "$label" "$(echo $shown)" "$(echo $click)" "$(echo $gap)" "$(echo $peak)" "$(echo $before)" "$(echo $ratio)"
}

echo '| what | build | time | peak memory | peak / sample | result |'
echo '|---|---|---|---|---|---|'
if [ -n "${BEFORE_BUILD:-}" ]; then
  before="$(realpath "$BEFORE_BUILD")"
  dump_row before "$before/cli/rnr" "$work/dump100.sqlite3"
fi
dump_row after "$build/cli/rnr" "$work/dump100.sqlite3"
if [ -n "${BEFORE_BUILD:-}" ]; then
  before_bench "$before"
  browse_row before "$work/before_bench" "$work/browse1.sqlite3" 1 120
  browse_row before "$work/before_bench" "$work/browse64.sqlite3" 64 30
fi
browse_row after "$maker" "$work/browse1.sqlite3" 1 120
browse_row after "$maker" "$work/browse64.sqlite3" 64 120
