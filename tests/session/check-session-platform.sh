#!/bin/sh
# The platform scripts/run starts the program on, by the session it runs in:
# one row per session, the environment given and the QT_QPA_PLATFORM expected
# ("" leaves Qt's choice, X in an X session).
#   check-session-platform.sh <scripts/session-platform>
set -u
chooser=$1
failures=0

# row NAME EXPECTED [VAR=value...]: the chooser in a bare environment with
# only these session variables set.
row() {
  name=$1 expected=$2
  shift 2
  actual=$(env -i PATH="$PATH" "$@" "$chooser") || { echo "FAIL: $name: the chooser failed"; failures=$((failures + 1)); return; }
  if [ "$actual" = "$expected" ]; then
    echo "ok: $name: '$actual'"
  else
    echo "FAIL: $name: '$actual', expected '$expected'"
    failures=$((failures + 1))
  fi
}

row "X session" "" DISPLAY=:0 XDG_SESSION_TYPE=x11
row "X display, no session type" "" DISPLAY=:0
row "Wayland session" "wayland;xcb" WAYLAND_DISPLAY=wayland-0 DISPLAY=:0 XDG_SESSION_TYPE=wayland
row "Wayland display, no session type" "wayland;xcb" WAYLAND_DISPLAY=wayland-1
row "Wayland session type, no display variable" "wayland;xcb" XDG_SESSION_TYPE=wayland
row "Wayland session, the user's choice kept" "xcb" WAYLAND_DISPLAY=wayland-0 XDG_SESSION_TYPE=wayland QT_QPA_PLATFORM=xcb
row "X session, the user's choice kept" "offscreen" DISPLAY=:0 QT_QPA_PLATFORM=offscreen
row "empty Wayland display variable" "" WAYLAND_DISPLAY= DISPLAY=:0 XDG_SESSION_TYPE=x11

if [ "$failures" -ne 0 ]; then
  echo "$failures row(s) failed"
  exit 1
fi
echo "all rows passed"
