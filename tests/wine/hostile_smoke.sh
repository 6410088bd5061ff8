#!/usr/bin/env bash
# The Windows build against a hostile server under Wine
# (tests/fixtures/hostile_server.py on the end-to-end port):
# - closing the launcher while patch.ini trickles (its headers, or its body)
#   ends it within seconds, on both transfer paths: urlmon, and WinINet,
#   which a resume takes;
# - an endless patch.ini is cut at its bound, fails with the usual lines
#   and leaves nothing in temp\;
# - one file in two spellings (maps\ and Maps\\ in two versions) is
#   installed in version order, although the first version's copy comes
#   last.
#   hostile_smoke.sh WINDOWS_BUILD_DIR [PORT]
# Run inside tests/fixtures/with-xvfb and tests/fixtures/with-wine.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
port=${2:-18089}
plain=$build/src/orvanel-launcher-e2e.exe
resume=$build/src/orvanel-launcher-e2e-resume.exe
probe=$build/tests/wine/probe.exe
[ -f "$plain" ] && [ -f "$resume" ] && [ -f "$probe" ] || { echo "no Windows build in $build"; exit 77; }
work=$(mktemp -d)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# The server runs until its stdin (a pipe kept open here) closes.
mkdir -p "$work/server/updates"
mkfifo "$work/in"
python3 "$here/../fixtures/hostile_server.py" "$work/server" "$work/server.log" "$port" \
  <"$work/in" >"$work/port" & server=$!
exec 3>"$work/in"
trap 'exec 3>&-; kill $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 1 100); do [ -s "$work/port" ] && break; sleep 0.05; done
[ "$(cat "$work/port")" = "$port" ] || { echo "FAIL: the hostile server did not start"; exit 1; }
updates=$work/server/updates

# Starts EXE in a new folder at 1.0.0.6 (PREPARE runs there first).
launch() {  # folder exe [prepare]
  local game=$work/$1
  rm -rf "$game" && mkdir -p "$game/temp"
  printf 'Version = 1.0.0.6' >"$game/System.ini"
  (cd "$game" && eval "${3:-true}")
  : >"$work/server.log"
  (cd "$game" && exec "$WINE" "$2" 2>>"$work/wine.err") & launched=$!
}
# Closes the launcher's window; true when the launcher has ended within
# SECONDS of the close.
close_within() {  # seconds
  "$WINE" "$probe" close 'Orvanel Launcher' 30 >/dev/null || return 1
  for _ in $(seq 1 $(($1 * 10))); do kill -0 "$launched" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$launched" 2>/dev/null; then kill -9 "$launched"; wait "$launched"; return 1; fi
  wait "$launched"
}
wait_for_request() {  # path
  for _ in $(seq 1 300); do grep -q "^$1 " "$work/server.log" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
# A resume record for temp\patch.ini.part: the next transfer of patch.ini
# asks for the rest through WinINet.
resumable='printf 0123456789 >temp/patch.ini.part &&
  printf "orvanel resume 1\npatch.ini\n\"drip\"\n1000000\n10\n" >temp/patch.ini.part.resume'

printf 'patch = 1, 0, 0, 7\r\nfile = x, dat, 0, @root\r\n' >"$updates/patch.ini"
for c in "urlmon drip-headers $plain" "urlmon drip-body $plain" \
         "WinINet drip-headers $resume" "WinINet drip-body $resume"; do
  set -- $c
  printf '%s' "$2" >"$updates/patch.ini.mode"
  launch "close-$1-$2" "$3" "$([ "$1" = WinINet ] && echo "$resumable")"
  wait_for_request /updates/patch.ini || fail "$1, $2: patch.ini was never asked for"
  if close_within 5 && grep -aq 'Deleting DownloadFile Dump' "$work/close-$1-$2/Debug.txt"; then
    pass "$1, $2: closing ends the launcher within 5 s"
  else
    fail "$1, $2: the launcher did not end within 5 s of its close"
  fi
  [ "$(cat "$work/close-$1-$2/System.ini")" = "Version = 1.0.0.6" ] || fail "$1, $2: System.ini changed"
done

# An endless manifest: cut at its bound (32 MiB), the usual failure, and
# nothing of it left. Wine's urlmon now and then goes on writing a body as
# fast as it comes after the callback's E_ABORT and the binding's Abort (and
# then does not end at the close either); Windows' does not, and neither
# does the Linux layer's (tests/update/worker_hostile_test.cc). So the case
# is tried up to three times, and counts once a try shows the cut.
printf 'endless' >"$updates/patch.ini.mode"
for try in 1 2 3; do
  launch endless "$plain"
  for _ in $(seq 1 600); do
    grep -aq 'interface was invalid\|Unknown download error' "$work/endless/Debug.txt" 2>/dev/null && break
    sleep 0.1
  done
  if grep -aq 'interface was invalid\|Unknown download error' "$work/endless/Debug.txt"; then
    close_within 10 || fail "endless: the launcher did not end after its close"
    break
  fi
  close_within 10 || echo "note: try $try: Wine's urlmon went on past the bound and the close"
done
if grep -aq 'interface was invalid\|Unknown download error' "$work/endless/Debug.txt" &&
   [ -z "$(ls -A "$work/endless/temp")" ]; then
  pass "an endless patch.ini is cut, fails, and leaves nothing in temp"
else
  fail "endless patch.ini: $(ls -A "$work/endless/temp"), $(cut -c25- "$work/endless/Debug.txt" | tail -n 3)"
fi
rm -f "$updates/patch.ini.mode"

# One file in two spellings, the first version's copy held back: the second
# version's bytes are what stays.
printf 'patch = 1, 0, 0, 7\r\nfile = x, dat, 0, maps\\\r\npatch = 1, 0, 0, 8\r\nfile = x, dat, 0, Maps\\\\\r\n' \
  >"$updates/patch.ini"
mkdir -p "$updates/1.0.0.7" "$updates/1.0.0.8"
head -c 200000 /dev/urandom >"$updates/1.0.0.7/x.ini"
head -c 100000 /dev/urandom >"$updates/1.0.0.8/x.ini"
printf 'delay/1500' >"$updates/1.0.0.7/x.ini.mode"
launch spellings "$plain"
for _ in $(seq 1 300); do grep -aq 'Updates completed\|interface was invalid' "$work/spellings/Debug.txt" 2>/dev/null && break; sleep 0.1; done
close_within 10 || fail "spellings: the launcher did not end after its close"
installed=$(find "$work/spellings" -iname x.dat | head -n 1)
if [ -n "$installed" ] && cmp -s "$installed" "$updates/1.0.0.8/x.ini" &&
   [ "$(cat "$work/spellings/System.ini")" = "Version = 1.0.0.8" ]; then
  pass "maps\\ and Maps\\\\ are one file, installed in version order"
else
  fail "two spellings: $(cut -c25- "$work/spellings/Debug.txt" | tail -n 4)"
fi

grep -a -A30 "Unhandled" "$work/wine.err" && fail "the launcher crashed"
[ $failures -eq 0 ] && echo "all passed" || echo "$failures failed"
exit $((failures > 0))
