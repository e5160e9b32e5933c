#!/usr/bin/env bash
# The real address book ended from outside, with cards added since the last
# Save: by SIGTERM while a file dialog is open, and by the loss of its X
# display.  Each time the store must hold the cards afterwards.
#
#   EndedFromOutside.sh KVXDEMO1 KVX-TOOL
set -euo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
program=$(realpath "$1") tool=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/drive.sh"
private_session

cd "$work"

# SIGTERM with the open dialog up: the dialog is cancelled, the window closes
# as File Exit closes it, and the index is written.
start_display
start_with_two_cards term
keys alt+f
keys o
named_window "Address File to Open" >/dev/null || fail "no open dialog"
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
