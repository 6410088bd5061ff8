#!/usr/bin/env bash
# The player's network and the operator's edge, in one run:
#  1. The rate cap at 1, 4 and 10 MB/s on loopback and over the emulated
#     100 Mbit/s, 40 ms link of bench/wan_proxy.py: the engine (with its read-ahead's
#     parallel transfers) fetching about 32 s of files of 16 MiB at the
#     cap; the rate of each whole 10 s against the cap.
#  2. The 400 files of 16 KiB over the same link, from nginx direct, through
#     squid on the player's side of the link (http_proxy), and through
#     Varnish as a CDN's edge on the player's side, cold and then warm.
#   bench/network.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/sets.sh"
bench_setup network
source "$root/tests/fixtures/squid.sh"
source "$root/tests/fixtures/varnish.sh"
trap '[ -n "${proxy:-}" ] && kill "$proxy" 2>/dev/null; nginx_stop; squid_stop; varnish_stop; rm -rf "$work"' EXIT
port=$(free_port) link=$(free_port)
make_set r1M 2 $((16 << 20))
make_set r4M 8 $((16 << 20))
make_set r10M 20 $((16 << 20))
make_set small 400 16384
nginx_start "$work/server" "$port" >/dev/null
start_wan_proxy "$link" "$port"
unset http_proxy https_proxy all_proxy no_proxy

for where in "loopback:$port" "100 Mbit/s, 40 ms:$link"; do
  echo "the rate cap, ${where%%:*}: 32 s worth of 16 MiB files; each whole 10 s against the cap"
  for rate in 1M 4M 10M; do
    rm -rf "$work/install" && mkdir "$work/install"
    printf 'Version = 1.0.0.0' >"$work/install/System.ini"
    result=$(cd "$work/install" && "$driver" "http://127.0.0.1:${where##*:}/r$rate/updates" 3 "" "$rate" \
      2>"$work/windows")
    read -r seconds _ outcome moved _ <<<"$result"
    printf '  %-4s %s in %s s (%s): %s\n' "$rate" "$(echo "scale=1; $moved / 1048576" | bc) MiB" \
      "$seconds" "$outcome" "$(tr '\n' ' ' <"$work/windows")"
  done
done

echo "400 files of 16 KiB over 100 Mbit/s, 40 ms: seconds (best of 3)"
squid_port=$(free_port) edge_port=$(free_port)
squid_start bench "$squid_port" >/dev/null
varnish_start "$edge_port" "$link"
small() {  # base [variables...]
  local best=""
  for _ in 1 2 3; do
    rm -rf "$work/install" && mkdir "$work/install"
    printf 'Version = 1.0.0.0' >"$work/install/System.ini"
    local t
    t=$(cd "$work/install" && env "${@:2}" "$driver" "$1" 3 | cut -d' ' -f1)
    best=$(printf '%s\n%s\n' "$t" "$best" | grep . | sort -n | head -n1)
  done
  echo "$best"
}
printf '  %-42s %s\n' "nginx direct" "$(small "http://127.0.0.1:$link/small/updates")"
printf '  %-42s %s\n' "through squid (http_proxy)" \
  "$(small "http://127.0.0.1:$link/small/updates" "http_proxy=http://127.0.0.1:$squid_port")"
rm -rf "$work/install" && mkdir "$work/install" && printf 'Version = 1.0.0.0' >"$work/install/System.ini"
cold=$(cd "$work/install" && "$driver" "http://127.0.0.1:$edge_port/small/updates" 3 | cut -d' ' -f1)
printf '  %-42s %s\n' "through Varnish, cold (every file a miss)" "$cold"
printf '  %-42s %s\n' "through Varnish, warm" "$(small "http://127.0.0.1:$edge_port/small/updates")"
