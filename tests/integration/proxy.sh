#!/usr/bin/env bash
# Updates through a player's proxy (squid, open or asking for basic
# credentials), as libcurl's variables set it: over http and over https
# (a CONNECT tunnel), with the proxy's credentials in its URL; a proxy that
# asks for credentials not given, or cannot be reached, fails the update,
# not retried, and orvanel-update names the proxy and the cause; no_proxy
# sends a transfer direct.
#   proxy.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
plain=$build/src/orvanel-update-e2e signed=$build/src/orvanel-update-e2e-signed
publish=$build/tools/orvanel-publish
key=$here/../fixtures/keys/e2e.key
source "$here/../fixtures/nginx.sh"
source "$here/../fixtures/squid.sh"
source "$here/../fixtures/launcher.sh"
on_exit() { nginx_stop; squid_stop; }
open_port=$(free_port) auth_port=$(free_port) dead_port=$(free_port)
unset http_proxy https_proxy all_proxy no_proxy HTTPS_PROXY ALL_PROXY NO_PROXY

mkdir -p "$work/build/maps"
head -c 200000 /dev/urandom >"$work/build/maps/map_01.dat"
printf 'Read me.\r\n' >"$work/build/readme.txt"
for server in plain signed; do
  mkdir -p "$work/$server/updates"
  "$publish" add "$work/$server/updates" 1.0.0.1 "$work/build" --new \
    $([ $server = signed ] && echo "--key $key") >/dev/null || fail "publishing $server"
done
squid_start open "$open_port" || { fail "squid did not start"; finish; }
squid_start auth "$auth_port" player:secret || { fail "squid (credentials) did not start"; finish; }
"$here/../fixtures/test_ca.sh" "$work/ca" >/dev/null
export CURL_CA_BUNDLE=$work/ca/ca.pem
open=http://127.0.0.1:$open_port auth=http://127.0.0.1:$auth_port dead=http://127.0.0.1:$dead_port

# Each case: the server, the variables, whether it ends up to date (yes),
# fails with the line orvanel-update ends with (no), or fails at all
# (no_line).
run_case() {  # name twin url variables ends [line]
  local name=$1 twin=$2 url=$3 variables=$4 ends=$5 line=${6:-}
  local folder=$work/run/$name
  mkdir -p "$folder" && printf 'Version = 1.0.0.0' >"$folder/System.ini"
  (cd "$folder" && env $variables "$twin" --quiet >"$folder.out" 2>&1); rc=$?
  # No password is ever printed, whatever it holds.
  if grep -aq 'cr3t' "$folder.out" "$folder/Debug.txt" 2>/dev/null; then
    fail "$name: the proxy's password was printed: $(cat "$folder.out")"; return
  fi
  if [ "$ends" = yes ] && [ $rc -eq 0 ] && cmp -s "$folder/maps/map_01.dat" "$work/build/maps/map_01.dat"; then
    pass "$name"
  elif [ "$ends" = no_line ] && [ $rc -eq 1 ]; then
    pass "$name"
  elif [ "$ends" = no ] && [ $rc -eq 1 ] && grep -qxF "orvanel-update: $url/patch.ini: $line" "$folder.out" &&
       ! grep -aq 'Retrying' "$folder/Debug.txt"; then
    pass "$name"
  else
    fail "$name ($rc): $(cat "$folder.out")"
  fi
}

nginx_start "$work/plain" 18089 || { fail "nginx did not start"; finish; }
url=http://127.0.0.1:18089/updates
run_case "http through an open proxy" "$plain" $url "http_proxy=$open" yes
grep -q "GET $url/patch.ini" "$squid_root/open/access.log" && pass "the open proxy carried the transfers" ||
  fail "nothing went through the open proxy"
run_case "http through a proxy, with its credentials" "$plain" $url "http_proxy=http://player:secret@127.0.0.1:$auth_port" yes
run_case "http: no credentials for the proxy" "$plain" $url "http_proxy=$auth" no \
  "the proxy $auth asks for credentials, or refused the ones given (HTTP 407)"
run_case "http: wrong credentials, named without them" "$plain" $url "http_proxy=http://player:wrong@127.0.0.1:$auth_port" no \
  "the proxy $auth asks for credentials, or refused the ones given (HTTP 407)"
run_case "http: a password holding / @ : and escapes, never printed" "$plain" $url \
  "http_proxy=http://player:s3/cr3t@127.0.0.1:$auth_port" no_line
run_case "http: an escaped password that is wrong, named without it" "$plain" $url \
  "http_proxy=http://player:s3%2F%3Acr3t%40x@127.0.0.1:$auth_port" no \
  "the proxy $auth asks for credentials, or refused the ones given (HTTP 407)"
run_case "http: a proxy that cannot be reached" "$plain" $url "http_proxy=$dead" no \
  "cannot reach the proxy $dead (cannot connect (connection refused, or no route))"
run_case "no_proxy sends it direct" "$plain" $url "http_proxy=$dead no_proxy=localhost,127.0.0.1" yes
nginx_stop

NGINX_LISTEN=ssl nginx_start "$work/signed" 18443 \
  "ssl_certificate $work/ca/server.pem; ssl_certificate_key $work/ca/server.key;" ||
  { fail "nginx (TLS) did not start"; finish; }
url=https://127.0.0.1:18443/updates
run_case "https through a proxy's tunnel, with its credentials" "$signed" $url "https_proxy=http://player:secret@127.0.0.1:$auth_port" yes
grep -q "CONNECT 127.0.0.1:18443 player" "$squid_root/auth/access.log" && pass "the tunnel went through the proxy" ||
  fail "no tunnel through the proxy"
# The twin's mirror is asked too, through the same proxy, which names it.
run_case "https: no credentials for the proxy's tunnel" "$signed" https://127.0.0.1:18444/updates "https_proxy=$auth" no \
  "the proxy $auth asks for credentials, or refused the ones given (HTTP 407)"
finish
