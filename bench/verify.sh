#!/usr/bin/env bash
# orvanel-update on a game of COUNT files of 4 KiB (default 100,000), in one
# run (not a test), from nginx with TLS on loopback:
#  1. the update from an empty folder: time and peak resident memory;
#  2. --verify of the whole installation (size and SHA-256 of each file)
#     against sha256sum -c of the same tree;
#  3. --repair after a tenth of the files were removed, against curl
#     --parallel (16) fetching the same files; on loopback, and over
#     bench/wan_proxy.py (20 ms each way, 12.5 MB/s).
#   bench/verify.sh [COUNT]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
count=${1:-100000}
source "$root/bench/sets.sh"
bench_setup verify
cmake --build --preset linux --target orvanel-publish orvanel-update-e2e-signed >/dev/null
publish=$root/build/linux/tools/orvanel-publish
updater=$root/build/linux/src/orvanel-update-e2e-signed
proxy=""
trap '[ -n "$proxy" ] && kill $proxy; nginx_stop; rm -rf "$work"' EXIT
# The signed build's base URL is https://127.0.0.1:18443/updates.
port=18443 inner=$(free_port)

echo "== making $count files of 4 KiB"
make_version game "$count"
(cd "$work/build/game" && find . -type f -printf '%P\n' | xargs sha256sum) >"$work/sums"
"$root/tests/fixtures/test_ca.sh" "$work/ca" >/dev/null
export CURL_CA_BUNDLE=$work/ca/ca.pem
tls="ssl_certificate $work/ca/server.pem; ssl_certificate_key $work/ca/server.key;"
serve() {  # port
  nginx_stop 2>/dev/null || true
  NGINX_LISTEN=ssl nginx_start "$work/server/game" "$1" "$tls"
}
serve "$port"
game=$work/installed
mkdir -p "$game" && printf 'Version = 1.0.0.0' >"$game/System.ini"

echo "== the update from an empty folder"
read -r s kib < <(cd "$game" && measured "$updater" --quiet)
printf 'orvanel-update: %.2f s, peak %d MiB\n' "$s" $(( kib / 1024 ))

echo "== verify"
read -r s kib < <(cd "$game" && measured "$updater" --verify --quiet)
read -r ps pkib < <(cd "$game" && measured sha256sum -c --quiet "$work/sums")
printf 'orvanel-update --verify: %.2f s, peak %d MiB  sha256sum -c: %.2f s, %d MiB\n' \
  "$s" $(( kib / 1024 )) "$ps" $(( pkib / 1024 ))

repair_bench() {  # label
  local removed=$work/removed urls=$work/urls out=$work/peer
  (cd "$game" && find . -name '*.bin' -printf '%P\n' | sort | awk 'NR % 10 == 1') >"$removed"
  (cd "$game" && xargs rm -f <"$removed")
  read -r s kib < <(cd "$game" && measured "$updater" --repair --quiet)
  local left
  left=$(cd "$game" && sha256sum -c --quiet "$work/sums" 2>/dev/null | wc -l)
  # The same files by curl: their published names.
  grep -F -f <(sed 's/\.bin$//' "$removed") "$work/game.paths" |
    sed "s|^|https://127.0.0.1:$port/updates/|" >"$urls"
  rm -rf "$out" && mkdir -p "$out/data"
  read -r ps pkib < <(measured sh -c "$(peer_command curl-parallel "$out" "https://127.0.0.1:$port/updates" "$urls")")
  printf '%s, %d files: orvanel-update --repair %.2f s (%d MiB, %d wrong after)  curl --parallel %.2f s (%d MiB)\n' \
    "$1" "$(wc -l <"$removed")" "$s" $(( kib / 1024 )) "$left" "$ps" $(( pkib / 1024 ))
}
echo "== repair of a tenth"
repair_bench loopback
serve "$inner"
start_wan_proxy "$port" "$inner"
repair_bench "link 40 ms / 100 Mbit/s"
