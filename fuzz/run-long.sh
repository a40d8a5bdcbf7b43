#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a while, starting from its committed corpus.
#   fuzz/run-long.sh [seconds-per-target=300] [target...]
# VELVANE_FUZZ_JOBS targets run at a time (default 2). New inputs collect in
# <build>/corpus/<target>; a crash leaves its input in <build>/artifacts.
# Prints executions and time per target; exits non-zero if any target found something.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
seconds=${1:-300}
[ $# -gt 0 ] && shift
jobs=${VELVANE_FUZZ_JOBS:-2}
build="${VELVANE_FUZZ_BUILD_DIR:-$here/../build/libfuzzer}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ >/dev/null || exit 1
cmake --build "$build" --target fuzz_all --parallel "$jobs" || exit 1

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$here"/targets/*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

run_one() {
  local t=$1 log="$build/$1.log"
  mkdir -p "$build/corpus/$t" "$build/artifacts"
  "$build/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$t-" "$build/corpus/$t" "$here/corpus/$t" >"$log" 2>&1
  echo $? >"$build/$t.rc"
}

# A few at a time: the machine is shared.
for ((i = 0; i < ${#targets[@]}; i += jobs)); do
  for t in "${targets[@]:i:jobs}"; do run_one "$t" & done
  wait
done

failed=0
for t in "${targets[@]}"; do
  log="$build/$t.log"
  rc=$(cat "$build/$t.rc" 2>/dev/null || echo 1)
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
  rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$')
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
  printf '%-20s rc=%d executions=%s (%s/s) %s, %s s\n' "$t" "$rc" "${execs:-?}" "${rate:-?}" "${cov:-}" "$seconds"
  [ "$rc" -ne 0 ] && { failed=1; echo "  see $log"; }
done
exit $failed
