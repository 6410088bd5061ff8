#!/usr/bin/env bash
# orvanel-update against nginx, with versions published by orvanel-publish:
# - the plain twin (orvanel-update-e2e) updates a fresh installation with
#   the launcher's own log, line for line, and the same System.ini;
# - its progress: on a terminal (a pseudo-terminal made by script) one
#   line redrawn in place, through a pipe a plain line per file;
# - the signed twin over HTTPS: a file deleted and one changed (of the
#   version before, which the newest left as it was) after the
#   update are both reported by --verify (exit 1), restored byte for byte by
#   --repair, and a second --verify is clean; without keys --verify says it
#   checks presence only, and whether the server signs its updates;
# - the player's rate cap: --limit-rate, or MaxDownloadRate in Launcher.ini
#   for orvanel-update and the launcher alike, holds the update to it; a
#   wrong rate is refused (exit 2), a wrong Launcher.ini said and ignored;
# - a launcher running here refuses it (exit 3); a wrong option (exit 2);
#   no System.ini (exit 2); Ctrl+C stops it (exit 130) as closing stops the
#   launcher, and the next run completes the update.
#   update_console.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
plain=$build/src/orvanel-update-e2e signed=$build/src/orvanel-update-e2e-signed
publish=$build/tools/orvanel-publish launcher=$build/src/orvanel-launcher-e2e
key=$here/../fixtures/keys/e2e.key
source "$here/../fixtures/nginx.sh"
source "$here/../fixtures/launcher.sh"
source "$here/../fixtures/update_log.sh"
on_exit() { nginx_stop; }
assets=$here/../../assets/install

# Two versions: files in folders, a name with spaces, a file replaced.
builds=$work/builds
mkdir -p "$builds/1.0.0.1/maps" "$builds/1.0.0.1/docs"
head -c 300000 /dev/urandom >"$builds/1.0.0.1/maps/map_01.dat"
printf 'Read me.\r\n' >"$builds/1.0.0.1/docs/read me.txt"
head -c 5000 /dev/urandom >"$builds/1.0.0.1/game.dat"
cp -r "$builds/1.0.0.1" "$builds/1.0.0.2"
head -c 200000 /dev/urandom >"$builds/1.0.0.2/maps/map_01.dat"
head -c 7000 /dev/urandom >"$builds/1.0.0.2/maps/map_02.dat"
publish_to() {  # server [--key KEY]
  mkdir -p "$1"
  "$publish" add "$1" 1.0.0.1 "$builds/1.0.0.1" --new "${@:2}" >/dev/null &&
    "$publish" add "$1" 1.0.0.2 "$builds/1.0.0.2" "${@:2}" >/dev/null
}
publish_to "$work/plain/updates" || { fail "publishing"; finish; }
publish_to "$work/signed/updates" --key "$key" || { fail "publishing signed"; finish; }
fresh() { rm -rf "$1" && mkdir -p "$1" && cp -r "$assets/." "$1/"; }
same_as_build() {  # install
  local f ok=0
  while IFS= read -r f; do cmp -s "$builds/1.0.0.2/$f" "$1/$f" || { echo "differs: $f"; ok=1; }; done \
    < <(cd "$builds/1.0.0.2" && find . -type f | sed 's#^\./##')
  return $ok
}

# ---- the plain twin: the launcher's log, its System.ini ----
nginx_start "$work/plain" 18089 || { fail "nginx did not start"; finish; }
fresh "$work/a"
(cd "$work/a" && "$plain" >"$work/a.out" 2>"$work/a.err"); rc=$?
# The worker's lines, and its object's end as the launcher logs it.
expected=$(expected_update_log "$work/plain/updates/patch.ini" http://127.0.0.1:18089/updates
  echo '(TESTCODE) Deleting DownloadFile Dump.')
actual=$(cut -c25- "$work/a/Debug.txt" | tr -d '\r')
[ $rc -eq 0 ] && pass "a full update exits 0" || fail "the update ended with $rc: $(cat "$work/a.err")"
[ "$actual" = "$expected" ] && pass "its Debug.txt is the launcher's, line for line" ||
  fail "the log differs: $(diff <(echo "$expected") <(echo "$actual") | head -5)"
[ "$(cat "$work/a/System.ini")" = "Version = 1.0.0.2" ] && same_as_build "$work/a" &&
  pass "System.ini and the files are the newest version" || fail "the installation is not 1.0.0.2"
files=$(grep -c '^file' "$work/plain/updates/patch.ini")
[ "$(grep -c '^[0-9]*/[0-9]* ' "$work/a.out")" = "$files" ] && grep -qx "$files/$files maps.map_02.dat" "$work/a.out" &&
  grep -qx 'up to date: 1.0.0.2' "$work/a.out" &&
  pass "through a pipe: a line per file ($files) and the result" || fail "plain output: $(cat "$work/a.out")"

# On a terminal: one line redrawn in place (without escape sequences).
fresh "$work/t"
(cd "$work/t" && script -qec "$plain" /dev/null) >"$work/t.out" 2>&1
if grep -q $'\r\[[0-9]*/'"$files"'\] ' "$work/t.out" && ! grep -q $'\e' "$work/t.out" &&
   ! grep -q '^1/'"$files" "$work/t.out" && grep -q 'up to date: 1.0.0.2' "$work/t.out"; then
  pass "on a terminal: one line redrawn in place"
else
  fail "terminal output: $(cat -v "$work/t.out" | head -5)"
fi
(cd "$work/t" && "$plain" --verify >"$work/v.out"); rc=$?
[ $rc -eq 0 ] && grep -qx "this build has no publisher key: presence only (the server's updates are not signed either)" "$work/v.out" &&
  pass "without keys --verify checks presence and says so" || fail "plain verify ($rc): $(cat "$work/v.out")"
(cd "$work/t" && "$plain" --quiet >"$work/q.out" 2>&1); rc=$?
[ $rc -eq 0 ] && [ ! -s "$work/q.out" ] && pass "--quiet prints nothing when all is well" ||
  fail "--quiet ($rc): $(cat "$work/q.out")"

# ---- the rate cap ----
# The update fetches about 512 KB: at 128K it cannot end within 3.5 s.
bytes=$(find "$work/plain/updates" -path '*/1.0.0.*' -type f -printf '%s\n' | awk '{ n += $1 } END { print n }')
capped() {  # folder command...
  local start; start=$(date +%s%N)
  (cd "$1" && "${@:2}" >"$1.out" 2>"$1.err"); rc=$?
  took=$(( ($(date +%s%N) - start) / 1000000 ))
}
fresh "$work/r1"
capped "$work/r1" "$plain" --limit-rate 128K
[ $rc -eq 0 ] && [ "$took" -ge $(( bytes * 1000 / 131072 - 500 )) ] && same_as_build "$work/r1" &&
  pass "--limit-rate 128K: $bytes bytes in $took ms" || fail "--limit-rate ($rc, $took ms): $(cat "$work/r1.err")"
fresh "$work/r2"
printf '[Network]\r\nMaxDownloadRate = 128K\r\n' >"$work/r2/Launcher.ini"
capped "$work/r2" "$plain"
[ $rc -eq 0 ] && [ "$took" -ge $(( bytes * 1000 / 131072 - 500 )) ] && [ ! -s "$work/r2.err" ] &&
  pass "Launcher.ini's MaxDownloadRate: $took ms" || fail "Launcher.ini's cap ($rc, $took ms): $(cat "$work/r2.err")"
fresh "$work/r3"
printf 'MaxDownloadRate = 128K\r\n' >"$work/r3/Launcher.ini"
start=$(date +%s%N)
gui "$work/r3" & pid=$!; pids+=("$pid")
for _ in $(seq 1 400); do grep -q 'Updates completed' "$work/r3/Debug.txt" 2>/dev/null && break; sleep 0.05; done
took=$(( ($(date +%s%N) - start) / 1000000 ))
kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
grep -q 'Updates completed' "$work/r3/Debug.txt" && [ "$took" -ge $(( bytes * 1000 / 131072 - 500 )) ] &&
  pass "the launcher keeps to Launcher.ini's cap: $took ms" || fail "the launcher's cap: $took ms"
fresh "$work/r4"
printf 'MaxDownloadRate = 2MB\r\n' >"$work/r4/Launcher.ini"
capped "$work/r4" "$plain" --quiet
[ $rc -eq 0 ] && grep -qx 'orvanel-update: Launcher.ini line 1: MaxDownloadRate "2MB" is not a rate (bytes per second, as 500K or 2M, at least 1K); downloads are not capped' "$work/r4.err" &&
  grep -aq '(!) Launcher.ini line 1: MaxDownloadRate "2MB" is not a rate' "$work/r4/Debug.txt" &&
  pass "a wrong Launcher.ini is said, also in Debug.txt, and the update runs uncapped" || fail "wrong Launcher.ini ($rc): $(cat "$work/r4.err")"
fresh "$work/r5"
printf 'MaxDownloadRate = fast\r\n' >"$work/r5/Launcher.ini"
gui "$work/r5" & pid=$!; pids+=("$pid")
for _ in $(seq 1 200); do grep -q 'Updates completed' "$work/r5/Debug.txt" 2>/dev/null && break; sleep 0.05; done
kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
[ "$(head -n 1 "$work/r5/Debug.txt" | cut -c25- | tr -d '\r')" = '(!) Launcher.ini line 1: MaxDownloadRate "fast" is not a rate (bytes per second, as 500K or 2M, at least 1K); downloads are not capped.' ] &&
  grep -q 'Updates completed' "$work/r5/Debug.txt" &&
  pass "the launcher says a wrong Launcher.ini in its log, and updates uncapped" ||
  fail "the launcher's wrong Launcher.ini: $(head -n 2 "$work/r5/Debug.txt")"
for wrong in '2MB:is not a rate' '17179869185G:is 1000G or more' '500:is below the least rate, 1K'; do
  (cd "$work/r4" && "$plain" --limit-rate "${wrong%%:*}" 2>"$work/e.out"); rc=$?
  [ $rc -eq 2 ] && grep -q -- "--limit-rate ${wrong%%:*} ${wrong#*:}" "$work/e.out" && pass "--limit-rate ${wrong%%:*}: exit 2" ||
    fail "--limit-rate ${wrong%%:*} ($rc): $(cat "$work/e.out")"
done

# ---- refusals ----
(cd "$work/t" && "$plain" --frobnicate 2>"$work/e.out"); rc=$?
[ $rc -eq 2 ] && grep -q 'unknown option --frobnicate' "$work/e.out" && pass "a wrong option: exit 2" ||
  fail "a wrong option ($rc): $(cat "$work/e.out")"
mkdir -p "$work/empty"
(cd "$work/empty" && "$plain" 2>"$work/e.out"); rc=$?
[ $rc -eq 2 ] && grep -q 'System.ini' "$work/e.out" && pass "no installation: exit 2" ||
  fail "no installation ($rc): $(cat "$work/e.out")"
fresh "$work/l"
gui "$work/l" & pid=$!; pids+=("$pid")
for _ in $(seq 1 200); do grep -q 'Updates completed' "$work/l/Debug.txt" 2>/dev/null && break; sleep 0.05; done
(cd "$work/l" && "$plain" 2>"$work/e.out"); rc=$?
[ $rc -eq 3 ] && grep -q 'running' "$work/e.out" && pass "with the launcher running: refused, exit 3" ||
  fail "beside the launcher ($rc): $(cat "$work/e.out")"
kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
nginx_stop

# Ctrl+C in the middle of a slow file: it stops as the launcher does when
# closed (exit 130), System.ini names a complete version, and the next run
# completes the update.
nginx_start "$work/plain" 18089 "limit_rate 100k;" || { fail "nginx did not start"; finish; }
fresh "$work/c"
(cd "$work/c" && exec "$plain" >"$work/c.out" 2>"$work/c.err") & pid=$!
for _ in $(seq 1 200); do grep -q '^1/' "$work/c.out" 2>/dev/null && break; sleep 0.05; done
kill -INT "$pid"
ended_within "$pid" 10 || { fail "Ctrl+C did not end it"; kill -9 "$pid"; }
if [ "${rc:-}" = 130 ] && grep -q 'interrupted' "$work/c.err" &&
   [[ $(cat "$work/c/System.ini") =~ ^Version\ =\ 1\.0\.0\.[012]$ ]]; then
  pass "Ctrl+C stops it with exit 130 and a complete version installed"
else
  fail "Ctrl+C: exit ${rc:-none}, $(cat "$work/c.err"), $(cat "$work/c/System.ini")"
fi
nginx_stop
nginx_start "$work/plain" 18089 || { fail "nginx did not start"; finish; }
(cd "$work/c" && "$plain" --quiet) && same_as_build "$work/c" && pass "the next run completes the update" ||
  fail "the run after Ctrl+C"
nginx_stop

# A build without keys tells a signed server from an unsigned one.
nginx_start "$work/signed" 18089 || { fail "nginx did not start"; finish; }
(cd "$work/c" && "$plain" --verify >"$work/v.out"); rc=$?
[ $rc -eq 0 ] && grep -q "presence only (the server's updates are signed: orvanel-update built with" "$work/v.out" &&
  pass "without keys against a signed server: says a build with the key checks more" ||
  fail "plain verify of a signed server ($rc): $(cat "$work/v.out")"
nginx_stop

# No server: after the worker's own line, the URL and the cause.
(cd "$work/c" && "$plain" >/dev/null 2>"$work/e.out"); rc=$?
[ $rc -eq 1 ] && grep -qx 'orvanel-update: the update failed: The specified resource or callback interface was invalid.' "$work/e.out" &&
  grep -qx 'orvanel-update: http://127.0.0.1:18089/updates/patch.ini: cannot connect (connection refused, or no route)' "$work/e.out" &&
  pass "no server: the URL and the cause" || fail "no server ($rc): $(cat "$work/e.out")"

# ---- the signed twin: verify and repair ----
"$here/../fixtures/test_ca.sh" "$work/ca" >/dev/null
export CURL_CA_BUNDLE=$work/ca/ca.pem
NGINX_LISTEN=ssl nginx_start "$work/signed" 18443 \
  "ssl_certificate $work/ca/server.pem; ssl_certificate_key $work/ca/server.key;" ||
  { fail "nginx (TLS) did not start"; finish; }
fresh "$work/s"
(cd "$work/s" && "$signed" --quiet) || fail "the signed update"
fresh "$work/s2"
(cd "$work/s2" && "$signed" >"$work/s2.out" 2>&1) && grep -q '^moved .* for .* installed$' "$work/s2.out" &&
  pass "a signed update says what it moved for what it installed" || fail "signed summary: $(tail -n 2 "$work/s2.out")"
rm "$work/s/maps/map_02.dat"
printf 'edited by hand' >"$work/s/docs/read me.txt"
(cd "$work/s" && "$signed" --verify >"$work/v.out"); rc=$?
if [ $rc -eq 1 ] && grep -qx 'missing: maps\\map_02.dat (of 1.0.0.2)' "$work/v.out" &&
   grep -qx 'changed: docs\\read me.txt (of 1.0.0.1)' "$work/v.out" &&
   [ "$(grep -c '^missing\|^changed' "$work/v.out")" = 2 ]; then
  pass "--verify reports the missing and the changed file, exit 1"
else
  fail "--verify ($rc): $(cat "$work/v.out")"
fi
(cd "$work/s" && "$signed" --repair >"$work/r.out" 2>&1); rc=$?
[ $rc -eq 0 ] && same_as_build "$work/s" && pass "--repair restores both byte for byte" ||
  fail "--repair ($rc): $(cat "$work/r.out")"
(cd "$work/s" && "$signed" --verify >"$work/v.out"); rc=$?
[ $rc -eq 0 ] && grep -q '0 missing or changed' "$work/v.out" && pass "a second --verify is clean" ||
  fail "the second --verify ($rc): $(cat "$work/v.out")"
finish
