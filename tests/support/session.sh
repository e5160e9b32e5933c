# What every test that runs a program on an X server of its own needs, and
# scripts/run and scripts/screenshots too, sourced by them:
#
#   need TOOL...                  exits 1 naming the first that is not installed
#   private_folders [NAME...]     $work, a private folder (mode 700), with the
#                                 runtime, temporary and home folders the programs
#                                 use (exported), and NAME... beside them; at exit
#                                 what was started ends and $work is removed
#   join_session FOLDER           $work is FOLDER, made by the script that started
#                                 this one; at exit what was started here ends
#   own PID [SIGNAL]              PID ends at exit (SIGNAL, default TERM), before
#                                 the display
#   on_exit COMMAND               COMMAND runs at exit, before $work is removed
#   start_display [SCREEN]        an X server of our own (xvfb.sh), DISPLAY set
#                                 and the server's process number in $xvfb
#   start_session_bus             a D-Bus session bus of our own, never the desktop's
#   fail MESSAGE                  says "FAIL: MESSAGE" (and $fail_log, when set and
#                                 not empty), and exits 1
#   await_exit PID [SECONDS]      waits (default 30 s) for PID to end; its exit
#                                 status in $status, or 1 returned when it did not
#   same_bytes FILE FILE          whether two files hold the same bytes
#   hex_of [FILE]                 the bytes of FILE (or the standard input) in hex
#   window_geometry WINDOW        WIDTHxHEIGHT+X+Y of a window on the screen
#   shoot_window WINDOW PNG       a picture of that part of the screen
#   await_window, named_window,   waiting for windows (below)
#   no_window_named
here_support=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here_support/xvfb.sh"

need() {
  local t
  for t in "$@"; do command -v "$t" >/dev/null || { echo "missing: $t (scripts/install-deps installs it)" >&2; exit 1; }; done
}

owned=() exit_hooks=() xvfb=
own() { owned+=("$1:${2:-TERM}"); }
# A script that runs in a session another made ($work set) ends what it
# started at its exit, and leaves $work to the one that made it.
join_session() { work=$1; trap end_session EXIT; }
on_exit() { exit_hooks+=("$1"); }
# Ends what was started: the programs first, each killed when it has not
# ended in ten seconds, and the X server once they have ended (a program cut
# off from its display on the way out ends otherwise than it was asked to);
# then removes $work.  On every path, so nothing stopped or gone already
# stops it.
end_session() {
  set +e
  local entry hook pid
  for entry in "${owned[@]}"; do kill "-${entry#*:}" "${entry%:*}" 2>/dev/null; done
  for entry in "${owned[@]}"; do
    pid=${entry%:*}
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null
  done
  [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  cd /
  for hook in "${exit_hooks[@]}"; do eval "$hook"; done
  [[ -n ${work_is_ours:-} && -n ${work:-} ]] && rm -rf "$work"
}

private_folders() {
  local name
  work=$(mktemp -d) work_is_ours=1
  chmod 700 "$work"
  mkdir -m 700 "$work/runtime" "$work/tmp" "$work/home"
  for name in "$@"; do mkdir -m 700 "$work/$name"; done
  export XDG_RUNTIME_DIR=$work/runtime TMPDIR=$work/tmp HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
  trap end_session EXIT
}

start_display() {
  start_xvfb "$work" "${1:-1024x768x24}" || fail "no display"
  xvfb=$XVFB_PID
}

# The browser finds the accessibility bus through it (started on demand).
start_session_bus() {
  need dbus-daemon
  exec 4> >(cat >"$work/bus")
  dbus-daemon --session --nofork --nopidfile --print-address=4 >"$work/dbus.log" 2>&1 &
  own $!
  exec 4>&-
  for _ in $(seq 100); do [[ -s $work/bus ]] && break; sleep 0.05; done
  [[ -s $work/bus ]] || fail "the message bus did not start: $(cat "$work/dbus.log")"
  export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$work/bus")
}

fail() {
  declare -F before_fail >/dev/null && before_fail
  echo "FAIL: $*" >&2
  [[ -n ${fail_log:-} && -s $fail_log ]] && sed 's/^/  program: /' "$fail_log" >&2
  exit 1
}

await_exit() {
  local pid=$1 seconds=${2:-30}
  for _ in $(seq $((seconds * 10))); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && return 1
  status=0
  wait "$pid" || status=$?
  local entry kept=()
  for entry in "${owned[@]}"; do [[ ${entry%:*} == "$pid" ]] || kept+=("$entry"); done
  owned=("${kept[@]}")
  return 0
}

same_bytes() { cmp -s "$1" "$2"; }
hex_of() { od -An -v -tx1 ${1:+"$1"} | tr -d ' \n'; }

window_geometry() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /Width:/{w=$2} /Height:/{h=$2} END{print w"x"h"+"x"+"y}'
}
shoot_window() { import -window root -crop "$(window_geometry "$1")" +repage "$2"; }

# Waiting for a program's first window:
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
