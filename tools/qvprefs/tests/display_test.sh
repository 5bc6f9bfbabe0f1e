#!/bin/sh
# The display test: qvprefs shows the printer's document sheet, then its
# device sheet, through the presenter on an X server of its own; a user's
# Enter presses OK and the result is stored, and the pages the user shows
# are taken as screenshots.
#   display_test.sh QVPREFS QVSPOOL PACKAGE SUPPRESSIONS
# Exit 77 (skipped) when Xvfb is not installed.
qvprefs=$1
qvspool=$2
package=$3
suppressions=$4
command -v Xvfb >/dev/null 2>&1 || { echo "Xvfb is not installed: skipped"; exit 77; }
command -v xdotool >/dev/null 2>&1 || { echo "display test: xdotool is not installed"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qvprefsdisplay.XXXXXX") || exit 1
xvfb=
prefs=
finish() {
  [ -n "$prefs" ] && kill "$prefs" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT
fail() {
  echo "display test: $*"
  for f in xvfb.log out err; do [ -s "$work/$f" ] && { echo "--- $f"; cat "$work/$f"; }; done
  exit 1
}

QV_ROOT="$work/root"
QV_ADMIN=1
export QV_ROOT QV_ADMIN
mkdir "$QV_ROOT"
"$qvspool" add-printer --package "$package" >"$work/out" 2>"$work/err" || fail "the printer cannot be installed"

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
i=0
until [ -s "$work/display" ]; do
  kill -0 "$xvfb" 2>/dev/null || fail "Xvfb did not start"
  i=$((i + 1))
  [ $i -gt 100 ] && fail "Xvfb gave no display within 10 s"
  sleep 0.1
done
DISPLAY=:$(head -n 1 "$work/display")
export DISPLAY

# Shows a sheet (qvprefs with the arguments given), presses KEYS and then
# Enter in it and checks what qvprefs says it stored.
sheet() {
  said=$1
  keys=$2
  shift 2
  QV_PRESENT=1 LSAN_OPTIONS="suppressions=$suppressions:print_suppressions=0" \
    "$qvprefs" --printer "KR-7300ZE series" "$@" >"$work/out" 2>"$work/err" &
  prefs=$!
  window=$(timeout 20 xdotool search --sync --onlyvisible --name '^KR-7300ZE series Properties$' | head -n 1)
  [ -n "$window" ] || fail "no sheet \"KR-7300ZE series Properties\" ($*)"
  timeout 10 xdotool windowfocus --sync "$window" || fail "the sheet takes no focus"
  for key in $keys; do
    timeout 10 xdotool key --clearmodifiers "$key" || fail "xdotool cannot press $key"
    sleep 0.5
  done
  timeout 10 xdotool key --clearmodifiers Return || fail "xdotool cannot press Enter"
  i=0
  while kill -0 "$prefs" 2>/dev/null; do
    i=$((i + 1))
    [ $i -gt 200 ] && fail "qvprefs still runs 20 s after Enter ($*)"
    sleep 0.1
  done
  wait "$prefs"
  status=$?
  prefs=
  [ $status -eq 0 ] || fail "qvprefs $* ended with status $status"
  grep -q "$said" "$work/out" || fail "qvprefs $* did not say \"$said\""
}

# The user's Ctrl+Tab shows the second page: both are taken as first shown.
sheet "stored your printing preferences" ctrl+Tab --screenshot "$work/shots"
[ -s "$work/shots/01-Basic.png" ] && [ -s "$work/shots/02-Advanced.png" ] ||
  fail "no screenshots of the pages shown: $(ls "$work/shots" 2>&1)"
sheet "stored the printer properties" "" --device
echo "display test: both sheets stored on Enter, the pages shown taken"
