#!/usr/bin/env bash
# What a small change to a large file costs, in one run:
#  1. Patches of two changes, made and applied by the engine (the
#     publisher's EncodeFile, the launcher's DecodePatch: bench/patch_bench)
#     and by the tools a user would pick instead, one after the other: zstd
#     --patch-from at levels 3 and 19, xdelta3 -9 and bsdiff. The changes: a
#     256 MiB file with 1 % rewritten in scattered 4 KiB blocks and eight
#     1 KiB inserts, and LibreOffice's libmergedlo.so from Debian 12's
#     libreoffice-core 4:7.4.7-1+deb12u13 to deb12u14 (a security update).
#     For each: patch size, time and peak memory to make and to apply (the
#     best time of three applies).
#  2. A game-shaped release published by orvanel-publish --key: 200 files
#     of 1 GiB in all, 10 of them changed by 1 % and 2 new text files,
#     updated by the engine over the emulated 100 Mbit/s, 40 ms link of
#     bench/wan_proxy.py, with the key (patches and compressed copies) and
#     without (whole files, as before).
#  3. Archives past zstd's window: bench/large_deltas.sh, run last.
#   bench/deltas.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
for tool in xdelta3 bsdiff zstd bc; do
  command -v "$tool" >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$tool" >/dev/null
done
source "$root/bench/sets.sh"
bench_setup deltas
cmake --build --preset linux --target orvanel-publish patch_bench >/dev/null
publish=$root/build/linux/tools/orvanel-publish
engine=$root/build/linux/bench/patch_bench
trap 'nginx_stop; [ -n "${proxy:-}" ] && kill "$proxy" 2>/dev/null; rm -rf "$work"' EXIT

# Version 1 with changes spread through it: 1 % in 4 KiB blocks, and eight
# 1 KiB inserts.
changed() {  # in out
  python3 - "$1" "$2" <<'EOF'
import random, sys
src, dst = sys.argv[1], sys.argv[2]
data = bytearray(open(src, "rb").read())
rng = random.Random(7)
for _ in range(len(data) // 100 // 4096):
    at = rng.randrange(0, len(data) - 4096)
    data[at:at + 4096] = rng.randbytes(4096)
for _ in range(8):
    at = rng.randrange(0, len(data))
    data[at:at] = rng.randbytes(1024)
open(dst, "wb").write(data)
EOF
}

# One row per way of making and applying a patch from $1 to $2.
patch_table() {  # old new title
  local old=$1 new=$2 out=$work/out
  echo "$3: $(mib "$(size "$new")") MiB"
  printf '  %-30s %9s %8s %9s %8s %9s\n' "" "patch MiB" "make s" "make MiB" "apply s" "apply MiB"
  row() {  # name patch make... -- apply...
    local name=$1 patch=$2; shift 2
    local make=() apply=()
    while [ "$1" != -- ]; do make+=("$1"); shift; done
    shift; apply=("$@")
    rm -f "$patch" "$out"
    measure "${make[@]}"; local made=$measured
    # Applying is quick and, on this machine, noisy (a shared mapping's
    # fresh pages cost from 0.1 to 0.7 s per 256 MiB): the best of three,
    # with the most memory any of them took.
    local applied="" time peak best=999999 most=0
    for _ in 1 2 3; do
      rm -f "$out"
      measure "${apply[@]}"
      read -r time peak <<<"$measured"
      [ "$time" = - ] && { applied="- -"; break; }
      (( $(echo "$time < $best" | bc) )) && best=$time
      (( peak > most )) && most=$peak
    done
    [ -n "$applied" ] || applied="$best $most"
    local result=$(mib "$(size "$patch" 2>/dev/null || echo 0)")
    cmp -s "$out" "$new" || result="WRONG"
    printf '  %-30s %9s %8s %9s %8s %9s\n' "$name" "$result" $made $applied
  }
  local n; n=$(size "$new")
  row "engine, level 3" "$work/e3" "$engine" encode "$old" "$new" "$work/e3" 3 -- \
    "$engine" decode "$work/e3" "$old" "$out" "$n"
  row "zstd -3 --long=31 --patch-from" "$work/z3" zstd -q -3 --long=31 --patch-from="$old" "$new" -o "$work/z3" -- \
    zstd -q -d --long=31 --patch-from="$old" "$work/z3" -o "$out"
  row "engine, level 19" "$work/e19" "$engine" encode "$old" "$new" "$work/e19" 19 -- \
    "$engine" decode "$work/e19" "$old" "$out" "$n"
  row "zstd -19 --long=31 --patch-from" "$work/z19" zstd -q -19 --long=31 --patch-from="$old" "$new" -o "$work/z19" -- \
    zstd -q -d --long=31 --patch-from="$old" "$work/z19" -o "$out"
  row "xdelta3 -9" "$work/x" xdelta3 -e -9 -s "$old" "$new" "$work/x" -- \
    xdelta3 -d -s "$old" "$work/x" "$out"
  row "bsdiff" "$work/b" bsdiff "$old" "$new" "$work/b" -- bspatch "$old" "$out" "$work/b"
  rm -f "$work"/e3 "$work"/e19 "$work"/z3 "$work"/z19 "$work"/x "$work"/b "$out"
}

mkdir -p "$work/big"
head -c $((256 << 20)) /dev/urandom >"$work/big/old"
changed "$work/big/old" "$work/big/new"
patch_table "$work/big/old" "$work/big/new" "a 256 MiB file, 1 % rewritten in 4 KiB blocks and eight 1 KiB inserts"
rm -rf "$work/big"

mkdir -p "$work/lo"
(cd "$work/lo" && apt-get download -q libreoffice-core=4:7.4.7-1+deb12u13 \
  libreoffice-core=4:7.4.7-1+deb12u14 >/dev/null 2>&1)
for v in 13 14; do
  dpkg-deb --fsys-tarfile "$work"/lo/libreoffice-core_*u${v}_amd64.deb |
    tar -xO ./usr/lib/libreoffice/program/libmergedlo.so >"$work/lo/u$v.so"
done
patch_table "$work/lo/u13.so" "$work/lo/u14.so" "libmergedlo.so, libreoffice-core 4:7.4.7-1+deb12u13 to deb12u14"
rm -rf "$work/lo"

# The game-shaped release: version 1 has 200 files of 5.12 MiB; version 2
# changes 10 of them by 1 % and adds two 4 MiB text files.
mkdir -p "$work/build1/data" "$work/server/updates" "$work/keys"
for i in $(seq 1 200); do head -c $(( (1 << 30) / 200 )) /dev/urandom >"$work/build1/data/f$i.pak"; done
cp -r "$work/build1" "$work/build2"
for i in $(seq 10 19 190); do changed "$work/build1/data/f$i.pak" "$work/build2/data/f$i.pak"; done
for name in quests dialogue; do
  python3 -c "
import random; r = random.Random('$name'); words = ['orc', 'sword', 'quest', 'tavern', 'dragon', 'map', 'gold', 'elf']
open('$work/build2/data/$name.txt', 'w').write(''.join(' '.join(r.choice(words) for _ in range(12)) + '\n' for _ in range(4 << 20 >> 6)))"
done
"$publish" keygen "$work/keys/bench" >/dev/null
key=$(sed -n 2p "$work/keys/bench.pub")
"$publish" add "$work/server/updates" 1.0.0.1 "$work/build1" --new --key "$work/keys/bench.key" >/dev/null
start=$(date +%s.%N)
"$publish" add "$work/server/updates" 1.0.0.2 "$work/build2" --key "$work/keys/bench.key" >/dev/null
publish_seconds=$(printf '%.1f' "$(echo "$(date +%s.%N) - $start" | bc)")
port=$(free_port) link=$(free_port)
nginx_start "$work/server" "$port" >/dev/null
start_wan_proxy "$link" "$port"
update() {  # key...
  rm -rf "$work/install" && cp -r "$work/build1" "$work/install"
  printf 'Version = 1.0.0.1' >"$work/install/System.ini"
  read -r seconds files outcome moved patched < <(cd "$work/install" &&
    "$driver" "http://127.0.0.1:$link/updates" 3 "$@")
  diff -rq "$work/install/data" "$work/build2/data" >/dev/null || outcome="WRONG"
  printf '  %-36s %9s %9s  (%s, %s file(s) as patches)\n' "$label" "$(mib "$moved")" "$seconds" \
    "$outcome" "$patched"
}
echo "a release of 200 files, 1 GiB: 10 changed by 1 %, 2 new 4 MiB texts, over 100 Mbit/s, 40 ms"
echo "  (publishing it with patches: $publish_seconds s)"
printf '  %-36s %9s %9s\n' "" "MiB moved" "seconds"
label="whole files (no key: as before)" update
label="patches and compressed copies" update "$key"

# Archives past zstd's window, and a release with one (bench/large_deltas.sh).
"$root/bench/large_deltas.sh"
