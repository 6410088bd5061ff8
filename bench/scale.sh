#!/usr/bin/env bash
# Real game scale, in one interleaved run (not a test):
#  1. a fresh installation of one version of COUNT files of 4 KiB (default
#     100,000) from nginx on loopback: the engine without and with keys
#     (time, peak resident memory) against curl --parallel (16), the same
#     with each file flushed, wget2 (16 threads) and aria2c (16);
#  2. the same over bench/wan_proxy.py (20 ms each way, 12.5 MB/s) with
#     LINK_COUNT files (default 20,000): the engine against the peers;
#  3. a start with a history of 1,000 versions: the bytes on the wire (both
#     ways, headers and bodies) and the time of the first start, of one
#     that finds nothing new and of the start after a release of 5 files,
#     with keys and without;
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
mkdir -p "$hist"
write_history "$hist/patch.ini" 60
# The index as orvanel-publish writes it: every file's line in the
# manifest's order (the history's files are listed, not served: no start
# reads them), patch.ini's line last.
index_history() {
  python3 - "$hist" <<'PY'
import hashlib, os, re, sys
hist = sys.argv[1]
manifest = open(os.path.join(hist, "patch.ini"), "rb").read()
lines, version = [], None
for line in manifest.decode().splitlines():
    m = re.match(r"patch = (\d+), (\d+), (\d+), (\d+)", line)
    if m:
        version = ".".join(m.groups())
        continue
    name = line.split(" = ")[1].split(",")[0]
    path = os.path.join(hist, version, name + ".ini")
    body = open(path, "rb").read() if os.path.exists(path) else name.encode()
    lines.append("%s %d %s/%s.ini\n" % (hashlib.sha256(body).hexdigest(), len(body), version, name))
lines.append("%s %d patch.ini\n" % (hashlib.sha256(manifest).hexdigest(), len(manifest)))
open(os.path.join(hist, "patch.hashes"), "w").write("".join(lines))
PY
  minisign -S -s "$root/tests/fixtures/keys/e2e.key" -m "$hist/patch.hashes" >/dev/null
}
index_history
history_start() {  # label keys start
  local game=$work/game-$(echo "$1" | tr ' ' '-') before bytes seconds
  before=$(wc -l <"$work/access.log")
  read -r seconds _ < <(cd "$game" && measured "$driver" "http://127.0.0.1:$port/history/updates" 0 "$2")
  bytes=$(tail -n +$((before + 1)) "$work/access.log" | awk '$2 ~ /\/patch\./ {s += $(NF-1) + $NF} END {print s + 0}')
  echo "$1, $3 start: $bytes bytes of patch.ini and the signed lists on the wire, ${seconds} s"
}
for keys in "" "$bench_key"; do
  label=${keys:+with keys}; label=${label:-without keys}
  mkdir -p "$work/game-$(echo "$label" | tr ' ' '-')"
  printf 'Version = 1.0.10.0' >"$work/game-$(echo "$label" | tr ' ' '-')/System.ini"
  for start in first unchanged; do history_start "$label" "$keys" "$start"; done
done
mkdir -p "$hist/1.0.10.1"
printf 'patch = 1, 0, 10, 1\n' >>"$hist/patch.ini"
for f in 1 2 3 4 5; do
  head -c 4096 /dev/urandom >"$hist/1.0.10.1/new_$f.ini"
  printf 'file = new_%d, dat, 0, maps\\\n' "$f" >>"$hist/patch.ini"
done
index_history
for keys in "" "$bench_key"; do
  label=${keys:+with keys}; label=${label:-without keys}
  history_start "$label" "$keys" "after-release"
done

echo "== parsing 1,000 versions of 200 files"
write_history "$work/m1000.ini" 200
read -r seconds versions files kib _ < <("$root/build/linux/bench/parse_bench" "$work/m1000.ini")
echo "parse: $files files of $versions versions ($(stat -c %s "$work/m1000.ini") bytes) in $seconds s, peak $(( kib / 1024 )) MiB"

echo "== publishing $count files"
rm -rf "$work/server/pub" && mkdir -p "$work/server/pub"
# The publisher flushes its file system once (syncfs): what the runs before
# left unflushed is not its to pay for.
sync
read -r pub_s pub_kib < <(measured "$publish" add "$work/server/pub" 1.0.0.1 "$work/build/big" --new --key "$root/tests/fixtures/keys/e2e.key")
read -r sha_s sha_kib < <(measured sh -c "cd $work/build/big && find . -type f -print0 | xargs -0 sha256sum")
read -r zst_s zst_kib < <(measured sh -c "cd $work/build/big && find . -type f -print0 | xargs -0 zstd -q -3 -c >/dev/null")
printf 'orvanel-publish add --key %.2f s (%d MiB)  sha256sum %.2f s  zstd -3 %.2f s  ratio to both %.2f\n' \
  "$pub_s" $(( pub_kib / 1024 )) "$sha_s" "$zst_s" "$(echo "$pub_s / ($sha_s + $zst_s)" | bc -l)"
