#!/usr/bin/env bash
# Many small files over HTTPS on a wide-area link (bench/wan_proxy.py: 20 ms
# each way, 12.5 MB/s): a server that offers HTTP/2 against one that speaks
# HTTP/1.1 only, for the update engine (16 transfers at once; over HTTP/2
# streams of one connection) and the tools a user would pick instead, in
# one interleaved run: curl --parallel (16) with HTTP/2 and with
# --http1.1, wget2 (16 threads) with HTTP/2 and with --no-http2, and aria2c
# (16, HTTP/1.1 only). Each fetches patch.ini first, then every file.
# signed-h2 and signed-h1 are the engine as operators run it: with a key,
# on the same sets signed. Sets: 400 x 16 KiB and 2,000 x 4 KiB. Prints
# each time (best of RUNS, default 2). BEFORE=path adds another build's update_bench (an older
# commit's: each thread on a connection of its own) as before-h2, before-h1.
#   bench/http2.sh [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-2}
for tool in wget2 aria2c bc; do
  command -v "$tool" >/dev/null || { echo "needs $tool (apt-get install wget2 aria2 bc)"; exit 1; }
done
source "$root/bench/sets.sh"
bench_setup http2
proxies=() nginx_pid=""
trap 'kill "${proxies[@]}" $nginx_pid 2>/dev/null; rm -rf "$work"' EXIT
"$root/tests/fixtures/test_ca.sh" "$work/ca" >/dev/null
export CURL_CA_BUNDLE=$work/ca/ca.pem
h2=$(free_port) h1=$(free_port) wan2=$(free_port) wan1=$(free_port)

# One nginx, two HTTPS servers of the same tree: one offers HTTP/2.
mkdir -p "$work/nginx" && chmod 0777 "$work/nginx" && chmod o+rx "$work"
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  ssl_certificate $work/ca/server.pem;
  ssl_certificate_key $work/ca/server.key;
  server { listen 127.0.0.1:$h2 ssl http2; root $work/server; }
  server { listen 127.0.0.1:$h1 ssl; root $work/server; }
}
CONF

make_set small400 400 16384
make_set small2000 2000 4096
sign_set small400
sign_set small2000
chmod -R o+rX "$work/server"
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" & nginx_pid=$!
wait_for_port "$h2" "$nginx_pid"
start_wan_proxy "$wan2" "$h2"; proxies+=("$proxy")
start_wan_proxy "$wan1" "$h1"; proxies+=("$proxy")

timed() { local s; s=$(date +%s.%N); "$@" >/dev/null 2>&1 || echo "failed: $*" >&2; echo "$(date +%s.%N) - $s" | bc; }

run_tool() {  # tool name count
  local tool=$1 name=$2 count=$3 out=$work/out at base ca=$work/ca/ca.pem
  case $tool in *-h1 | aria2c) at=$wan1 ;; *) at=$wan2 ;; esac
  local key=""
  [ "${tool%-*}" = signed ] && key=$bench_key
  base="https://127.0.0.1:$at/$name/updates"
  rm -rf "$out" && mkdir -p "$out/data"
  for i in $(seq 1 "$count"); do echo "$base/$(version_of "$i")/f$i.ini"; done >"$work/urls"
  { while read -r u; do echo "url = \"$u\""; echo "output = \"$out/data/$(basename "$u")\""; done <"$work/urls"; } >"$work/urls.curl"
  local manifest="curl -s --cacert $ca -o $out/patch.ini $base/patch.ini"
  case $tool in
    engine-h2 | engine-h1 | signed-h2 | signed-h1 | before-h2 | before-h1)
      local engine=$driver
      [ "${tool%-*}" = before ] && engine=$BEFORE
      printf 'Version = 1.0.0.0' >"$out/System.ini"
      (cd "$out" && "$engine" "$base" 3 "$key" | cut -d' ' -f1) ;;
    curl-h2) timed sh -c "$manifest && curl -s --cacert $ca --http2 --parallel --parallel-max 16 -K $work/urls.curl" ;;
    curl-h1) timed sh -c "$manifest && curl -s --cacert $ca --http1.1 --parallel --parallel-max 16 -K $work/urls.curl" ;;
    wget2-h2) timed sh -c "$manifest && wget2 -q --ca-certificate=$ca --max-threads=16 -nd -P $out/data -i $work/urls" ;;
    wget2-h1) timed sh -c "$manifest && wget2 -q --no-http2 --ca-certificate=$ca --max-threads=16 -nd -P $out/data -i $work/urls" ;;
    aria2c) timed sh -c "$manifest && aria2c -q -j 16 --ca-certificate=$ca --file-allocation=none --allow-overwrite=true --auto-file-renaming=false -d $out/data -i $work/urls" ;;
  esac
  [ "$(find "$out/data" -type f | wc -l)" = "$count" ] || echo "incomplete: $tool $name" >&2
}

tools=(engine-h2 engine-h1 signed-h2 signed-h1 curl-h2 curl-h1 wget2-h2 wget2-h1 aria2c)
[ -n "${BEFORE:-}" ] && tools+=(before-h2 before-h1)
[ -n "${TOOLS:-}" ] && read -r -a tools <<<"$TOOLS"
for set in "small400 400" "small2000 2000"; do
  read -r name count <<<"$set"
  declare -A times=()
  for _ in $(seq 1 "$runs"); do
    for tool in "${tools[@]}"; do times[$tool]+="$(run_tool "$tool" "$name" "$count") "; done
  done
  line="$name:"
  for tool in "${tools[@]}"; do
    line+=$(printf '  %s %.2f s' "$tool" "$(printf '%s\n' ${times[$tool]} | sort -n | head -n1)")
  done
  echo "$line"
  unset times
done
