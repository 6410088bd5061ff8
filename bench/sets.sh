# Sourced by the benchmarks: file sets published as the launcher reads them,
# under $work/server/NAME/updates.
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

