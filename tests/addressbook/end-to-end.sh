#!/usr/bin/env bash
# Runs the real address book on a private X server and drives it as a person
# would: the File menu by keyboard, the save dialog typed into, the card typed
# in, the buttons and the browse list clicked.  Then reads the store files it
# wrote and checks their bytes.
#
#   end-to-end.sh KVXDEMO1 KVX-TOOL
set -euo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
program=$1 tool=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/drive.sh"
private_session
start_display

cd "$work"
start_program
# The client area is the bottom 382 pixels; the menu bar is above it.
height=$(xwininfo -id $win | awk '/Height:/{print $2}')
top=$((height - 382))
titled() { [[ $(xdotool getwindowname $win) == "$1" ]]; }

# File > New, and the name typed into the save dialog.
keys alt+f
keys n
dialog=$(named_window "Name of New Address File" || true)
[[ -n $dialog ]] || fail "no save dialog"
type "$work/friends"
shot save-dialog
keys Return
waitfor test -e friends.KVI || fail "File New made no store"
waitfor titled "KVX Demo Address Book - friends.kvx" || fail "window title: $(xdotool getwindowname $win)"

# Ann Lee: the name and address, Person ticked with the space bar, the home phone.
click 260 90            # AddBox
type "Ann Lee"; keys Return; type "2 Mill Lane"
keys Tab space Tab      # IsPerson, ticked; HPhone
type "555 0101"
click 400 80           # Add

# John Smith after Clear (which ticks Person and puts the cursor in the memo).
click 400 128           # Clear
type "John Smith"
keys Tab Tab
type "555 1234"
click 400 80

shot two-cards
# Mary Jones, then deleted again through the browse list.
click 400 128
type "Mary Jones"
click 400 80
click 60 72             # the first entry of the browse list: Jones, Mary
click 400 176           # Delete

# File > Save: the files now hold the two cards, while the store stays open
# (a copy of the pair is read, as the program holds the data file locked).
keys alt+f
keys s
saved() {
  mkdir -p saved && cp friends.KVX friends.KVI saved/ &&
    [[ $("$tool" list saved/friends 2>/dev/null) == $'Lee, Ann\nSmith, John' ]]
}
waitfor saved || fail "after File Save the files hold: $("$tool" list saved/friends 2>&1 | tr '\n' '|')"

# Then File > New naming the same file, and Yes to the overwrite question: the
# store opens with its cards unchanged.
keys alt+f
keys n
named_window "Name of New Address File" >/dev/null || fail "no save dialog"
type "$work/friends.KVX"
keys Return
shot overwrite-question
keys alt+y
waitfor no_window_named "Name of New Address File" || fail "the save dialog stayed open after Yes"

# File > Exit.
exit_by_menu

# The store holds the two cards, byte for byte.
[[ $("$tool" list friends) == $'Lee, Ann\nSmith, John' ]] || fail "keys: $("$tool" list friends | tr '\n' '|')"
expect() {  # KEY HEX
  local got
  got=$("$tool" get friends "$1" | hex_of)
  [[ $got == "$2" ]] || fail "bytes of $1: $got, expected $2"
}
expect "Lee, Ann" 416e6e204c65650d0a32204d696c6c204c616e65005900353535203031303100000000
expect "Smith, John" 4a6f686e20536d697468005900353535203132333400000000
"$tool" check friends >/dev/null || fail "kvx check finds faults"
[[ $("$tool" get saved/friends "Smith, John" | hex_of) == 4a6f686e20536d697468005900353535203132333400000000 ]] ||
  fail "the saved copy's bytes of Smith, John"
echo "address book end to end: passed"
