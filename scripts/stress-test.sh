#!/usr/bin/env bash
# The README's test command (`make test`) on a small, busy machine: pinned to two cores
# (`taskset -c 0,1`, so its tools see two processors) while stress-ng (installed here from
# Debian when missing) keeps every core of the machine busy, those two included: one CPU worker
# pinned to each core, so the two test cores carry one each whatever else runs. Prints the
# time the command took, the load average, every case that failed, and passes on its status.
#   scripts/stress-test.sh            STRESS_CORES=0,1
# The whole output is kept in test-artifacts/stress/<time>.log.
set -euo pipefail
cd "$(dirname "$0")/.."
cores="${STRESS_CORES:-0,1}"
ncores="$(getconf _NPROCESSORS_ONLN)"

if ! command -v stress-ng >/dev/null 2>&1; then
  echo "stress-test: installing stress-ng"
  SUDO=""; [[ $(id -u) -eq 0 ]] || SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q stress-ng ||
    { $SUDO apt-get update -q && DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q stress-ng; }
fi

mkdir -p test-artifacts/stress
log="test-artifacts/stress/$(date -u +%Y%m%dT%H%M%SZ).log"
# One CPU-bound worker on each core of the machine, for as long as the tests run. Unpinned
# workers would gather on whichever cores are idlest, which are the test's when the rest of the
# machine is busy with other work.
stress=()
for ((core = 0; core < ncores; core++)); do
  taskset -c "$core" stress-ng --cpu 1 --cpu-method all --timeout 0 --quiet &
  stress+=($!)
done
stop_stress() { kill "${stress[@]}" 2>/dev/null || true; wait "${stress[@]}" 2>/dev/null || true; }
trap stop_stress EXIT

echo "stress-test: make test on cores $cores beside $ncores stress-ng CPU workers, one per core; output in $log"
start=$(date +%s)
status=0
taskset -c "$cores" make test >"$log" 2>&1 || status=$?
elapsed=$(($(date +%s) - start))
load="$(cut -d' ' -f1-3 /proc/loadavg)"
stop_stress

# The cases that failed, as each suite names them: ctest's failed tests, Vitest's failed
# cases (front-end and end-to-end), the kill and install tests' own failure lines, and a
# loopback-only run's report of names looked up beyond the machine.
plain="$(sed 's/\x1b\[[0-9;]*m//g' "$log")"
failed="$(grep -E '^\s*[0-9]+ - .* \((Failed|Timeout|SEGFAULT|Subprocess aborted|Exception|Not Run)\)|^ *FAIL |install-test: FAILED|kill test: .*(FAIL|fail)|loopback-only: ' <<<"$plain" || true)"
printf 'stress-test: %s, took %dm%02ds (load average %s)\n' "$([[ $status -eq 0 ]] && echo passed || echo "FAILED (status $status)")" \
  $((elapsed / 60)) $((elapsed % 60)) "$load"
if [[ -n "$failed" ]]; then
  echo "stress-test: failed cases:"
  sort -u <<<"$failed" | sed 's/^ */  /'
elif ((status)); then
  echo "stress-test: no failed case was named; the end of the output:"
  tail -30 <<<"$plain"
fi
exit $status
