# Waiting for a program's first window, sourced by the tests that start
# programs on an X server of their own (see xvfb.sh), and by scripts/run and
# scripts/screenshots:
#
#   await_window PID [LOG]
#
# Waits up to a minute for a visible window of the process PID and leaves its
# id in win.  Returns 1, having said why on stderr, when the program ends
# first (with its exit status, which is then collected) or shows nothing in
# that time; then LOG, the program's output if the caller kept it, is shown,
# and for a program still running, where each of its threads waits (gdb), so
# that a start that hangs tells where.
await_window() {
  local pid=$1 log=${2:-} status=0
  win=
  for _ in $(seq 600); do
    win=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -1 || true)
    [[ -n $win ]] && return 0
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid" 2>/dev/null || status=$?
      echo "the program ended before its window appeared, status $status" >&2
      [[ -n $log && -s $log ]] && sed 's/^/  | /' "$log" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "no window of the program appeared in a minute" >&2
  [[ -n $log && -s $log ]] && sed 's/^/  | /' "$log" >&2
  if command -v gdb >/dev/null; then
    echo "where its threads wait:" >&2
    timeout 60 gdb -p "$pid" -batch -ex "thread apply all bt" 2>&1 | grep '^#\|^Thread' >&2 || true
  fi
  return 1
}

# Waits up to SECONDS (default 10) for a visible window named NAME and
# prints its id; returns 1 when none comes.  A search that meets a window
# closing under it ends with an X error (BadWindow) and is tried again.
named_window() {
  local name=$1 seconds=${2:-10} found
  for _ in $(seq $((seconds * 10))); do
    found=$(xdotool search --onlyvisible --name "$name" 2>/dev/null | head -1 || true)
    [[ -n $found ]] && { echo "$found"; return 0; }
    sleep 0.1
  done
  return 1
}

# Whether no visible window is named NAME, by a search that ran to its end:
# one cut short by an X error says nothing, and is tried again.
no_window_named() {
  local err
  for _ in $(seq 20); do
    err=$(xdotool search --onlyvisible --name "$1" 2>&1 >/dev/null) && return 1
    [[ $err == *"X Error"* ]] || return 0
    sleep 0.1
  done
  return 1
}
