#!/usr/bin/env bash
# Takes the README's pictures of the desktop program under Xvfb: the main window while
# recording the typed test publisher (with the counts per topic), the main window replaying that
# file, the record browser with a filter and a decoded sample, and a plot of a field. Writes
# docs/*.png. Builds first if needed.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
build_dir="${BUILD_DIR:-build}"
if [ -z "${INSIDE_XVFB:-}" ]; then
  bash scripts/install-deps.sh
  bash scripts/build.sh
  exec env INSIDE_XVFB=1 xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash "$0" "$@"
fi

source tests/gui/drive_lib.sh
export CYCLONEDDS_URI="file://$root/tests/support/cyclonedds-loopback.xml"
work=$(mktemp -d)
# The program's settings stay in this run's folder.
export HOME="$work" XDG_CONFIG_HOME="$work/config" GSETTINGS_BACKEND=memory
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
publisher="$build_dir/tests/peers/rnr_test_publisher"
domain=173

"$build_dir/gui/queltdds-rnr" > "$work/program.log" 2>&1 &
pids+=("$!")
find_main_window
set_domain "$domain"
add_topic "robot/pose" "rnrtest::Keyed"
add_topic "robot/status" "rnrtest::Mutable"

"$publisher" --domain "$domain" --topic robot/pose --type keyed --count 2000 --rate 20 --keys 4 \
  --wait-readers 1 --wait-timeout 60 --summary > "$work/pose.log" 2>&1 &
pids+=("$!")
"$publisher" --domain "$domain" --topic robot/status --type mutable --count 2000 --rate 5 \
  --wait-readers 1 --wait-timeout 60 --summary > "$work/status.log" 2>&1 &
pids+=("$!")
press_run
answer_file_dialog "$work/robot.sqlite3"
sleep 5
shoot_window "$MAIN_WINDOW" docs/main-recording.png
press_stop

open_record_file "$work/robot.sqlite3"
press_replay
sleep 4
shoot_window "$MAIN_WINDOW" docs/main-replaying.png
press_stop_replay

press_see_data_replay
browser=$(wait_window "Data of robot.sqlite3")
sleep 1
eval "$(xdotool getwindowgeometry --shell "$browser")"
bx=$X
by=$Y
# The filter field, at the top left of the browser: a condition on a field of the samples.
focus "$browser"
xdotool mousemove --sync $((bx + 200)) $((by + 22)) click 1
sleep 0.3
type_text "position.x > 50"
xdotool key Return
sleep 2
# The first row of the sample list, in the lower left of the browser.
xdotool mousemove --sync $((bx + 60)) $((by + 392)) click 1
sleep 1
xdotool mousemove 5 5
sleep 0.5
shoot_window "$browser" docs/browser.png
# Plot: the field of the filter is offered; Enter takes it.
focus "$browser"
xdotool key alt+p
dialog=$(wait_window "Plot a field")
focus "$dialog"
xdotool key Return
plot=$(wait_window "position.x of .*")
sleep 2
shoot_window "$plot" docs/plot.png
echo "pictures in docs/: main-recording.png main-replaying.png browser.png plot.png"
