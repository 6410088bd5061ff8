#!/usr/bin/env bash
# An up-to-date start asks only whether patch.ini and the signed index
# changed, on the Windows build under Wine (WinINet's conditional requests,
# over nginx's TLS): the second start of an installation gets 304 for each,
# ends up to date with the first start's Debug.txt lines, and moves a few
# KiB; after a release the next start fetches the new files, and the
# manifest and the index as their tails (206); after a retract and another
# release it fetches them whole again and ends at the new release.
#   kept_smoke.sh WINDOWS_BUILD_DIR [PORT]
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

mkdir -p "$work/b1" "$work/b2" "$work/server/updates" "$work/game"
for i in $(seq 1 300); do echo "map $i" >"$work/b1/map_$i.txt"; done
echo "new" >"$work/b2/new.txt"
"$publish" add "$work/server/updates" 1.0.0.1 "$work/b1" --new --key "$key" >/dev/null ||
  { fail "publishing"; exit 1; }
printf 'Version = 1.0.0.1' >"$work/game/System.ini"

# Each request: its target, status and bytes each way.
NGINX_HTTP_EXTRA="log_format sizes '\$request \$status \$bytes_sent \$request_length';" \
  NGINX_LISTEN=ssl nginx_start "$work/server" "$port" "$tls access_log $work/access.log sizes;" || exit 1

start() {  # name: one start of the installation; its requests' log lines in $work/name.log
  local before
  before=$(wc -l <"$work/access.log" 2>/dev/null || echo 0)
  rm -f "$work/game/Debug.txt"
  (cd "$work/game" && "$WINE" "$updater" >"$work/$1.out" 2>"$work/$1.err"); rc=$?
  tail -n +$((before + 1)) "$work/access.log" >"$work/$1.log"
  cut -c25- "$work/game/Debug.txt" | tr -d '\r' >"$work/$1.lines"
}

start first
[ $rc -eq 0 ] || fail "the first start ($rc): $(tr '\n' ' ' <"$work/first.out")"
start second
statuses=$(awk '{print $(NF-2)}' "$work/second.log" | sort -u | tr '\n' ' ')
bytes=$(awk '{s += $(NF-1) + $NF} END {print s + 0}' "$work/second.log")
if [ $rc -eq 0 ] && [ "$statuses" = "304 " ] && [ "$bytes" -le 4096 ]; then
  pass "an unchanged start: 304 for each of $(wc -l <"$work/second.log") requests, $bytes bytes"
else
  fail "the second start ($rc): statuses '$statuses', $bytes bytes"; cat "$work/second.log"
fi
cmp -s "$work/first.lines" "$work/second.lines" && pass "the same Debug.txt lines" ||
  { fail "Debug.txt differs"; diff "$work/first.lines" "$work/second.lines"; }

"$publish" add "$work/server/updates" 1.0.0.2 "$work/b2" --key "$key" >/dev/null || fail "publishing 1.0.0.2"
start third
if [ $rc -eq 0 ] && cmp -s "$work/game/new.txt" "$work/b2/new.txt" &&
   [ "$(cat "$work/game/System.ini")" = "Version = 1.0.0.2" ]; then
  pass "the start after a release installs it"
else
  fail "the third start ($rc): $(tr '\n' ' ' <"$work/third.out")"
  grep -v '^[0-9a-f]*:\(fixme\|err\|warn\)' "$work/third.err" | tail -5; cat "$work/third.log"
  tail -5 "$work/third.lines"
fi
lists() {  # name: the statuses and the bytes of the manifest's and the index's requests
  grep -E ' /updates/patch\.(ini|hashes) ' "$work/$1.log" |
    awk '{printf "%s ", $(NF-2); s += $(NF-1) + $NF} END {printf "%d", s}'
}
read -r -a got <<<"$(lists third)"
if [ ${#got[@]} -eq 3 ] && [ "${got[*]:0:2}" = "206 206" ] && [ "${got[2]}" -le 4096 ]; then
  pass "the release's lists as tails: ${got[2]} bytes"
else
  fail "the release's lists: '${got[*]}'"; cat "$work/third.log"
fi

"$publish" retract "$work/server/updates" 1.0.0.2 --key "$key" >/dev/null || fail "retracting 1.0.0.2"
echo "newer" >"$work/b2/new.txt"
"$publish" add "$work/server/updates" 1.0.0.3 "$work/b2" --key "$key" >/dev/null || fail "publishing 1.0.0.3"
start fourth
read -r -a got <<<"$(lists fourth)"
if [ $rc -eq 0 ] && cmp -s "$work/game/new.txt" "$work/b2/new.txt" &&
   [ "$(cat "$work/game/System.ini")" = "Version = 1.0.0.3" ] && [[ " ${got[*]} " == *" 200 "* ]]; then
  pass "after a retract the lists come whole again: ${got[*]}"
else
  fail "the fourth start ($rc): '${got[*]}' $(tr '\n' ' ' <"$work/fourth.out")"; cat "$work/fourth.log"
fi
[ $failures -eq 0 ]
