#!/usr/bin/env bash
# Where the real programs first show their main windows: in the middle of
# the screen, as their forms say, read from the X server's geometry of the
# window (Xvfb, no window manager, so the position is the program's own).
#
#   placement.sh KVXDEMO1 KVXDEMO2 SHIPPED_STORE_BASE
set -euo pipefail
book=$1 browser=$2 store=$3
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
. "$top/tests/support/session.sh"
private_folders run
cp "$store.KVX" "$store.KVI" "$work/run/"

failed=0
# Each program on each screen size: 1024 x 768, and one of another shape.
for screen in 1024x768 1280x1024; do
  start_display "${screen}x24"
  for program in "$book" "$browser"; do
    (cd "$work/run" && exec "$program") >"$work/program.log" 2>&1 &
    app=$!
    own $app
    await_window "$app" "$work/program.log" || exit 1
    eval "$(xdotool getwindowgeometry --shell "$win")"
    sw=${screen%x*} sh=${screen#*x}
    dx=$((X + WIDTH / 2 - sw / 2)) dy=$((Y + HEIGHT / 2 - sh / 2))
    if [ ${dx#-} -gt 1 ] || [ ${dy#-} -gt 1 ]; then
      echo "FAIL: $(basename "$program") first shows its $WIDTH x $HEIGHT window at $X, $Y on the $screen screen:" \
           "$dx, $dy pixels from the middle" >&2
      failed=1
    else
      echo "ok: $(basename "$program") at $X, $Y ($WIDTH x $HEIGHT) on $screen"
    fi
    kill "$app"
    await_exit "$app" || true
  done
  kill "$xvfb"
  wait "$xvfb" 2>/dev/null || true
  xvfb=
done
exit $failed
