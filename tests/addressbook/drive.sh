# Helpers for the address book's tests under Xvfb, sourced by them: private
# folders and a private display, the keyboard and the mouse, a store made
# with two unsaved cards.  Needs $here (the tests' folder), $program and $tool.

# The tools the tests drive the window with; a private folder $work with the
# runtime, temporary and home folders the program uses (session.sh); and, at
# exit, the program and the display ended and $work removed (a test with
# more to undo adds it with on_exit).
. "$here/../support/session.sh"
private_session() {
  need Xvfb xdotool xwininfo xdpyinfo
  private_folders
  unset QT_QPA_PLATFORM SESSION_MANAGER
  # Under the sanitizers: what the system's libraries keep is not ours to report.
  export LSAN_OPTIONS="suppressions=$here/../gui/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
  app=
  fail_log=$work/app.log
}
# A failure keeps a picture of the screen, when pictures are kept.
before_fail() { shot failed; }
# E2E_SHOTS=DIR keeps a screenshot of each stage there (needs ImageMagick).
shot() { [[ -n ${E2E_SHOTS:-} ]] && import -window root "$E2E_SHOTS/$1.png" || true; }

step() { sleep 0.4; }
# Waits up to ten seconds for a command to succeed (a slow machine lags behind the keys).
waitfor() { for _ in $(seq 100); do "$@" && return 0; sleep 0.1; done; return 1; }
keys() { xdotool key --clearmodifiers "$@"; step; }
type() { xdotool type --delay 20 "$1"; step; }
click() {  # X Y in client-area pixels
  xdotool mousemove --window $win $1 $(($2 + top)) click 1
  step
}

# Starts the program in the current folder, its output in app.log, and waits
# for its window ($win), focused.  A program that ends first is reported with
# its status, and one that shows nothing in a minute with where each of its
# threads waits (when gdb is there): a loaded machine may take long to start
# it, and a failure here must say which of the two it was.
start_program() {
  "$program" "$@" >"$work/app.log" 2>&1 & app=$!
  own $app KILL
  if ! await_window $app; then
    kill -0 $app 2>/dev/null || app=
    fail "the program showed no window"
  fi
  sleep 0.5
  xdotool windowfocus --sync $win
}

# Starts the program in the current folder, makes the store NAME there with
# File New and adds two cards (Ann Lee, John Smith) without saving.
start_with_two_cards() {
  local name=$1
  start_program
  # The client area is the bottom 382 pixels; the menu bar is above it.
  top=$(($(xwininfo -id $win | awk '/Height:/{print $2}') - 382))
  keys alt+f
  keys n
  named_window "Name of New Address File" >/dev/null || fail "no save dialog"
  type "$PWD/$name"
  keys Return
  waitfor test -e "$name.KVI" || fail "File New made no store"
  click 260 90                       # AddBox
  type "Ann Lee"
  click 400 80                       # Add
  click 400 128                      # Clear
  type "John Smith"
  click 400 80
  # Nothing is saved yet: the index on the disk is the new store's, empty.
  [[ $(wc -c <"$name.KVI") == 1 ]] || fail "the cards were saved before the test asked for it"
}

# Waits for the program to end; its exit status goes to $status.
ended() {
  await_exit $app || fail "the program did not end"
  app=
}

# File > Exit by keyboard; the program must end with status 0.
exit_by_menu() {
  keys alt+f
  keys x
  await_exit $app || fail "the program did not end on File Exit"
  app=
  [[ $status == 0 ]] || fail "the program ended with an error"
}

# The store NAME holds the two cards, and kvx check finds no fault.
has_both_cards() {
  local got
  got=$("$tool" list "$1") || fail "kvx list $1"
  [[ $got == $'Lee, Ann\nSmith, John' ]] || fail "$2: the store holds: $(tr '\n' '|' <<<"$got")"
  "$tool" check "$1" >/dev/null || fail "$2: kvx check finds faults"
}
