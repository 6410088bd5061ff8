#!/usr/bin/env bash
# Crash consistency: the launcher updates a real installation from nginx
# through four versions (published with orvanel-publish) and is killed with
# SIGKILL at random points of the update, of four kinds:
#   time    a random time into the run, mostly in the middle of a transfer;
#   line    right after a random line of the run's log: between files,
#           after a folder is made, between versions;
#   save    right after a random System.ini save of the run;
#   rename  on entering a random rename of the run (strace delivers the
#           signal): a downloaded file flushed whole but not yet in place,
#           or System.ini.tmp written but not yet System.ini.
# After every kill System.ini holds a complete version and every installed
# file equals some published version of it; a rename kill also leaves
# exactly the temporary it was about to rename. Kills that land after the
# update has ended are not counted: the run goes on until KILLS of them have
# landed in the middle of an update. A last start against the healthy
# server completes the update: the installation equals the newest build and
# no temporary is left.
# With "resume", the launcher is one that resumes (orvanel-launcher-e2e-resume)
# and the first version has a 20 MiB file: a fifth kind of kill,
#   checkpoint  right after the transfer of that file has left a resume
#               record beside its temporary,
# is followed by a start that must ask nginx for the rest from the offset
# the record holds (it is killed too, once it has asked).
#   crash_consistency.sh LAUNCHER ORVANEL_PUBLISH [KILLS [resume]]
# Each run prints its seed; CRASH_SEED=N makes that run's choices again (a
# rename kill lands at the same place; where a timed kill lands varies with
# the machine, and so does what follows it).
set -uo pipefail
e2e=$1 publish=$2 kills=${3:-24} mode=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
assets=$here/../../assets/install
source "$here/../fixtures/nginx.sh"
source "$here/../fixtures/launcher.sh"
source "$here/../fixtures/update_log.sh"
on_exit() { nginx_stop; }
launcher=$e2e
port=18089 base=http://127.0.0.1:18089/updates
command -v strace >/dev/null || { fail "strace is missing (scripts/install-deps installs it)"; finish; }
# A rename kill counts the renames of each thread; Mesa's shader cache
# would add renames of its own.
export MESA_SHADER_CACHE_DISABLE=true MESA_GLSL_CACHE_DISABLE=true
# strace counts each call apart; the layer's renames all take one of them
# (glibc makes renameat2 without flags a renameat).
renames_calls=rename,renameat,renameat2

seed=${CRASH_SEED:-$(( $(date +%s%N) % 32768 ))}
RANDOM=$seed
echo "seed $seed (CRASH_SEED=$seed makes these choices again)"

# Four builds: large files that take a while, a version of many small files,
# names with spaces, files that later versions replace.
builds=$work/builds server=$work/server/updates
mkdir -p "$builds/1.0.0.1/data" "$builds/1.0.0.1/maps" "$builds/1.0.0.1/docs" "$server"
head -c 1500000 /dev/urandom >"$builds/1.0.0.1/data/big.pak"
[ "$mode" = resume ] && head -c 20000000 /dev/urandom >"$builds/1.0.0.1/data/huge.pak"
head -c 200000 /dev/urandom >"$builds/1.0.0.1/maps/map_01.dat"
printf 'Read me, first edition.\r\n' >"$builds/1.0.0.1/docs/read me.txt"
cp -r "$builds/1.0.0.1" "$builds/1.0.0.2"
head -c 1500000 /dev/urandom >"$builds/1.0.0.2/data/big.pak"
head -c 300000 /dev/urandom >"$builds/1.0.0.2/maps/map_02.dat"
cp -r "$builds/1.0.0.2" "$builds/1.0.0.3"
mkdir -p "$builds/1.0.0.3/sounds"
for n in $(seq 1 12); do head -c $((4000 + n * 1000)) /dev/urandom >"$builds/1.0.0.3/sounds/s$n.wav"; done
cp -r "$builds/1.0.0.3" "$builds/1.0.0.4"
head -c 1500000 /dev/urandom >"$builds/1.0.0.4/data/big.pak"
printf 'Read me, fourth edition.\r\n' >"$builds/1.0.0.4/docs/read me.txt"
previous=""
for v in 1.0.0.1 1.0.0.2 1.0.0.3 1.0.0.4; do
  "$publish" add "$server" "$v" "$builds/$v" ${previous:+--since "$builds/$previous"} $([ -z "$previous" ] && echo --new) >/dev/null ||
    fail "publishing $v"
  previous=$v
done

# Paced, so that a kill lands inside transfers too: a large file takes
# about half a second.
rate=3000000
[ "$mode" = resume ] && rate=12000000
export NGINX_HTTP_EXTRA='log_format ranges "$uri $http_range $status";'
nginx_start "$work/server" $port "limit_rate $rate; access_log $work/access.log ranges;" ||
  { fail "nginx did not start"; finish; }

install=$work/install
fresh_install() {
  rm -rf "$install"
  mkdir -p "$install"
  cp -r "$assets/." "$install/"
}
installed_version() { sed -n 's/^Version = //p' "$install/System.ini" 2>/dev/null; }

# Checks the installation after a kill; with "final", also that the update
# is complete and nothing temporary is left.
check_install() {
  local final=${1:-} version file relative ok=1
  version=$(cat "$install/System.ini" 2>/dev/null)
  [[ $version =~ ^Version\ =\ 1\.0\.0\.[0-4]$ ]] || { fail "System.ini holds '$version'"; ok=0; }
  while IFS= read -r -d '' file; do
    relative=${file#"$install/"}
    case $relative in
      System.ini | Debug.txt) continue ;;
      Sprites/*) cmp -s "$file" "$assets/$relative" || { fail "$relative changed"; ok=0; }; continue ;;
      *.part | *.part.resume | temp/resumed.txt | temp/temporaries.txt | System.ini.tmp | temp/patch.ini)
        [ -n "$final" ] && { fail "$relative left behind"; ok=0; }
        continue ;;
      # The last good manifest, kept to ask whether it changed: beside its
      # validator it is whole, whenever the kill came.
      temp/kept/patch.ini.validator) continue ;;
      temp/kept/patch.ini)
        if [ -e "$file.validator" ] && ! cmp -s "$file" "$server/patch.ini"; then
          fail "$relative stands beside its validator but is not the manifest"; ok=0
        fi
        continue ;;
    esac
    local matched=0
    for v in 1.0.0.1 1.0.0.2 1.0.0.3 1.0.0.4; do
      cmp -s "$file" "$builds/$v/$relative" && { matched=1; break; }
    done
    [ $matched -eq 1 ] || { fail "$relative ($(stat -c %s "$file") bytes) is no published version of it"; ok=0; }
  done < <(find "$install" -type f -print0)
  if [ -n "$final" ]; then
    [ "$version" = "Version = 1.0.0.4" ] || { fail "the update did not complete: $version"; ok=0; }
    (cd "$builds/1.0.0.4" && find . -type f) | while read -r relative; do
      cmp -s "$builds/1.0.0.4/$relative" "$install/$relative" || echo "$relative"
    done >"$work/differs"
    [ -s "$work/differs" ] && { fail "differs from the newest build: $(tr '\n' ' ' <"$work/differs")"; ok=0; }
  fi
  return $((1 - ok))
}

log_lines() { [ -f "$install/Debug.txt" ] && wc -l <"$install/Debug.txt" || echo 0; }

# This run's part of the log (from line $start on).
run_log() { tail -n +$((start + 1)) "$install/Debug.txt" 2>/dev/null; }
run_completed() { run_log | grep -q 'Updates completed successfully.'; }

# Waits until the run's log has $2 lines, or $2 lines matching $3, or the
# update has completed, or the launcher $1 has gone (at most 10 s).
wait_for_log() {
  local count
  for _ in $(seq 1 1000); do
    if [ -n "${3:-}" ]; then count=$(run_log | grep -c "$3"); else count=$(run_log | wc -l); fi
    [ "$count" -ge "$2" ] && return 0
    run_completed && return 0
    kill -0 "$1" 2>/dev/null || return 1
    sleep 0.01
  done
  return 1
}

# The run ahead, from the installed version: its log ($events), and what
# each of its renames puts in place, in order ($renames, "VERSION PATH";
# the manifest's version is "manifest", a save's path is System.ini).
plan_run() {
  local i event url="" path="" version
  mapfile -t events < <(expected_update_log "$server/patch.ini" "$base" "$(installed_version)")
  renames=() bytes=0
  for ((i = 0; i < ${#events[@]}; i++)); do
    event=${events[i]}
    if [[ $event == "$base/"* ]]; then
      url=$event path=${events[i + 1]}
      [ "$url" = "$base/patch.ini" ] || bytes=$((bytes + $(stat -c %s "$server/${url#"$base/"}")))
    elif [ "$event" = 'The download completed successfully.' ]; then
      if [ "$url" = "$base/patch.ini" ]; then renames+=("manifest $path"); else
        version=${url#"$base/"} renames+=("${version%%/*} $path"); fi
    elif [[ $event == 'New System Config'* ]]; then
      version=${url#"$base/"} renames+=("${version%%/*} System.ini")
    fi
  done
}

# After a rename kill: the temporary it was about to rename is there, whole
# (and System.ini, for its own temporary, still holds the version before).
check_rename_kill() {
  local version=${1%% *} path=${1#* } native
  native=${path//\\//}
  if [ "$path" = System.ini ]; then
    [ "$(cat "$install/System.ini.tmp" 2>/dev/null)" = "Version = $version" ] ||
      { fail "System.ini.tmp does not hold $version: '$(cat "$install/System.ini.tmp" 2>/dev/null)'"; return 1; }
    [ "$(installed_version)" != "$version" ] || { fail "System.ini already holds $version"; return 1; }
  elif [ "$version" = manifest ]; then
    cmp -s "$install/$native.part" "$server/patch.ini" || { fail "$native.part is not the manifest"; return 1; }
  else
    cmp -s "$install/$native.part" "$builds/$version/$native" ||
      { fail "$native.part is not $version's $native, whole"; return 1; }
  fi
  return 0
}

# After a checkpoint kill: the record vouches for part of the temporary,
# and the next start asks for the rest from there (it is killed once it
# has asked, and the installation checked again).
check_resume() {
  local kept asked
  kept=$(sed -n 5p "$install/data/huge.pak.part.resume" 2>/dev/null)
  [[ $kept =~ ^[0-9]+$ ]] && [ "$kept" -gt 0 ] ||
    { fail "no resume record after the checkpoint kill"; return 1; }
  [ "$(stat -c %s "$install/data/huge.pak.part")" -ge "$kept" ] ||
    { fail "the temporary holds less than its record vouches for"; return 1; }
  : >"$work/access.log"
  gui "$install" & pid=$!; pids+=("$pid")
  for _ in $(seq 1 1000); do
    asked=$(grep -m1 '^/updates/1.0.0.1/huge.ini ' "$work/access.log" | cut -d' ' -f2)
    [ -n "$asked" ] && break
    sleep 0.01
  done
  kill -9 "$pid" 2>/dev/null
  { wait "$pid"; } 2>/dev/null
  [ "$asked" = "bytes=$kept-" ] || { fail "the next start asked for '$asked', not bytes=$kept-"; return 1; }
  resumed=$((resumed + 1))
  check_install
}

fresh_install
attempts=0 landed=0 survived=0 after_end=0 round=1
kinds=(time line save rename)
[ "$mode" = resume ] && kinds+=(checkpoint)
declare -A by_kind=([time]=0 [line]=0 [save]=0 [rename]=0 [checkpoint]=0)
resumed=0
partial=0
while [ $landed -lt "$kills" ] && [ $attempts -lt $((kills * 3)) ]; do
  attempts=$((attempts + 1))
  start=$(log_lines)
  plan_run
  from=$(installed_version)
  remaining=$((4 - ${from##*.}))
  kind=${kinds[RANDOM % ${#kinds[@]}]}
  # Once the huge file is in place, no transfer of it is left to cut.
  [ "$kind" = checkpoint ] && [ -f "$install/data/huge.pak" ] && kind=time
  ok=1
  touch "$work/run-start"
  if [ "$kind" = rename ]; then
    r=$((1 + RANDOM % ${#renames[@]}))
    point="on entering rename $r of the run (${renames[r - 1]#* }, ${renames[r - 1]%% *})"
    (cd "$install" && exec strace -f -qq -o /dev/null -e trace=$renames_calls \
      -e inject=$renames_calls:signal=KILL:when=$r nice -n 19 "$launcher") &
    pid=$!; pids+=("$pid")
    for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then
      fail "kill $attempts: the launcher did not reach rename $r"
      pkill -9 -P "$pid"; kill -9 "$pid" 2>/dev/null
      ok=0
    fi
    { wait "$pid"; } 2>/dev/null
  else
    gui "$install" & pid=$!; pids+=("$pid")
    case $kind in
      time)
        # Within the run's length at the server's pace.
        ms=$((100 + RANDOM % (200 + bytes / (rate / 1000))))
        sleep "$(printf '%d.%03d' $((ms / 1000)) $((ms % 1000)))"
        point="$ms ms after the start" ;;
      line)
        line=$((1 + RANDOM % (${#events[@]} - 1)))
        wait_for_log "$pid" "$line"
        point="after line $line of the run's log (${events[line - 1]})" ;;
      save)
        # Not the last: a kill after it would come after the end.
        saves=$((1 + RANDOM % (remaining > 1 ? remaining - 1 : 1)))
        wait_for_log "$pid" "$saves" 'New System Config File Size'
        point="right after System.ini save $saves of the run" ;;
      checkpoint)
        record=$install/data/huge.pak.part.resume
        for _ in $(seq 1 1000); do
          [ "$record" -nt "$work/run-start" ] && break
          kill -0 "$pid" 2>/dev/null || break
          sleep 0.01
        done
        point="right after a resume record of data\\huge.pak" ;;
    esac
    kill -9 "$pid" 2>/dev/null
    { wait "$pid"; } 2>/dev/null
  fi
  if run_completed; then
    echo "kill $attempts: $point: after the end of the update, not counted"
    after_end=$((after_end + 1))
  else
    landed=$((landed + 1))
    by_kind[$kind]=$((by_kind[$kind] + 1))
    [ -n "$(find "$install" -name '*.part' -newer "$work/run-start" -print -quit)" ] &&
      partial=$((partial + 1))
    last=$(tail -n 1 "$install/Debug.txt" 2>/dev/null | cut -c25-)
    echo "kill $attempts (round $round): $point; installed: $(installed_version); last line: $last"
    [ "$kind" = rename ] && [ $ok -eq 1 ] && { check_rename_kill "${renames[r - 1]}" || ok=0; }
    check_install || ok=0
    if [ "$kind" = checkpoint ] && [ $ok -eq 1 ]; then
      check_resume || ok=0
    fi
    [ $ok -eq 1 ] && survived=$((survived + 1))
  fi
  # Once complete, start again from version 1.0.0.0: kills after the end
  # would test nothing.
  if [ "$(installed_version)" = 1.0.0.4 ]; then
    fresh_install
    round=$((round + 1))
  fi
done
echo "survived $survived of $landed kill points in the middle of an update" \
  "(${by_kind[time]} by time, ${by_kind[line]} after a log line, ${by_kind[save]} after a save," \
  "${by_kind[rename]} before a rename, ${by_kind[checkpoint]} after a resume record ($resumed resumed);" \
  "$partial left a file of theirs half-way;" \
  "$after_end more came after the end)"
[ $landed -ge "$kills" ] || fail "only $landed of $kills kills landed in the middle of an update"

# The last start, undisturbed.
start=$(log_lines)
gui "$install" & pid=$!; pids+=("$pid")
done_run=0
for _ in $(seq 1 300); do
  run_completed && { done_run=1; break; }
  sleep 0.1
done
[ $done_run -eq 1 ] || fail "the last start did not complete the update"
kill -TERM "$pid"
wait "$pid"
rc=$?
[ $rc -eq 0 ] && pass "the last launcher closed with 0" || fail "the last launcher ended with $rc"
check_install final && pass "after the last start the installation is the newest build, nothing temporary left"
finish
