# Sourced by the end-to-end tests of the example programs: starts PROGRAM on
# a private X server of its own, with private runtime and temporary folders,
# and ends both when the test ends.  Afterwards $work holds "out" and "err"
# (the program's output), $app its process and $win its window; await_exit
# waits for the program to end by itself and fails unless it ended well.
#
#   source example-session.sh PROGRAM
program=$1
for t in Xvfb xdotool; do command -v $t >/dev/null || { echo "$t is missing" >&2; exit 1; }; done

work=$(mktemp -d); chmod 700 "$work"
mkdir -m 700 "$work/runtime" "$work/tmp"
export XDG_RUNTIME_DIR=$work/runtime TMPDIR=$work/tmp
cleanup() {
  [[ -n ${app:-} ]] && kill "$app" 2>/dev/null
  [[ -n ${xvfb:-} ]] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The server picks a free display and writes its number.
. "$(dirname "${BASH_SOURCE[0]}")/xvfb.sh"
. "$(dirname "${BASH_SOURCE[0]}")/window.sh"
start_xvfb "$work" 800x600x24 || exit 1
xvfb=$XVFB_PID
export QT_QPA_PLATFORM=xcb

"$program" >"$work/out" 2>"$work/err" &
app=$!
await_window "$app" "$work/err" || exit 1
xdotool windowfocus --sync "$win" 2>/dev/null || true
sleep 0.3

await_exit() {
  for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.05; done
  if kill -0 "$app" 2>/dev/null; then echo "the window did not close" >&2; exit 1; fi
  wait "$app" && status=0 || status=$?
  app=
  [[ $status -eq 0 ]] || { echo "exit status $status" >&2; cat "$work/err" >&2; exit 1; }
}
