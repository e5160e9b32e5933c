#!/usr/bin/env bash
# Runs the real address book on a private X server and drives its vCard
# commands as a person would: File > New, File > Import vCard... with the
# name typed into its dialog, the report closed, File > Export vCard..., and
# File > Exit.  Then checks the store's bytes and the file it wrote.
#
#   vcard-end-to-end.sh KVXDEMO1 KVX-TOOL
set -euo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
program=$1 tool=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/drive.sh"
private_session
start_display
window() { named_window "$1" || true; }

cd "$work"
# Three cards as a phone (2.1, quoted-printable), a desktop program (3.0)
# and a contact service (4.0) write them; the third is already in the file
# once imported, so the fourth, the same person again, is skipped.
printf '%s\r\n' 'BEGIN:VCARD' 'VERSION:2.1' 'N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;J=C3=BCrgen' \
  'TEL;CELL;PREF:+49 171 5550123' 'ADR;HOME:;;Hauptstr. 5;Berlin;;10115;' 'NOTE:Kennt Anna' 'END:VCARD' \
  'BEGIN:VCARD' 'VERSION:3.0' 'FN:Acme Widgets\, Inc.' 'ORG:Acme Widgets\, Inc.;' 'X-ABShowAs:COMPANY' \
  'item1.TEL;type=WORK;type=pref:555-0100' 'item1.X-ABLabel:main' 'TEL;type=WORK;type=FAX:555-0101' 'END:VCARD' \
  'BEGIN:VCARD' 'VERSION:4.0' 'FN:Ann Lee' 'N:Lee;Ann;;;' 'TEL;VALUE=uri;TYPE=home:tel:+44-20-7946-0101' \
  'EMAIL;PREF=1:ann@example.org' 'END:VCARD' \
  'BEGIN:VCARD' 'VERSION:4.0' 'FN:ANN LEE' 'END:VCARD' > contacts.vcf

start_program

# File > Import vCard... with no file open asks for one first.
keys alt+f
keys i
box=$(window "Address Book :: KVX Demo")
[[ -n $box ]] || fail "no message without an address file"
keys Return
waitfor no_window_named "Address Book :: KVX Demo" || fail "the message stayed open"

# File > New.
keys alt+f
keys n
[[ -n $(window "Name of New Address File") ]] || fail "no save dialog"
type "$work/friends"
keys Return
waitfor test -e friends.KVI || fail "File New made no store"

# File > Import vCard...: the dialog, the file's name, the report.
keys alt+f
keys i
[[ -n $(window "vCard File to Import") ]] || fail "no import dialog"
shot import-dialog
type "$work/contacts.vcf"
keys Return
report=$(window "Address Book :: KVX Demo")
[[ -n $report ]] || fail "no report after the import"
shot report
keys Return
waitfor no_window_named "Address Book :: KVX Demo" || fail "the report stayed open"

# File > Export vCard...
keys alt+f
keys e
[[ -n $(window "Name of vCard File to Export") ]] || fail "no export dialog"
shot export-dialog
type "$work/out.vcf"
keys Return
waitfor test -e out.vcf || fail "the export wrote no file"
[[ -n $(window "Address Book :: KVX Demo") ]] || fail "no message after the export"
keys Return
waitfor no_window_named "Address Book :: KVX Demo" || fail "the export's message stayed open"

# File > Exit.
exit_by_menu

# The store holds the three cards, byte for byte (keys as the tool shows
# them, in UTF-8; the cards' bytes in Windows-1252).
[[ $("$tool" list friends) == "Lee, Ann"$'\n'"Müller, Jürgen"$'\n'"Widgets, Acme" ]] ||
  fail "keys: $("$tool" list friends | tr '\n' '|')"
hex() { printf "$1" | hex_of; }
expect() {  # KEY BYTES (printf escapes)
  local got
  got=$("$tool" get friends "$1" | hex_of)
  [[ $got == "$(hex "$2")" ]] || fail "bytes of $1: $got, expected $(hex "$2")"
}
expect "Lee, Ann" 'Ann Lee\000Y\000+44-20-7946-0101\000\000\000ann@example.org\000'
expect "Widgets, Acme" 'Acme Widgets, Inc.\000N\000\000555-0100\000555-0101\000\000'
expect "Müller, Jürgen" 'J\374rgen M\374ller\r\nHauptstr. 5\r\n10115 Berlin\000Y\000+49 171 5550123\000\000\000\000'
"$tool" check friends >/dev/null || fail "kvx check finds faults"

# The file written: vCard 4.0, CR LF, the cards in the store's order.
grep -q $'\r$' out.vcf || fail "no CR LF line ends"
[[ $(grep -c '^BEGIN:VCARD' out.vcf) == 3 ]] || fail "cards exported: $(grep -c '^BEGIN:VCARD' out.vcf)"
got=$(tr -d '\r' < out.vcf | grep -v '^UID:')
expected=$(cat <<'CARDS'
BEGIN:VCARD
VERSION:4.0
PRODID:-//KVX//Address Book//EN
FN:Ann Lee
N:Lee;Ann;;;
TEL;TYPE=home:+44-20-7946-0101
EMAIL:ann@example.org
END:VCARD
BEGIN:VCARD
VERSION:4.0
PRODID:-//KVX//Address Book//EN
FN:Jürgen Müller
N:Müller;Jürgen;;;
ADR;LABEL="Hauptstr. 5^n10115 Berlin":;;Hauptstr. 5\n10115 Berlin;;;;
TEL;TYPE=home:+49 171 5550123
END:VCARD
BEGIN:VCARD
VERSION:4.0
PRODID:-//KVX//Address Book//EN
KIND:org
FN:Acme Widgets\, Inc.
N:;;;;
ORG:Acme Widgets\, Inc.
TEL;TYPE=work:555-0100
TEL;TYPE=fax:555-0101
END:VCARD
CARDS
)
[[ $got == "$expected" ]] || fail "the exported file differs:"$'\n'"$(diff <(echo "$expected") <(echo "$got"))"
[[ $(grep -c '^UID:urn:uuid:' out.vcf) == 3 ]] || fail "not every card has its UID"
echo "address book vCard end to end: passed"
