#!/usr/bin/env bash
# Runs the real animal browser on a private virtual X server and steps it
# through the whole shipped store as a person would: clicks on the
# navigator's next button, then the Space key on it.  At every step the text
# boxes must show the next animal's name, size, weight and where it is found,
# as the animal table gives them (read as a screen reader reads them, over
# the accessibility bus), and the picture box a new picture; after the last
# animal nothing changes.  Alt+X ends the program, which leaves no temporary
# file and the store as it was.
#
#   browser-end-to-end.sh KVXDEMO2 STORE-BASE ANIMAL-TABLE KVX-TOOL
set -euo pipefail
program=$(realpath "$1") store=$(realpath -m "$2") table=$(realpath "$3") tool=$(realpath "$4")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/session.sh"
need Xvfb xdotool xwininfo import convert identify dbus-daemon
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || fail "Debian's python3-pyatspi is missing (scripts/install-deps)"

private_folders run shots
cp "$store.KVX" "$store.KVI" "$work/run/"
start_display
# A message bus of our own, never the desktop's, through which the browser
# finds the accessibility bus (started on demand) and tells it its controls.
start_session_bus
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
unset QT_QPA_PLATFORM

# The animals in the store's order, and each one's texts from the table.
mapfile -t names < <("$tool" list "$work/run/kvxdemo2")
declare -A texts
while IFS=$'\t' read -r name size weight found _; do
  texts[$name]="$name"$'\t'"$size"$'\t'"$weight"$'\t'"$found"
done < <(tail -n +2 "$table")

( cd "$work/run" && exec "$program" ) & apid=$!
own $apid
await_window "$apid" || fail "the browser's window did not appear"
sleep 0.3

# The text boxes as the accessibility bus tells them, one line a question.
coproc reader { exec /usr/bin/python3 "$here/read-texts.py" "$apid" 2>"$work/reader.log"; }
own $reader_PID
shown() { echo >&"${reader[1]}"; IFS= read -r -t 20 line <&"${reader[0]}" && echo "$line"; }
# Waits until the boxes show animal $1 (0 the first); fails saying what they show.
texts_of() {
  local want=${texts[${names[$1]}]} now=
  for _ in $(seq 100); do
    now=$(shown) || break
    [ "$now" = "$want" ] && return
    sleep 0.05
  done
  fail_log=$work/reader.log
  fail "animal $(($1 + 1)) shows \"${now//$'\t'/|}\" where the table has \"${want//$'\t'/|}\""
}

# The window's client area on the screen; the picture box is at (272, 57)
# in it, 169 x 145, and the navigator's next button centred at (158, 197).
read -r wx wy < <(xwininfo -id "$win" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} END{print x, y}')
picture() {
  import -window root -crop "169x145+$((wx + 272))+$((wy + 57))" +repage "$work/shots/box.png"
  convert "$work/shots/box.png" rgb:- | md5sum | cut -d' ' -f1
}
# Waits until the picture box differs from $1; prints the new picture's sum.
changed_from() {
  local now
  for _ in $(seq 60); do
    now=$(picture)
    [ "$now" != "$1" ] && { echo "$now"; return; }
    sleep 0.05
  done
  echo "$now"
}

animals=$(($(grep -c . "$table") - 1))
[ "${#names[@]}" -eq "$animals" ] || fail "the store holds ${#names[@]} animals, the table $animals"
# The first animal is in place when the window opens: wait for its picture.
for _ in $(seq 60); do
  first=$(picture)
  [ "$(identify -format '%k' "$work/shots/box.png")" -gt 1 ] && break
  sleep 0.05
done
[ "$(identify -format '%k' "$work/shots/box.png")" -gt 1 ] || fail "no picture at the start"
texts_of 0
declare -A seen=([$first]=1)
previous=$first
for step in $(seq 2 "$animals"); do
  if [ "$step" -le 6 ]; then
    xdotool mousemove --window "$win" 158 197 click 1   # a click makes next the navigator's chosen button
  else
    xdotool key --window "$win" space
  fi
  now=$(changed_from "$previous")
  if [ "$now" = "$previous" ]; then fail "step $step showed no new picture"; fi
  if [ -n "${seen[$now]:-}" ]; then fail "step $step showed a picture seen before"; fi
  seen[$now]=1
  previous=$now
  texts_of $((step - 1))
done

# Past the last animal: the store warns, and the window shows what it showed.
xdotool key --window "$win" space
sleep 0.5
[ "$(picture)" = "$previous" ] || fail "a step past the last animal changed the picture"
xdotool mousemove --window "$win" 158 197 click 1
sleep 0.3
[ "$(picture)" = "$previous" ] || fail "a click past the last animal changed the picture"
texts_of $((animals - 1))

# Alt+X: Exit.
xdotool key --window "$win" alt+x
await_exit "$apid" 10 || fail "Alt+X did not end the browser"
[ "$status" -eq 0 ] || fail "the browser ended with status $status"

left=$(ls -A "$work/tmp")
[ -z "$left" ] || fail "left in the temporary folder: $left"
same_bytes "$store.KVX" "$work/run/kvxdemo2.KVX" && same_bytes "$store.KVI" "$work/run/kvxdemo2.KVI" ||
  fail "the browser changed the store"
[ "$(ls "$work/run" | wc -l)" -eq 2 ] || fail "the browser wrote files: $(ls "$work/run")"
echo "browser end to end: $animals animals with their texts, $animals pictures, none after the last"
