#!/usr/bin/env bash
# The real address book ended from outside, with cards added since the last
# Save: by SIGTERM while a file dialog is open, and by the loss of its X
# display.  Each time the store must hold the cards afterwards.
#
#   EndedFromOutside.sh KVXDEMO1 KVX-TOOL
set -euo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
program=$(realpath "$1") tool=$(realpath "$2")
for t in Xvfb xdotool xwininfo xdpyinfo; do command -v $t >/dev/null || { echo "missing: $t" >&2; exit 1; }; done

work=$(mktemp -d)
mkdir -m 700 "$work/runtime" "$work/tmp" "$work/home"
export XDG_RUNTIME_DIR=$work/runtime TMPDIR=$work/tmp HOME=$work/home
export XDG_CONFIG_HOME=$work/home/.config
unset QT_QPA_PLATFORM SESSION_MANAGER
here=$(cd "$(dirname "$0")" && pwd)
export LSAN_OPTIONS="suppressions=$here/../gui/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

app= xvfb=
cleanup() {
  [[ -n $app ]] && kill -KILL $app 2>/dev/null
  [[ -n $xvfb ]] && kill $xvfb 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [[ -s $work/app.log ]] && sed 's/^/  program: /' "$work/app.log" >&2; exit 1; }

# A display of our own: Xvfb picks a free number and writes it to us.
start_display() {
  rm -f "$work/display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 & xvfb=$!
  for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
  [[ -s $work/display ]] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=:$(cat "$work/display")
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
}

step() { sleep 0.4; }
waitfor() { for _ in $(seq 100); do "$@" && return 0; sleep 0.1; done; return 1; }
keys() { xdotool key --clearmodifiers "$@"; step; }
type() { xdotool type --delay 20 "$1"; step; }
click() {  # X Y in client-area pixels
  xdotool mousemove --window $win $1 $(($2 + top)) click 1
  step
}

# Starts the program, makes the store NAME with File New and adds two cards
# (Ann Lee, John Smith) without saving.
start_with_two_cards() {
  local name=$1
  "$program" >"$work/app.log" 2>&1 & app=$!
  win=$(timeout 20 xdotool search --sync --onlyvisible --pid $app | head -1 || true)
  [[ -n $win ]] || fail "no window appeared"
  sleep 0.5
  xdotool windowfocus --sync $win
  top=$(($(xwininfo -id $win | awk '/Height:/{print $2}') - 382))
  keys alt+f
  keys n
  timeout 10 xdotool search --sync --onlyvisible --name "Name of New Address File" >/dev/null || fail "no save dialog"
  type "$work/$name"
  keys Return
  waitfor test -e "$name.KVI" || fail "File New made no store"
  click 260 90                       # AddBox
  type "Ann Lee"
  click 400 80                       # Add
  click 400 128                      # Clear
  type "John Smith"
  click 400 80
  # Nothing is saved yet: the index on the disk is the new store's, empty.
  [[ -z $("$tool" list "$name" 2>/dev/null) ]] || fail "the cards were saved before the program was ended"
}

# Waits for the program to end; its exit status goes to $status.
ended() {
  for _ in $(seq 300); do kill -0 $app 2>/dev/null || break; sleep 0.1; done
  kill -0 $app 2>/dev/null && fail "the program did not end"
  status=0
  wait $app || status=$?
  app=
}

has_both_cards() {
  local got
  got=$("$tool" list "$1") || fail "kvx list $1"
  [[ $got == $'Lee, Ann\nSmith, John' ]] || fail "$2: the store holds: $(tr '\n' '|' <<<"$got")"
  "$tool" check "$1" >/dev/null || fail "$2: kvx check finds faults"
}

cd "$work"

# SIGTERM with the open dialog up: the dialog is cancelled, the window closes
# as File Exit closes it, and the index is written.
start_display
start_with_two_cards term
keys alt+f
keys o
timeout 10 xdotool search --sync --onlyvisible --name "Address File to Open" >/dev/null || fail "no open dialog"
kill -TERM $app
ended
[[ $status == 0 ]] || fail "after SIGTERM the program ended with $status"
has_both_cards term SIGTERM

# The X server goes away: the program ends (Qt's own exit), and the store is
# closed on the way out.
start_with_two_cards lost
kill $xvfb; wait $xvfb 2>/dev/null || true; xvfb=
ended
[[ $status != 0 ]] || fail "the program ended with 0 without its display"
has_both_cards lost "lost display"
echo "address book ended from outside: passed"
