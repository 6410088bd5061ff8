#!/usr/bin/env bash
# Signed updates behind a CDN's edge (Varnish, as careless a CDN as most:
# patch.ini kept 60 s whatever the origin says, the index passed through)
# in front of the operators' own nginx site (scripts/serve), with TLS at
# the edge as a CDN ends it:
# - the site says which files caches may keep for good (a version's files,
#   the blobs) and which they must ask for again (the metadata);
# - a release published while the edge still holds the last patch.ini: an
#   installation at the last release and a new one both end at the new
#   release, not at "Update failed".
#   cdn_edge.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
signed=$build/src/orvanel-update-e2e-signed publish=$build/tools/orvanel-publish
key=$here/../fixtures/keys/e2e.key
source "$here/../fixtures/nginx.sh"
source "$here/../fixtures/varnish.sh"
source "$here/../fixtures/launcher.sh"
on_exit() { nginx_stop; varnish_stop; [ -n "${origin:-}" ] && kill "$origin" 2>/dev/null; }
origin_port=$(free_port) edge_port=$(free_port)

builds=$work/builds
mkdir -p "$builds/1.0.0.1/maps" "$work/server" "$work/empty"
head -c 300000 /dev/urandom >"$builds/1.0.0.1/maps/map_01.dat"
printf 'Read me.\r\n' >"$builds/1.0.0.1/readme.txt"
cp -r "$builds/1.0.0.1" "$builds/1.0.0.2"
head -c 4096 /dev/urandom | dd of="$builds/1.0.0.2/maps/map_01.dat" bs=4096 seek=10 conv=notrunc status=none
"$publish" add "$work/server" 1.0.0.1 "$builds/1.0.0.1" --new --key "$key" >/dev/null || fail "publishing 1.0.0.1"

mkdir -p "$work/serve-tmp"
TMPDIR=$work/serve-tmp "$here/../../scripts/serve" "$work/server" "$origin_port" >"$work/origin.log" 2>&1 & origin=$!
wait_for_port "$origin_port" "$origin" || { fail "scripts/serve did not start"; finish; }
varnish_start "$edge_port" "$origin_port" || { fail "varnish did not start"; finish; }
"$here/../fixtures/test_ca.sh" "$work/ca" >/dev/null
export CURL_CA_BUNDLE=$work/ca/ca.pem
NGINX_LISTEN=ssl NGINX_MANIFEST_EXTRA="proxy_pass http://127.0.0.1:$edge_port;" nginx_start "$work/empty" 18443 \
  "ssl_certificate $work/ca/server.pem; ssl_certificate_key $work/ca/server.key;
   location / { proxy_pass http://127.0.0.1:$edge_port; }" || { fail "the TLS front did not start"; finish; }

# What the site tells caches.
header() { curl -s -D - -o /dev/null "http://127.0.0.1:$origin_port/updates/$1" | tr -d '\r' | grep -i '^cache-control:'; }
blob=$(cd "$work/server" && ls blobs | head -n 1)
if [ "$(header patch.ini)" = "Cache-Control: no-cache" ] && [ "$(header patch.hashes)" = "Cache-Control: no-cache" ] &&
   [ "$(header patch.deltas.minisig)" = "Cache-Control: no-cache" ] &&
   [ "$(header 1.0.0.1/map_01.ini)" = "Cache-Control: public, max-age=31536000, immutable" ] &&
   { [ -z "$blob" ] || [ "$(header "blobs/$blob")" = "Cache-Control: public, max-age=31536000, immutable" ]; }; then
  pass "the site: metadata must be asked for again, versions and blobs kept for good"
else
  fail "the site's Cache-Control: $(header patch.ini) / $(header 1.0.0.1/map_01.ini)"
fi

fresh() { rm -rf "$1" && mkdir -p "$1" && printf 'Version = %s' "$2" >"$1/System.ini"; }
fresh "$work/old" 1.0.0.0
(cd "$work/old" && "$signed" --quiet) && [ "$(cat "$work/old/System.ini")" = "Version = 1.0.0.1" ] ||
  fail "the first release through the edge"

# The release: the origin changes, the edge keeps the last manifest.
"$publish" add "$work/server" 1.0.0.2 "$builds/1.0.0.2" --key "$key" >/dev/null || fail "publishing 1.0.0.2"
if curl -s "https://127.0.0.1:18443/updates/patch.ini" | grep -q '1, 0, 0, 2'; then
  fail "the edge did not hold the last patch.ini"
else
  pass "the edge holds the last release's patch.ini"
fi
fresh "$work/new" 1.0.0.0
for install in old new; do
  (cd "$work/$install" && "$signed" >"$work/$install.out" 2>&1); rc=$?
  if [ $rc -eq 0 ] && [ "$(cat "$work/$install/System.ini")" = "Version = 1.0.0.2" ] &&
     cmp -s "$work/$install/maps/map_01.dat" "$builds/1.0.0.2/maps/map_01.dat" &&
     ! grep -aq 'signature check failed' "$work/$install/Debug.txt"; then
    pass "$install installation: at the new release through the edge"
  else
    fail "$install installation ($rc): $(tail -n 3 "$work/$install.out")"
  fi
done
# scripts/serve, stopped, leaves no configuration behind.
kill "$origin" 2>/dev/null; wait "$origin" 2>/dev/null; origin=""
[ -z "$(ls -A "$work/serve-tmp")" ] && pass "scripts/serve removes its configuration when stopped" ||
  fail "scripts/serve left $(ls "$work/serve-tmp")"
finish
