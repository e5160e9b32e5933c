#!/usr/bin/env bash
# Stores pass between Linux and Windows byte for byte: a store made by the
# Linux tool is read by the Windows tool with the same output, a dump made on
# one system loads on the other into the same files, and the same edits on
# both give the same files.
#   cross-system.sh LINUX_KVX WINDOWS_KVX.exe [EMULATOR...]
# Exits 77 (skipped) without a Linux tool.  KVX_TOOL_SQLITE=yes: the Windows
# tool has SQLite; no: it is built without, and must say so.
set -euo pipefail
linux_tool=$1
windows_tool=$2
shift 2
if [ -z "$linux_tool" ] || [ ! -x "$linux_tool" ]; then
  echo "skipped: no Linux kvx to compare with (configure with -DKVX_LINUX_TOOL=build/tools/kvx)"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/kvx-cross.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
lin() { "$linux_tool" "$@"; }
win() { "${emulator[@]}" "$windows_tool" "$@"; }
emulator=("$@")
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
same_files() {  # A B: the store files of both bases are equal
  local ext
  for ext in KVX KVI; do
    cmp -s "$1.$ext" "$2.$ext" || fail "$1.$ext and $2.$ext differ ($3)"
  done
}
same_output() {  # WHAT CMD...: the command's output on both systems
  local what=$1
  shift
  lin "$@" >lin.out 2>lin.err && lrc=0 || lrc=$?
  win "$@" >win.out 2>win.err && wrc=0 || wrc=$?
  [ $lrc = $wrc ] || fail "$what: exit $lrc on Linux, $wrc on Windows ($(cat win.err))"
  cmp -s lin.out win.out || fail "$what: the output differs: $(diff <(od -c lin.out) <(od -c win.out) | head -5)"
}

# A store with what tends to go wrong between the systems: line ends, Ctrl+Z
# and zero bytes in items, an empty item, accented keys (Windows-1252 on
# disk, UTF-8 on the command line), enough keys for several index chunks,
# and the dead bytes of deleted and replaced items.
printf 'line one\r\nline two\n\x1a\x00end' >binary.bin
: >empty.bin
lin put a "Binary" binary.bin
lin put a "Empty" empty.bin
printf 'M\xc3\xbcller' >mueller.txt
lin put a "Müller, Jürgen" mueller.txt
lin put a "Ærø, Ôlaf" binary.bin
lin dump a -o base.dump
lin load m base.dump
for i in $(seq 1 300); do printf 'key number %04d with a longer text\tvalue %d\n' "$i" "$i"; done >many.tsv
while IFS=$'\t' read -r k v; do printf '%s' "$v" >v.bin; lin put m "$k" v.bin; done <many.tsv
lin delete m "Empty"
printf 'replaced' >v.bin
lin put m "Binary" v.bin

# The Windows tool reads the Linux store as the Linux tool does.
same_output "list" list m
same_output "list with a pattern" list m "key number 01*"
same_output "get of an item with line ends and zero bytes" get m "ærø, ôlaf"
same_output "get of an accented key in another case" get m "MÜLLER, JÜRGEN"
same_output "dump" dump m
same_output "export to JSON Lines" export m --jsonl
win check m >win.out 2>&1 || fail "check of the Linux store on Windows: $(cat win.out)"

# A dump loads into the same files on both systems, either way.
lin dump m -o from-linux.dump
win dump m -o from-windows.dump
cmp -s from-linux.dump from-windows.dump || fail "the dumps of the two systems differ"
win load w1 from-linux.dump
lin load l1 from-linux.dump
same_files w1 l1 "loaded from a Linux dump"
lin dump w1 -o w1.dump
cmp -s w1.dump from-linux.dump || fail "the Linux dump of the store Windows loaded differs"

# Names beyond ASCII are the same names on both systems (UTF-8 on Linux,
# UTF-16 on Windows).
win dump m -o "Auszug-ä.dump"
cmp -s "Auszug-ä.dump" from-linux.dump || fail "the dump written under an accented name differs"
lin load "Bücher" "Auszug-ä.dump"
win load "Bücher-w" "Auszug-ä.dump"
same_files "Bücher-w" "Bücher" "loaded under accented names"
same_output "list of a store with an accented name" list "Bücher"

# The same edits give the same files.
for tool in lin win; do
  base=$([ $tool = lin ] && echo l1 || echo w1)
  printf 'new bytes\r\n' >new.bin
  $tool put $base "Neuer Schlüssel" new.bin
  $tool put $base "key number 0001 with a longer text" new.bin
  $tool delete $base "KEY NUMBER 0002 WITH A LONGER TEXT"
  $tool compact $base ${base}c >/dev/null
done
same_files w1 l1 "after put and delete"
same_files w1c l1c "compacted"

# JSON Lines made on one system imports on the other into the same files.
lin export l1 --jsonl >l1.jsonl
win export w1 --jsonl >w1.jsonl
cmp -s l1.jsonl w1.jsonl || fail "the JSON Lines of the two systems differ"
win import wj --jsonl l1.jsonl
lin import lj --jsonl w1.jsonl
same_files wj lj "imported from JSON Lines"

# A SQLite database made on one system imports on the other into the same
# files; a build without SQLite says so, and makes no database.
if [ "${KVX_TOOL_SQLITE:-}" = yes ]; then
  win export w1 --sqlite w1.db
  lin export l1 --sqlite l1.db
  lin import ls1 --sqlite l1.db
  lin import ls2 --sqlite w1.db
  win import ws --sqlite l1.db
  same_files ls2 ls1 "imported on Linux from the Windows database"
  same_files ws ls1 "imported on Windows from the Linux database"
  same_output "export to SQLite of an existing table" export l1 --sqlite l1.db
elif [ "${KVX_TOOL_SQLITE:-}" = no ]; then
  if win export l1 --sqlite l1.db >win.out 2>win.err; then
    fail "export --sqlite worked in a build without SQLite"
  elif ! grep -q "built without SQLite" win.err || [ -e l1.db ]; then
    fail "export --sqlite in a build without SQLite: $(cat win.err)"
  fi
fi

# The Windows store opens on Linux with nothing to report.
lin check w1 >lin.out 2>&1 || fail "check of the Windows store on Linux: $(cat lin.out)"

if [ $failures -gt 0 ]; then
  echo "$failures differences between the systems"
  exit 1
fi
echo "the stores, dumps and JSON Lines of both systems are the same byte for byte"
