#!/usr/bin/env bash
# Release day: N launchers start together against an origin that protects
# itself as docs/operators.md says: nginx serving at most C connections at
# once (limit_conn), each at most RATE, answering 503 beyond. Each launcher
# is the update engine with the product's retries and a key (update_bench,
# each in a folder of its own), updating the same release: 20 files of
# 256 KiB, signed.
# Prints for each N: how many ended up to date, the time until the last
# one did against the server's own limit for the bytes (all the bytes at C
# times RATE), how many 503s and 200s nginx answered, and the spread of
# the launchers' times (the fastest, the median, the slowest).
#   bench/release_day.sh [N ...]        (default: 100 400)
# ENGINES="NAME=PATH ..." runs other builds' update_bench too, interleaved
# with this one's at each N (an older commit's, to compare: build it in a
# worktree with cmake --preset linux, target update_bench); C and RATE_MB
# (default 32 and 2) change the origin's limits.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(100 400)
limit=${C:-32}
rate_mb=${RATE_MB:-2}
source "$root/bench/sets.sh"
bench_setup release-day
engines=("engine=${ENGINE:-$driver}" ${ENGINES:-})
nginx_pid=""
trap '[ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null; rm -rf "$work"' EXIT
ulimit -n "$(ulimit -Hn)"

make_set release 20 262144
sign_set release
bytes=$(find "$work/server/release/updates" -name 'f*.ini' -printf '%s\n' | paste -sd+ | bc)

start_origin() {
  local port=$1 dir=$work/nginx
  rm -rf "$dir" && mkdir -p "$dir" && chmod 0777 "$dir"
  chmod -R o+rX "$work/server"
  chmod o+rx "$work"
  cat >"$dir/nginx.conf" <<CONF
daemon off;
worker_processes 2;
worker_rlimit_nofile 20000;
pid $dir/nginx.pid;
error_log $dir/error.log crit;
events { worker_connections 8192; }
http {
  log_format status '\$status';
  access_log $dir/access.log status;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  limit_conn_zone \$server_name zone=origin:1m;
  server {
    listen 127.0.0.1:$port backlog=8192;
    server_name origin;
    root $work/server;
    limit_conn origin $limit;
    limit_conn_status 503;
    limit_rate ${rate_mb}m;
  }
}
CONF
  nginx -p "$dir" -c "$dir/nginx.conf" &
  nginx_pid=$!
  wait_for_port "$port" "$nginx_pid"
}

stop_origin() { kill "$nginx_pid" 2>/dev/null; wait "$nginx_pid" 2>/dev/null || true; nginx_pid=""; }

echo "the release: 20 files, $bytes bytes; the origin: $limit connections at $rate_mb MB/s each, 503 beyond"
# Each 503 closes its connection, and a run of 400 launchers leaves tens of
# thousands in TIME_WAIT: the next run starts once they are gone (at most
# 70 s), or it would run short of ports.
wait_for_ports() {
  for _ in $(seq 1 70); do
    [ "$(ss -tan state time-wait | wc -l)" -lt 1000 ] && return 0
    sleep 1
  done
}

release_day() {  # name driver n
  local name=$1 engine=$2 n=$3 port base started took pids=() complete own ratio refused served spread
  wait_for_ports
  port=$(free_port)
  start_origin "$port"
  base="http://127.0.0.1:$port/release/updates"
  rm -rf "$work/players" && mkdir -p "$work/players"
  for i in $(seq 1 "$n"); do
    mkdir "$work/players/$i" && printf 'Version = 1.0.0.0' >"$work/players/$i/System.ini"
  done
  started=$(date +%s.%N)
  for i in $(seq 1 "$n"); do
    (cd "$work/players/$i" && exec "$engine" "$base" 3 "$bench_key" >out 2>/dev/null) &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || true; done
  took=$(echo "$(date +%s.%N) - $started" | bc)
  stop_origin
  complete=$(cat "$work"/players/*/out | grep -c ' complete ' || true)
  own=$(echo "scale=2; $n * $bytes / ($limit * $rate_mb * 1000000)" | bc)
  ratio=$(echo "scale=2; $took / $own" | bc)
  refused=$(grep -c '^503$' "$work/nginx/access.log" || true)
  served=$(grep -c '^20[06]$' "$work/nginx/access.log" || true)
  spread=$(cat "$work"/players/*/out | awk '{ print $1 }' | sort -n |
           awk '{ t[NR] = $1 } END { printf "%.1f / %.1f / %.1f s", t[1], t[int((NR + 1) / 2)], t[NR] }')
  printf '%s, N=%d: %d of %d up to date in %.1f s (the limit: %.1f s, %.2fx); %d answers 503, %d served; times %s\n' \
    "$name" "$n" "$complete" "$n" "$took" "$own" "$ratio" "$refused" "$served" "$spread"
}

for n in "${counts[@]}"; do
  for pair in "${engines[@]}"; do release_day "${pair%%=*}" "${pair#*=}" "$n"; done
done
