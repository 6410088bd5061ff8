#!/usr/bin/env bash
# What a small change to a large file costs on the wire, in one run:
# a 64 MiB game data file of version 1 changed by about 1 % in version 2
# (scattered 4 KiB blocks and eight 1 KiB inserts), and an 8 MiB text file
# added. Published with orvanel-publish --key (patches and compressed
# copies), served by nginx on loopback, and updated from version 1 by the
# engine with the publisher's key; beside it, what the tools a user would
# pick instead make of the same change: zstd --patch-from, xdelta3 and
# bsdiff (each with the text file zstd-compressed), and the whole files.
# Also what publishing costs: version 2, and a 256 MiB file changed alike.
#   bench/deltas.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
for tool in xdelta3 bsdiff zstd bc; do
  command -v "$tool" >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$tool" >/dev/null
done
source "$root/bench/sets.sh"
bench_setup deltas
cmake --build --preset linux --target orvanel-publish >/dev/null
publish=$root/build/linux/tools/orvanel-publish
trap 'nginx_stop; rm -rf "$work"' EXIT
port=$(free_port)
mib() { echo "scale=2; $1 / 1048576" | bc; }
size() { stat -c %s "$1"; }

# Version 1, and version 2: the same bytes with changes spread through them.
changed() {  # in out megabytes
  python3 - "$1" "$2" "$3" <<'EOF'
import random, sys
src, dst, mb = sys.argv[1], sys.argv[2], int(sys.argv[3])
data = bytearray(open(src, "rb").read())
rng = random.Random(7)
for _ in range(mb * 1024 * 1024 // 100 // 4096):  # 1 % in 4 KiB blocks
    at = rng.randrange(0, len(data) - 4096)
    data[at:at + 4096] = rng.randbytes(4096)
for _ in range(8):
    at = rng.randrange(0, len(data))
    data[at:at] = rng.randbytes(1024)
open(dst, "wb").write(data)
EOF
}
mkdir -p "$work/build1" "$work/build2" "$work/server/updates" "$work/keys"
head -c $((64 << 20)) /dev/urandom >"$work/build1/world.pak"
changed "$work/build1/world.pak" "$work/build2/world.pak" 64
python3 -c "
import random; r = random.Random(3); words = ['orc', 'sword', 'quest', 'tavern', 'dragon', 'map']
open('$work/build2/dialogue.txt', 'w').write(''.join(' '.join(r.choice(words) for _ in range(12)) + '\n' for _ in range(8 << 20 >> 6)))"
"$publish" keygen "$work/keys/bench" >/dev/null
key=$(sed -n 2p "$work/keys/bench.pub")
"$publish" add "$work/server/updates" 1.0.0.1 "$work/build1" --new --key "$work/keys/bench.key" >/dev/null
start=$(date +%s.%N)
"$publish" add "$work/server/updates" 1.0.0.2 "$work/build2" --key "$work/keys/bench.key" >/dev/null
publish_seconds=$(printf '%.2f' "$(echo "$(date +%s.%N) - $start" | bc)")
nginx_start "$work/server" "$port" >/dev/null

# The engine from version 1, with the publisher's key.
mkdir -p "$work/install"
cp "$work/build1/world.pak" "$work/install/"
printf 'Version = 1.0.0.1' >"$work/install/System.ini"
read -r seconds files outcome moved patched < <(cd "$work/install" &&
  "$driver" "http://127.0.0.1:$port/updates" 3 "$key")
cmp -s "$work/install/world.pak" "$work/build2/world.pak" || outcome="WRONG"

# The peers on the same change.
text=$(zstd -q -3 -c "$work/build2/dialogue.txt" | wc -c)
zstd -q -3 --long=27 --patch-from="$work/build1/world.pak" "$work/build2/world.pak" -o "$work/z.patch"
xdelta3 -e -9 -s "$work/build1/world.pak" "$work/build2/world.pak" "$work/x.patch"
start=$(date +%s.%N)
bsdiff "$work/build1/world.pak" "$work/build2/world.pak" "$work/b.patch"
bsdiff_seconds=$(printf '%.1f' "$(echo "$(date +%s.%N) - $start" | bc)")
whole=$(( $(size "$work/build2/world.pak") + $(size "$work/build2/dialogue.txt") ))

echo "update of 1.0.0.1 to 1.0.0.2 (64 MiB changed by 1 %, 8 MiB text added): MiB moved"
printf '  %-34s %8s  (%s, %s s, %s file(s) as patches)\n' "orvanel engine with deltas" \
  "$(mib "$moved")" "$outcome" "$seconds" "$patched"
printf '  %-34s %8s\n' "whole files (the engine before)" "$(mib "$whole")"
printf '  %-34s %8s\n' "zstd --patch-from -3 --long=27" "$(mib $(( $(size "$work/z.patch") + text )))"
printf '  %-34s %8s\n' "xdelta3 -9" "$(mib $(( $(size "$work/x.patch") + text )))"
printf '  %-34s %8s  (bsdiff took %s s)\n' "bsdiff" "$(mib $(( $(size "$work/b.patch") + text )))" \
  "$bsdiff_seconds"
echo "publishing 1.0.0.2 with its patch and compressed copies: $publish_seconds s"

# Publishing a 256 MiB file, changed alike.
rm -rf "$work/server" "$work/build1" "$work/build2"
mkdir -p "$work/big1" "$work/big2" "$work/server/updates"
head -c $((256 << 20)) /dev/urandom >"$work/big1/world.pak"
changed "$work/big1/world.pak" "$work/big2/world.pak" 256
"$publish" add "$work/server/updates" 1.0.0.1 "$work/big1" --new --key "$work/keys/bench.key" >/dev/null
start=$(date +%s.%N)
"$publish" add "$work/server/updates" 1.0.0.2 "$work/big2" --key "$work/keys/bench.key" >/dev/null
echo "publishing a 256 MiB file changed by 1 %: $(printf '%.2f' "$(echo "$(date +%s.%N) - $start" | bc)") s," \
  "its patch $(mib "$(sed -n 's/^patch [0-9a-f]* \([0-9]*\) .*/\1/p' "$work/server/updates/patch.deltas")") MiB"
