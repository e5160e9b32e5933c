#!/usr/bin/env bash
# Opens a form holding two navigator bars in Qt Designer, with the build's
# plugin, on a private X server; saves it with Ctrl+S and quits with Ctrl+Q,
# as a person would.  Designer writes the bars' properties back from the
# bars themselves, so the saved form shows what the plugin gave it: the bars
# as themselves (not as placeholders, which Designer marks native="true"), and
# each property with the value the form set, the empty set of buttons too.
#
#   designer-e2e.sh DESIGNER PLUGIN_PATH FORM
set -euo pipefail
designer=$1 plugins=$2 form=$3
for t in Xvfb xdotool; do command -v $t >/dev/null || { echo "$t is missing" >&2; exit 1; }; done

work=$(mktemp -d); chmod 700 "$work"
mkdir -m 700 "$work/runtime" "$work/tmp" "$work/home"
# Designer's settings and its first-start layout stay in the private home.
export XDG_RUNTIME_DIR=$work/runtime TMPDIR=$work/tmp HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
cleanup() {
  set +e   # on every path: a program that is gone already must not stop the rest
  [[ -n ${app:-} ]] && kill "$app" 2>/dev/null
  [[ -n ${xvfb:-} ]] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

. "$(dirname "$0")/../support/xvfb.sh"
. "$(dirname "$0")/../support/window.sh"
start_xvfb "$work" 1280x1024x24 || exit 1
xvfb=$XVFB_PID
export QT_QPA_PLATFORM=xcb QT_PLUGIN_PATH=$plugins

cp "$form" "$work/form.ui"
"$designer" "$work/form.ui" >"$work/out" 2>"$work/err" &
app=$!
await_window "$app" "$work/err" || exit 1
sleep 1.5   # the form opens after the main window
xdotool windowfocus --sync "$win" 2>/dev/null || true

xdotool key ctrl+s
for _ in $(seq 100); do cmp -s "$form" "$work/form.ui" || break; sleep 0.1; done
cmp -s "$form" "$work/form.ui" && { echo "Designer did not save the form" >&2; cat "$work/err" >&2; exit 1; }
sleep 0.3
xdotool key ctrl+q
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.05; done
if kill -0 "$app" 2>/dev/null; then echo "Designer did not quit" >&2; exit 1; fi
wait "$app" || { echo "Designer ended badly" >&2; cat "$work/err" >&2; exit 1; }
app=

saved=$work/form.ui
fail() { echo "$1" >&2; cat "$saved" >&2; exit 1; }
if grep -q 'native="true"' "$saved"; then fail "Designer drew a bar as a placeholder: the plugin was not loaded"; fi
[[ $(grep -c '<widget class="kvx::TKVXNavigator"' "$saved") -eq 2 ]] || fail "the two bars are not in the saved form"
# The property's value under a widget's name, on one line.
value() {
  awk -v w="$1" -v p="$2" '
    /<widget / { inw = index($0, "name=\"" w "\"") > 0 }
    inw && index($0, "<property name=\"" p "\"") { inp = 1; next }
    inp && /<\/property>/ { print v; exit }
    inp { gsub(/^ +| +$/, ""); v = v $0 }' "$saved"
}
# The buttons of a set, sorted: Designer may write them in any order.
buttons() { value "$1" VisibleButtons | sed 's/<\/*set>//g' | tr '|' '\n' | sort | tr '\n' ' '; }
[[ $(buttons KVXNavigator1) == "kvx::TNavigatorTypes::nbLast kvx::TNavigatorTypes::nbNext kvx::TNavigatorTypes::nbPrev " ]] ||
  fail "KVXNavigator1's buttons: $(buttons KVXNavigator1)"
[[ $(buttons EmptyBar) == "kvx::TNavigatorTypes::nbNone " ]] || fail "EmptyBar's buttons: $(buttons EmptyBar)"
[[ $(value KVXNavigator1 TabStop) == "<bool>true</bool>" ]] || fail "KVXNavigator1's TabStop: $(value KVXNavigator1 TabStop)"
hints=$(value KVXNavigator1 Hints)
for h in "First|Shows the first item" "Previous|Shows the previous item" "Last|Shows the last item"; do
  [[ $hints == *"<string>$h</string>"* ]] || fail "KVXNavigator1's hints lack $h: $hints"
done
grep -q 'stdset="0"' "$saved" && fail "Designer did not know a property of the bar"
echo "ok: Designer kept both bars and their properties"
