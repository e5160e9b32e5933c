#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks what was installed, and
# builds and runs the example consumers against it: through the CMake package,
# through pkg-config, and through FetchContent from the source tree.
#   install-and-consume.sh SOURCE_DIR BUILD_DIR VERSION "CONSUMER_FLAGS"
set -euo pipefail
src=$1 build=$2 version=$3 flags=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR=$work/xdg TMPDIR=$work/tmp QT_QPA_PLATFORM=offscreen
mkdir -m 700 "$XDG_RUNTIME_DIR" "$TMPDIR"
fail() { echo "FAILED: $*" >&2; exit 1; }
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }

# What the install holds.
for f in include/kvx/KVX.h include/kvx/Classes.h lib/cmake/KVX/KVXConfig.cmake lib/cmake/KVX/KVXConfigVersion.cmake \
         lib/pkgconfig/kvx.pc bin/kvx share/doc/kvx/README.md share/doc/kvx/LICENSE; do
  [ -e "$prefix/$f" ] || fail "$f is not installed"
done
libdir=$(dirname "$(find "$prefix" -name 'libkvx.*' -print -quit)")
[ -n "$libdir" ] || fail "the library kvx is not installed"
out=$("$prefix/bin/kvx" --version) || fail "kvx --version"
[ "$out" = "kvx $version" ] || fail "kvx --version says \"$out\", not \"kvx $version\""
if [ -e "$prefix/bin/KVXDEMO2" ]; then
  for f in share/kvx/KVXDEMO1.HLP share/kvx/KVXDEMO2.HLP share/kvx/kvxdemo2.KVX share/kvx/kvxdemo2.KVI \
           share/man/man1/kvx.1.gz share/icons/hicolor/48x48/apps/kvx-animals.png \
           share/icons/hicolor/scalable/apps/kvx-addressbook.svg; do
    [ -e "$prefix/$f" ] || fail "$f is not installed"
  done
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$prefix"/share/applications/*.desktop || fail "desktop-file-validate"
  fi

  # Started in a folder without the store, as from the menu, the installed
  # browser copies the shipped store into the user's data folder and shows it;
  # the folder it was started in and the install tree stay as they were.
  mkdir "$work/menu-start"
  find "$prefix" -newer "$work/install.log" -print >"$work/tree-before" 2>/dev/null || true
  data=$work/data
  (cd "$work/menu-start" && XDG_DATA_HOME=$data exec "$prefix/bin/KVXDEMO2") & demo=$!
  for _ in $(seq 100); do [ -e "$data/kvx/kvxdemo2.KVX" ] && break; sleep 0.1; done
  sleep 0.5
  kill "$demo" 2>/dev/null; wait "$demo" 2>/dev/null || true
  for ext in KVX KVI; do
    cmp -s "$prefix/share/kvx/kvxdemo2.$ext" "$data/kvx/kvxdemo2.$ext" || fail "KVXDEMO2 made no copy of kvxdemo2.$ext"
  done
  [ -z "$(ls -A "$work/menu-start")" ] || fail "KVXDEMO2 wrote into the folder it was started in: $(ls -A "$work/menu-start")"
  [ -z "$(ls -A "$data/kvx" | grep -v '^kvxdemo2\.KV[XI]$')" ] || fail "KVXDEMO2 left other files: $(ls -A "$data/kvx")"
  # A data folder that cannot be made (XDG_DATA_HOME names a file): after its
  # warning the browser shows a temporary copy, and still makes no store in
  # the folder it was started in.
  (cd "$work/menu-start" && XDG_DATA_HOME=$work/install.log exec "$prefix/bin/KVXDEMO2") & demo=$!
  for _ in $(seq 100); do ls "$TMPDIR"/kvxdemo2-*/kvxdemo2.KVX >/dev/null 2>&1 && break; sleep 0.1; done
  ls "$TMPDIR"/kvxdemo2-*/kvxdemo2.KVX >/dev/null 2>&1 || fail "KVXDEMO2 made no temporary copy of its store"
  kill "$demo" 2>/dev/null; wait "$demo" 2>/dev/null || true
  [ -z "$(ls -A "$work/menu-start")" ] || fail "KVXDEMO2 without its data folder wrote into the folder it was started in: $(ls -A "$work/menu-start")"
  find "$prefix" -newer "$work/install.log" -print >"$work/tree-after" 2>/dev/null || true
  cmp -s "$work/tree-before" "$work/tree-after" || fail "KVXDEMO2 changed the install tree"
fi

# find_package(KVX) takes 1.0 and refuses another major version.
cat >"$work/version.cmake" <<'VERSION'
set(PACKAGE_FIND_VERSION ${WANT})
string(REPLACE "." ";" parts ${WANT})
list(GET parts 0 PACKAGE_FIND_VERSION_MAJOR)
list(GET parts 1 PACKAGE_FIND_VERSION_MINOR)
set(CMAKE_SIZEOF_VOID_P 8)
include(${FILE})
message("${PACKAGE_VERSION_COMPATIBLE}")
VERSION
for want in 1.0:TRUE 2.0:FALSE; do
  got=$(cmake -DWANT="${want%:*}" -DFILE="$prefix/lib/cmake/KVX/KVXConfigVersion.cmake" -P "$work/version.cmake" 2>&1)
  [ "$got" = "${want#*:}" ] || fail "the package's version file answers $got to ${want%:*}"
done

run_consumers() {  # FOLDER NAME: runs the consumers built in FOLDER
  local dir=$1 name=$2
  rm -f "$work/s".*
  out=$("$dir/kvx-consumer" "$work/s") || fail "$name: kvx-consumer"
  [ "$out" = $'ant: the ant\nBee: the Bee\nOwl: the Owl' ] || fail "$name: kvx-consumer printed: $out"
  if [ -e "$dir/kvx-navigator-consumer" ]; then
    rm -f "$work/s".*
    out=$("$dir/kvx-navigator-consumer" "$work/s") || fail "$name: kvx-navigator-consumer"
    [ "$out" = $'Owl\nBee' ] || fail "$name: kvx-navigator-consumer printed: $out"
  fi
}

# 1. The CMake package.
cmake -S "$src/examples/consumer/cmake" -B "$work/cmake" "${generator[@]}" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="$flags" >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "find_package consumer: configure"; }
cmake --build "$work/cmake" >>"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "find_package consumer: build"; }
[ -e "$prefix/include/kvx/KVXNavigator.h" ] && [ ! -e "$work/cmake/kvx-navigator-consumer" ] &&
  fail "find_package consumer: KVX::kvxnav is missing"
run_consumers "$work/cmake" "find_package consumer"

# 2. pkg-config.
mkdir "$work/pc"
targets=(kvx-consumer)
[ -e "$prefix/include/kvx/KVXNavigator.h" ] && targets+=(kvx-navigator-consumer)
(cd "$work/pc" && make -s -f "$src/examples/consumer/pkg-config/Makefile" PKG_CONFIG_PATH="$libdir/pkgconfig" \
   CXXFLAGS="-O1 $flags" "${targets[@]}") >"$work/pc.log" 2>&1 || { cat "$work/pc.log"; fail "pkg-config consumer: build"; }
# pkg-config gives no run path: shared libraries outside the system's folders
# are found through LD_LIBRARY_PATH.
LD_LIBRARY_PATH=$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} run_consumers "$work/pc" "pkg-config consumer"

# 3. FetchContent (add_subdirectory) from the source tree: the library only,
# built with the consumer's flags.
cmake -S "$src/examples/consumer/fetchcontent" -B "$work/fetch" "${generator[@]}" -DKVX_SOURCE_DIR="$src" \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O0 $flags" >"$work/fetch.log" 2>&1 ||
  { cat "$work/fetch.log"; fail "FetchContent consumer: configure"; }
cmake --build "$work/fetch" -j "$(nproc)" >>"$work/fetch.log" 2>&1 || { cat "$work/fetch.log"; fail "FetchContent consumer: build"; }
[ -e "$prefix/include/kvx/KVXNavigator.h" ] && [ ! -e "$work/fetch/kvx-navigator-consumer" ] &&
  fail "FetchContent consumer: KVX::kvxnav is missing"
grep -q "kvx_tool\|store_tests" "$work/fetch/build.ninja" 2>/dev/null && fail "FetchContent consumer: KVX built more than its libraries"
run_consumers "$work/fetch" "FetchContent consumer"
echo "all consumers built and ran"
