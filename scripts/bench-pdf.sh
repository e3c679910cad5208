#!/usr/bin/env bash
# Pages per second of extract_pdf on a generated 200-page two-column document, beside
# `pdftotext -layout` (poppler-utils) on the same file in the same run. Three figures for ours,
# each set beside pdftotext as the ratio of the medians: the extraction inside one process
# (tavlin-pdf-bench: the engine bound, the result built and serialised; its second extraction
# in each start, so warm), a whole tavlin-cmd run as pdftotext is measured (a file this large is
# read in worker processes; TAVLIN_PDF_WORKERS sets their number), and a whole run read by one
# worker process (as files under 1 MiB are). The four take turns, RUNS rounds in a rotating order, so a
# busy machine slows them alike; each prints its median, fastest and slowest run and the CPU it
# used, with the load average before and after.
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
python3 - "$RUNS" "$doc" "$cmd" "$bench" "$work/result.json" <<'PY'
import json, os, resource, statistics, subprocess, sys, time

runs, doc, cmd, bench = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
with open(sys.argv[5]) as f:
    result = json.load(f)
pages = result["page_count"]

def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime

def whole(argv, env=None):
    cpu, start = children_cpu(), time.perf_counter()
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, env=env)
    return time.perf_counter() - start, children_cpu() - cpu

def in_process():
    # Two extractions in one start: the second is the warm one, the engine already bound.
    out = subprocess.run([bench, doc, "2"], capture_output=True, text=True, check=True).stdout
    return json.loads(out)["each_seconds"][1], 0.0

one_process = dict(os.environ, TAVLIN_PDF_WORKERS="1")
kinds = {
    "in-process": in_process,
    "extract_pdf": lambda: whole([cmd, "extract_pdf", json.dumps({"filePath": doc})]),
    "one-process": lambda: whole([cmd, "extract_pdf", json.dumps({"filePath": doc})], one_process),
    "pdftotext": lambda: whole(["pdftotext", "-layout", doc, "-"]),
}
names = list(kinds)
times = {name: [] for name in names}
cpus = {name: [] for name in names}
load_before = os.getloadavg()[0]
for round_ in range(runs):
    for name in names[round_ % len(names):] + names[:round_ % len(names)]:
        wall, cpu = kinds[name]()
        times[name].append(wall)
        cpus[name].append(cpu)
load_after = os.getloadavg()[0]
median = {name: statistics.median(times[name]) for name in names}
theirs = median["pdftotext"]

def line(name, label, note):
    m = median[name]
    # The in-process figure times one extraction inside a start that makes two: no CPU of its own.
    cpu = "   n/a  " if name == "in-process" else f"{statistics.median(cpus[name]):6.3f} s"
    return (f"{label:<19}{m:7.3f} s  {pages / m:8.1f} pages/s  CPU {cpu}  (runs {min(times[name]):.3f} to "
            f"{max(times[name]):.3f} s; {note})")

print(f"document: {pages} pages, {len(result['blocks'])} blocks, status {result['status']}, "
      f"{os.path.getsize(doc)} bytes; {runs} interleaved rounds, {os.cpu_count()} cores, "
      f"load average {load_before:.1f} before, {load_after:.1f} after")
print(line("in-process", "extraction", "in one process, engine already bound, no workers; median"))
print(line("extract_pdf", "extract_pdf", "a whole tavlin-cmd run: start-up, workers, output; median"))
print(line("one-process", "extract_pdf, 1 proc", "a whole run read by one worker process, as a file under 1 MiB is; median"))
print(line("pdftotext", "pdftotext -layout", "median"))
print(f"the extraction in one process: {median['in-process'] / theirs:.2f}x the time of pdftotext -layout")
print(f"a whole run read by one worker process: {median['one-process'] / theirs:.2f}x the time of pdftotext -layout, "
      f"{statistics.median(cpus['one-process']) / statistics.median(cpus['pdftotext']):.2f}x its CPU")
ratio = median["extract_pdf"] / theirs
cpu_ratio = statistics.median(cpus["extract_pdf"]) / statistics.median(cpus["pdftotext"])
print(f"target {'met' if ratio <= 1 else 'missed'} by the whole extract_pdf run: {ratio:.2f}x the time of pdftotext -layout, "
      f"using {cpu_ratio:.2f}x its CPU")
PY
