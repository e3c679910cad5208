#!/usr/bin/env bash
# Chat benchmark (not a test): opens a 500-message thread with long answers in the real app's chat
# panel under Xvfb, scrolls through it and streams a long answer from the model fake; prints the
# open time and the frame times while scrolling and streaming beside their references (1 s,
# 16.7 ms). Runs against the built tree (make build first).
#   scripts/bench-chat.sh            BENCH_MESSAGES changes the thread's length
set -euo pipefail
source "$(dirname "$0")/bench-lib.sh"
bench_need_app
export TAVLIN_LLM_FAKE="$PWD/$BUILD/src/llm/tavlin-llm-fake"
bench_in_app 900 chat.bench-run dot "$@"
