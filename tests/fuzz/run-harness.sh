#!/usr/bin/env bash
# Runs one libFuzzer harness for a fixed time on a scratch copy of its seed
# corpus (the seeds in the source tree stay as they are).
#
#   run-harness.sh HARNESS SECONDS [SEED_DIR] [DICT]
#
# Exit 0: no finding. Otherwise libFuzzer's exit code; the input that
# failed is kept in $KRO_FUZZ_FINDINGS (default: <harness dir>/findings/<name>/)
# and the line to reproduce it is printed. Exit 77: the harness is not built.
#   KRO_FUZZ_TIMEOUT   seconds one input may take before it counts as a hang (default 25)
#   KRO_FUZZ_RSS_MB    memory limit (default 2048)
set -uo pipefail
bin=$1 seconds=$2 seeds=${3:-} dict=${4:-}
name=$(basename "$bin")
if [ ! -x "$bin" ]; then
  echo "SKIP: $bin is not built (configure a build with clang and -DKRO_FUZZ=ON)"
  exit 77
fi
findings=${KRO_FUZZ_FINDINGS:-$(dirname "$bin")/findings/$name}
mkdir -p "$findings"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus"
if [ -n "$seeds" ] && [ -d "$seeds" ]; then
  cp -r "$seeds/." "$work/corpus/"
fi
args=(-max_total_time="$seconds" -timeout="${KRO_FUZZ_TIMEOUT:-25}" -rss_limit_mb="${KRO_FUZZ_RSS_MB:-2048}"
      -print_final_stats=1 -error_exitcode=1 -artifact_prefix="$findings/")
[ -n "$dict" ] && args+=(-dict="$dict")
"$bin" "${args[@]}" "$work/corpus" >"$work/log" 2>&1
rc=$?
execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
if [ $rc -ne 0 ]; then
  tail -n 80 "$work/log"
  echo "FAIL: $name (exit $rc) after ${execs:-?} runs; findings in $findings:"
  ls -1 "$findings" | sed 's/^/  /'
  echo "reproduce: $bin $findings/<file>"
  exit $rc
fi
echo "ok: $name ${execs:-?} runs in ${seconds}s"
exit 0
