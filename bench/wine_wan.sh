#!/usr/bin/env bash
# The Windows build's update engine under Wine on the wide-area set (400 x
# 16 KiB behind bench/wan_proxy.py: 20 ms each way, 12.5 MB/s), beside the
# Linux build's in the same run. The e2e twin fetches from 127.0.0.1:18089,
# where the proxy listens. Timed from the worker's first log line (the
# manifest's URL) to its last, so Wine's start-up is not counted.
#   tests/fixtures/with-xvfb tests/fixtures/with-wine bench/wine_wan.sh [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-2}
exe=$root/build/windows/src/orvanel-launcher-e2e.exe
probe=$root/build/windows/tests/wine/probe.exe
[ -f "$exe" ] || { echo "build the windows preset first"; exit 1; }
source "$root/bench/sets.sh"
bench_setup winewan
proxy=""
trap 'kill $proxy 2>/dev/null; nginx_stop; rm -rf "$work"' EXIT
port=$(free_port)
make_set wansmall 400 16384
nginx_start "$work/server/wansmall" "$port" >/dev/null
start_wan_proxy 18089 "$port"

now() { date +%s.%N; }
for _ in $(seq 1 "$runs"); do
  rm -rf "$work/linux" && mkdir "$work/linux" && printf 'Version = 1.0.0.0' >"$work/linux/System.ini"
  echo "linux engine $(cd "$work/linux" && "$driver" "http://127.0.0.1:18089/updates" | cut -d' ' -f1) s"
  rm -rf "$work/win" && mkdir "$work/win" && printf 'Version = 1.0.0.0' >"$work/win/System.ini"
  cp -r "$root/assets/install/Sprites" "$work/win/"
  (cd "$work/win" && exec "$WINE" "$exe" 2>/dev/null) & launcher=$!
  start="" end=""
  for _ in $(seq 1 6000); do
    if [ -z "$start" ] && [ -s "$work/win/Debug.txt" ]; then start=$(now); fi
    if grep -aq 'Updates completed successfully.' "$work/win/Debug.txt" 2>/dev/null; then end=$(now); break; fi
    sleep 0.01
  done
  "$WINE" "$probe" close 'Orvanel Launcher' 30 >/dev/null 2>&1 || true
  wait "$launcher" 2>/dev/null || true
  if [ -n "$end" ]; then
    echo "windows engine under Wine $(echo "$end - $start" | bc) s"
  else
    echo "windows engine under Wine: did not complete"
  fi
done
