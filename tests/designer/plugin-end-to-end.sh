#!/usr/bin/env bash
# Opens a form holding two navigator bars in Qt Designer, with the build's
# plugin, on a private X server; saves it with Ctrl+S and quits with Ctrl+Q,
# as a person would.  Designer writes the bars' properties back from the
# bars themselves, so the saved form shows what the plugin gave it: the bars
# as themselves (not as placeholders, which Designer marks native="true"), and
# each property with the value the form set, the empty set of buttons too.
#
#   plugin-end-to-end.sh DESIGNER PLUGIN_PATH FORM
set -euo pipefail
designer=$1 plugins=$2 form=$3
. "$(dirname "$0")/../support/session.sh"
need Xvfb xdotool
# Designer's settings and its first-start layout stay in the private home.
private_folders
fail_log=$work/err
start_display 1280x1024x24
export QT_QPA_PLATFORM=xcb QT_PLUGIN_PATH=$plugins

cp "$form" "$work/form.ui"
"$designer" "$work/form.ui" >"$work/out" 2>"$work/err" &
app=$!
own $app
await_window "$app" "$work/err" || exit 1
sleep 1.5   # the form opens after the main window
xdotool windowfocus --sync "$win" 2>/dev/null || true

xdotool key ctrl+s
for _ in $(seq 100); do same_bytes "$form" "$work/form.ui" || break; sleep 0.1; done
same_bytes "$form" "$work/form.ui" && fail "Designer did not save the form"
sleep 0.3
xdotool key ctrl+q
await_exit "$app" 5 || fail "Designer did not quit"
app=
[[ $status == 0 ]] || fail "Designer ended badly"

saved=$work/form.ui
fail_log=$saved   # what a failure below is about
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
