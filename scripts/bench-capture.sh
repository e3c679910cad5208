#!/usr/bin/env bash
# Capture benchmark (not a test): the time from the system-wide capture shortcut's key press to
# the capture window shown with its editor focused, in the real app under Xvfb, beside the
# target (150 ms). Runs against the built tree (make build first).   BENCH_PRESSES sets the count.
set -euo pipefail
source "$(dirname "$0")/bench-lib.sh"
bench_need_app
bench_in_app 600 capture.bench-run verbose
