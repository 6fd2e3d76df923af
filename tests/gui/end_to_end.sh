#!/usr/bin/env bash
# End to end through the real program under Xvfb, driven with real clicks and keystrokes:
# set the IDL files setting (Settings > IDL files); record the typed test publisher through the
# window (topic dialog, Record, save dialog, Stop), replay that file through the window to the
# typed test subscriber and count what arrives; close the window during a recording and check
# that the file is complete; start the program again and record a topic added without a type from
# a publisher that offers no type information: the remembered IDL file describes it.
# Usage (under xvfb-run -s "-screen 0 1280x1024x24"): end_to_end.sh PROGRAM PUBLISHER SUBSCRIBER
set -euo pipefail
program="$1"
publisher="$2"
subscriber="$3"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/drive_lib.sh"
export CYCLONEDDS_URI="file://$here/../support/cyclonedds-loopback.xml"
idl="$(cd "$here/../peers/idl" && pwd)/rnr_peer_types.idl"

work=$(mktemp -d)
# The program's settings, and the toolkit's, stay in this run's folder.
export HOME="$work" XDG_CONFIG_HOME="$work/config" GSETTINGS_BACKEND=memory
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# With SNAP_DIR set, pictures of the screen at each step are kept there.
snap() { if [ -n "${SNAP_DIR:-}" ]; then import -window root "$SNAP_DIR/$1.png"; fi; }
fail() { snap failure; echo "FAIL: $*" >&2; echo "--- program output" >&2; cat "$work"/program*.log >&2 || true; exit 1; }
rows() { sqlite3 "$1" "SELECT count(*) FROM $2" 2>/dev/null || echo -1; }

domain=190
# DDS traffic on loopback reaches every process of the machine, including this test run from
# another checkout at the same time, on the same domain: a topic of this run's own keeps its
# recording and its replay to what this run publishes.
topic="EndToEnd$$"
count=40

# The help option prints the toolkit's usage and ends without a window.
if "$program" --help > "$work/help.log" 2>&1; then fail "--help ended with success"; fi
grep -q "Usage: " "$work/help.log" || fail "no usage text: $(cat "$work/help.log")"
[ -z "$(xdotool search --onlyvisible --name '^QueltDDS RnR$' 2>/dev/null || true)" ] || fail "--help opened a window"

"$program" > "$work/program.log" 2>&1 &
program_pid=$!
pids+=("$program_pid")
find_main_window ||
  fail "the main window did not appear; the program $(kill -0 "$program_pid" 2>/dev/null && echo "is still running" || echo "has ended")"
set_domain "$domain"

# The IDL files setting is written to the settings file at once.
add_idl_file "$idl"
grep -qF "$idl" "$work/config/queltdds-rnr.conf" 2>/dev/null ||
  fail "the IDL file is not in the settings file: $(cat "$work/config/queltdds-rnr.conf" 2>&1)"
echo "IDL files setting saved"

# Record: the topic dialog, Record, the save dialog (".sqlite3" is added), the publisher, Stop.
add_topic "$topic" "rnrtest::Keyed"
snap 1-topic-added
press_run
snap 2-save-dialog
answer_file_dialog "$work/recorded"
snap 3-recording
"$publisher" --domain "$domain" --topic "$topic" --type keyed --count "$count" --rate 50 \
  --wait-readers 1 --wait-timeout 30 --summary > "$work/publisher.log" 2>&1 || fail "publisher: $(cat "$work/publisher.log")"
sleep 1
press_stop
recorded="$work/recorded.sqlite3"
[ -f "$recorded" ] || fail "no record file $recorded"
[ "$(rows "$recorded" data)" = "$count" ] || fail "recorded $(rows "$recorded" data) samples, expected $count"
[ "$(sqlite3 "$recorded" "SELECT topic_name || '|' || type_name FROM topics")" = "$topic|rnrtest::Keyed" ] ||
  fail "topics of the record: $(sqlite3 "$recorded" "SELECT * FROM topics")"
echo "recorded $count samples through the window"

# Replay: open the file, start the subscriber, Replay; every sample arrives.
open_record_file "$recorded"
"$subscriber" --domain "$domain" --topic "$topic" --type keyed --count "$count" --timeout 60 \
  --format summary > "$work/subscriber.log" 2>&1 &
subscriber_pid=$!
pids+=("$subscriber_pid")
for _ in $(seq 1 100); do grep -q ready "$work/subscriber.log" && break; sleep 0.1; done
press_replay
wait "$subscriber_pid" || fail "subscriber: $(tail -2 "$work/subscriber.log")"
grep -q "\"count\":$count" "$work/subscriber.log" || fail "replayed: $(tail -1 "$work/subscriber.log")"
echo "replayed $count samples through the window"

# Close the window during a recording (File > Close, asking first): the file is saved whole.
# New record keeps the topics to record.
focus "$MAIN_WINDOW"
xdotool key ctrl+n
sleep 0.5
press_run
answer_file_dialog "$work/closed.sqlite3"
"$publisher" --domain "$domain" --topic "$topic" --type keyed --count 200 --rate 50 \
  --wait-readers 1 --wait-timeout 30 > "$work/publisher2.log" 2>&1 &
pids+=("$!")
for _ in $(seq 1 200); do [ "$(grep -c '^sent' "$work/publisher2.log" || true)" -ge 20 ] && break; sleep 0.1; done
menu_close yes
for _ in $(seq 1 100); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$program_pid" 2>/dev/null && fail "the program did not end after File > Close"
wait "$program_pid" || fail "the program ended with an error"
closed="$work/closed.sqlite3"
[ "$(sqlite3 "$closed" "PRAGMA integrity_check")" = "ok" ] || fail "closed record file is damaged"
saved=$(rows "$closed" data)
[ "$saved" -ge 20 ] || fail "closed record file holds $saved samples"
echo "closing during a recording saved $saved samples"

# Started with a file, the program opens it: its title names the file. GTK puts a title outside
# Latin-1 only into _NET_WM_NAME, which xdotool does not search: xprop reads it.
"$program" "$recorded" > "$work/program-file.log" 2>&1 &
program_pid=$!
pids+=("$program_pid")
find_main_window || fail "the main window did not appear with a file named on the command line"
expected_title='_NET_WM_NAME(UTF8_STRING) = "recorded.sqlite3 — QueltDDS RnR"'
for _ in $(seq 1 100); do [ "$(xprop -id "$MAIN_WINDOW" _NET_WM_NAME)" = "$expected_title" ] && break; sleep 0.1; done
[ "$(xprop -id "$MAIN_WINDOW" _NET_WM_NAME)" = "$expected_title" ] ||
  fail "the file named on the command line was not opened: $(xprop -id "$MAIN_WINDOW" _NET_WM_NAME)"
menu_close
for _ in $(seq 1 100); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$program_pid" 2>/dev/null && fail "the program did not end after File > Close"
echo "opened the file named on the command line"

# Started again, the program remembers the IDL file: a topic added without a type, published
# without type information, is recorded with the IDL file's description. It remembers the topic
# of the recordings before too, which is not published now.
"$program" > "$work/program2.log" 2>&1 &
program_pid=$!
pids+=("$program_pid")
find_main_window || fail "the main window did not appear again"
set_domain "$domain"
untyped="Untyped$$"
add_topic "$untyped" ""
press_run
answer_file_dialog "$work/untyped"
"$publisher" --domain "$domain" --topic "$untyped" --type unkeyed --no-type-info --count 10 --rate 50 \
  --wait-readers 1 --wait-timeout 30 --summary > "$work/publisher3.log" 2>&1 || fail "publisher: $(cat "$work/publisher3.log")"
sleep 1
press_stop
untyped_file="$work/untyped.sqlite3"
[ "$(rows "$untyped_file" data)" = 10 ] || fail "recorded $(rows "$untyped_file" data) untyped samples, expected 10"
[ "$(sqlite3 "$untyped_file" "SELECT topic_name || '|' || type_name || '|' || (metastring LIKE '%struct Unkeyed%') FROM topics WHERE topic_name = '$untyped'")" = \
  "$untyped|rnrtest::Unkeyed|1" ] || fail "topics of the untyped record: $(sqlite3 "$untyped_file" "SELECT * FROM topics")"
echo "recorded a topic without a type, described by the remembered IDL file"
menu_close
for _ in $(seq 1 100); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$program_pid" 2>/dev/null && fail "the program did not end after File > Close"
echo "1 passed, 0 failed"
