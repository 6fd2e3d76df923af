#!/usr/bin/env bash
# Takes the README's pictures of the desktop program under Xvfb: the main window while
# recording the typed test publisher, the main window replaying that file, and the record
# browser showing a decoded sample. Writes docs/*.png. Builds first if needed.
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
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
publisher="$build_dir/tests/peers/rnr_test_publisher"
domain=230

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
press_run
sleep 3
shoot_window "$MAIN_WINDOW" docs/main-replaying.png
press_stop

press_see_data
browser=$(wait_window "Data")
sleep 1
eval "$(xdotool getwindowgeometry --shell "$browser")"
# The first row of the sample list, in the lower left of the browser.
xdotool mousemove --sync $((X + 40)) $((Y + 293)) click 1
sleep 1
shoot_window "$browser" docs/browser.png
echo "pictures in docs/: main-recording.png main-replaying.png browser.png"
