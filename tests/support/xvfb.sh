# A virtual X server of a test's own, sourced by the tests that run programs
# on one, through session.sh (which scripts/run, scripts/screenshots and
# scripts/bench source too):
#
#   start_xvfb FOLDER [SCREEN]    (SCREEN as Xvfb's -screen 0 takes it, default 1024x768x24)
#
# Xvfb picks a free display and writes its number to FOLDER/display; DISPLAY
# is then exported and the server's process number left in XVFB_PID (its
# output in FOLDER/xvfb.log).  A server that names no display, or that does
# not answer on it, is ended and another started, twice at most: with many
# tests starting and ending servers at once, a program was once turned away
# by the display it had been given.  Returns 1, having said why on stderr,
# when none answers.
#
# The server runs with -noreset.  Without it, an X server resets itself each
# time its last client leaves and drops a client that connects meanwhile: the
# program started right after the check above was then turned away ("could
# not connect to display") on a loaded machine, 6 times in 1600 such
# connections here, and never in 1600 with -noreset.
start_xvfb() {
  local folder=$1 screen=${2:-1024x768x24} try
  command -v xdpyinfo >/dev/null || { echo "missing: xdpyinfo" >&2; return 1; }
  for try in 1 2 3; do
    rm -f "$folder/display"
    Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$folder/display" >"$folder/xvfb.log" 2>&1 &
    XVFB_PID=$!
    for _ in $(seq 100); do [[ -s $folder/display ]] && break; sleep 0.1; done
    if [[ -s $folder/display ]]; then
      export DISPLAY=:$(cat "$folder/display")
      for _ in $(seq 50); do
        xdpyinfo >/dev/null 2>&1 && return 0
        kill -0 "$XVFB_PID" 2>/dev/null || break
        sleep 0.1
      done
    fi
    echo "Xvfb did not answer (try $try): $(tr '\n' ' ' <"$folder/xvfb.log")" >&2
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=
  done
  echo "no X server of our own answered" >&2
  return 1
}
