#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses what it holds of the C
# interface and the Python module: the library exports its kvx_ calls and
# nothing else, a C program builds with pkg-config and runs, and the
# installed Python package imports and reads what the C program wrote.
#   install-test.sh BUILD_DIR PYTHON "CONSUMER_FLAGS"
set -euo pipefail
build=$1 python=$2 flags=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }

[ -e "$prefix/include/kvx/kvx_c.h" ] || fail "kvx_c.h is not installed"
pc=$(find "$prefix" -name kvx_c.pc -print -quit)
[ -n "$pc" ] || fail "kvx_c.pc is not installed"
lib=$(find "$prefix" -name 'libkvx_c.so.*.*' -print -quit)
[ -n "$lib" ] || fail "libkvx_c is not installed"
others=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v '^kvx_' || true)
[ -z "$others" ] || fail "libkvx_c exports more than its kvx_ calls: $others"
grep -q 'kvx_c' "$prefix"/lib*/cmake/KVX/KVXTargets.cmake 2>/dev/null ||
  grep -rq 'KVX::kvx_c' "$prefix" || fail "the CMake package lacks KVX::kvx_c"

cat >"$work/hello.c" <<'C'
#include <kvx/kvx_c.h>
#include <stdio.h>
int main(int argc, char **argv) {
  kvx_store *s;
  (void)argc;
  if (kvx_open(argv[1], &s) != KVX_OK) { fprintf(stderr, "%s\n", kvx_errmsg(NULL)); return 1; }
  if (kvx_put(s, "From C", 6, "hello", 5) != KVX_OK) return 1;
  if (kvx_close(s) != KVX_OK) return 1;
  puts(kvx_version());
  return 0;
}
C
export PKG_CONFIG_PATH=$(dirname "$pc")
# shellcheck disable=SC2086
cc -std=c99 -Wall -Werror $flags $(pkg-config --cflags kvx_c) -o "$work/hello" "$work/hello.c" \
  $(pkg-config --libs kvx_c) || fail "a C program does not build with pkg-config"
out=$(LD_LIBRARY_PATH=$(dirname "$lib") "$work/hello" "$work/store") || fail "the C program failed"
[ "$out" = "$(pkg-config --modversion kvx_c)" ] || fail "kvx_version() gives $out"

if [ -n "$python" ]; then
  package=$(find "$prefix" -path '*-packages/kvx/__init__.py' -print -quit)
  [ -n "$package" ] || fail "the Python package is not installed"
  [ -e "$(dirname "$package")/__init__.pyi" ] || fail "the type hints are not installed"
  # No LD_LIBRARY_PATH: the module finds libkvx_c by itself.
  PYTHONPATH=$(dirname "$(dirname "$package")") "$python" -c '
import sys, kvx, kvx.dbm
with kvx.open(sys.argv[1]) as s:
    assert s["from c"] == b"hello", dict(s)
with kvx.dbm.open(sys.argv[1]) as db:
    assert db.keys() == [b"From C"], db.keys()
' "$work/store" || fail "the installed Python module cannot read the store"
fi
echo "installed C interface and Python module work"
