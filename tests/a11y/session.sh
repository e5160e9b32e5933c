#!/usr/bin/env bash
# Runs a test script the way a screen reader's user runs a program: on a
# private X server, with a private D-Bus session and its accessibility bus
# (AT-SPI), Qt told to speak to it.  Everything it starts ends with it.
#
#   session.sh SCRIPT.py ARGUMENTS...
#
# Exits 77 (skipped) when a tool it needs is not installed.
set -euo pipefail
skip() { echo "SKIP: $*" >&2; exit 77; }
. "$(dirname "$0")/../support/session.sh"
if [[ ${KVX_A11Y_INSIDE:-} != 1 ]]; then
  for t in Xvfb xdotool dbus-run-session; do command -v $t >/dev/null || skip "$t is not installed"; done
  launcher=
  for l in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
    [[ -x $l ]] && launcher=$l && break
  done
  [[ -n $launcher ]] || skip "at-spi2-core (the AT-SPI bus) is not installed"
  /usr/bin/python3 -c 'import pyatspi' 2>/dev/null || skip "python3-pyatspi is not installed"
  private_folders run
  export XDG_DATA_HOME=$work/home/.local/share
  # The scripts import screenreader.py from the source tree, which gets no __pycache__.
  export PYTHONDONTWRITEBYTECODE=1
  export KVX_A11Y_INSIDE=1 KVX_A11Y_WORK=$work KVX_A11Y_LAUNCHER=$launcher
  dbus-run-session -- "$0" "$@"
  exit
fi

join_session "$KVX_A11Y_WORK"
unset QT_QPA_PLATFORM
# No screen reader runs to switch Qt's bridge on: it is told to be on.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1
"$KVX_A11Y_LAUNCHER" --launch-immediately >"$work/atspi.log" 2>&1 & own $!
start_display
cd "$work/run"
/usr/bin/python3 "$@"
