#!/bin/sh
# The display test: the test dialog shown through the SDL2 presenter on an X
# server of its own; a user's Space checks "&Check" and Enter presses OK
# (a screenshot is taken as it does).
#   display_test.sh TESTDIALOG SUPPRESSIONS [SCREENSHOT]
# The screenshot taken as OK is pressed is copied to SCREENSHOT.
# Exit 77 (skipped) when Xvfb is not installed.
testdialog=$1
suppressions=$2
keep=$3
command -v Xvfb >/dev/null 2>&1 || { echo "Xvfb is not installed: skipped"; exit 77; }
command -v xdotool >/dev/null 2>&1 || { echo "display test: xdotool is not installed"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qvdisplay.XXXXXX") || exit 1
xvfb=
dialog=
finish() {
  [ -n "$dialog" ] && kill "$dialog" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT
fail() {
  echo "display test: $*"
  for f in xvfb.log out err; do [ -s "$work/$f" ] && { echo "--- $f"; cat "$work/$f"; }; done
  exit 1
}

# Xvfb writes its display number to the descriptor once it takes clients.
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

# The X and SDL libraries' own allocations are not ours to report.
QV_PRESENT=1 LSAN_OPTIONS="suppressions=$suppressions:print_suppressions=0" \
  "$testdialog" --screenshot "$work/shot.png" >"$work/out" 2>"$work/err" &
dialog=$!
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Test Dialog$' | head -n 1)
[ -n "$window" ] || fail "no window \"Test Dialog\""
timeout 10 xdotool windowfocus --sync "$window" || fail "the window takes no focus"
timeout 10 xdotool key --clearmodifiers space || fail "xdotool cannot press Space"
timeout 10 xdotool key --clearmodifiers Return || fail "xdotool cannot press Enter"
i=0
while kill -0 "$dialog" 2>/dev/null; do
  i=$((i + 1))
  [ $i -gt 200 ] && fail "testdialog still runs 20 s after Enter"
  sleep 0.1
done
wait "$dialog"
status=$?
dialog=
[ $status -eq 0 ] || fail "testdialog ended with status $status"
grep -qx "result 1" "$work/out" || fail "no \"result 1\""
grep -qx "1100 checked" "$work/out" || fail "\"&Check\" is not checked"
[ -s "$work/shot.png" ] || fail "no screenshot as OK was pressed"
[ -n "$keep" ] && mkdir -p "$(dirname "$keep")" && cp "$work/shot.png" "$keep"
echo "display test: result 1, 1100 checked"
