#!/usr/bin/env bash
# Real game scale, in one interleaved run (not a test):
#  1. a fresh installation of one version of COUNT files of 4 KiB (default
#     100,000) from nginx on loopback: the engine without and with keys
#     (time, peak resident memory) against curl --parallel (16), the same
#     with each file flushed, wget2 (16 threads) and aria2c (16);
#  2. the same over bench/wan_proxy.py (20 ms each way, 12.5 MB/s) with
#     LINK_COUNT files (default 20,000): the engine against the peers;
#  3. a start with a history of 1,000 versions: the bytes on the wire (both
#     ways, headers and bodies) and the time of the first start and of one
#     that finds nothing new, with keys and without;
#  4. parsing a manifest of 1,000 versions of 200 files;
#  5. orvanel-publish add --key of the COUNT files (time, peak memory)
#     against sha256sum and zstd of the same tree.
#   bench/scale.sh [COUNT [LINK_COUNT]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
count=${1:-100000} link_count=${2:-20000}
for tool in wget2 aria2c bc minisign zstd; do
  command -v "$tool" >/dev/null || { echo "needs $tool (apt-get install wget2 aria2 bc minisign zstd)"; exit 1; }
done
source "$root/bench/sets.sh"
bench_setup scale
cmake --build --preset linux --target parse_bench orvanel-publish >/dev/null
publish=$root/build/linux/tools/orvanel-publish
proxy=""
trap 'kill $proxy 2>/dev/null; nginx_stop; rm -rf "$work"' EXIT
port=$(free_port) wan=$(free_port)

# Seconds and peak resident KiB of a command, "S KIB".
measured() {
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>&1 || echo "failed: $*" >&2
  cat "$work/time"
}

# One version of N files of 4 KiB under server/NAME/updates (its files in
# build/NAME too), published by orvanel-publish with the tests' key.
make_version() {  # name n
  local build=$work/build/$1 dir=$work/server/$1/updates
  mkdir -p "$build" "$dir"
  head -c $(( $2 * 4096 )) /dev/urandom | split -b 4096 -a 6 -d --additional-suffix=.bin - "$build/f"
  "$publish" add "$dir" 1.0.0.1 "$build" --new --key "$root/tests/fixtures/keys/e2e.key" >/dev/null
  (cd "$dir" && grep -o 'file = [^,]*' patch.ini | cut -c8- | sed "s|^|1.0.0.1/|; s|$|.ini|") \
    >"$work/$1.paths"
}

# A manifest of 1,000 versions of FILES files each.
write_history() {  # path files
  python3 - "$1" "$2" <<'PY'
import sys
with open(sys.argv[1], "w") as out:
    for v in range(1, 1001):
        out.write("patch = 1, 0, %d, %d\n" % (v // 100, v % 100))
        for f in range(int(sys.argv[2])):
            out.write("file = map_%d_%d, dat, 0, maps\\\n" % (v, f))
PY
}

run_tool() {  # tool name port
  local tool=$1 name=$2 at=$3 base out=$work/out
  base="http://127.0.0.1:$at/$name/updates"
  rm -rf "$out" && mkdir -p "$out/data"
  sed "s|^|$base/|" "$work/$name.paths" >"$work/urls"
  case $tool in
    engine)
      printf 'Version = 1.0.0.0' >"$out/System.ini"
      (cd "$out" && measured "$driver" "$base") ;;
    engine-signed)
      printf 'Version = 1.0.0.0' >"$out/System.ini"
      (cd "$out" && measured "$driver" "$base" 3 "$bench_key") ;;
    *)
      local command
      command=$(peer_command "$tool" "$out" "$base" "$work/urls")
      measured sh -c "$command" ;;
  esac
}

install_bench() {  # label name port
  local line="$1:"
  for tool in engine engine-signed curl-parallel curl-parallel+fsync wget2 aria2c; do
    read -r seconds kib < <(run_tool "$tool" "$2" "$3")
    line+=$(printf '  %s %.2f s (%d MiB)' "$tool" "$seconds" $(( kib / 1024 )))
  done
  echo "$line"
}

echo "== making $count files of 4 KiB, and $link_count"
make_version big "$count"
make_version link "$link_count"
NGINX_HTTP_EXTRA="log_format sizes '\$request \$status \$bytes_sent \$request_length';" \
  nginx_start "$work/server" "$port" "access_log $work/access.log sizes;"
start_wan_proxy "$wan" "$port"

echo "== a fresh installation"
install_bench "loopback, $count files" big "$port"
install_bench "link 40 ms / 100 Mbit/s, $link_count files" link "$wan"

echo "== a start with 1,000 versions in the history"
hist=$work/server/history/updates
mkdir -p "$hist/1.0.0.1"
write_history "$hist/patch.ini" 60
sign_set history
for keys in "" "$bench_key"; do
  label=${keys:+with keys}; label=${label:-without keys}
  game=$work/game-$(echo "$label" | tr ' ' '-')
  mkdir -p "$game" && printf 'Version = 1.0.10.0' >"$game/System.ini"
  for start in first unchanged; do
    before=$(wc -l <"$work/access.log")
    read -r seconds _ < <(cd "$game" && measured "$driver" "http://127.0.0.1:$port/history/updates" 0 "$keys")
    bytes=$(tail -n +$((before + 1)) "$work/access.log" | awk '{s += $(NF-1) + $NF} END {print s + 0}')
    echo "$label, $start start: $bytes bytes on the wire, ${seconds} s"
  done
done

echo "== parsing 1,000 versions of 200 files"
write_history "$work/m1000.ini" 200
read -r seconds versions files kib _ < <("$root/build/linux/bench/parse_bench" "$work/m1000.ini")
echo "parse: $files files of $versions versions ($(stat -c %s "$work/m1000.ini") bytes) in $seconds s, peak $(( kib / 1024 )) MiB"

echo "== publishing $count files"
rm -rf "$work/server/pub" && mkdir -p "$work/server/pub"
read -r pub_s pub_kib < <(measured "$publish" add "$work/server/pub" 1.0.0.1 "$work/build/big" --new --key "$root/tests/fixtures/keys/e2e.key")
read -r sha_s sha_kib < <(measured sh -c "cd $work/build/big && find . -type f -print0 | xargs -0 sha256sum")
read -r zst_s zst_kib < <(measured sh -c "cd $work/build/big && find . -type f -print0 | xargs -0 zstd -q -3 -c >/dev/null")
printf 'orvanel-publish add --key %.2f s (%d MiB)  sha256sum %.2f s  zstd -3 %.2f s  ratio to both %.2f\n' \
  "$pub_s" $(( pub_kib / 1024 )) "$sha_s" "$zst_s" "$(echo "$pub_s / ($sha_s + $zst_s)" | bc -l)"
