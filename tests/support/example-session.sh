# Sourced by the end-to-end tests of the example programs: starts PROGRAM on
# a private X server of its own, with private runtime, temporary and home
# folders (session.sh), and ends both when the test ends.  Afterwards $work
# holds "out" and "err" (the program's output), $app its process and $win its
# window; closed_well waits for the program to end by itself and fails unless
# it ended well.
#
#   source example-session.sh PROGRAM
program=$1
. "$(dirname "${BASH_SOURCE[0]}")/session.sh"
need Xvfb xdotool
private_folders
fail_log=$work/err
start_display 800x600x24
export QT_QPA_PLATFORM=xcb

"$program" >"$work/out" 2>"$work/err" &
app=$!
own "$app"
await_window "$app" "$work/err" || exit 1
xdotool windowfocus --sync "$win" 2>/dev/null || true
sleep 0.3

closed_well() {
  await_exit "$app" 5 || fail "the window did not close"
  app=
  [[ $status -eq 0 ]] || fail "exit status $status"
}
