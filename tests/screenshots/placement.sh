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
work=$(mktemp -d)
chmod 700 "$work"
XVFB_PID= app=
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null && wait "$app" 2>/dev/null
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
. "$top/tests/support/xvfb.sh"
. "$top/tests/support/window.sh"
mkdir -p "$work/config" "$work/runtime" "$work/tmp" "$work/run"
chmod 700 "$work/runtime"
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" TMPDIR="$work/tmp"
cp "$store.KVX" "$store.KVI" "$work/run/"

failed=0
# Each program on each screen size: 1024 x 768, and one of another shape.
for screen in 1024x768 1280x1024; do
  start_xvfb "$work" "${screen}x24" || exit 1
  for program in "$book" "$browser"; do
    (cd "$work/run" && exec "$program") >"$work/program.log" 2>&1 &
    app=$!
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
    wait "$app" 2>/dev/null || true
    app=
  done
  kill "$XVFB_PID"
  wait "$XVFB_PID" 2>/dev/null || true
  XVFB_PID=
done
exit $failed
