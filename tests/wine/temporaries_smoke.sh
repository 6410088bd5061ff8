#!/usr/bin/env bash
# A blob and a game file never share a temporary, on the Windows build under
# Wine: a release that patches g.txt and adds g.txt.zst installs both, from
# nginx (honest) and from a server that times its answers so that g.txt's
# blob arrives slowly, with bytes of its choosing, while g.txt.zst comes
# late (tests/fixtures/hostile_server.py behind nginx's TLS).
#   temporaries_smoke.sh WINDOWS_BUILD_DIR [PORT]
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
hostile=""
trap 'nginx_stop; [ -z "$hostile" ] || kill "$hostile" 2>/dev/null; exec 3>&- 2>/dev/null; rm -rf "$work"' EXIT
wine_trust_test_ca "$work/ca" "$probe"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# 1.0.0.6 holds 4 MiB of text in g.txt; 1.0.0.7 changes a line of it and
# adds the 28-byte game file g.txt.zst.
mkdir -p "$work/b6" "$work/server/updates"
for i in $(seq 1 400000); do echo "$i line"; done | head -c 4194304 >"$work/b6/g.txt"
cp -r "$work/b6" "$work/b7"
printf 'CHANGED' | dd of="$work/b7/g.txt" bs=1 seek=1000 conv=notrunc 2>/dev/null
printf 'twenty-eight bytes of text.\n' >"$work/b7/g.txt.zst"
"$publish" add "$work/server/updates" 1.0.0.6 "$work/b6" --new --key "$key" >/dev/null &&
  "$publish" add "$work/server/updates" 1.0.0.7 "$work/b7" --key "$key" >/dev/null ||
  { fail "publishing"; exit 1; }

update() {  # folder
  local game=$work/$1
  mkdir -p "$game" && cp "$work/b6/g.txt" "$game/" && printf 'Version = 1.0.0.6' >"$game/System.ini"
  (cd "$game" && "$WINE" "$updater" >"$game.out" 2>>"$work/wine.err"); rc=$?
  if [ $rc -eq 0 ] && cmp -s "$game/g.txt" "$work/b7/g.txt" && cmp -s "$game/g.txt.zst" "$work/b7/g.txt.zst" &&
     [ "$(cat "$game/System.ini")" = "Version = 1.0.0.7" ] && [ ! -e "$game/g.txt.zst.part" ]; then
    pass "$1: g.txt and g.txt.zst both installed"
  else
    fail "$1 ($rc): $(tr '\n' ' ' <"$game.out")"; cut -c25- "$game/Debug.txt" 2>/dev/null | tail -n 5
  fi
}

NGINX_LISTEN=ssl nginx_start "$work/server" "$port" "$tls" || exit 1
for run in 1 2; do update "honest$run"; done
nginx_stop

# The hostile server serves the same tree; nginx only adds TLS in front,
# passing each answer on as it comes.
for blob in "$work"/server/updates/blobs/*.zst; do
  head -c "$(stat -c %s "$blob")" /dev/zero | tr '\0' 'X' >"$blob"
  echo "slow/2000" >"$blob.mode"
done
# g.txt.zst is published as g.txt.ini (its name "g.txt", its extension zst).
[ -f "$work/server/updates/1.0.0.7/g.txt.ini" ] || fail "no 1.0.0.7/g.txt.ini to delay"
echo "delay/1000" >"$work/server/updates/1.0.0.7/g.txt.ini.mode"
exec 3> >(python3 "$here/../fixtures/hostile_server.py" "$work/server" "$work/requests" >"$work/hostile.port")
for _ in $(seq 1 100); do [ -s "$work/hostile.port" ] && break; sleep 0.1; done
hostile=$(pgrep -f "hostile_server.py $work/server" | head -n 1)
mkdir -p "$work/empty"
pass_on="proxy_pass http://127.0.0.1:$(cat "$work/hostile.port"); proxy_buffering off;"
NGINX_MANIFEST_EXTRA=$pass_on NGINX_LISTEN=ssl nginx_start "$work/empty" "$port" "$tls location / { $pass_on }" ||
  exit 1
update timed
grep -q '^/updates/blobs/' "$work/requests" || fail "the timed server was not asked for the blob"
[ $failures -eq 0 ] && echo "all passed" || echo "$failures failed"
exit $((failures > 0))
