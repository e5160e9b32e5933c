#!/usr/bin/env bash
# Starts the navigator example on a private X server and uses it as a person
# would: clicks on the buttons, the arrow and space keys, holding the next
# button down, Escape to close.  Then checks what it reported on its standard
# output and that it left no temporary files.
#
#   example-end-to-end.sh PROGRAM
set -euo pipefail
source "$(dirname "$0")/../support/example-session.sh" "$1"

# The bar is at (16, 12), 217 x 18: buttons 55 wide at 0, 54, 108 and 162.
button_x() { echo $((16 + $1 * 54 + 27)); }
click() { xdotool mousemove --window "$win" "$(button_x "$1")" 21 click 1; sleep 0.2; }
click 2                       # next
click 3                       # last
click 1                       # previous: the bar now has the focus, on that button
xdotool key Left; sleep 0.1   # to the first button
xdotool key space; sleep 0.2
xdotool mousemove --window "$win" "$(button_x 2)" 21 mousedown 1
down=$(date +%s%N)
sleep 1.2                     # repeats at 400, 500, 600... ms: eight of them
xdotool mouseup 1
held_ms=$((($(date +%s%N) - down) / 1000000))
sleep 0.3
xdotool key Escape

closed_well

expected_start="navigate April
navigate August
click next
navigate September
click last
navigate October
click previous
navigate April
click first"
head -9 "$work/out" | diff -u <(echo "$expected_start") - || fail "unexpected moves"

# Holding next: the keys after April in order, one "click next" after each.
held=$(tail -n +10 "$work/out")
moves=$(grep -c '^navigate ' <<<"$held" || true)
# A repeat at twice its interval makes at most four moves by then, one at
# half of it reaches the last key; the moves held are never more than the
# ticks the time held allows, and the one on release.
most=$(( held_ms < 400 ? 2 : (held_ms - 400) / 100 + 3 ))  # a tick more for the clocks' skew
(( moves >= 6 && moves <= most )) ||
  { echo "$held" >&2; fail "holding next for $held_ms ms moved $moves times (6 to $most expected)"; }
keys="August December February January July June March May November October September"
want=$(for k in $(echo $keys | cut -d' ' -f1-"$moves"); do echo "navigate $k"; echo "click next"; done)
diff -u <(echo "$want") <(echo "$held") || fail "unexpected moves while held"

# The sample store lived in a temporary folder, gone with the program.
leftover=$(ls -A "$work/tmp")
[[ -z $leftover ]] || fail "left in the temporary folder: $leftover"
echo "ok: $moves moves while held for $held_ms ms"
