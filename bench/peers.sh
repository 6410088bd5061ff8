#!/usr/bin/env bash
# The update engine against the tools a user would pick instead, in one
# interleaved run, each fetching patch.ini first and then every file (the
# parallel tools in a second command, as the engine must wait for the
# manifest to know the files):
# the engine with keys on the same sets signed (engine-signed), curl in
# sequence (one process, one connection), curl --parallel (16),
# wget2 (16 threads), aria2c (16), and cp -r of the same tree on loopback.
# Sets: 8 x 128 MiB and 2,000 x 4 KiB from nginx on loopback; 400 x 16 KiB
# and 2 x 32 MiB behind bench/wan_proxy.py (20 ms each way, 12.5 MB/s).
# Prints each time (best of RUNS, default 2) and the engine's ratio to the
# best peer.
#   bench/peers.sh [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-2}
for tool in wget2 aria2c bc; do
  command -v "$tool" >/dev/null || { echo "needs $tool (apt-get install wget2 aria2 bc)"; exit 1; }
done
source "$root/bench/sets.sh"
bench_setup peers
proxy=""
trap 'kill $proxy 2>/dev/null; nginx_stop; rm -rf "$work"' EXIT
port=$(free_port) wan=$(free_port)

# Seconds a command takes.
timed() { local s; s=$(date +%s.%N); "$@" >/dev/null 2>&1 || echo "failed: $*" >&2; echo "$(date +%s.%N) - $s" | bc; }

run_tool() {  # tool name count port
  local tool=$1 name=$2 count=$3 at=$4 base out=$work/out
  base="http://127.0.0.1:$at/$name/updates"
  rm -rf "$out" && mkdir -p "$out/data"
  # As the engine must: the manifest first, then the files it names.
  for i in $(seq 1 "$count"); do echo "$base/$(version_of "$i")/f$i.ini"; done >"$work/urls"
  case $tool in
    engine)
      printf 'Version = 1.0.0.0' >"$out/System.ini"
      (cd "$out" && "$driver" "$base" | cut -d' ' -f1) ;;
    engine-signed)
      # With keys, as the product runs: the signature and every file's
      # SHA-256 checked, three retries (so files of 8 MiB or more come
      # through WinINet, resumable).
      printf 'Version = 1.0.0.0' >"$out/System.ini"
      (cd "$out" && "$driver" "$base" 3 "$bench_key" | cut -d' ' -f1) ;;
    cp)
      timed cp -r "$work/server/$name" "$out/copy" ;;
    *)
      local command
      command=$(peer_command "$tool" "$out" "$base" "$work/urls")
      timed sh -c "$command" ;;
  esac
}

bench() {  # name count port tools...
  local name=$1 count=$2 at=$3; shift 3
  declare -A times=()
  for _ in $(seq 1 "$runs"); do
    for tool in "$@"; do times[$tool]+="$(run_tool "$tool" "$name" "$count" "$at") "; done
  done
  local line="$name:" best="" engine floor="" signed=""
  for tool in "$@"; do
    local t; t=$(printf '%s\n' ${times[$tool]} | sort -n | head -n1)
    line+=$(printf '  %s %.3f s' "$tool" "$t")
    [ "$tool" = engine ] && engine=$t
    [ "$tool" = engine-signed ] && signed=$t
    [ "$tool" = curl-parallel+fsync ] && floor=$t
    case $tool in engine* | cp | curl-parallel+*) continue ;; esac
    if { [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; }; then best=$t; fi
  done
  line+="  | engine / best peer $(printf '%.2f' "$(echo "$engine / $best" | bc -l)")"
  [ -n "$signed" ] && line+=", engine-signed / engine $(printf '%.2f' "$(echo "$signed / $engine" | bc -l)")"
  [ -n "$floor" ] && line+=", engine / curl-parallel+fsync $(printf '%.2f' "$(echo "$engine / $floor" | bc -l)")"
  echo "$line"
}

make_set large 8 $((128 * 1024 * 1024))
make_set small 2000 4096
make_set wansmall 400 16384
make_set wanlarge 2 $((32 * 1024 * 1024))
for set in large small wansmall wanlarge; do sign_set "$set"; done
nginx_start "$work/server" "$port" >/dev/null
start_wan_proxy "$wan" "$port"

peers=(engine engine-signed curl curl-parallel wget2 aria2c)
bench wansmall 400 "$wan" "${peers[@]}"
bench wanlarge 2 "$wan" "${peers[@]}"
bench small 2000 "$port" "${peers[@]}" curl-parallel+sync curl-parallel+fsync cp
bench large 8 "$port" "${peers[@]}" curl-parallel+sync curl-parallel+fsync cp
