#!/usr/bin/env bash
# The address book started with a vCard file on its command line, as the
# desktop starts it for a .vcf: it offers the import, the save dialog offers
# a new address file named after the vCard file, and the cards are imported.
#
#   command-line-vcard.sh KVXDEMO1 KVX-TOOL
set -euo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
program=$1 tool=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/drive.sh"
private_session
start_display
cd "$work"
printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nN:Lee;Ann;;;\r\nTEL;TYPE=home:555 0101\r\nEND:VCARD\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nFN:John Smith\r\nN:Smith;John;;;\r\nEND:VCARD\r\n' >friends.vcf

start_program "$work/friends.vcf"
box=$(named_window "Address Book :: KVX Demo" || true)
[[ -n $box ]] || fail "no offer to import the vCard file"
shot import-offer
xdotool windowfocus --sync $box
keys alt+y
named_window "Name of New Address File" >/dev/null || fail "no save dialog after Yes"
shot save-dialog
keys Return               # the name offered: friends.kvx beside the vCard file
report=$(named_window "Address Book :: KVX Demo" || true)
[[ -n $report ]] || fail "no report of the import"
shot import-report
xdotool windowfocus --sync $report
keys Return
win=$(xdotool search --all --onlyvisible --pid $app --name "^KVX Demo Address Book" | head -1)
[[ $(xdotool getwindowname $win) == "KVX Demo Address Book - friends.kvx" ]] ||
  fail "title after the import: $(xdotool getwindowname $win)"
xdotool windowfocus --sync $win
keys alt+f
keys x
ended
[[ $status == 0 ]] || fail "the program ended with $status"
has_both_cards friends "after the import"
echo "address book, a vCard file on the command line: passed"
