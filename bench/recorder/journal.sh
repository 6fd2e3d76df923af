#!/usr/bin/env bash
# The two journals of `rnr record` side by side: a reliable publisher writes COUNT samples of
# SIZE bytes as fast as the recorder takes them; each run is timed from the start of the
# publisher to the exit of `rnr record` (Ctrl-C once the publisher has every sample
# acknowledged), alternating rollback and wal, ROUNDS rounds; prints each run and the medians.
# Usage: bash bench/recorder/journal.sh [build dir] [COUNT] [SIZE] [ROUNDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
count=${2:-12000}
size=${3:-65536}
rounds=${4:-3}
export CYCLONEDDS_URI="file://$root/bench/support/cyclonedds-loopback.xml"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
declare -A times
for round in $(seq 1 "$rounds"); do
  for mode in rollback wal; do
    rm -f "$work"/t.sqlite3*
    "$build/cli/rnr" record -d 64 -a -o "$work/t.sqlite3" --journal "$mode" >"$work/out" 2>"$work/err" &
    rec=$!
    start=$(date +%s.%N)
    "$build/tests/peers/rnr_test_publisher" --domain 64 --topic T --type unkeyed --count "$count" --payload "$size" \
      --summary --wait-readers 1 --linger 0 >/dev/null
    kill -INT $rec
    wait $rec
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc)
    times[$mode]+="$t "
    echo "round $round $mode: $t s to exit; $(head -1 "$work/out")"
  done
done
median() { printf '%s\n' $1 | sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }
r=$(median "${times[rollback]}")
w=$(median "${times[wal]}")
echo "median to exit, $count x $size bytes: rollback $r s ($(echo "$count / $r" | bc) samples/s), wal $w s ($(echo "$count / $w" | bc) samples/s); wal / rollback $(echo "scale=2; $w / $r" | bc)"
