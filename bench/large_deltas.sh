#!/usr/bin/env bash
# Patches of archives past zstd's window, in one run (bench/deltas.sh runs
# it after its own cases; alone: bench/large_deltas.sh [SIZES_IN_MIB...],
# "none" for the release alone):
#  1. Archives of 2.6 and 8 GiB, 1 % rewritten in scattered 4 KiB blocks
#     and eight 1 KiB inserts (bench/mutate.py): bytes, time and peak
#     memory to make and to apply a patch, by the engine (patches in
#     segments: bench/patch_bench segments and decode), xdelta3 -9 with its
#     largest source window, rdiff (librsync) with zstd after it, and zstd
#     --patch-from (which refuses files past 2 GiB); then
#     what orvanel-publish add --key takes to publish the new archive
#     (copy, index, compressed copy, patch).
#  2. A game-shaped release with one 4 GiB archive beside 100 small files,
#     updated by the engine over the emulated 100 Mbit/s, 40 ms link of
#     bench/wan_proxy.py, with the key (the patch) and without (whole files);
#     LARGE_RELEASE_MIB sets the archive's size (4096).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
for tool in xdelta3 rdiff zstd bc; do
  command -v "$tool" >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$tool" >/dev/null
done
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(2662 8192)
source "$root/bench/sets.sh"
bench_setup large-deltas
cmake --build --preset linux --target orvanel-publish patch_bench >/dev/null
publish=$root/build/linux/tools/orvanel-publish
engine=$root/build/linux/bench/patch_bench
key=$root/tests/fixtures/keys/e2e.key
trap 'nginx_stop; [ -n "${proxy:-}" ] && kill "$proxy" 2>/dev/null; rm -rf "$work"' EXIT

# One row: a way of making a patch from $old to $new and applying it.
row() {  # name patch make... -- apply...
  local name=$1 patch=$2 make=() apply=()
  shift 2
  while [ "$1" != -- ]; do make+=("$1"); shift; done
  shift; apply=("$@")
  rm -f "$patch" "$work/out"
  measure "${make[@]}"; local made=$measured
  measure "${apply[@]}"; local applied=$measured
  local result; result=$(mib "$(size "$patch" 2>/dev/null || echo 0)")
  cmp -s "$work/out" "$new" || result="WRONG"
  printf '  %-34s %9s %8s %9s %8s %9s\n' "$name" "$result" $made $applied
  rm -f "$patch" "$work/out"
}

xdelta_make() { xdelta3 -e -9 -f -B 2147483648 -s "$old" "$new" "$1"; }
xdelta_apply() { xdelta3 -d -f -B 2147483648 -s "$old" "$1" "$work/out"; }
rdiff_make() {
  rdiff signature "$old" "$work/sig" && rdiff delta "$work/sig" "$new" "$work/rdelta" &&
    zstd -q -19 -f --rm "$work/rdelta" -o "$1"
}
rdiff_apply() { zstd -q -d -c "$1" | rdiff patch "$old" - "$work/out"; }
export -f xdelta_make xdelta_apply rdiff_make rdiff_apply

for mib_size in "${sizes[@]}"; do
  [ "$mib_size" != none ] || continue
  old=$work/old.pak new=$work/new.pak
  head -c $((mib_size << 20)) /dev/urandom >"$old"
  python3 "$root/bench/mutate.py" "$old" "$new"
  n=$(size "$new")
  echo "an archive of $(mib "$n") MiB, 1 % rewritten in 4 KiB blocks and eight 1 KiB inserts"
  printf '  %-34s %9s %8s %9s %8s %9s\n' "" "patch MiB" "make s" "make MiB" "apply s" "apply MiB"
  row "engine: segments of 32 MiB, level 3" "$work/seg" "$engine" segments "$old" "$new" "$work/seg" 3 0 -- \
    "$engine" decode "$work/seg" "$old" "$work/out" "$n"
  export old new work
  row "xdelta3 -9 -B 2GiB" "$work/x" bash -c 'xdelta_make "$0"' "$work/x" -- bash -c 'xdelta_apply "$0"' "$work/x"
  row "rdiff + zstd -19" "$work/r" bash -c 'rdiff_make "$0"' "$work/r" -- bash -c 'rdiff_apply "$0"' "$work/r"
  row "zstd -19 --long=31 --patch-from" "$work/z" zstd -q -19 -f --long=31 --patch-from="$old" "$new" -o "$work/z" -- \
    zstd -q -d -f --long=31 --patch-from="$old" "$work/z" -o "$work/out"
  rm -f "$work/sig" "$work/rdelta"
  # The publisher whole: the second version's add, with its key.
  mkdir -p "$work/b1" "$work/b2" "$work/server"
  mv "$old" "$work/b1/world.pak" && mv "$new" "$work/b2/world.pak"
  "$publish" add "$work/server" 1.0.0.1 "$work/b1" --new --key "$key" >/dev/null
  measure "$publish" add "$work/server" 1.0.0.2 "$work/b2" --key "$key"
  read -r seconds peak <<<"$measured"
  echo "  orvanel-publish add --key: $seconds s, $peak MiB peak;" \
    "patch.deltas offers $(awk '{ printf "%s of %.2f MiB ", $1, $3 / 1048576 }' "$work/server/patch.deltas")"
  rm -rf "$work/b1" "$work/b2" "$work/server"
done

# The game-shaped release: 1.0.0.1 has a 4 GiB archive and 100 files of
# 1 MiB; 1.0.0.2 changes the archive by 1 % and 5 of the small files.
mkdir -p "$work/build1/data" "$work/server/updates"
head -c $((${LARGE_RELEASE_MIB:-4096} << 20)) /dev/urandom >"$work/build1/data/world.pak"
for i in $(seq 1 100); do head -c $((1 << 20)) /dev/urandom >"$work/build1/data/f$i.bin"; done
mkdir -p "$work/build2/data"
cp "$work"/build1/data/f*.bin "$work/build2/data/"
python3 "$root/bench/mutate.py" "$work/build1/data/world.pak" "$work/build2/data/world.pak"
for i in 1 21 41 61 81; do head -c 4096 /dev/urandom >>"$work/build2/data/f$i.bin"; done
"$publish" add "$work/server/updates" 1.0.0.1 "$work/build1" --new --key "$key" >/dev/null
"$publish" add "$work/server/updates" 1.0.0.2 "$work/build2" --key "$key" >/dev/null
port=$(free_port) link=$(free_port)
nginx_start "$work/server" "$port" >/dev/null
start_wan_proxy "$link" "$port"
update() {  # key...
  rm -rf "$work/install" && cp -r "$work/build1" "$work/install"
  printf 'Version = 1.0.0.1' >"$work/install/System.ini"
  sync
  read -r seconds files outcome moved patched < <(cd "$work/install" &&
    /usr/bin/time -f %M -o "$work/peak" "$driver" "http://127.0.0.1:$link/updates" 3 "$@")
  cmp -s "$work/install/data/world.pak" "$work/build2/data/world.pak" || outcome="WRONG"
  printf '  %-36s %9s %9s %9s  (%s, %s file(s) as patches)\n' "$label" "$(mib "$moved")" "$seconds" \
    "$(( $(cat "$work/peak") / 1024 ))" "$outcome" "$patched"
}
echo "a release of a 4 GiB archive (1 % changed) and 100 files of 1 MiB (5 changed), over 100 Mbit/s, 40 ms"
printf '  %-36s %9s %9s %9s\n' "" "MiB moved" "seconds" "peak MiB"
label="whole files (no key)" update
label="patches and compressed copies" update "$(sed -n 2p "$root/tests/fixtures/keys/e2e.pub")"
