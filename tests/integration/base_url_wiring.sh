#!/usr/bin/env bash
# Each launcher executable holds the base URL it was built for, whole, and
# not the other one's:
#   base_url_wiring.sh LAUNCHER URL E2E_LAUNCHER E2E_URL
set -uo pipefail
launcher=$1 url=$2 twin=$3 twin_url=$4
[ "$url" != "$twin_url" ] || { echo "FAIL: both launchers were configured with $url"; exit 1; }
holds() { [ "$(strings -n 8 "$1" | grep -cxF "$2")" -gt 0 ]; }
status=0
check() {
  if "$@"; then echo "ok: ${*:2}"; else echo "FAIL: ${*:2}"; status=1; fi
}
check holds "$launcher" "$url"
check eval "! holds '$launcher' '$twin_url'"
check holds "$twin" "$twin_url"
check eval "! holds '$twin' '$url'"
exit $status
