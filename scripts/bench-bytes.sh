#!/usr/bin/env bash
# File-bytes benchmark (not a test): in the real app under Xvfb, 1 MiB and 10 MiB files read and
# written through the front-end's file adapter ("10 MiB read N ms", "10 MiB write N ms"), beside
# a plain `cat` of the same file, the target (under 100 ms each way for 10 MiB) and the JSON
# calls of the same files; then a 40 MiB file pulled by sync while the page answers a trivial
# native call every 10 ms (target: every answer within 100 ms). Build first (make build).
#   scripts/bench-bytes.sh      (BENCH_RUNS, BENCH_PULL_MIB, BENCH_JSON=0 may be set)
set -euo pipefail
source "$(dirname "$0")/bench-lib.sh"
bench_need_app
bench_in_app 900 bytes.bench-run verbose
