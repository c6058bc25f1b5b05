#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz and runs each for
# SECONDS (default 60) on its corpus in fuzz/corpus/<target>. New inputs go to
# build/fuzz/corpus/<target>, findings to build/fuzz/findings/<target>.
# Prints executions and findings per target; non-zero when anything was found.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(fuzz_open fuzz_runstream fuzz_loadparameter fuzz_presets fuzz_numeric fuzz_shellparser)
DD_WITH_FUZZ=1 bash scripts/deps.sh
cxx=$(command -v clang++ || command -v clang++-14)
cmake -S fuzz -B build/fuzz -G Ninja -DDD_FUZZ=ON -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/fuzz -j"${DD_FUZZ_JOBS:-2}" --target "${targets[@]}"

found=0
summary=()
for t in "${targets[@]}"; do
  seeds=fuzz/corpus/$t
  work=build/fuzz/corpus/$t
  out=build/fuzz/findings/$t
  mkdir -p "$work" "$out" "$seeds"
  log=build/fuzz/$t.log
  echo "== $t for ${seconds}s"
  set +e
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    build/fuzz/$t "$work" "$seeds" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -artifact_prefix="$out/" -print_final_stats=1 >"$log" 2>&1
  rc=$?
  set -e
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  crashes=$(find "$out" -type f | wc -l)
  [ "$rc" -ne 0 ] && found=1
  [ "$crashes" -gt 0 ] && found=1
  summary+=("$(printf '%-20s %8ss %12s execs  exit %d  findings %d' "$t" "$seconds" "$execs" "$rc" "$crashes")")
  [ "$rc" -ne 0 ] && tail -40 "$log"
done
echo
printf '%s\n' "${summary[@]}"
exit $found
