#!/usr/bin/env bash
# run.sh - builds the fuzz targets (the `fuzz` preset, clang), makes their
# starting corpora if needed, replays the inputs kept in fuzz/regressions/
# (each named TARGET--what), and runs each target for TIME seconds on its
# corpus, several at once. Prints executions per second and coverage per
# target and exits with status 1 when any target found something; findings
# are written to build-fuzz/findings/, logs to build-fuzz/logs/.
#
# Usage: fuzz/run.sh TIME [TARGET...]
#   TARGET  fuzz_attach fuzz_attach_dbg fuzz_ops fuzz_ops_dbg fuzz_programs
#           fuzz_programs_dbg (default: all six)
# Environment:
#   PELK_FUZZ_JOBS   targets run at once (default 6)
#   PELK_FUZZ_KNOWN  faults already reported that fuzz_ops steps around
#                    (see fuzz/ops_fuzz.cc), e.g. "all"
#   PELK_FUZZ_TMP    where the targets keep their scratch files (default
#                    /dev/shm when present)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
time_s="${1:?usage: fuzz/run.sh TIME [TARGET...]}"
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_attach fuzz_attach_dbg fuzz_ops fuzz_ops_dbg fuzz_programs fuzz_programs_dbg)
jobs="${PELK_FUZZ_JOBS:-6}"
build="$root/build-fuzz"
if [ -z "${PELK_FUZZ_TMP:-}" ] && [ -d /dev/shm ]; then export PELK_FUZZ_TMP=/dev/shm; fi

cd "$root"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]}" >/dev/null

# The corpora come from banks the programs make (the default preset's build).
if [ ! -d "$build/corpus" ]; then
  if [ ! -x "$root/build/bin/linestore-dbg" ]; then
    cmake --preset default >/dev/null
    cmake --build --preset default --target linestore linereattach linestore-dbg linereattach-dbg >/dev/null
  fi
  "$root/fuzz/make-corpus.sh" "$root/build/bin" "$build/corpus" >/dev/null
fi

mkdir -p "$build/logs" "$build/findings" "$build/corpus-run"

# Inputs that once found a fault must run clean now.
status=0
for f in "$root"/fuzz/regressions/*--*; do
  [ -e "$f" ] || continue
  name="$(basename "$f")"
  t="${name%%--*}"
  [ -x "$build/bin/$t" ] || cmake --build --preset fuzz --target "$t" >/dev/null
  if ! "$build/bin/$t" "$f" >"$build/logs/regression-$name.log" 2>&1; then
    echo "regression input still fails: $f (see $build/logs/regression-$name.log)"
    status=1
  fi
done

# The differential test (tests/differential_test.cc) runs longer here than in
# the default workflow: a sequence takes about a second a configuration, so
# TIME / 2 sequences each, numbered from 1000, beside the targets. Its tests
# come from the default preset's build. PELK_FUZZ_DIFFERENTIAL=0 leaves it out.
run_differential() {
  local rounds=$((time_s / 2 > 3 ? time_s / 2 : 3))
  echo 1 >"$build/logs/differential.status"
  cmake --preset default >/dev/null
  cmake --build --preset default --target pelk_tests pelkdbg_tests >/dev/null
  for cfg in pelk pelkdbg; do
    if ! PELK_DIFF_ROUNDS="$rounds" PELK_DIFF_FIRST=1000 "$root/build/bin/${cfg}_tests" \
      --gtest_filter='Differential.*' >"$build/logs/differential-$cfg.log" 2>&1; then
      echo "differential test ($cfg) found a fault: see $build/logs/differential-$cfg.log"
      return 0
    fi
  done
  echo 0 >"$build/logs/differential.status"
}

max_len() {
  case "$1" in
    fuzz_attach*) echo 131072 ;;
    fuzz_ops*) echo 4096 ;;
    fuzz_programs*) echo 16384 ;;
  esac
}

run_one() {
  local t="$1" start work
  start="$build/corpus/${t#fuzz_}"
  work="$build/corpus-run/$t"
  mkdir -p "$work"
  # New inputs go to the working corpus; the starting corpus stays as made.
  "$build/bin/$t" "$work" "$start" -max_total_time="$time_s" -timeout=60 -rss_limit_mb=4096 \
    -max_len="$(max_len "$t")" -print_final_stats=1 -artifact_prefix="$build/findings/$t-" \
    >"$build/logs/$t.log" 2>&1 || true
}

if [ "${PELK_FUZZ_DIFFERENTIAL:-1}" != 0 ]; then
  run_differential &
fi

running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait
if [ "${PELK_FUZZ_DIFFERENTIAL:-1}" != 0 ]; then
  if [ "$(cat "$build/logs/differential.status" 2>/dev/null)" = 0 ]; then
    echo "differential test: clean"
  else
    echo "differential test: FINDING (see $build/logs/differential-*.log)"
    status=1
  fi
fi

printf '%-20s %10s %8s %8s  %s\n' target exec/s cov ft result
for t in "${targets[@]}"; do
  log="$build/logs/$t.log"
  line="$(grep -E "^#[0-9]+[[:space:]]+(DONE|pulse|NEW|REDUCE|INITED)" "$log" | tail -1 || true)"
  cov="$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$line")"
  ft="$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$line")"
  eps="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")"
  if grep -qE '^artifact_prefix=|ERROR: libFuzzer|pelk fuzz finding' "$log"; then
    result="FINDING (see $log)"
    status=1
  else
    result=clean
  fi
  printf '%-20s %10s %8s %8s  %s\n' "$t" "${eps:-?}" "${cov:-?}" "${ft:-?}" "$result"
done
exit "$status"
