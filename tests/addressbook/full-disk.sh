#!/usr/bin/env bash
# The real address book on a full disk (a small tmpfs, mounted in a mount
# namespace of this test's own): two cards added, the disk filled, then Exit.
# The program must say that the file cannot be saved and stay open with its
# cards; once there is room, Exit saves them and ends with 0.
#
#   full-disk.sh KVXDEMO1 KVX-TOOL        (exit code 77: no namespace to mount in)
set -euo pipefail
if [[ -z ${KVX_FULL_DISK_NAMESPACE:-} ]]; then
  if ! unshare --user --map-root-user --mount true 2>/dev/null; then
    echo "SKIP: this machine gives no mount namespace (unshare --user --mount) for a small disk"
    exit 77
  fi
  KVX_FULL_DISK_NAMESPACE=1 exec unshare --user --map-root-user --mount "$0" "$@"
fi
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
program=$(realpath "$1") tool=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/drive.sh"
private_session
mkdir -m 700 "$work/disk"
mount -t tmpfs -o size=64k tmpfs "$work/disk"
on_exit 'umount "$work/disk" 2>/dev/null'

start_display
cd "$work/disk"
start_with_two_cards full

# The disk fills up; Exit, by the speed bar's button.
dd if=/dev/zero of="$work/disk/filler" bs=4k 2>/dev/null || true
click 154 15
question=$(named_window "Address Book :: KVX Demo" || true)
[[ -n $question ]] || fail "no message on a full disk"
shot full-disk-question
kill -0 $app 2>/dev/null || fail "the program ended on a full disk"
keys Escape               # Cancel: the file stays open
sleep 0.5
kill -0 $app 2>/dev/null || fail "the program ended after Cancel"
[[ $(xdotool getwindowname $win) == "KVX Demo Address Book - full.kvx" ]] || fail "the file was closed after Cancel"

# Room again: Exit saves the cards and ends the program.
rm "$work/disk/filler"
click 154 15
ended
[[ $status == 0 ]] || fail "Exit ended the program with $status"
has_both_cards full "full disk"
echo "address book on a full disk: passed"
