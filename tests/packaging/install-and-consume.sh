#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks what was installed, and
# builds and runs the example consumers against it: through the CMake package,
# through pkg-config, and through FetchContent from the source tree.
#   install-and-consume.sh SOURCE_DIR BUILD_DIR VERSION "CONSUMER_FLAGS" GUI PYTHON SHARED
# GUI and PYTHON are 1 when the build made the programs and the Python module;
# SHARED is ON when kvx and kvxnav are shared libraries.
set -euo pipefail
src=$1 build=$2 version=$3 flags=${4:-} gui=${5:-0} python=${6:-0} shared=${7:-OFF}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR=$work/xdg TMPDIR=$work/tmp QT_QPA_PLATFORM=offscreen
mkdir -m 700 "$XDG_RUNTIME_DIR" "$TMPDIR"
fail() { echo "FAILED: $*" >&2; exit 1; }
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }

# What the install holds: every file of installed-files that this build makes.
shopt -s nullglob
declare -A have=([all]=1 [$([ "$shared" = ON ] && echo shared || echo static)]=1)
[ "$gui" = 1 ] && have[gui]=1
[ "$python" = 1 ] && have[python]=1
[ -n "$(find "$build" -name libkvxnavplugin.so -print -quit)" ] && have[designer]=1
listed=()
while read -r when pattern; do
  case $when in ''|'#'*) continue ;; esac
  needed=1
  for w in ${when//+/ }; do [ -n "${have[$w]:-}" ] || needed=0; done
  [ $needed = 1 ] || continue
  # shellcheck disable=SC2206
  found=($prefix/$pattern)
  [ ${#found[@]} -gt 0 ] && [ -e "${found[0]}" ] || fail "$pattern is not installed"
  listed+=("${found[@]}")
done <"$src/tests/packaging/installed-files"
shopt -u nullglob
beyond=$(comm -23 <(cd "$prefix" && find . \( -type f -o -type l \) -printf '%P\n' | sort) \
                  <(printf '%s\n' "${listed[@]#"$prefix/"}" | sort))
[ -z "$beyond" ] || echo "note: installed beyond tests/packaging/installed-files:"$'\n'"$beyond"
libdir=$(dirname "$(dirname "$(find "$prefix" -name kvx.pc -print -quit)")")
out=$("$prefix/bin/kvx" --version) || fail "kvx --version"
[ "$out" = "kvx $version" ] || fail "kvx --version says \"$out\", not \"kvx $version\""
if [ "$gui" = 1 ]; then
  # Each desktop entry starts a program of the install and shows one of its icons.
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$prefix"/share/applications/*.desktop || fail "desktop-file-validate"
  fi
  for entry in "$prefix"/share/applications/*.desktop; do
    exec_line=$(sed -n 's/^Exec=//p' "$entry")
    program=${exec_line%% *}
    [ -n "$program" ] && [ -x "$prefix/bin/$program" ] ||
      fail "$(basename "$entry") starts \"$program\", which is not a program of the install"
    # The address book takes the file it is opened with, vCard files among them.
    if [ "$program" = KVXDEMO1 ]; then
      [ "$exec_line" = "KVXDEMO1 %f" ] || fail "$(basename "$entry") starts \"$exec_line\", without the file (%f)"
      grep -q '^MimeType=.*text/vcard;' "$entry" || fail "$(basename "$entry") does not name text/vcard"
    fi
    icon=$(sed -n 's/^Icon=//p' "$entry")
    [ -n "$icon" ] && [ -n "$(find "$prefix/share/icons/hicolor" -path "*/apps/$icon.*")" ] ||
      fail "$(basename "$entry") shows the icon \"$icon\", which is not in the install"
  done

  stop_demo() {  # PID NAME: the program still runs, and ends on SIGTERM (dying of it or closing)
    local status
    kill -0 "$1" 2>/dev/null || { wait "$1" && status=0 || status=$?; fail "$2 ended by itself (exit status $status)"; }
    kill "$1"
    wait "$1" && status=0 || status=$?
    [ "$status" = 143 ] || [ "$status" = 0 ] || fail "$2 did not end on SIGTERM as it should (exit status $status)"
  }

  # Started in a folder without the store, as from the menu, the installed
  # browser copies the shipped store into the user's data folder and shows it;
  # the folder it was started in and the install tree stay as they were.
  mkdir "$work/menu-start"
  find "$prefix" -newer "$work/install.log" -print >"$work/tree-before"
  data=$work/data
  (cd "$work/menu-start" && XDG_DATA_HOME=$data exec "$prefix/bin/KVXDEMO2") & demo=$!
  for _ in $(seq 100); do [ -e "$data/kvx/kvxdemo2.KVX" ] && break; sleep 0.1; done
  sleep 0.5
  stop_demo "$demo" KVXDEMO2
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
  stop_demo "$demo" "KVXDEMO2 without its data folder"
  [ -z "$(ls -A "$work/menu-start")" ] || fail "KVXDEMO2 without its data folder wrote into the folder it was started in: $(ls -A "$work/menu-start")"
  find "$prefix" -newer "$work/install.log" -print >"$work/tree-after"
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
  for program in kvx-consumer kvx-c-consumer; do
    [ -e "$dir/$program" ] || continue
    rm -f "$work/s".*
    out=$("$dir/$program" "$work/s") || fail "$name: $program"
    [ "$out" = $'ant: the ant\nBee: the Bee\nOwl: the Owl' ] || fail "$name: $program printed: $out"
  done
  if [ -e "$dir/kvx-navigator-consumer" ]; then
    rm -f "$work/s".*
    out=$("$dir/kvx-navigator-consumer" "$work/s") || fail "$name: kvx-navigator-consumer"
    [ "$out" = $'Owl\nBee' ] || fail "$name: kvx-navigator-consumer printed: $out"
  fi
}
configure() {  # NAME SOURCE BUILD ARGS...: configures and builds a consumer
  local name=$1 source=$2 dir=$3
  shift 3
  cmake -S "$source" -B "$dir" "${generator[@]}" "$@" >"$dir.log" 2>&1 || { cat "$dir.log"; fail "$name: configure"; }
  cmake --build "$dir" >>"$dir.log" 2>&1 || { cat "$dir.log"; fail "$name: build"; }
}

# 1. The CMake package.  Without the component nav it never looks for Qt: a
# Qt6_DIR whose files fail when read stand in for a machine without Qt, for
# the store in C++ and for a C-only project.
mkdir "$work/no-qt"
for f in Qt6Config.cmake Qt6ConfigVersion.cmake; do
  echo 'message(FATAL_ERROR "Qt 6 was looked for")' >"$work/no-qt/$f"
done
configure "find_package consumer without Qt" "$src/examples/consumer/cmake" "$work/cmake-store" \
  -DCMAKE_PREFIX_PATH="$prefix" -DQt6_DIR="$work/no-qt" -DKVX_CONSUMER_NAVIGATOR=OFF -DCMAKE_CXX_FLAGS="$flags"
configure "find_package C consumer" "$src/examples/consumer/c" "$work/cmake-c" \
  -DCMAKE_PREFIX_PATH="$prefix" -DQt6_DIR="$work/no-qt" -DCMAKE_C_FLAGS="$flags"
run_consumers "$work/cmake-store" "find_package consumer without Qt"
run_consumers "$work/cmake-c" "find_package C consumer"
if [ "$gui" = 1 ]; then
  configure "find_package consumer with nav" "$src/examples/consumer/cmake" "$work/cmake" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="$flags"
  run_consumers "$work/cmake" "find_package consumer with nav"
fi

# A component the install lacks, or one that does not exist, fails and says why:
# here a copy of the install without the navigator's targets.
mkdir "$work/no-nav"
cp -a "$prefix/lib" "$prefix/include" "$work/no-nav/"
rm -f "$work/no-nav"/lib/cmake/KVX/KVXNavTargets*.cmake
mkdir "$work/component"
for case in "$work/no-nav:nav:libkvxnav-dev" "$work/no-nav:kvxnav:libkvxnav-dev" "$prefix:maps:has no component \"maps\""; do
  IFS=: read -r where component says <<<"$case"
  printf 'cmake_minimum_required(VERSION 3.25)\nproject(x LANGUAGES C)\nfind_package(KVX 1.0 CONFIG REQUIRED COMPONENTS %s)\n' \
    "$component" >"$work/component/CMakeLists.txt"
  rm -rf "$work/component/build"
  if cmake -S "$work/component" -B "$work/component/build" -DCMAKE_PREFIX_PATH="$where" -DQt6_DIR="$work/no-qt" \
       >"$work/component.log" 2>&1; then
    fail "find_package(KVX COMPONENTS $component) succeeded where it should not"
  fi
  grep -q "$says" "$work/component.log" || { cat "$work/component.log"; fail "find_package(KVX COMPONENTS $component) does not say \"$says\""; }
done

# 2. pkg-config, for C++ and C; the headers also as "KVX.h", as before.
mkdir "$work/pc"
targets=(kvx-consumer kvx-c-consumer)
[ "$gui" = 1 ] && targets+=(kvx-navigator-consumer)
(cd "$work/pc" && make -s -f "$src/examples/consumer/pkg-config/Makefile" PKG_CONFIG_PATH="$libdir/pkgconfig" \
   CXXFLAGS="-O1 $flags" CFLAGS="-O1 -Wall -Werror $flags" "${targets[@]}") >"$work/pc.log" 2>&1 ||
  { cat "$work/pc.log"; fail "pkg-config consumer: build"; }
printf '#include "KVX.h"\n#include "kvx_c.h"\nint main() { kvx::TKVX Store; return Store.Count(); }\n' >"$work/old-form.cpp"
# shellcheck disable=SC2046
c++ -std=c++17 -fsyntax-only $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags kvx) "$work/old-form.cpp" ||
  fail "the headers cannot be included as \"KVX.h\""
# pkg-config gives no run path: shared libraries outside the system's folders
# are found through LD_LIBRARY_PATH.
LD_LIBRARY_PATH=$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} run_consumers "$work/pc" "pkg-config consumer"

# 3. FetchContent (add_subdirectory) from the source tree: the library only,
# built with the consumer's flags.
cmake -S "$src/examples/consumer/fetchcontent" -B "$work/fetch" "${generator[@]}" -DKVX_SOURCE_DIR="$src" \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O0 $flags" >"$work/fetch.log" 2>&1 ||
  { cat "$work/fetch.log"; fail "FetchContent consumer: configure"; }
cmake --build "$work/fetch" -j "$(nproc)" >>"$work/fetch.log" 2>&1 || { cat "$work/fetch.log"; fail "FetchContent consumer: build"; }
[ "$gui" = 1 ] && [ ! -e "$work/fetch/kvx-navigator-consumer" ] &&
  fail "FetchContent consumer: KVX::kvxnav is missing"
grep -q "kvx_tool\|store_tests" "$work/fetch/build.ninja" 2>/dev/null && fail "FetchContent consumer: KVX built more than its libraries"
run_consumers "$work/fetch" "FetchContent consumer"
echo "all consumers built and ran"
