# Sourced by the benchmarks (after setting $root): their set-up, and file
# sets published as the launcher reads them, under $work/server/NAME/updates.

# The engine's driver built ($driver), nginx's helpers, a scratch folder
# ($work) named after the benchmark.
bench_setup() {  # name
  cmake --preset linux >/dev/null
  cmake --build --preset linux --target update_bench >/dev/null
  driver=$root/build/linux/bench/update_bench
  source "$root/tests/fixtures/nginx.sh"
  work=$(mktemp -d "/tmp/orvanel-$1-XXXXXX")
}

source "$root/tests/fixtures/ports.sh"  # free_port, wait_for_port

# The wide-area link of bench/wan_proxy.py from LISTEN to TARGET (20 ms each
# way, 12.5 MB/s), its pid in $proxy, once it accepts connections.
start_wan_proxy() {  # listen target
  python3 "$root/bench/wan_proxy.py" "$1" "$2" 20 12500000 & proxy=$!
  wait_for_port "$1" "$proxy" && return 0
  echo "the proxy did not start on port $1" >&2
  return 1
}

# A version holds at most 200 files, so the files are spread over versions
# 2.0.0.1, 2.0.0.2, ... of up to 200 each; file i lives in version_of i.
version_of() { echo "2.0.0.$(( ($1 - 1) / 200 + 1 ))"; }

make_set() {  # name count size_in_bytes
  local dir=$work/server/$1/updates
  mkdir -p "$dir"
  for i in $(seq 1 "$2"); do
    if [ $(( (i - 1) % 200 )) -eq 0 ]; then
      v=$(version_of "$i"); mkdir -p "$dir/$v"; echo "patch = ${v//./, }"
    fi
    echo "file = f$i, bin, 0, data\\"
  done >"$dir/patch.ini"
  if [ "$3" -ge 1048576 ]; then
    for i in $(seq 1 "$2"); do head -c "$3" /dev/urandom >"$dir/$(version_of "$i")/f$i.ini"; done
  else
    head -c $(( $2 * $3 )) /dev/urandom | split -b "$3" -a 5 - "$dir/chunk"
    local i=0
    for f in "$dir"/chunk*; do i=$((i + 1)); mv "$f" "$dir/$(version_of "$i")/f$i.ini"; done
  fi
}


# Signs a set as a signed server holds it: patch.hashes over every file,
# signed with the tests' key, beside what the engine without keys reads.
sign_set() {  # name
  local dir=$work/server/$1/updates
  (cd "$dir" && find . -type f ! -name 'patch.hashes*' -printf '%P\n' | sort | while read -r f; do
     echo "$(sha256sum "$f" | cut -d' ' -f1) $(stat -c %s "$f") $f"
   done >../patch.hashes && mv ../patch.hashes . &&
   minisign -S -s "$root/tests/fixtures/keys/e2e.key" -m patch.hashes >/dev/null)
}
bench_key=$(sed -n 2p "$root/tests/fixtures/keys/e2e.pub")

# The shell command with which a peer tool fetches the manifest at BASE and
# then every URL of the list URLS into OUT/data, as the engine must: the
# manifest first (curl's config is written beside the list).
peer_command() {  # tool out base urls
  local out=$2 base=$3 urls=$4 cfg=$4.curl
  local manifest="curl -s -o $out/patch.ini $base/patch.ini"
  local parallel="$manifest && curl -s --parallel --parallel-max 16 -K $cfg"
  { while read -r u; do echo "url = \"$u\""; echo "output = \"$out/data/$(basename "$u")\""; done <"$urls"; } >"$cfg"
  case $1 in
    curl) echo "curl -s -o $out/patch.ini $base/patch.ini --next -s -K $cfg" ;;
    curl-parallel) echo "$parallel" ;;
    # The engine makes every file durable before it takes its name; curl
    # leaves them in the page cache: the same with one flush after it ...
    curl-parallel+sync) echo "$parallel && sync -f $out/data" ;;
    # ... and with the engine's own durability, every file flushed on its
    # own, sixteen at a time: the disk's floor for what the engine does.
    curl-parallel+fsync) echo "$parallel && find $out/data -type f | xargs -P 16 -n 64 sync" ;;
    wget2) echo "$manifest && wget2 -q --max-threads=16 -nd -P $out/data -i $urls" ;;
    aria2c) echo "$manifest && aria2c -q -j 16 --file-allocation=none --allow-overwrite=true" \
                 "--auto-file-renaming=false -d $out/data -i $urls" ;;
  esac
}

# One version of N files of 4 KiB under server/NAME/updates (its files in
# build/NAME too), published by orvanel-publish ($publish) with the tests'
# key.
make_version() {  # name n
  local build=$work/build/$1 dir=$work/server/$1/updates
  mkdir -p "$build" "$dir"
  head -c $(( $2 * 4096 )) /dev/urandom | split -b 4096 -a 6 -d --additional-suffix=.bin - "$build/f"
  "$publish" add "$dir" 1.0.0.1 "$build" --new --key "$root/tests/fixtures/keys/e2e.key" >/dev/null
  (cd "$dir" && grep -o 'file = [^,]*' patch.ini | cut -c8- | sed "s|^|1.0.0.1/|; s|$|.ini|") \
    >"$work/$1.paths"
}

mib() { echo "scale=2; $1 / 1048576" | bc; }
size() { stat -c %s "$1"; }

# Runs a command, leaving "SECONDS PEAK_MIB" in $measured. The disk is
# flushed first, so that no command pays for the one before.
measure() {
  sync
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>&1 ||
    { echo "failed: $*" >&2; measured="- -"; return 0; }
  measured=$(awk '{ printf "%.2f %d", $1, $2 / 1024 }' "$work/time")
}

# Seconds and peak resident KiB of a command, "S KIB".
measured() {
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>&1 || echo "failed: $*" >&2
  cat "$work/time"
}
