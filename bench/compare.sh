#!/usr/bin/env bash
# Prints one table of figures, each measured against its usual peer on the
# same input in one run on this machine: the agent against nginx (wrk,
# curl), the hub's gzip against gzip -9 and zlib, UEFI compression against
# zlib, the agent's JSON reader against cJSON, CRC-32 against zlib, a push
# through the transfer channel against memcpy, and krosim boot as the PCI
# function count grows. Ratios only mean something within one run: the
# machine's load moves the absolute figures.
#
#   bench/compare.sh [--rounds N] [--seconds S] [--only http,gzip,efi,json,crc,channel,boot]
#
# Builds an optimised tree with the benchmark programs in build-bench/
# (KRO_BENCH_BUILD to choose another folder; KRO_BENCH_NO_BUILD=1 to skip
# the build). Installs the peers it lacks (nginx, wrk, curl, gzip, GNU time)
# with apt-get, as ./x setup does for the build.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${KRO_BENCH_BUILD:-$ROOT/build-bench}
JOBS=${JOBS:-2}

"$ROOT/x" setup
missing=()
for p in nginx wrk curl gzip time; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

if [ "${KRO_BENCH_NO_BUILD:-0}" != 1 ]; then
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$ROOT")}
  cmake -S "$ROOT" -B "$BUILD" -G Ninja "${launcher[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKRO_BENCH=ON >/dev/null
  cmake --build "$BUILD" -j "$JOBS" --target krosim-cli kro-bench-lib kro-bench-channel >/dev/null
fi
exec python3 "$ROOT/bench/compare.py" "$BUILD" "$@"
