#!/usr/bin/env bash
# Runs every libFuzzer harness (tests/fuzz/) for SECONDS each and exits
# non-zero when any of them finds a crash, a leak, a hang (an input that
# takes longer than KRO_FUZZ_TIMEOUT seconds, default 25) or a sanitizer
# report.
#
#   bench/fuzz.sh [SECONDS] [HARNESS...]     (default 60 seconds, every harness)
#
# Builds the harnesses first, in build-fuzz/ (clang, -DKRO_FUZZ=ON; the
# simulator's harnesses only when every harness or one of them is asked
# for, as their instrumented libkrosim takes minutes to build; set
# KRO_FUZZ_BUILD to use another folder, KRO_FUZZ_NO_BUILD=1 to skip the
# build). Each harness starts from a scratch copy of its seeds in
# tests/fuzz/corpus/<name>/; what fails is kept in
# <build>/fuzz/findings/<name>/ with the line that reproduces it. The table
# at the end gives the runs each harness made.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
SECONDS_EACH=${1:-60}
shift $(( $# > 0 ? 1 : 0 ))
BUILD=${KRO_FUZZ_BUILD:-$ROOT/build-fuzz}
JOBS=${JOBS:-2}

case "$SECONDS_EACH" in
  ''|*[!0-9]*) echo "usage: bench/fuzz.sh [SECONDS] [HARNESS...]" >&2; exit 2 ;;
esac

if [ "${KRO_FUZZ_NO_BUILD:-0}" != 1 ]; then
  command -v clang++ >/dev/null || { echo "fuzz: clang++ is needed (./x setup)" >&2; exit 2; }
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$ROOT")}
  cmake -S "$ROOT" -B "$BUILD" -G Ninja "${launcher[@]}" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=Debug -DKRO_FUZZ=ON >/dev/null || exit 2
  # The simulator's harnesses (kro-fuzzers-host) link an instrumented
  # libkrosim, minutes to build: only when one of them is to run.
  targets=(kro-fuzzers)
  wants_host=1
  if (($#)); then
    wants_host=0
    for w in "$@"; do grep -qx "$w" "$BUILD/fuzz/harnesses-host.txt" 2>/dev/null && wants_host=1; done
  fi
  ((wants_host)) && targets+=(kro-fuzzers-host)
  cmake --build "$BUILD" -j "$JOBS" --target "${targets[@]}" || exit 2
fi

list=$BUILD/fuzz/harnesses.txt
[ -f "$list" ] || { echo "fuzz: $list is missing (build the harnesses first)" >&2; exit 2; }
host_list=$BUILD/fuzz/harnesses-host.txt

failed=()
summary=()
while read -r name dict; do
  [ -n "$name" ] || continue
  if (($#)); then
    wanted=0
    for w in "$@"; do [ "$w" = "$name" ] && wanted=1; done
    ((wanted)) || continue
  fi
  if [ ! -x "$BUILD/fuzz/$name" ] && grep -qx "$name" "$host_list" 2>/dev/null; then
    continue  # a harness of the simulator, not built (KRO_FUZZ_NO_BUILD=1)
  fi
  echo "== $name (${SECONDS_EACH}s)"
  out=$("$ROOT/tests/fuzz/run-harness.sh" "$BUILD/fuzz/$name" "$SECONDS_EACH" "$ROOT/tests/fuzz/corpus/$name" $dict 2>&1)
  rc=$?
  echo "$out" | tail -n 40
  runs=$(echo "$out" | sed -n 's/^ok: [^ ]* \([0-9?]*\) runs.*/\1/p; s/^FAIL: .* after \([0-9?]*\) runs.*/\1/p' | tail -1)
  if [ $rc -eq 0 ]; then
    summary+=("$(printf '%-16s %12s  ok' "$name" "${runs:-?}")")
  else
    summary+=("$(printf '%-16s %12s  FAILED (exit %d)' "$name" "${runs:-?}" "$rc")")
    failed+=("$name")
  fi
done < <(cat "$list" "$host_list" 2>/dev/null)

echo
printf '%-16s %12s  %s\n' harness runs result
printf '%s\n' "${summary[@]}"
if ((${#failed[@]})); then
  echo "fuzz: findings in: ${failed[*]}" >&2
  exit 1
fi
