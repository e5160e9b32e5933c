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
#   browser-e2e.sh KVXDEMO2 STORE-BASE ANIMAL-TABLE KVX-TOOL
set -euo pipefail
program=$(realpath "$1") store=$(realpath -m "$2") table=$(realpath "$3") tool=$(realpath "$4")
here=$(cd "$(dirname "$0")" && pwd)
for t in Xvfb xdotool xwininfo import convert identify dbus-daemon; do
  command -v $t >/dev/null || { echo "browser-e2e: $t is missing (scripts/install-deps)"; exit 1; }
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null ||
  { echo "browser-e2e: Debian's python3-pyatspi is missing (scripts/install-deps)"; exit 1; }

work=$(mktemp -d); chmod 700 "$work"
mkdir -m 700 "$work/run" "$work/tmp" "$work/xdg" "$work/shots"
cp "$store.KVX" "$store.KVI" "$work/run/"
xpid= apid= bpid= rpid=
cleanup() {
  [ -n "$rpid" ] && kill "$rpid" 2>/dev/null || true
  [ -n "$apid" ] && kill "$apid" 2>/dev/null || true
  [ -n "$bpid" ] && kill "$bpid" 2>/dev/null || true
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A display of our own: Xvfb picks a free number.
. "$here/../support/xvfb.sh"
. "$here/../support/window.sh"
start_xvfb "$work" || { echo "browser-e2e: no display"; exit 1; }
xpid=$XVFB_PID
export XDG_RUNTIME_DIR=$work/xdg TMPDIR=$work/tmp
# A message bus of our own, never the desktop's, through which the browser
# finds the accessibility bus (started on demand) and tells it its controls.
exec 4> >(cat > "$work/bus")
dbus-daemon --session --nofork --nopidfile --print-address=4 >"$work/dbus.log" 2>&1 & bpid=$!
exec 4>&-
for _ in $(seq 100); do [ -s "$work/bus" ] && break; sleep 0.05; done
[ -s "$work/bus" ] || { echo "browser-e2e: the message bus did not start: $(cat "$work/dbus.log")"; exit 1; }
export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$work/bus")
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
unset QT_QPA_PLATFORM

# The animals in the store's order, and each one's texts from the table.
mapfile -t names < <("$tool" list "$work/run/kvxdemo2")
declare -A texts
while IFS=$'\t' read -r name size weight found _; do
  texts[$name]="$name"$'\t'"$size"$'\t'"$weight"$'\t'"$found"
done < <(tail -n +2 "$table")

( cd "$work/run" && exec "$program" ) & apid=$!
await_window "$apid" || { echo "browser-e2e: the browser's window did not appear"; exit 1; }
sleep 0.3

# The text boxes as the accessibility bus tells them, one line a question.
coproc reader { exec /usr/bin/python3 "$here/read-texts.py" "$apid" 2>"$work/reader.log"; }
rpid=$reader_PID
shown() { echo >&"${reader[1]}"; IFS= read -r -t 20 line <&"${reader[0]}" && echo "$line"; }
# Waits until the boxes show animal $1 (0 the first); fails saying what they show.
texts_of() {
  local want=${texts[${names[$1]}]} now=
  for _ in $(seq 100); do
    now=$(shown) || break
    [ "$now" = "$want" ] && return
    sleep 0.05
  done
  echo "browser-e2e: animal $(($1 + 1)) shows \"${now//$'\t'/|}\" where the table has \"${want//$'\t'/|}\""
  cat "$work/reader.log"
  exit 1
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
[ "${#names[@]}" -eq "$animals" ] || { echo "browser-e2e: the store holds ${#names[@]} animals, the table $animals"; exit 1; }
# The first animal is in place when the window opens: wait for its picture.
for _ in $(seq 60); do
  first=$(picture)
  [ "$(identify -format '%k' "$work/shots/box.png")" -gt 1 ] && break
  sleep 0.05
done
[ "$(identify -format '%k' "$work/shots/box.png")" -gt 1 ] || { echo "browser-e2e: no picture at the start"; exit 1; }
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
  if [ "$now" = "$previous" ]; then echo "browser-e2e: step $step showed no new picture"; exit 1; fi
  if [ -n "${seen[$now]:-}" ]; then echo "browser-e2e: step $step showed a picture seen before"; exit 1; fi
  seen[$now]=1
  previous=$now
  texts_of $((step - 1))
done

# Past the last animal: the store warns, and the window shows what it showed.
xdotool key --window "$win" space
sleep 0.5
[ "$(picture)" = "$previous" ] || { echo "browser-e2e: a step past the last animal changed the picture"; exit 1; }
xdotool mousemove --window "$win" 158 197 click 1
sleep 0.3
[ "$(picture)" = "$previous" ] || { echo "browser-e2e: a click past the last animal changed the picture"; exit 1; }
texts_of $((animals - 1))

# Alt+X: Exit.
xdotool key --window "$win" alt+x
for _ in $(seq 100); do kill -0 "$apid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$apid" 2>/dev/null; then echo "browser-e2e: Alt+X did not end the browser"; exit 1; fi
status=0; wait "$apid" || status=$?
apid=
[ "$status" -eq 0 ] || { echo "browser-e2e: the browser ended with status $status"; exit 1; }

left=$(ls -A "$work/tmp")
[ -z "$left" ] || { echo "browser-e2e: left in the temporary folder: $left"; exit 1; }
cmp -s "$store.KVX" "$work/run/kvxdemo2.KVX" && cmp -s "$store.KVI" "$work/run/kvxdemo2.KVI" ||
  { echo "browser-e2e: the browser changed the store"; exit 1; }
[ "$(ls "$work/run" | wc -l)" -eq 2 ] || { echo "browser-e2e: the browser wrote files: $(ls "$work/run")"; exit 1; }
echo "browser-e2e: $animals animals with their texts, $animals pictures, none after the last"
