#!/usr/bin/env bash
# Runs the windows' picture test (ScreenshotTest.cpp) on an X server of its
# own, in an environment that gives the same pixels on every machine:
#
#   shots.sh TEST SCALE REFERENCES OUT [--take]
#
# SCALE 1 or 2 (Qt's scale factor); REFERENCES the folder of the reference
# pictures; OUT where pictures that differ are written with their difference
# images, or with --take where every picture is written (scripts/screenshots
# --update uses that).
#
# What the pixels depend on is fixed here: an Xvfb screen of 1024 x 768 (at
# scale 2, 2048 x 1536) and depth 24; the logical density 96 dpi; only the
# fonts of Debian's fonts-liberation and fonts-dejavu-core, which
# scripts/install-deps installs, through a font configuration of our own
# (grey antialiasing, slight hinting); Qt's own theme and Fusion style;
# English in the C locale and UTC; and an environment emptied of everything
# else, so that no setting, theme or icon set of the user's reaches the
# program (HOME and the XDG folders are private and empty).
set -euo pipefail
test=$1 scale=$2 refs=$(realpath -m "$3") out=$(realpath -m "$4") mode=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)

. "$top/tests/support/session.sh"
private_folders fonts fontcache config share cache
start_display "$((1024 * scale))x$((768 * scale))x24"

# The fonts: the files of the two packages, and nothing else.
fonts=$(dpkg -L fonts-liberation fonts-dejavu-core 2>/dev/null | grep -E '\.ttf$' || true)
[ -n "$fonts" ] || { echo "shots.sh: fonts-liberation and fonts-dejavu-core are not installed (scripts/install-deps)" >&2; exit 1; }
for f in $fonts; do [ -f "$f" ] && ln -s "$f" "$work/fonts/"; done
cat >"$work/fonts.conf" <<EOF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>$work/fonts</dir>
  <cachedir>$work/fontcache</cachedir>
  <match target="font">
    <edit name="antialias" mode="assign"><bool>true</bool></edit>
    <edit name="hinting" mode="assign"><bool>true</bool></edit>
    <edit name="hintstyle" mode="assign"><const>hintslight</const></edit>
    <edit name="autohint" mode="assign"><bool>false</bool></edit>
    <edit name="rgba" mode="assign"><const>none</const></edit>
    <edit name="lcdfilter" mode="assign"><const>lcddefault</const></edit>
    <edit name="embeddedbitmap" mode="assign"><bool>false</bool></edit>
  </match>
  <alias binding="same"><family>sans-serif</family><prefer><family>DejaVu Sans</family></prefer></alias>
  <alias binding="same"><family>serif</family><prefer><family>DejaVu Serif</family></prefer></alias>
  <alias binding="same"><family>monospace</family><prefer><family>DejaVu Sans Mono</family></prefer></alias>
  <alias binding="same"><family>Sans Serif</family><prefer><family>DejaVu Sans</family></prefer></alias>
</fontconfig>
EOF

mkdir -p "$out"
[ "$mode" = --take ] && rm -f "$out"/*.png "$out/verdicts.txt"
rm -f "$out"/*.actual.png "$out"/*.difference.png
take=0
[ "$mode" = --take ] && take=1
status=0
env -i PATH="$PATH" DISPLAY="$DISPLAY" HOME="$work/home" \
  XDG_CONFIG_HOME="$work/config" XDG_CONFIG_DIRS="$work/config" XDG_DATA_HOME="$work/share" \
  XDG_DATA_DIRS="$work/share" XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime" TMPDIR="$work/tmp" \
  DBUS_SESSION_BUS_ADDRESS="unix:path=$work/runtime/no-bus" \
  LANG=C.UTF-8 LC_ALL=C.UTF-8 TZ=UTC FONTCONFIG_FILE="$work/fonts.conf" \
  QT_QPA_PLATFORM=xcb QT_QPA_PLATFORMTHEME=generic QT_STYLE_OVERRIDE=Fusion QT_FONT_DPI=96 \
  QT_ENABLE_HIGHDPI_SCALING=0 QT_SCALE_FACTOR="$scale" \
  ${ASAN_OPTIONS+ASAN_OPTIONS="$ASAN_OPTIONS"} ${LSAN_OPTIONS+LSAN_OPTIONS="$LSAN_OPTIONS"} \
  ${UBSAN_OPTIONS+UBSAN_OPTIONS="$UBSAN_OPTIONS"} \
  KVX_SHOTS_REFERENCES="$refs" KVX_SHOTS_OUT="$out" KVX_SHOTS_TAKE="$take" \
  "$test" || status=$?
if [ $status -ne 0 ] && [ "$mode" != --take ]; then
  echo "shots.sh: the pictures that differ are in $out (NAME.actual.png, and NAME.difference.png with the" \
       "differing pixels red); when the change is meant, scripts/screenshots --update makes the references again" >&2
fi
exit $status
