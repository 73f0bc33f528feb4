#!/usr/bin/env bash
# The built program, started twice on one data folder under an X server (run
# under xvfb-run): the second copy shows its notice, ends with status 0 once
# the notice is answered, and leaves both data files as they were, bytes and
# times; the first copy goes on. Then the first copy is killed outright, and a
# new start is not stopped by the lock it left behind.
set -euo pipefail
lockbox=$(realpath "$1")

export LANG=C.UTF-8 QT_QPA_PLATFORM=xcb
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_DATA_HOME=$work
data=$work/Lockbox
mkdir -m 700 "$data"
# Settings: the login window first, password 580417. Vault: two entries.
{ printf '\0\006580417'; head -c 14 /dev/zero; } > "$data/config.ini"
{ printf '\004mail'; head -c 160 /dev/zero; printf '\005forum'; head -c 159 /dev/zero; } \
  > "$data/LockboxF.qxe"

fail() { echo "FAIL: $*" >&2; exit 1; }
# Bytes, size and modification time to the nanosecond of both data files.
snapshot() {
  (cd "$data" && sha256sum config.ini LockboxF.qxe && stat -c '%n %s %y' config.ini LockboxF.qxe)
}
find_window() { timeout 20 xdotool search --sync --onlyvisible --name "$1" | head -n 1 || true; }
running() { kill -0 "$1" 2>/dev/null; }
ended_within() { # pid, tenths of a second
  for _ in $(seq "$2"); do running "$1" || return 0; sleep 0.1; done
  return 1
}
login='^Zandrel密码箱V1\.0$'
notice='^提示$'

"$lockbox" & first=$!; pids+=("$first")
[ -n "$(find_window "$login")" ] || fail "the first copy showed no login window"
before=$(snapshot)

"$lockbox" & second=$!; pids+=("$second")
box=$(find_window "$notice")
[ -n "$box" ] || fail "the second copy showed no notice"
[ "$(snapshot)" = "$before" ] || fail "the second copy touched a data file while its notice was up"
running "$second" || fail "the second copy ended before its notice was answered"
xdotool windowfocus --sync "$box" key Return
ended_within "$second" 100 || fail "the second copy did not end after its notice was answered"
status=0; wait "$second" || status=$?
[ "$status" -eq 0 ] || fail "the second copy ended with status $status"
[ "$(snapshot)" = "$before" ] || fail "the second copy changed a data file"
running "$first" || fail "the first copy ended"
[ -n "$(xdotool search --onlyvisible --name "$login" | head -n 1)" ] || fail "the first copy's window is gone"

# A copy that crashed: its lock names a process that no longer runs.
kill -9 "$first"; wait "$first" 2>/dev/null || true
"$lockbox" & third=$!; pids+=("$third")
[ -n "$(find_window "$login")" ] || fail "a start after a crash showed no login window"
[ -z "$(xdotool search --onlyvisible --name "$notice" | head -n 1)" ] ||
  fail "a start after a crash took the dead copy's lock for a running one"
echo "PASS"
