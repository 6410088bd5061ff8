#!/usr/bin/env bash
# Playing: the launcher with the real mouse under the display that
# tests/fixtures/with-xvfb provides (1024x768): a drag, then Play.
#   play.sh ORVANEL_LAUNCHER_E2E STAND_IN_CLIENT
# The e2e twin fetches its updates from 127.0.0.1:18089, where this serves
# an installation that is already up to date.
set -uo pipefail
e2e=$1 client=$2
source "$(dirname "$0")/../fixtures/nginx.sh"
source "$(dirname "$0")/../fixtures/launcher.sh"
on_exit() { nginx_stop; }

# Play: a press and release over the button once up to date hides the
# window and starts the client with "Orvanel Launcher"; a second launcher is
# refused while the client runs; when it exits the launcher ends with 0.
mkdir -p "$work/server/updates" "$work/play"
printf 'patch = 1, 0, 0, 7\n' >"$work/server/updates/patch.ini"
nginx_start "$work/server" 18089 || fail "nginx did not start"
printf 'Version = 1.0.0.7' >"$work/play/System.ini"
cp "$client" "$work/play/Orvanel.exe"
launcher=$e2e
export ORVANEL_CLIENT_SECONDS=4  # (a prefix on a function call would fork a second shell)
gui "$work/play" & player=$!; pids+=("$player")
id=$(window_of "$player") || fail "no window to click"
# The pointer is where the cursor is in the window. (A fresh Xvfb moves its
# cursor only once a client has a window: the cursor is sent until the
# display reports it there.)
for _ in $(seq 1 50); do
  xdotool mousemove 400 300
  xdotool getmouselocation | grep -q '^x:400 y:300 ' && break
  sleep 0.1
done
# The focus goes elsewhere (there is no window manager to give it back):
# the click that starts the drag gives it back to the launcher.
xdotool windowfocus "$(xwininfo -root | awk '/Window id:/ {print $4}')" 2>/dev/null
# A drag with the left button moves the window by the pointer's motion.
xdotool mousemove 400 300; sleep 0.3
xdotool mousedown 1; sleep 0.2
for step in 1 2 3 4 5; do xdotool mousemove $((400 + 6 * step)) $((300 - 2 * step)); sleep 0.1; done
sleep 0.2; xdotool mouseup 1
for _ in $(seq 1 50); do
  geometry=$(xdotool getwindowgeometry "$id")
  echo "$geometry" | grep -q 'Position: 142,74' && break
  sleep 0.1
done
echo "$geometry" | grep -q 'Position: 142,74' && pass "a drag moved the window by (30, -10)" \
  || fail "after the drag: $geometry"
# A click counts once the update is complete, which the log does not show:
# click until the client starts, a bounded number of times. (The launcher
# runs niced: on a busy machine its frames, which see the button, can be
# seconds apart, so the bound is generous.) Each click aims at Play again,
# in the window's coordinates (the pointer is the cursor): a launcher whose
# frames were too far apart to see the drag's release still drags the
# window after the pointer until a frame sees the button up. The window is
# put back where the drag left it first: the jump to Play, seen as part of
# such a drag, moves it by as much, and Play would then lie off the screen.
for _ in $(seq 1 60); do
  xdotool windowmove "$id" 142 74
  xdotool mousemove --window "$id" 700 540
  xdotool mousedown 1; sleep 0.2; xdotool mouseup 1
  for _ in $(seq 1 10); do [ -e "$work/play/client-command-line.txt" ] && break 2; sleep 0.1; done
done
for _ in $(seq 1 50); do [ -s "$work/play/client-command-line.txt" ] && break; sleep 0.1; done
[ "$(cat "$work/play/client-command-line.txt" 2>/dev/null)" = "Orvanel Launcher" ] \
  && pass "Play started the client with \"Orvanel Launcher\"" ||
  fail "no client start; the launcher's log: $(cut -c25- "$work/play/Debug.txt" 2>/dev/null | tr -d '\r' | tr '\n' '|');" \
    "the pointer: $(xdotool getmouselocation 2>&1); the window: $(xdotool getwindowgeometry "$id" 2>&1 | tr '\n' ' ')"
xwininfo -id "$id" 2>/dev/null | grep -q 'IsUnMapped' && pass "window hidden while the client runs" \
  || fail "window still shown"
out=$(run_headless "$work/play"); rc=$?
[ "$out" = "ERROR!: Only one game launcher process allowed!" ] && [ $rc -eq 0 ] \
  && pass "second launcher refused while the client runs" || fail "while playing: rc=$rc out=$out"
if ended_within "$player" 10; then
  [ $rc -eq 0 ] && pass "ended with 0 after the client" || fail "exit $rc after the client"
else
  fail "the launcher did not end after the client"
fi
grep -aq '(TESTCODE) Deleting DownloadFile Dump.' "$work/play/Debug.txt" && pass "shut down in full" \
  || fail "no shutdown after the client"
gui "$work/play" & again=$!; pids+=("$again")
window_of "$again" >/dev/null && kill -0 "$again" 2>/dev/null && pass "a new launcher starts after the game" \
  || fail "no new launcher after the game"
kill -TERM "$again"; wait "$again" 2>/dev/null

finish
