# Drives the desktop program as a person would, with real pointer clicks and keystrokes through
# xdotool, on an X display of 1280x1024 (xvfb-run -s "-screen 0 1280x1024x24"). Sourced by the
# end-to-end test and by scripts/screenshots.sh.
#
# Offsets inside the main window (560x760 when it opens, its layout fixed by the program): the
# settings, the Topics box, the button row. In Replay the Replay box shows above the buttons,
# which move down: the REPLAY_ offsets.
readonly DOMAIN_FIELD=(200 133)
readonly RECORD_ALL_BOX=(58 190)
readonly ADD_TOPIC_BUTTON=(485 190)
readonly RUN_BUTTON=(316 445)
readonly STOP_BUTTON=(411 445)
readonly SEE_DATA_BUTTON=(509 445)
readonly REPLAY_PAUSE_BUTTON=(412 395)
readonly REPLAY_STEP_BUTTON=(508 395)
readonly REPLAY_RUN_BUTTON=(316 513)
readonly REPLAY_STOP_BUTTON=(411 513)
readonly REPLAY_SEE_DATA_BUTTON=(509 513)

MAIN_WINDOW=""
WIN_X=0
WIN_Y=0

# Waits (up to 30 s: a loaded machine starts programs slowly) for a visible window whose title
# is exactly $1; prints its id.
wait_window() {
  local title="$1" id=""
  for _ in $(seq 1 300); do
    id=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -1 || true)
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    sleep 0.1
  done
  echo "window '$title' did not appear" >&2
  return 1
}

# Waits until no visible window has the title $1.
wait_window_gone() {
  for _ in $(seq 1 100); do
    if [ -z "$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null || true)" ]; then return 0; fi
    sleep 0.1
  done
  echo "window '$1' did not close" >&2
  return 1
}

# The main window of a program just started, with no file open (its title is then the program's
# name alone), or with the title $1.
find_main_window() {
  MAIN_WINDOW=$(wait_window "${1:-QueltDDS RnR}") || return 1
  eval "$(xdotool getwindowgeometry --shell "$MAIN_WINDOW")"
  WIN_X=$X
  WIN_Y=$Y
}

focus() { xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"; sleep 0.2; }

# Clicks at an offset inside the main window.
click_at() {
  xdotool mousemove --sync $((WIN_X + $1)) $((WIN_Y + $2))
  sleep 0.1
  xdotool click 1
  sleep 0.4
}

type_text() { xdotool type --delay 15 "$1"; }

set_domain() {
  focus "$MAIN_WINDOW"
  click_at "${DOMAIN_FIELD[@]}"
  xdotool key ctrl+a
  type_text "$1"
  xdotool key Tab
  sleep 0.3
}

# Adds the topic $1 of type $2 (empty: whatever type its writers announce) through the topic
# dialog; Enter in the type name field accepts it.
add_topic() {
  focus "$MAIN_WINDOW"
  click_at "${ADD_TOPIC_BUTTON[@]}"
  local dialog
  dialog=$(wait_window "New topic")
  focus "$dialog"
  type_text "$1"
  xdotool key Tab
  if [ -n "$2" ]; then type_text "$2"; fi
  xdotool key Return
  wait_window_gone "New topic"
}

# Answers the file dialog (title $2; unless given, the one Record asks with) with the absolute
# path $1.
answer_file_dialog() {
  local dialog title="${2:-Record into a file}"
  dialog=$(wait_window "$title")
  focus "$dialog"
  sleep 0.5
  xdotool key ctrl+l
  sleep 0.3
  xdotool key ctrl+a
  type_text "$1"
  sleep 0.3
  xdotool key Return
  wait_window_gone "$title"
  sleep 0.5
}

# Settings > IDL files: adds the file $1 with the dialog's file picker and presses OK.
add_idl_file() {
  focus "$MAIN_WINDOW"
  xdotool key alt+s
  sleep 0.5
  xdotool key Return
  local dialog
  dialog=$(wait_window "IDL files")
  focus "$dialog"
  xdotool key alt+a
  answer_file_dialog "$1" "Select an IDL file"
  focus "$dialog"
  # The Add button has the focus again: OK by its mnemonic.
  xdotool key alt+o
  wait_window_gone "IDL files"
}

press_run() { focus "$MAIN_WINDOW"; click_at "${RUN_BUTTON[@]}"; }
press_stop() { focus "$MAIN_WINDOW"; click_at "${STOP_BUTTON[@]}"; }
press_see_data() { focus "$MAIN_WINDOW"; click_at "${SEE_DATA_BUTTON[@]}"; }
# The same buttons while a file is open for replay.
press_replay() { focus "$MAIN_WINDOW"; click_at "${REPLAY_RUN_BUTTON[@]}"; }
press_stop_replay() { focus "$MAIN_WINDOW"; click_at "${REPLAY_STOP_BUTTON[@]}"; }
press_see_data_replay() { focus "$MAIN_WINDOW"; click_at "${REPLAY_SEE_DATA_BUTTON[@]}"; }
press_pause() { focus "$MAIN_WINDOW"; click_at "${REPLAY_PAUSE_BUTTON[@]}"; }
press_step() { focus "$MAIN_WINDOW"; click_at "${REPLAY_STEP_BUTTON[@]}"; }

open_record_file() {
  focus "$MAIN_WINDOW"
  xdotool key ctrl+o
  answer_file_dialog "$1" "Open a record file"
}

# File > Close, by its shortcut. With "yes" as $1, the question asked while a recording runs is
# answered Yes (its default button).
menu_close() {
  focus "$MAIN_WINDOW"
  xdotool key ctrl+w
  if [ "${1:-}" = yes ]; then
    # The question's caption is the program's name, which is also the main window's title as
    # xdotool sees it (GTK leaves a title outside Latin-1 out of WM_NAME).
    local question=""
    for _ in $(seq 1 100); do
      question=$(xdotool search --onlyvisible --name "^QueltDDS RnR\$" 2>/dev/null | grep -vx "$MAIN_WINDOW" | head -1 || true)
      [ -n "$question" ] && break
      sleep 0.1
    done
    [ -n "$question" ] || { echo "no question on closing" >&2; return 1; }
    focus "$question"
    xdotool key Return
  fi
}

# Saves a picture of the window $1 to $2, with the pointer out of the way (no tooltip).
shoot_window() {
  xdotool mousemove 0 0
  sleep 0.7
  eval "$(xdotool getwindowgeometry --shell "$1")"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$2"
}
