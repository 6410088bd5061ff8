#!/usr/bin/env bash
# A large file over a link that drops: 256 MiB from nginx behind
# bench/wan_proxy.py (20 ms each way, 50 MB/s), which closes every
# connection once it has carried 32 MiB. The update engine (3 retries, so
# it resumes) against curl --retry 5 -C - and curl --retry 5
# --retry-all-errors -C - on the same server, in one interleaved run. Prints each one's wall time, the bytes nginx sent, and
# whether the file arrived whole (best time of RUNS, default 2).
#   bench/drops.sh [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-2}
source "$root/bench/sets.sh"
bench_setup drops
proxy=""
trap 'kill $proxy 2>/dev/null; nginx_stop; rm -rf "$work"' EXIT
port=$(free_port) wan=$(free_port)
size=$((256 * 1024 * 1024)) drop=$((32 * 1024 * 1024))
make_set drop 1 "$size"
file=$work/server/drop/updates/2.0.0.1/f1.ini
export NGINX_HTTP_EXTRA='log_format sent "$body_bytes_sent";'
nginx_start "$work/server" "$port" "access_log $work/access.log sent;" >/dev/null
python3 "$root/bench/wan_proxy.py" "$wan" "$port" 20 50000000 "$drop" & proxy=$!
wait_for_port "$wan" "$proxy"
base=http://127.0.0.1:$wan/drop/updates

sent() { awk '{ s += $1 } END { print s + 0 }' "$work/access.log"; }
run() {  # tool: prints "seconds bytes_sent whole|BROKEN"
  local out=$work/out start end got
  rm -rf "$out" && mkdir -p "$out" && : >"$work/access.log"
  start=$(date +%s.%N)
  case $1 in
    engine)
      printf 'Version = 1.0.0.0' >"$out/System.ini"
      (cd "$out" && "$driver" "$base" 3 >/dev/null) || true
      got=$out/data/f1.bin ;;
    curl)
      curl -s --retry 5 -C - -o "$out/f1.bin" "$base/2.0.0.1/f1.ini" || true
      got=$out/f1.bin ;;
    curl-all-errors)
      # curl retries a body cut short only when told to retry on every
      # error; its retries count over the whole transfer.
      curl -s --retry 5 --retry-all-errors -C - -o "$out/f1.bin" "$base/2.0.0.1/f1.ini" || true
      got=$out/f1.bin ;;
  esac
  end=$(date +%s.%N)
  sleep 0.2  # nginx writes its log line when the connection has closed
  printf '%.2f %s %s\n' "$(echo "$end - $start" | bc)" "$(sent)" \
    "$(cmp -s "$got" "$file" && echo whole || echo BROKEN)"
}

declare -A best
for _ in $(seq 1 "$runs"); do
  for tool in engine curl curl-all-errors; do
    line=$(run "$tool")
    echo "$tool: $line"
    t=${line%% *}
    if [ -z "${best[$tool]:-}" ] || [ "$(echo "$t < ${best[$tool]%% *}" | bc)" = 1 ]; then
      best[$tool]=$line
    fi
  done
done
echo "256 MiB, a drop every 32 MiB (seconds, bytes nginx sent, result; best of $runs):"
for tool in engine curl curl-all-errors; do echo "  $tool ${best[$tool]}"; done
