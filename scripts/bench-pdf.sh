#!/usr/bin/env bash
# Pages per second of extract_pdf on a generated 200-page two-column document, beside
# `pdftotext -layout` (poppler-utils) and `mutool draw -F txt` (mupdf-tools) on the same file in
# the same run; then each of the real papers of scripts/pdf-real/files.txt and a one-page file
# the same way (set REAL=0 to leave them out). Three figures for ours on the first,
# each set beside pdftotext as the ratio of the medians: the extraction inside one process
# (tavlin-pdf-bench: the engine bound, the result built and serialised; its second extraction
# in each start, so warm), a whole tavlin-cmd run as pdftotext is measured (a file this large is
# read in as many worker processes as its pages are worth and the free cores allow;
# TAVLIN_PDF_WORKERS sets the most), and a whole run read by one worker process. They take turns,
# RUNS rounds in a rotating order, so a busy machine slows them alike; each prints its median,
# fastest and slowest run and the CPU it used, with the load average before and after. For the
# other documents, the medians of whole runs of each program taking turns the same way, ours as a
# multiple of the others' time and CPU. With a second build folder (another commit's, built
# from the same source), its whole runs take their turns beside this build's in the same rounds,
# so the two are set side by side under the same load; ONLY (a regular expression) keeps the real
# papers whose path it matches.
#   scripts/bench-pdf.sh [BUILD_DIR [OTHER_BUILD_DIR]]   (PAGES, RUNS and ONLY may be set in the environment)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build}"
OTHER="${2:-}"
PAGES="${PAGES:-200}"
RUNS="${RUNS:-11}"
cmd="$BUILD/tools/tavlin-cmd/tavlin-cmd"
bench="$BUILD/src/pdf/tavlin-pdf-bench"
[[ -x "$cmd" && -x "$bench" ]] || { echo "bench-pdf: build first ($cmd or $bench missing)"; exit 1; }
[[ -z "$OTHER" || -x "$OTHER/tools/tavlin-cmd/tavlin-cmd" ]] ||
  { echo "bench-pdf: $OTHER/tools/tavlin-cmd/tavlin-cmd missing"; exit 1; }
command -v pdftotext >/dev/null || { echo "bench-pdf: pdftotext missing (scripts/setup.sh installs poppler-utils)"; exit 1; }
command -v mutool >/dev/null || { echo "bench-pdf: mutool missing (scripts/setup.sh installs mupdf-tools)"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
doc="$work/bench.pdf"
python3 src/pdf/tests/make_fixtures.py --bench "$PAGES" "$doc"
python3 src/pdf/tests/make_fixtures.py --bench 1 "$work/one-page.pdf"
export TAVLIN_RESOURCES_DIR="${TAVLIN_RESOURCES_DIR:-$BUILD/resources}"
REAL_PDFS=()
[[ "${REAL:-1}" == 0 ]] || source scripts/pdf-real/fetch.sh
if [[ -n "${ONLY:-}" ]]; then
  kept=()
  for paper in "${REAL_PDFS[@]}"; do [[ "$paper" =~ $ONLY ]] && kept+=("$paper"); done
  REAL_PDFS=("${kept[@]}")
fi
# Each build's runs use its own worker program and engine.
[[ ! -x "$BUILD/src/pdf/tavlin-pdf-worker" ]] || export TAVLIN_PDF_WORKER="$BUILD/src/pdf/tavlin-pdf-worker"
export BENCH_OTHER="$OTHER"

# Check once that the extraction works and produced blocks.
"$cmd" extract_pdf "{\"filePath\":\"$doc\"}" >"$work/result.json" 2>/dev/null ||
  { echo "bench-pdf: extract_pdf failed: $(cat "$work/result.json")"; exit 1; }
python3 - "$RUNS" "$doc" "$cmd" "$bench" "$work/result.json" "$work/one-page.pdf" "${REAL_PDFS[@]}" <<'PY'
import json, os, resource, statistics, subprocess, sys, time

runs, doc, cmd, bench = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
others = sys.argv[6:]
other = os.environ.get("BENCH_OTHER", "")
other_cmd = os.path.join(other, "tools/tavlin-cmd/tavlin-cmd") if other else ""
other_env = None
if other:
    other_env = dict(os.environ, TAVLIN_RESOURCES_DIR=os.path.join(other, "resources"))
    other_env.pop("TAVLIN_PDF_WORKER", None)
    if os.access(os.path.join(other, "src/pdf/tavlin-pdf-worker"), os.X_OK):
        other_env["TAVLIN_PDF_WORKER"] = os.path.join(other, "src/pdf/tavlin-pdf-worker")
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
    "mutool": lambda: whole(["mutool", "draw", "-q", "-F", "txt", "-o", "-", doc]),
}
if other:
    kinds["other"] = lambda: whole([other_cmd, "extract_pdf", json.dumps({"filePath": doc})], other_env)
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
print(line("mutool", "mutool draw -F txt", "median"))
if other:
    print(line("other", "extract_pdf, other", f"a whole run of {other}'s build; median"))
print(f"the extraction in one process: {median['in-process'] / theirs:.2f}x the time of pdftotext -layout")
print(f"a whole run read by one worker process: {median['one-process'] / theirs:.2f}x the time of pdftotext -layout, "
      f"{statistics.median(cpus['one-process']) / statistics.median(cpus['pdftotext']):.2f}x its CPU")
ratio = median["extract_pdf"] / theirs
cpu_ratio = statistics.median(cpus["extract_pdf"]) / statistics.median(cpus["pdftotext"])
print(f"target {'met' if ratio <= 1 else 'missed'} by the whole extract_pdf run: {ratio:.2f}x the time of pdftotext -layout, "
      f"using {cpu_ratio:.2f}x its CPU; {median['extract_pdf'] / median['mutool']:.2f}x the time of mutool")
if other:
    print(f"the other build's whole run: {median['other'] / theirs:.2f}x the time of pdftotext -layout, "
          f"using {statistics.median(cpus['other']) / statistics.median(cpus['pdftotext']):.2f}x its CPU")

if not others:
    sys.exit(0)

def pages_of(path):
    out = subprocess.run(["pdfinfo", path], capture_output=True, text=True).stdout
    return next((int(l.split()[1]) for l in out.splitlines() if l.startswith("Pages:")), 0)

print()
print(f"whole runs, the medians of {runs} interleaved rounds; ours as a multiple of the others' time (and CPU):")
print(f"{'document':<36}{'pages':>6}{'ours':>9}{'pdftotext':>11}{'mutool':>9}   {'time/ptt':>8} {'CPU/ptt':>8} {'time/mu':>8}"
      + (f"   {'other':>7} {'time/ptt':>8} {'CPU/ptt':>8}" if other else ""))
load_before = os.getloadavg()[0]
worst = {"time": (0, ""), "cpu": (0, ""), "mu": (0, "")}
other_worst = {"time": (0, ""), "cpu": (0, "")}
over = {"ours": [0, 0], "other": [0, 0]}  # files over the time target and over the CPU target
sums = {"ours": 0.0, "other": 0.0}
for path in others:
    name = "one page (generated)" if path.endswith("one-page.pdf") else os.path.basename(os.path.dirname(path)) + "/" + os.path.basename(path)
    tools = {
        "ours": [cmd, "extract_pdf", json.dumps({"filePath": path})],
        "pdftotext": ["pdftotext", "-layout", path, "-"],
        "mutool": ["mutool", "draw", "-q", "-F", "txt", "-o", "-", path],
    }
    if other:
        tools["other"] = [other_cmd, "extract_pdf", json.dumps({"filePath": path})]
    order = list(tools)
    walls = {t: [] for t in order}
    cpu = {t: [] for t in order}
    for round_ in range(runs):
        for t in order[round_ % len(order):] + order[:round_ % len(order)]:
            w, c = whole(tools[t], other_env if t == "other" else None)
            walls[t].append(w)
            cpu[t].append(c)
    m = {t: statistics.median(walls[t]) for t in order}
    mc = {t: statistics.median(cpu[t]) for t in order}
    pages = pages_of(path)
    r_time, r_cpu, r_mu = m["ours"] / m["pdftotext"], mc["ours"] / max(mc["pdftotext"], 1e-6), m["ours"] / m["mutool"]
    o_time = m["other"] / m["pdftotext"] if other else 0
    o_cpu = mc["other"] / max(mc["pdftotext"], 1e-6) if other else 0
    print(f"{name[:35]:<36}{pages:>6}{m['ours'] * 1000:>7.0f}ms{m['pdftotext'] * 1000:>9.0f}ms{m['mutool'] * 1000:>7.0f}ms"
          f"   {r_time:>7.2f}x {r_cpu:>7.2f}x {r_mu:>7.2f}x"
          + (f"   {m['other'] * 1000:>5.0f}ms {o_time:>7.2f}x {o_cpu:>7.2f}x" if other else ""), flush=True)
    for who, (t_ratio, c_ratio) in {"ours": (r_time, r_cpu), "other": (o_time, o_cpu)}.items():
        over[who][0] += t_ratio > 1
        over[who][1] += c_ratio > 1.3
    sums["ours"] += m["ours"]
    if other:
        sums["other"] += m["other"]
        other_worst["time"] = max(other_worst["time"], (o_time, name))
        other_worst["cpu"] = max(other_worst["cpu"], (o_cpu, name))
    worst["time"] = max(worst["time"], (r_time, name))
    worst["cpu"] = max(worst["cpu"], (r_cpu, name))
    if pages > 100:
        worst["mu"] = max(worst["mu"], (r_mu, name))
load_after = os.getloadavg()[0]
print(f"load average {load_before:.1f} before, {load_after:.1f} after, {os.cpu_count()} cores")
print(f"slowest beside pdftotext -layout: {worst['time'][0]:.2f}x its time ({worst['time'][1]}; target at most 1.0 at load 4 or less)")
print(f"most CPU beside pdftotext -layout: {worst['cpu'][0]:.2f}x ({worst['cpu'][1]}; target at most 1.3)")
if worst["mu"][1]:
    print(f"slowest beside mutool over 100 pages: {worst['mu'][0]:.2f}x its time ({worst['mu'][1]}; target at most 1.0)")
print(f"files over the time of pdftotext -layout: {over['ours'][0]} of {len(others)}, over 1.3x its CPU: {over['ours'][1]}; "
      f"our medians {sums['ours']:.3f} s in all")
if other:
    print(f"the other build: {over['other'][0]} over its time, {over['other'][1]} over 1.3x its CPU, medians {sums['other']:.3f} s "
          f"in all; slowest {other_worst['time'][0]:.2f}x ({other_worst['time'][1]}), most CPU {other_worst['cpu'][0]:.2f}x "
          f"({other_worst['cpu'][1]})")
PY
