#!/usr/bin/env bash
# Records Cyclone's ddsperf publisher with rnr and replays the recording to a ddsperf subscriber:
# 1 kHz reliable and 20 kHz best-effort, each with the recorded source timestamps and with the
# replay's. Prints one table: samples the live subscriber took, samples recorded, what the
# replay's subscriber took and lost, and its complaints about unknown publishers.
#   bash bench/ddsperf/run.sh [BUILD_DIR]   (default build; needs ddsperf, Debian cyclonedds-tools)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
rnr="$build/cli/rnr"
command -v ddsperf >/dev/null || { echo "ddsperf not found (Debian package cyclonedds-tools)" >&2; exit 1; }
export CYCLONEDDS_URI="file://$root/bench/support/cyclonedds-loopback.xml"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The last "total N lost M" of a ddsperf sub log.
totals() { grep -o 'total [0-9]* lost [0-9]*' "$1" | tail -1 | awk '{print $2, $4}'; }

run() {
  local name=$1 domain=$2 rate=$3 flags=$4 topic=$5
  local file="$work/$name.sqlite3"
  ddsperf -i "$domain" $flags -D 8 sub >"$work/live.log" 2>&1 &
  local live=$!
  ddsperf -i "$domain" $flags -D 7 pub "$rate" >/dev/null 2>&1 &
  local pub=$!
  sleep 0.5
  "$rnr" record -d "$domain" -t "$topic" --duration 8 -o "$file" >"$work/record.log" 2>&1 || true
  wait "$pub" "$live" || true
  local recorded
  recorded=$(grep -o "^  $topic ([A-Za-z]*): [0-9]*" "$work/record.log" | awk '{print $NF}')
  read -r live_total live_lost <<<"$(totals "$work/live.log")"
  for source_time in recorded replay; do
    ddsperf -i $((domain + 1)) $flags -D 14 sub >"$work/sub.log" 2>&1 &
    local sub=$!
    sleep 0.5
    "$rnr" replay "$file" -d $((domain + 1)) -t "$topic" --source-time "$source_time" >/dev/null 2>&1
    sleep 1
    kill "$sub" 2>/dev/null || true
    wait "$sub" 2>/dev/null || true
    read -r total lost <<<"$(totals "$work/sub.log")"
    printf '| %-22s | %-8s | %9s | %8s | %9s | %7s | %5s | %10s |\n' "$name" "$source_time" "$live_total" \
      "$recorded" "$total" "$lost" "$(grep -c 'not found' "$work/sub.log" || true)" "$live_lost"
  done
}

printf '| %-22s | %-8s | %9s | %8s | %9s | %7s | %5s | %10s |\n' "stream" "source" "live sub" "recorded" \
  "replayed" "lost" "compl" "live lost"
echo "|---|---|---|---|---|---|---|---|"
run "1 kHz reliable" 180 1kHz "" DDSPerfRDataKS
run "20 kHz best-effort" 182 20kHz "-u" DDSPerfUDataKS
