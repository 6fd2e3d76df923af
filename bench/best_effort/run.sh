#!/usr/bin/env bash
# Best-effort losses under load: one publisher process writes TOPICS best-effort topics at RATE
# samples a second each, 1 KiB samples, for about SECONDS seconds, to (a) a plain Cyclone
# subscriber that only counts (counting_subscriber) and (b) `rnr record`; the two alternate,
# ROUNDS rounds. Missing is what the publisher wrote less what arrived (the subscriber's count,
# the file's rows); for the recorder also what it counted lost. Prints one line per run and the
# medians, with the recorder's loss over the plain subscriber's. The plain subscriber asks Cyclone
# for the same socket receive buffer as our library does (up to 8 MiB), so that the two differ
# only in what they do with a sample.
# Usage: bash bench/best_effort/run.sh [build dir] [TOPICS] [RATE] [SECONDS] [ROUNDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
topics=${2:-20}
rate=${3:-5000}
seconds=${4:-12}
rounds=${5:-3}
count=$((rate * seconds))
export CYCLONEDDS_URI="file://$root/bench/support/cyclonedds-loopback.xml"
large_buffer='<CycloneDDS><Domain id="any"><Internal><SocketReceiveBufferSize max="8MB"/></Internal></Domain></CycloneDDS>'
domain=61
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
publisher=$build/tests/peers/rnr_test_publisher
publish() {
  "$publisher" --domain $domain --topic BE --topics "$topics" --count "$count" --rate "$rate" --payload 1024 \
    --best-effort --summary --wait-readers 1 --wait-timeout 30 --linger 1 >/dev/null
}
total=$((topics * count))
plain_missing=()
rnr_missing=()
for round in $(seq 1 "$rounds"); do
  CYCLONEDDS_URI="$CYCLONEDDS_URI,$large_buffer" "$build/bench/best_effort/counting_subscriber" --domain $domain --topic BE --topics "$topics" --idle 2 \
    >"$work/plain.out" &
  sub=$!
  publish
  wait $sub
  received=$(awk '/^received/ {print $2}' "$work/plain.out")
  plain_missing+=($((total - received)))
  echo "round $round plain subscriber: $received of $total received, $((total - received)) missing"

  rm -f "$work/be.sqlite3"
  "$build/cli/rnr" record -d $domain -e '^BE_' -o "$work/be.sqlite3" >"$work/rnr.out" 2>"$work/rnr.err" &
  rec=$!
  publish
  sleep 1
  kill -INT $rec
  wait $rec || true
  read -r stored lost < <(python3 - "$work/be.sqlite3" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
stored = db.execute("SELECT count(*) FROM data").fetchone()[0]
lost = db.execute("SELECT coalesce(sum(lost), 0) FROM rnr_lost_samples").fetchone()[0]
print(stored, lost)
PY
)
  rnr_missing+=($((total - stored)))
  echo "round $round rnr record: $stored of $total stored, $((total - stored)) missing, $lost counted lost"
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }
pm=$(median "${plain_missing[@]}")
rm_=$(median "${rnr_missing[@]}")
python3 - "$pm" "$rm_" "$total" <<'PY'
import sys
plain, rnr, total = (int(v) for v in sys.argv[1:])
ratio = "n/a (the plain subscriber lost nothing)" if plain == 0 else "%.2f" % (rnr / plain)
print("median missing of %d: plain subscriber %d (%.3f %%), rnr record %d (%.3f %%); rnr / plain: %s"
      % (total, plain, 100.0 * plain / total, rnr, 100.0 * rnr / total, ratio))
PY
