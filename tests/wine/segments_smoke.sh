#!/usr/bin/env bash
# A large file's patch in segments on the Windows build under Wine:
# orvanel-publish (the Linux build's, its segments lowered to 64 KiB) makes
# it, orvanel-update.exe takes it from the installed copy, moving a small
# part of the file: a small patch whole, a large one (2 MiB of new bytes)
# in pieces asked for by their ranges. Killed in the middle of the decode,
# the next run goes on from the last segment it recorded, without the
# blob again.
#   segments_smoke.sh WINDOWS_BUILD_DIR [PORT]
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

# 1.0.0.6 holds 24 MiB of noise in world.pak; 1.0.0.7 inserts 1 KiB near
# its start and changes a 4 KiB block: 384 segments, nearly all of them
# copies of the old file.
mkdir -p "$work/b6" "$work/server/updates"
head -c $((24 << 20)) /dev/urandom >"$work/b6/world.pak"
mkdir -p "$work/b7"
{ head -c 5000 "$work/b6/world.pak"; head -c 1024 /dev/urandom; tail -c +5001 "$work/b6/world.pak"; } \
  >"$work/b7/world.pak"
head -c 4096 /dev/urandom | dd of="$work/b7/world.pak" bs=1 seek=$((16 << 20)) conv=notrunc 2>/dev/null
# 1.0.0.8 inserts 2 MiB of new bytes in the middle: its patch is past the
# size that comes in pieces.
mkdir -p "$work/b8"
{ head -c $((12 << 20)) "$work/b7/world.pak"; head -c $((2 << 20)) /dev/urandom
  tail -c +$(((12 << 20) + 1)) "$work/b7/world.pak"; } >"$work/b8/world.pak"
# ... and adds 8 MiB of text, whose compressed copy (past 1 MiB) comes in
# pieces too, decoded as they arrive.
python3 -c "
import random; r = random.Random(8); words = ['orc', 'sword', 'quest', 'tavern', 'dragon', 'map', 'gold', 'elf']
open('$work/b8/lore.txt', 'w').write(''.join(' '.join(r.choice(words) for _ in range(12)) + '\\n' for _ in range(8 << 20 >> 6)))"
"$publish" add "$work/server/updates" 1.0.0.6 "$work/b6" --new --key "$key" >/dev/null &&
  "$publish" add "$work/server/updates" 1.0.0.7 "$work/b7" --key "$key" --segment-size 64 >/dev/null &&
  "$publish" add "$work/server/updates" 1.0.0.8 "$work/b8" --key "$key" --segment-size 64 >/dev/null ||
  { fail "publishing"; exit 1; }
[ "$(grep -c '^patch ' "$work/server/updates/patch.deltas")" = 2 ] &&
  [ "$(grep -c '^whole .*/lore.ini$' "$work/server/updates/patch.deltas")" = 1 ] ||
  fail "not two patches and a compressed copy: $(cat "$work/server/updates/patch.deltas")"
for blob in $(awk '$1 == "patch" { print $2 }' "$work/server/updates/patch.deltas"); do
  [ "$(head -c 18 "$work/server/updates/blobs/$blob.zst")" = "orvanel-segments 1" ] || fail "no patch in segments: $blob"
done
NGINX_HTTP_EXTRA='log_format paths "$uri $status $http_range";' NGINX_LISTEN=ssl \
  nginx_start "$work/server" "$port" "$tls access_log $work/paths.log paths;" || exit 1

installed() {  # folder version
  mkdir -p "$work/$1" && cp "$work/b${2: -1}/world.pak" "$work/$1/" && printf 'Version = %s' "$2" >"$work/$1/System.ini"
}
updated() {  # folder: whether it ended at 1.0.0.8 with the new file, nothing left in temp\blobs
  cmp -s "$work/$1/world.pak" "$work/b8/world.pak" && cmp -s "$work/$1/lore.txt" "$work/b8/lore.txt" &&
    [ "$(cat "$work/$1/System.ini")" = "Version = 1.0.0.8" ] &&
    [ -z "$(ls "$work/$1/temp/blobs" 2>/dev/null)" ]
}
blob_requests() { grep -c '^/updates/blobs/' "$work/paths.log"; }

# From 1.0.0.6: the small patch comes whole, then the large one and the
# text's compressed copy in pieces, each a 206 of the range asked for.
installed whole 1.0.0.6
(cd "$work/whole" && "$WINE" "$updater" >"$work/whole.out" 2>>"$work/wine.err"); rc=$?
if [ $rc -eq 0 ] && updated whole && grep -aq '; 2 files came as a patch' "$work/whole.out" &&
   [ "$(grep '^/updates/blobs/' "$work/paths.log" | grep -vc ' 206 bytes=')" = 1 ] &&
   [ "$(blob_requests)" -ge 4 ] && ! grep -q '^/updates/1.0.0.[78]/' "$work/paths.log"; then
  pass "orvanel-update.exe takes patches in segments (a small one whole, a large one in pieces) and a copy in pieces"
else
  fail "the patches in segments ($rc): $(tr '\n' ' ' <"$work/whole.out"); asked: $(tr '\n' ' ' <"$work/paths.log")"
fi

# From 1.0.0.7, killed once the decode of the large patch has recorded a
# segment; the record tells how far.
installed killed 1.0.0.7
: >"$work/paths.log"
record=$work/killed/world.pak.part.resume
(cd "$work/killed" && exec "$WINE" "$updater" >"$work/killed.out" 2>>"$work/wine.err") & killed=$!
for _ in $(seq 1 3000); do [ "$(sed -n 2p "$record" 2>/dev/null | cut -c1-6)" = blobs/ ] && break; kill -0 "$killed" 2>/dev/null || break; sleep 0.01; done
kill -9 "$killed" 2>/dev/null; wait "$killed" 2>/dev/null
kept=$(sed -n 5p "$record" 2>/dev/null)
if [ -n "$kept" ] && [ "$kept" -gt 0 ]; then
  : >"$work/paths.log"
  (cd "$work/killed" && "$WINE" "$updater" >"$work/killed.out" 2>>"$work/wine.err"); rc=$?
  # The blob's pieces again, from its header on: the segments decoded
  # before the kill are kept, not decoded again (the Linux tests count them).
  if [ $rc -eq 0 ] && updated killed && [ ! -e "$record" ] &&
     [ "$(grep '^/updates/blobs/' "$work/paths.log" | grep -vc ' 206 bytes=')" = 0 ]; then
    pass "killed after $kept bytes of the decode, the next run goes on from there"
  else
    fail "the resumed decode ($rc): $(tr '\n' ' ' <"$work/killed.out"); asked: $(tr '\n' ' ' <"$work/paths.log")"
  fi
else
  fail "the decode was not killed in the middle: $(ls "$work/killed" "$work/killed/temp" 2>&1 | tr '\n' ' '); record: $(tr '\n' ' ' <"$record" 2>&1); log: $(cut -c25- "$work/killed/Debug.txt" | tail -n 5 | tr '\n' '|')"
fi
grep -a -A30 "Unhandled" "$work/wine.err" && fail "orvanel-update.exe crashed"
[ $failures -eq 0 ] && echo "all passed" || echo "$failures failed"
exit $((failures > 0))
