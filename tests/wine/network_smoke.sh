#!/usr/bin/env bash
# The player's network and the operator's edge on the Windows build under
# Wine, with orvanel-update-e2e.exe and its signed twin:
# - the rate cap (--limit-rate, Launcher.ini's MaxDownloadRate) holds the
#   update to it;
# - the system's proxy (Internet Settings in the prefix, as a player sets
#   it): transfers go through squid; one that asks for credentials fails
#   the update, not retried, naming the proxy and the cause;
# - behind Varnish as a careless CDN's edge, with TLS in front: a release
#   published while the edge holds the last patch.ini ends at the new one.
#   network_smoke.sh WINDOWS_BUILD_DIR
# Run inside tests/fixtures/with-xvfb and tests/fixtures/with-wine.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
plain=$build/src/orvanel-update-e2e.exe signed=$build/src/orvanel-update-e2e-signed.exe
probe=$build/tests/wine/probe.exe
publish=$(cd "$build/.." && pwd)/linux/tools/orvanel-publish
key=$here/../fixtures/keys/e2e.key
[ -f "$plain" ] && [ -f "$probe" ] || { echo "no Windows build in $build"; exit 77; }
[ -x "$publish" ] || { echo "no Linux orvanel-publish beside this build"; exit 77; }
source "$here/../fixtures/nginx.sh"
source "$here/../fixtures/squid.sh"
source "$here/../fixtures/varnish.sh"
work=$(mktemp -d)
settings='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings'
no_proxy_setting() { "$WINE" reg add "$settings" /v ProxyEnable /t REG_DWORD /d 0 /f >/dev/null 2>&1; }
trap 'no_proxy_setting; nginx_stop; squid_stop; varnish_stop; [ -n "${origin:-}" ] && kill "$origin"; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

mkdir -p "$work/b1/maps" "$work/plain/updates" "$work/signed/updates"
head -c 400000 /dev/urandom >"$work/b1/maps/map_01.dat"
printf 'Read me.\r\n' >"$work/b1/readme.txt"
cp -r "$work/b1" "$work/b2"
head -c 4096 /dev/urandom | dd of="$work/b2/maps/map_01.dat" bs=4096 seek=10 conv=notrunc status=none
"$publish" add "$work/plain/updates" 1.0.0.1 "$work/b1" --new >/dev/null &&
  "$publish" add "$work/signed/updates" 1.0.0.1 "$work/b1" --new --key "$key" >/dev/null ||
  { fail "publishing"; exit 1; }
bytes=$(find "$work/plain/updates/1.0.0.1" -type f -printf '%s\n' | awk '{ n += $1 } END { print n }')
least=$(( bytes * 1000 / 131072 - 500 ))  # ms at 128K

update() {  # folder exe [options...]: runs it at 1.0.0.0; $rc, $took (ms)
  rm -rf "$1" && mkdir -p "$1" && printf 'Version = 1.0.0.0' >"$1/System.ini"
  [ -n "${ini:-}" ] && printf '%s' "$ini" >"$1/Launcher.ini"
  local start; start=$(date +%s%N)
  (cd "$1" && "$WINE" "${@:2}" >"$1.out" 2>&1); rc=$?
  took=$(( ($(date +%s%N) - start) / 1000000 ))
}

nginx_start "$work/plain" 18089 || exit 1
update "$work/capped" "$plain" --limit-rate 128K
[ $rc -eq 0 ] && [ $took -ge $least ] && cmp -s "$work/capped/maps/map_01.dat" "$work/b1/maps/map_01.dat" &&
  pass "--limit-rate 128K: $bytes bytes in $took ms" || fail "--limit-rate ($rc, $took ms): $(cat "$work/capped.out")"
ini=$'MaxDownloadRate = 128K\r\n' update "$work/ini" "$plain"
[ $rc -eq 0 ] && [ $took -ge $least ] && pass "Launcher.ini's cap: $took ms" || fail "Launcher.ini's cap ($rc, $took ms)"

# The proxy as a player sets it in Internet Options.
open_port=$(free_port) auth_port=$(free_port)
squid_start open "$open_port" && squid_start auth "$auth_port" player:secret || { fail "squid"; exit 1; }
proxy() { "$WINE" reg add "$settings" /v ProxyEnable /t REG_DWORD /d 1 /f >/dev/null 2>&1 &&
  "$WINE" reg add "$settings" /v ProxyServer /t REG_SZ /d "$1" /f >/dev/null 2>&1; }
proxy "127.0.0.1:$open_port"
update "$work/proxied" "$plain"
[ $rc -eq 0 ] && grep -q "GET http://127.0.0.1:18089/updates/1.0.0.1/map_01.ini" "$squid_root/open/access.log" &&
  pass "through the system's proxy" || fail "through the proxy ($rc): $(cat "$work/proxied.out")"
proxy "127.0.0.1:$auth_port"
update "$work/refused" "$plain"
line="orvanel-update: http://127.0.0.1:18089/updates/patch.ini: the proxy 127.0.0.1:$auth_port asks for credentials, or refused the ones given (HTTP 407)"
[ $rc -eq 1 ] && grep -qxF "$line" <(tr -d '\r' <"$work/refused.out") && ! grep -aq Retrying "$work/refused/Debug.txt" &&
  pass "a proxy that asks for credentials: named, with the cause" || fail "the 407 ($rc): $(cat "$work/refused.out")"
# Credentials for a proxy come on Windows from the system (the logged-on
# user's for NTLM or Negotiate, those saved for basic); Wine's urlmon takes
# none from the setting, so the case with credentials is Linux's alone.
no_proxy_setting
nginx_stop

# Behind the edge: origin (the operators' site), Varnish, TLS in front.
"$here/../fixtures/test_ca.sh" "$work/ca" >/dev/null
"$WINE" "$probe" trust "$(winepath -w "$work/ca/ca.der" 2>/dev/null)" 0 || fail "trusting the test authority"
origin_port=$(free_port) edge_port=$(free_port)
"$here/../../scripts/serve" "$work/signed/updates" "$origin_port" >/dev/null 2>&1 & origin=$!
wait_for_port "$origin_port" "$origin" || fail "scripts/serve did not start"
varnish_start "$edge_port" "$origin_port" || { fail "varnish"; exit 1; }
mkdir -p "$work/empty"
NGINX_LISTEN=ssl NGINX_MANIFEST_EXTRA="proxy_pass http://127.0.0.1:$edge_port;" nginx_start "$work/empty" 18443 \
  "ssl_certificate $work/ca/server.pem; ssl_certificate_key $work/ca/server.key;
   location / { proxy_pass http://127.0.0.1:$edge_port; }" || exit 1
update "$work/edge1" "$signed"
[ $rc -eq 0 ] || fail "the first release through the edge ($rc): $(cat "$work/edge1.out")"
"$publish" add "$work/signed/updates" 1.0.0.2 "$work/b2" --key "$key" >/dev/null || fail "publishing 1.0.0.2"
update "$work/edge2" "$signed"
if [ $rc -eq 0 ] && [ "$(cat "$work/edge2/System.ini")" = "Version = 1.0.0.2" ] &&
   cmp -s "$work/edge2/maps/map_01.dat" "$work/b2/maps/map_01.dat"; then
  pass "behind an edge holding the last patch.ini: at the new release"
else
  fail "behind the edge ($rc): $(cat "$work/edge2.out")"
fi
[ $failures -eq 0 ] && echo "all passed" || echo "$failures failed"
exit $((failures > 0))
