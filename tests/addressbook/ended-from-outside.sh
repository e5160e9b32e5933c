#!/usr/bin/env bash
# The real address book ended from outside, with cards added since the last
# Save: by SIGTERM while a file dialog is open, by SIGTERM while a vCard
# import runs, and by the loss of its X display.  Each time the store must
# hold the cards afterwards.
#
#   ended-from-outside.sh KVXDEMO1 KVX-TOOL
set -euo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
program=$(realpath "$1") tool=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/drive.sh"
private_session

cd "$work"

# SIGTERM with the open dialog up: the dialog is cancelled, the window closes
# as File Exit closes it, and the index is written.
start_display
start_with_two_cards term
keys alt+f
keys o
named_window "Address File to Open" >/dev/null || fail "no open dialog"
kill -TERM $app
ended
[[ $status == 0 ]] || fail "after SIGTERM the program ended with $status"
has_both_cards term SIGTERM

# SIGTERM while a vCard file is imported: the import stops, nothing opens
# (no report, no question), and the program ends once, with 0, as File Exit
# ends it, the store saved.  The file is large enough for its progress
# dialog to show.
/usr/bin/python3 - <<'CARDS'
with open("big.vcf", "w") as f:
    for i in range(16000):
        f.write("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Person Number%d\r\nNOTE:%s\r\nEND:VCARD\r\n" % (i, "x" * 7500))
CARDS
start_with_two_cards import
keys alt+f
keys i
named_window "vCard File to Import" >/dev/null || fail "no import dialog"
type "$work/big.vcf"
keys Return
named_window "Address Book :: KVX Demo" 20 >/dev/null || fail "no progress dialog during the import"
kill -TERM $app
ended
[[ $status == 0 ]] || fail "after SIGTERM during the import the program ended with $status"
got=$("$tool" list import) || fail "kvx list import"
grep -qx "Lee, Ann" <<<"$got" && grep -qx "Smith, John" <<<"$got" ||
  fail "SIGTERM during the import: the store lost its cards: $(head -5 <<<"$got" | tr '\n' '|')"
"$tool" check import >/dev/null || fail "SIGTERM during the import: kvx check finds faults"
grep -q "The import was cancelled\|cards imported" "$work/app.log" ||
  fail "what the import did was not said on the standard error"
rm big.vcf

# The X server goes away: the program ends (Qt's own exit), and the store is
# closed on the way out.
start_with_two_cards lost
kill $xvfb; wait $xvfb 2>/dev/null || true; xvfb=
ended
[[ $status != 0 ]] || fail "the program ended with 0 without its display"
has_both_cards lost "lost display"
echo "address book ended from outside: passed"
