#!/usr/bin/env bash
# Builds a wheel of the Python module with pip, offline, from a copy of the
# sources, installs it into a new virtual environment that sees the system's
# packages, and runs the first example of the Python module's page (docs/python.md) with it.
#   wheel-test.sh SOURCE_DIR PYTHON
set -euo pipefail
src=$1 python=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
unset PYTHONPATH PIP_FIND_LINKS PIP_INDEX_URL
export PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PYTHONDONTWRITEBYTECODE=1

# pip builds in the folder it is given: a copy keeps the source tree clean.
mkdir "$work/src"
cp -r "$src/python" "$src/store" "$work/src/"
(cd "$work/src" && find . | sort) >"$work/sources-before"
"$python" -m venv --system-site-packages --without-pip "$work/venv" || fail "no virtual environment"
venv_python=$work/venv/bin/python
# Unoptimised: the test is about the packaging, and this is quicker.
CFLAGS="-O0 -g0" "$venv_python" -m pip wheel --no-build-isolation --no-deps -q -w "$work/dist" "$work/src/python" \
  >"$work/wheel.log" 2>&1 || { cat "$work/wheel.log"; fail "pip wheel"; }
wheel=$(ls "$work"/dist/kvx-*.whl) || fail "no wheel was made"
# What pip and setuptools make (build folders, kvx.egg-info) stays out of the sources.
(cd "$work/src" && find . | sort) | diff "$work/sources-before" - || fail "pip wheel left files in the sources (above)"
"$venv_python" -m pip install --no-deps -q "$wheel" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "pip install of $wheel"; }

# The page's first Python block, run where a reader would run it.
example=$(awk '/^```python$/ {take = 1; next} take && /^```$/ {exit} take {print}' "$src/docs/python.md")
[ -n "$example" ] || fail "no Python example in docs/python.md"
mkdir "$work/run"
(cd "$work/run" && "$venv_python" -c "$example") || fail "the example of docs/python.md"
[ -e "$work/run/addresses.KVX" ] && [ -e "$work/run/addresses.KVI" ] || fail "the example made no store"
(cd "$work/run" && "$venv_python" -c '
import kvx, kvx.dbm, sys
assert kvx.__file__.startswith(sys.prefix), kvx.__file__           # the installed one
with kvx.open("addresses") as s:
    assert dict(s) == {"Müller, Jörg": b"12"}, dict(s)
') || fail "the installed module does not read what the example wrote"
echo "the wheel $(basename "$wheel") installs and runs the example of docs/python.md"
