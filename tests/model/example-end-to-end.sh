#!/usr/bin/env bash
# Starts the model example on a private X server and uses it as a person
# would: types a filter, goes into the table with Tab, steps down with the
# arrow key, empties the filter, Escape to close.  Then checks the moves it
# reported on its standard output and that it left no temporary files.
#
#   example-end-to-end.sh PROGRAM
set -euo pipefail
source "$(dirname "$0")/../support/example-session.sh" "$1"

# Waits until the output holds N lines.
lines() { for _ in $(seq 100); do (( $(wc -l <"$work/out") >= $1 )) && return; sleep 0.05; done; }
lines 1                                       # the first item, shown at the start
xdotool type --delay 50 '<7>'; sleep 0.3      # the filter box has the focus
xdotool key Tab; lines 2                      # the table makes its first row current
xdotool key Down; lines 3
xdotool key Down; lines 4
xdotool key shift+Tab; sleep 0.2              # back to the filter box
xdotool key ctrl+a BackSpace; sleep 0.3       # every key again; the current one stays
xdotool key Tab; sleep 0.2
xdotool key Down; lines 5                     # the key after it, which the filter hid
xdotool key Escape

closed_well

expected="Item 00000
Item 00007
Item 00017
Item 00027
Item 00028"
diff -u <(echo "$expected") "$work/out" || fail "unexpected moves"

# The sample store lived in a temporary folder, gone with the program.
leftover=$(ls -A "$work/tmp")
[[ -z $leftover ]] || fail "left in the temporary folder: $leftover"
echo "ok"
