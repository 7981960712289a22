#!/usr/bin/env bash
# Times the agent's HTTP service end to end: a small page, a 20 MB upload
# and the same file downloaded back, each as a whole curl run against a
# `krosim agent` started here.
#
#   bench/agent-http.sh [builddir]        (default: build)
#
# Uses farm-bench (min/median/max over several runs) when it is installed,
# otherwise one timed run of each. Quote medians; the machine's load moves
# these figures, so compare runs made on the same machine one after another.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
KROSIM=$BUILD/bin/krosim
[ -x "$KROSIM" ] || { echo "bench: $KROSIM not built (./x test or ./x run first)" >&2; exit 2; }
command -v curl >/dev/null || { echo "bench: curl is needed" >&2; exit 2; }

work=$(mktemp -d)
agent=
cleanup() {
  [ -n "$agent" ] && kill -INT "$agent" 2>/dev/null && wait "$agent" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$KROSIM" agent --autostart --port 0 --state "$work/state" >"$work/agent.log" 2>&1 &
agent=$!
for _ in $(seq 600); do
  grep -q "agent serving" "$work/agent.log" 2>/dev/null && break
  sleep 0.1
done
url=$(grep -o "http://[0-9.]*:[0-9]*/" "$work/agent.log" | head -1)
[ -n "$url" ] || { echo "bench: the agent did not start" >&2; cat "$work/agent.log" >&2; exit 1; }

head -c 20000000 /dev/urandom >"$work/big.bin"
page=(curl -s -o /dev/null "$url")
# (No "Expect: 100-continue": the agent speaks HTTP/1.0 and curl would
# wait a second for an interim answer before sending the body.)
upload=(curl -s -o /dev/null -H "Expect:" -F "file=@$work/big.bin;type=application/octet-stream" "${url}upload/big.bin?size=20000000")
download=(curl -s -o /dev/null "${url}big.bin")

run() {
  local what=$1; shift
  echo "== $what"
  if command -v farm-bench >/dev/null; then
    farm-bench -n 10 -- "$@"
  else
    /usr/bin/env time -f "%e s wall" "$@"
  fi
}
run "GET / (index.html)" "${page[@]}"
run "upload of 20 MB" "${upload[@]}"
"${upload[@]}"   # the download below needs the file even without warm-up runs
run "download of 20 MB" "${download[@]}"
