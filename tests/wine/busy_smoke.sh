#!/usr/bin/env bash
# A busy server on the Windows build under Wine: nginx lets one connection
# in at a time (limit_conn) and answers the rest 503 with Retry-After, or
# 429 without. orvanel-update.exe (the signed twin: retries and mirrors)
# waits its turn and ends at the new version, its log saying the server
# was busy. A 404 there is still a failure.
#   busy_smoke.sh WINDOWS_BUILD_DIR [PORT]
# Run inside tests/fixtures/with-xvfb and tests/fixtures/with-wine.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
port=${2:-18443}
updater=$build/src/orvanel-update-e2e-signed.exe
probe=$build/tests/wine/probe.exe
key=$here/../fixtures/keys/e2e.key
publish=$(cd "$build/.." && pwd)/linux/tools/orvanel-publish
[ -f "$updater" ] && [ -f "$probe" ] || { echo "no Windows build in $build"; exit 77; }
[ -x "$publish" ] || { echo "skipped: no Linux orvanel-publish beside this build"; exit 0; }
source "$here/../fixtures/nginx.sh"
source "$here/../fixtures/wine_tls.sh"
work=$(mktemp -d)
trap 'nginx_stop; rm -rf "$work"' EXIT
wine_trust_test_ca "$work/ca" "$probe"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# 1.0.0.7 adds twelve files of 128 KiB: sixteen transfers at once meet a
# server that serves one.
mkdir -p "$work/b6" "$work/b7" "$work/server/updates"
printf 'old' >"$work/b6/readme.txt"
cp "$work/b6/readme.txt" "$work/b7/"
for i in $(seq 1 12); do head -c $((128 << 10)) /dev/urandom >"$work/b7/data$i.pak"; done
"$publish" add "$work/server/updates" 1.0.0.6 "$work/b6" --new --key "$key" >/dev/null &&
  "$publish" add "$work/server/updates" 1.0.0.7 "$work/b7" --key "$key" >/dev/null ||
  { fail "publishing"; exit 1; }

updated() {  # folder: whether it ended at 1.0.0.7 with every file
  for i in $(seq 1 12); do cmp -s "$work/$1/data$i.pak" "$work/b7/data$i.pak" || return 1; done
  [ "$(cat "$work/$1/System.ini")" = "Version = 1.0.0.7" ]
}
busy_server() {  # status, the lines of the server block that answer it
  nginx_stop
  : >"$work/status.log"
  NGINX_HTTP_EXTRA="limit_conn_zone \$binary_remote_addr zone=origin:1m; log_format status \"\$uri \$status\";" \
  NGINX_LISTEN=ssl nginx_start "$work/server" "$port" \
    "$tls access_log $work/status.log status; limit_conn origin 1; limit_conn_status $1; limit_rate 512k; $2" || exit 1
}

for status in 503 429; do
  case $status in
    503) busy_server 503 'error_page 503 @busy; location @busy { add_header Retry-After 1 always; return 503; }' ;;
    429) busy_server 429 '' ;;
  esac
  mkdir -p "$work/game$status"
  cp "$work/b6/readme.txt" "$work/game$status/" && printf 'Version = 1.0.0.6' >"$work/game$status/System.ini"
  (cd "$work/game$status" && "$WINE" "$updater" >"$work/out$status" 2>>"$work/wine.err"); rc=$?
  busy=$(grep -c " $status\$" "$work/status.log")
  lines=$(grep -ac "^.\{24\}(!) Busy: https://127.0.0.1:$port/updates/.* answered HTTP $status; asking again in " \
    "$work/game$status/Debug.txt")
  if [ $rc -eq 0 ] && updated "game$status" && [ "$busy" -gt 0 ] && [ "$lines" = "$busy" ]; then
    pass "a server busy with $status: up to date after $busy busy answers, each a line in Debug.txt"
  else
    fail "busy with $status ($rc, $busy answers, $lines lines): $(tr '\n' ' ' <"$work/out$status"); $(cut -c25- "$work/game$status/Debug.txt" | tail -n 5 | tr '\n' '|')"
  fi
done

# A missing file on the busy server is a failure, as on any server: asked
# once there, then at the mirror (down here), named in the failure.
rm "$work/server/updates/1.0.0.7/data7.ini"
: >"$work/status.log"
mkdir -p "$work/missing"
cp "$work/b6/readme.txt" "$work/missing/" && printf 'Version = 1.0.0.6' >"$work/missing/System.ini"
(cd "$work/missing" && "$WINE" "$updater" >"$work/out.missing" 2>&1); rc=$?
if [ $rc -ne 0 ] && [ "$(cat "$work/missing/System.ini")" = "Version = 1.0.0.6" ] &&
   [ "$(grep -c '^/updates/1.0.0.7/data7.ini 404$' "$work/status.log")" = 1 ] &&
   grep -aq "the update failed" "$work/out.missing"; then
  pass "a missing file on a busy server still fails the update"
else
  fail "the missing file ($rc): $(tr '\n' ' ' <"$work/out.missing")"
fi
grep -a -A30 "Unhandled" "$work/wine.err" && fail "orvanel-update.exe crashed"
[ $failures -eq 0 ] && echo "all passed" || echo "$failures failed"
exit $((failures > 0))
