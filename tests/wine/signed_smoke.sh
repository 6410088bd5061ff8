#!/usr/bin/env bash
# Signed updates over HTTPS on the Windows build under Wine: the launcher
# twin that trusts the tests' key (orvanel-launcher-e2e-signed.exe) against
# nginx with a certificate of an authority made here and trusted in the
# prefix, with an index made by sha256sum and signed by the minisign tool. It installs
# what was signed, and refuses a changed file, a body longer than its line,
# and a changed manifest, leaving System.ini as it was; it fetches a cut
# body again (asking only for the rest), takes the mirror when its first
# base URL is down, and replaces its own running exe; orvanel-update.exe
# updates and repairs, and takes a patch published by orvanel-publish.
#   signed_smoke.sh WINDOWS_BUILD_DIR [PORT]
# Run inside tests/fixtures/with-xvfb and tests/fixtures/with-wine.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
port=${2:-18443}
launcher=$build/src/orvanel-launcher-e2e-signed.exe
probe=$build/tests/wine/probe.exe
key=$here/../fixtures/keys/e2e.key
[ -f "$launcher" ] && [ -f "$probe" ] || { echo "no Windows build in $build"; exit 77; }
source "$here/../fixtures/nginx.sh"
source "$here/../fixtures/wine_tls.sh"
work=$(mktemp -d)
trap 'nginx_stop; rm -rf "$work"' EXIT
wine_trust_test_ca "$work/ca" "$probe"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# The server of one case: version 1.0.0.7 with two files, its index signed.
# CHANGE (a command run in the server's update folder) comes after signing.
serve() {  # change [nginx extra [port]]
  rm -rf "$work/server" && mkdir -p "$work/server/updates/1.0.0.7"
  local updates=$work/server/updates
  printf 'patch = 1, 0, 0, 7\r\nfile = readme_first, txt, 1, docs\\\r\nfile = map_01, dat, 0, @root\r\n' \
    >"$updates/patch.ini"
  printf 'read me' >"$updates/1.0.0.7/readme_first.ini"
  head -c 200000 /dev/urandom >"$updates/1.0.0.7/map_01.ini"
  sign_and_start "$@"
}

# Indexes and signs whatever the update folder holds, runs CHANGE there,
# and starts nginx.
sign_and_start() {  # change [nginx extra [port]]
  local updates=$work/server/updates
  (cd "$updates" && find . -type f -printf '%P\n' | sort | while read -r f; do
     echo "$(sha256sum "$f" | cut -d' ' -f1) $(stat -c %s "$f") $f"
   done >../patch.hashes && mv ../patch.hashes . &&
   minisign -S -s "$key" -m patch.hashes >/dev/null && eval "$1") || return 1
  nginx_stop 2>/dev/null
  NGINX_LISTEN=ssl nginx_start "$work/server" "${3:-$port}" "$tls ${2:-}"
}

# Runs the launcher in a new folder at 1.0.0.6 until its worker has ended
# (DONE, a line of Debug.txt, appears), then closes it.
run() {  # folder done [exe]
  local game=$work/$1
  mkdir -p "$game" && [ -f "$game/System.ini" ] || printf 'Version = 1.0.0.6' >"$game/System.ini"
  (cd "$game" && exec "$WINE" "${3:-$launcher}" 2>>"$work/wine.err") & launched=$!
  for _ in $(seq 1 600); do grep -aqF "$2" "$game/Debug.txt" 2>/dev/null && break; sleep 0.1; done
  "$WINE" "$probe" close 'Orvanel Launcher' 30 >/dev/null || fail "$1: no launcher window to close"
  for _ in $(seq 1 300); do kill -0 "$launched" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$launched" 2>/dev/null && { kill -9 "$launched"; fail "$1: did not end after close"; }
  wait "$launched"
}

serve true || exit 1
run good "Updates completed successfully."
grep -aqF "https://127.0.0.1:$port/updates/patch.ini" "$work/good/Debug.txt" || fail "not over HTTPS"
cmp -s "$work/good/map_01.dat" "$work/server/updates/1.0.0.7/map_01.ini" \
  && [ "$(cat "$work/good/System.ini")" = "Version = 1.0.0.7" ] \
  && pass "a signed update installs" || { fail "the signed update:"; cut -c25- "$work/good/Debug.txt"; }

check_refused() {  # folder line
  if grep -aqF "$2" "$work/$1/Debug.txt" && [ "$(cat "$work/$1/System.ini")" = "Version = 1.0.0.6" ] \
     && [ ! -e "$work/$1/map_01.dat" ]; then
    pass "$1: refused"
  else
    fail "$1:"; cut -c25- "$work/$1/Debug.txt"
  fi
}
serve 'printf x | dd of=1.0.0.7/map_01.ini bs=1 seek=1000 conv=notrunc 2>/dev/null' || exit 1
run changed "interface was invalid."
check_refused changed "(!) Integrity check failed: map_01.dat"
# The body is longer than its line, through a location that serves more.
serve 'head -c 300000 /dev/zero >1.0.0.7/longer.bin' \
  'location = /updates/1.0.0.7/map_01.ini { alias '"$work"'/server/updates/1.0.0.7/longer.bin; }' || exit 1
run longer "interface was invalid."
check_refused longer "(!) Integrity check failed: map_01.dat"
serve 'printf "file = evil, exe, 0, @root\r\n" >>patch.ini' || exit 1
run manifest "interface was invalid."
check_refused manifest "(!) Update signature check failed."
[ -e "$work/manifest/evil.exe" ] && fail "a file of the changed manifest was installed"

# The first base URL is down: after its retries the launcher takes the
# second (the twin's mirror, one port up), and stays there for the files.
mirror=$((port + 1))
serve true "" "$mirror" || exit 1
run mirror "Updates completed successfully."
if grep -aqF "(!) Trying the mirror https://127.0.0.1:$mirror/updates/patch.ini." "$work/mirror/Debug.txt" \
   && [ "$(cat "$work/mirror/System.ini")" = "Version = 1.0.0.7" ]; then
  pass "the mirror takes over"
else
  fail "the mirror:"; cut -c25- "$work/mirror/Debug.txt"
fi

# Every answer is cut at 40 % the first time (a server of our own instead
# of nginx): each transfer is retried, asking only for the rest, and the
# update completes.
serve true || exit 1
nginx_stop
python3 "$here/../fixtures/cut_once_server.py" "$work/server" "$port" "$work/ca/server.pem" \
  "$work/ca/server.key" "$work/requests" & cutter=$!
wait_for_port "$port" "$cutter"
run cut "Updates completed successfully."
kill "$cutter" 2>/dev/null; wait "$cutter" 2>/dev/null
if grep -aqF "(!) Retrying https://127.0.0.1:$port/updates/1.0.0.7/map_01.ini (1 of 3)." "$work/cut/Debug.txt" \
   && cmp -s "$work/cut/map_01.dat" "$work/server/updates/1.0.0.7/map_01.ini" \
   && [ "$(cat "$work/cut/System.ini")" = "Version = 1.0.0.7" ]; then
  pass "a cut body is fetched again"
else
  fail "the cut bodies:"; cut -c25- "$work/cut/Debug.txt"
fi
# 40 % of 200000 arrived before the cut: the retry asks for the rest.
if [ "$(grep -c '^/updates/1.0.0.7/map_01.ini ' "$work/requests")" = 2 ] &&
   grep -qx '/updates/1.0.0.7/map_01.ini bytes=80000-' "$work/requests" &&
   ! ls "$work/cut" | grep -q '\.part'; then
  pass "the cut body is resumed, not fetched again"
else
  fail "the resume: $(tr '\n' ' ' <"$work/requests"); left: $(ls "$work/cut" | tr '\n' ' ')"
fi

# A long signed file reaches its temporary as it arrives (through WinINet:
# urlmon would hold it in its cache): the launcher killed after its first
# checkpoint starts again from there.
serve 'head -c 9500000 /dev/urandom >1.0.0.7/map_01.ini' || exit 1
nginx_stop
export NGINX_HTTP_EXTRA='log_format ranges "$uri $http_range";'
sign_and_start true "limit_rate_after 8800k; limit_rate 100k; access_log $work/ranges.log ranges;" ||
  exit 1
mkdir -p "$work/killed" && printf 'Version = 1.0.0.6' >"$work/killed/System.ini"
(cd "$work/killed" && exec "$WINE" "$launcher" 2>>"$work/wine.err") & killed=$!
for _ in $(seq 1 300); do [ -f "$work/killed/map_01.dat.part.resume" ] && break; sleep 0.1; done
kill -9 "$killed" 2>/dev/null; wait "$killed" 2>/dev/null
wineserver -k 2>/dev/null; wineserver -w  # gone before the next start
kept=$(sed -n 5p "$work/killed/map_01.dat.part.resume" 2>/dev/null)
nginx_stop
sign_and_start true "access_log $work/ranges.log ranges;" || exit 1
: >"$work/ranges.log"
run killed "Updates completed successfully."
if [[ $kept =~ ^[0-9]+$ ]] && grep -qx "/updates/1.0.0.7/map_01.ini bytes=$kept-" "$work/ranges.log" &&
   cmp -s "$work/killed/map_01.dat" "$work/server/updates/1.0.0.7/map_01.ini"; then
  pass "a long file resumes after the launcher was killed"
else
  fail "the kill: kept '$kept'; asked: $(tr '\n' ' ' <"$work/ranges.log")"
fi
unset NGINX_HTTP_EXTRA

# orvanel-update.exe: the same update without a window, then a file
# deleted and one changed are put back by --repair.
updater=$build/src/orvanel-update-e2e-signed.exe
serve true || exit 1
mkdir -p "$work/console" && printf 'Version = 1.0.0.6' >"$work/console/System.ini"
(cd "$work/console" && "$WINE" "$updater" >"$work/console.out" 2>>"$work/wine.err"); rc=$?
if [ $rc -eq 0 ] && [ "$(cat "$work/console/System.ini")" = "Version = 1.0.0.7" ] &&
   cmp -s "$work/console/map_01.dat" "$work/server/updates/1.0.0.7/map_01.ini" &&
   grep -aqF "https://127.0.0.1:$port/updates/1.0.0.7/map_01.ini" "$work/console/Debug.txt"; then
  pass "orvanel-update.exe updates"
else
  fail "orvanel-update.exe ($rc): $(cat "$work/console.out")"
fi
rm "$work/console/map_01.dat"
printf 'changed' >"$work/console/docs/readme first.txt"
(cd "$work/console" && "$WINE" "$updater" --repair >"$work/console.out" 2>>"$work/wine.err"); rc=$?
if [ $rc -eq 0 ] && cmp -s "$work/console/map_01.dat" "$work/server/updates/1.0.0.7/map_01.ini" &&
   cmp -s "$work/console/docs/readme first.txt" "$work/server/updates/1.0.0.7/readme_first.ini" &&
   grep -aq '^missing: map_01.dat' "$work/console.out" &&
   grep -aq '^changed: docs.readme first.txt' "$work/console.out"; then
  pass "orvanel-update.exe --repair restores a deleted and a changed file"
else
  fail "orvanel-update.exe --repair ($rc): $(cat "$work/console.out")"
fi

# Patches, as orvanel-publish (the Linux build's, beside this one) makes
# them with the tests' key: orvanel-update.exe at 1.0.0.6 takes 1.0.0.7's
# map as a patch from the installed copy and its new notes as a compressed
# copy, asking for the two blobs and not the whole files, and installs the
# signed bytes.
publish=$(cd "$build/.." && pwd)/linux/tools/orvanel-publish
if [ -x "$publish" ]; then
  rm -rf "$work/server" "$work/b6" "$work/b7" && mkdir -p "$work/server/updates" "$work/b6"
  head -c 300000 /dev/urandom >"$work/b6/map_01.dat"
  cp -r "$work/b6" "$work/b7"
  head -c 4096 /dev/urandom | dd of="$work/b7/map_01.dat" bs=1 seek=100000 conv=notrunc 2>/dev/null
  for i in $(seq 1 4000); do echo "line $i of the notes"; done >"$work/b7/notes.txt"
  "$publish" add "$work/server/updates" 1.0.0.6 "$work/b6" --new --key "$key" >/dev/null &&
    "$publish" add "$work/server/updates" 1.0.0.7 "$work/b7" --key "$key" >/dev/null ||
    fail "publishing with deltas"
  nginx_stop 2>/dev/null
  NGINX_HTTP_EXTRA='log_format paths "$uri";' NGINX_LISTEN=ssl \
    nginx_start "$work/server" "$port" "$tls access_log $work/paths.log paths;" || exit 1
  mkdir -p "$work/delta" && cp "$work/b6/map_01.dat" "$work/delta/"
  printf 'Version = 1.0.0.6' >"$work/delta/System.ini"
  (cd "$work/delta" && "$WINE" "$updater" >"$work/delta.out" 2>>"$work/wine.err"); rc=$?
  if [ $rc -eq 0 ] && cmp -s "$work/delta/map_01.dat" "$work/b7/map_01.dat" &&
     cmp -s "$work/delta/notes.txt" "$work/b7/notes.txt" &&
     [ "$(grep -c '^/updates/blobs/' "$work/paths.log")" = 2 ] &&
     ! grep -q '^/updates/1.0.0.7/' "$work/paths.log" &&
     grep -aq '; 1 file came as a patch' "$work/delta.out"; then
    pass "orvanel-update.exe takes a patch from the installed copy and a compressed copy"
  else
    fail "the patch under Wine ($rc): $(tr '\n' ' ' <"$work/delta.out"); asked: $(tr '\n' ' ' <"$work/paths.log")"
  fi
else
  echo "skipped: no Linux orvanel-publish beside this build"
fi

# The manifest lists the launcher's own exe, which is running: it moves
# aside, the new one takes its name, the run carries on, and the next start
# (the new exe) removes the old one.
exe=$(basename "$launcher" .exe)
rm -rf "$work/server" && mkdir -p "$work/server/updates/1.0.0.7" "$work/own"
printf 'patch = 1, 0, 0, 7\r\nfile = %s, exe, 0, @root\r\n' "$exe" >"$work/server/updates/patch.ini"
{ cat "$launcher"; printf 'the new build'; } >"$work/server/updates/1.0.0.7/$exe.ini"
sign_and_start true || exit 1
cp "$launcher" "$work/own/"
run own "Updates completed successfully." "$work/own/$exe.exe"
if cmp -s "$work/own/$exe.exe" "$work/server/updates/1.0.0.7/$exe.ini" && [ -f "$work/own/$exe.exe.old" ] \
   && [ "$(cat "$work/own/System.ini")" = "Version = 1.0.0.7" ]; then
  pass "the running launcher's exe is replaced"
else
  fail "the running exe:"; cut -c25- "$work/own/Debug.txt"; ls -la "$work/own"
fi
rm "$work/own/Debug.txt"  # the worker clears up before its first line
run own "/updates/patch.ini" "$work/own/$exe.exe"
[ ! -e "$work/own/$exe.exe.old" ] && pass "the next start removes the old exe" \
  || fail "the old exe is still there"

grep -a -A30 "Unhandled" "$work/wine.err" && fail "the launcher crashed"
[ $failures -eq 0 ] && echo "all passed" || echo "$failures failed"
exit $((failures > 0))
