#!/usr/bin/env bash
# Two address books and one address file: the second one's File > Open of the
# file the first one holds says why it cannot be opened, and changes nothing,
# in either program; so does a start with that file on the command line,
# which opens it once the first program let it go.
#
#   in-use.sh KVXDEMO1 KVX-TOOL
set -euo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
program=$1 tool=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/drive.sh"
private_session
first=
start_display
cd "$work"

# The first program makes the file, adds two cards and saves them.
start_with_two_cards shared
keys alt+f
keys s
first=$app first_win=$win
title_of() { xdotool getwindowname "$1"; }

# The second program opens the same file.
start_program
[[ $(title_of $win) == "KVX Demo Address Book" ]] || fail "second window's title at start: $(title_of $win)"
keys alt+f
keys o
named_window "Address File to Open" >/dev/null || fail "no open dialog"
type "$work/shared.kvx"
keys Return
box=$(named_window "Address Book :: KVX Demo" || true)
[[ -n $box ]] || fail "the second program said nothing of the file in use"
shot in-use-message
[[ $(xdotool getwindowpid $box) == "$app" ]] || fail "the message came from the first program"
keys Return
waitfor no_window_named "Address Book :: KVX Demo" || fail "the message stayed"
[[ $(title_of $win) == "KVX Demo Address Book" ]] || fail "second window's title after the failed open: $(title_of $win)"

# The second program ends as it began; the first keeps its file and its cards.
xdotool windowfocus --sync $win
keys alt+f
keys x
ended
[[ $status == 0 ]] || fail "the second program ended with $status"
[[ $(title_of $first_win) == "KVX Demo Address Book - shared.kvx" ]] || fail "first window's title: $(title_of $first_win)"

# Started with the file on its command line, the second program says the same and starts.
start_program "$work/shared.kvx"
box=$(named_window "Address Book :: KVX Demo" || true)
[[ -n $box ]] || fail "a start with the file in use said nothing"
[[ $(xdotool getwindowpid $box) == "$app" ]] || fail "the message came from the first program"
xdotool windowfocus --sync $box
keys Return
waitfor no_window_named "Address Book :: KVX Demo" || fail "the message stayed"
# The window first found may have been the message: the main one is named so.
win=$(xdotool search --all --onlyvisible --pid $app --name "^KVX Demo Address Book" | head -1)
[[ $(title_of $win) == "KVX Demo Address Book" ]] || fail "title after a start with the file in use: $(title_of $win)"
xdotool windowfocus --sync $win
keys alt+f
keys x
ended
[[ $status == 0 ]] || fail "the second program ended with $status"
app=$first first=
win=$first_win
xdotool windowfocus --sync $win
keys alt+f
keys x
ended
[[ $status == 0 ]] || fail "the first program ended with $status"
has_both_cards shared "after the second program's open"

# Free now, the file opens from the command line, its first card shown.
start_program shared.kvx
waitfor eval '[[ $(title_of $win) == "KVX Demo Address Book - shared.kvx" ]]' ||
  fail "a start with the file did not open it: $(title_of $win)"
keys alt+f
keys x
ended
[[ $status == 0 ]] || fail "the program started with the file ended with $status"
has_both_cards shared "after a start with the file"
echo "address book, a file in use by another: passed"
