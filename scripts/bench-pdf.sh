#!/usr/bin/env bash
# Pages per second of extract_pdf on a generated 200-page two-column document, beside
# `pdftotext -layout` (poppler-utils) on the same file in the same run. Two figures for ours:
# the extraction inside one process (tavlin-pdf-bench: the engine bound once, result built and
# serialised; best of RUNS), and a whole tavlin-cmd run, as pdftotext is measured, which reads
# a file this large in worker processes (TAVLIN_PDF_WORKERS sets their number). The two whole
# runs take turns, RUNS times each, so a busy machine slows both alike; the ratio is of the
# medians, with the fastest and slowest run and the load average beside it.
#   scripts/bench-pdf.sh [BUILD_DIR]       (PAGES and RUNS may be set in the environment)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build}"
PAGES="${PAGES:-200}"
RUNS="${RUNS:-11}"
cmd="$BUILD/tools/tavlin-cmd/tavlin-cmd"
bench="$BUILD/src/pdf/tavlin-pdf-bench"
[[ -x "$cmd" && -x "$bench" ]] || { echo "bench-pdf: build first ($cmd or $bench missing)"; exit 1; }
command -v pdftotext >/dev/null || { echo "bench-pdf: pdftotext missing (scripts/setup.sh installs poppler-utils)"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
doc="$work/bench.pdf"
python3 src/pdf/tests/make_fixtures.py --bench "$PAGES" "$doc"
export TAVLIN_RESOURCES_DIR="${TAVLIN_RESOURCES_DIR:-$BUILD/resources}"

# Check once that the extraction works and produced blocks.
"$cmd" extract_pdf "{\"filePath\":\"$doc\"}" >"$work/result.json" 2>/dev/null ||
  { echo "bench-pdf: extract_pdf failed: $(cat "$work/result.json")"; exit 1; }
"$bench" "$doc" "$RUNS" >"$work/inproc.json"
python3 - "$RUNS" "$doc" "$cmd" "$work/result.json" "$work/inproc.json" <<'PY'
import json, os, statistics, subprocess, sys, time

runs, doc, cmd = int(sys.argv[1]), sys.argv[2], sys.argv[3]
with open(sys.argv[4]) as f:
    result = json.load(f)
with open(sys.argv[5]) as f:
    measured = json.load(f)
inproc, first = measured["seconds"], measured["first_seconds"]
pages = result["page_count"]

def seconds(argv):
    start = time.perf_counter()
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start

ours_argv = [cmd, "extract_pdf", json.dumps({"filePath": doc})]
theirs_argv = ["pdftotext", "-layout", doc, "-"]
load_before = os.getloadavg()[0]
ours_runs, theirs_runs = [], []
for _ in range(runs):
    ours_runs.append(seconds(ours_argv))
    theirs_runs.append(seconds(theirs_argv))
load_after = os.getloadavg()[0]
ours, theirs = statistics.median(ours_runs), statistics.median(theirs_runs)

def spread(values):
    return f"(runs {min(values):.3f} to {max(values):.3f} s)"

print(f"document: {pages} pages, {len(result['blocks'])} blocks, status {result['status']}, "
      f"{os.path.getsize(doc)} bytes; {runs} runs each, {os.cpu_count()} cores, "
      f"load average {load_before:.1f} before, {load_after:.1f} after")
print(f"extraction         {inproc:7.3f} s  {pages / inproc:8.1f} pages/s  (in one process, engine already bound, no workers; best)")
print(f"first extraction   {first:7.3f} s  {pages / first:8.1f} pages/s  (the first in a process: binding, cold caches)")
print(f"extract_pdf        {ours:7.3f} s  {pages / ours:8.1f} pages/s  (a whole tavlin-cmd run: start-up, workers, output; median) {spread(ours_runs)}")
print(f"pdftotext -layout  {theirs:7.3f} s  {pages / theirs:8.1f} pages/s  (median) {spread(theirs_runs)}")
print(f"the extraction in one process: {inproc / theirs:.2f}x the time of pdftotext -layout")
verdict = "met" if ours <= theirs else "missed"
print(f"target {verdict} by the whole extract_pdf run: {ours / theirs:.2f}x the time of pdftotext -layout")
PY
