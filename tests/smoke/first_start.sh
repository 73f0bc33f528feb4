#!/usr/bin/env bash
# Starts the program under its own Xvfb with an empty XDG_DATA_HOME, as a
# first start on a new account, and checks the data folder it makes.
# Usage: first_start.sh <lockbox> <folder for the screenshot> <initial password>
set -euo pipefail
program=$1
out=${2:-.}
password=${3:-580417}

fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in Xvfb xdotool import stat od; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps)"
done

tmp=$(mktemp -d)
xvfb_pid=
app_pid=
cleanup() {
  local status=$?
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
  exit "$status"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number to fd 3, so two
# runs side by side never race for the same one.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
display=
for _ in $(seq 100); do
  display=$(tr -dc 0-9 <"$tmp/display" 2>/dev/null || true)
  [ -n "$display" ] && [ -S "/tmp/.X11-unix/X$display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start: $(cat "$tmp/xvfb.log")"
  sleep 0.1
done
[ -n "$display" ] || fail "Xvfb gave no display"
export DISPLAY=":$display"

mkdir -p "$tmp/xdg"
XDG_DATA_HOME="$tmp/xdg" QT_QPA_PLATFORM=xcb "$program" >"$tmp/lockbox.log" 2>&1 &
app_pid=$!

# The first window of a first start appears once the data files exist.
window=
for _ in $(seq 200); do
  kill -0 "$app_pid" 2>/dev/null || fail "the program ended: $(cat "$tmp/lockbox.log")"
  window=$(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | head -n1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || fail "no window appeared"
sleep 0.5
import -window root "$out/first_start.png" || echo "note: no screenshot" >&2

dir="$tmp/xdg/Lockbox"
[ -d "$dir" ] || fail "data folder $dir was not created"
[ -f "$dir/config.ini" ] || fail "config.ini was not created"
[ -f "$dir/LockboxF.qxe" ] || fail "LockboxF.qxe was not created"
[ "$(stat -c %a "$dir")" = 700 ] || fail "data folder mode $(stat -c %a "$dir"), expected 700"
for f in config.ini LockboxF.qxe; do
  [ "$(stat -c %a "$dir/$f")" = 600 ] || fail "$f mode $(stat -c %a "$dir/$f"), expected 600"
done
[ "$(stat -c %s "$dir/LockboxF.qxe")" = 0 ] || fail "the new vault is not empty"
[ "$(stat -c %s "$dir/config.ini")" = 22 ] || fail "config.ini is not 22 bytes"
# ShowHelp 1, the initial password with its length byte, zeros after it.
expected="01 06 $(printf '%s' "$password" | od -An -tx1 | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')"
expected="$expected$(printf ' 00%.0s' $(seq 14))"
actual=$(od -An -tx1 -v "$dir/config.ini" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')
[ "$actual" = "$expected" ] || fail "config.ini holds '$actual', expected '$expected'"

# It keeps running until told to end.
kill -0 "$app_pid" 2>/dev/null || fail "the program ended by itself"
echo "first start: folder and files as expected; screenshot $out/first_start.png"
