#!/usr/bin/env bash
# The quality of extract_pdf on real typeset papers (not a test, not run by CI): fetches the
# PDFs that scripts/pdf-real/files.txt lists from Debian documentation packages into a cache
# folder outside the repository (TAVLIN_PDF_REAL_CACHE, default ~/.cache/morva-pdf-real; the
# first run downloads about 210 MB), extracts each and prints, per document and in total, the
# word F1 against pdftotext (and mutool, when installed), the blocks in runs of five or more
# one-line blocks, the blocks that start lowercase directly under the block above in the same
# column (and of those, the ones after a hyphen), and the words run together, in total for all and
# for the articles alone (the list names each file an article, a manual or a book). The results and
# the references' texts are kept in the cache's out/ folder.
#   scripts/bench-pdf-real.sh [BUILD_DIR]     (PDF_REAL_EXAMPLES=1 prints examples of each cut)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build}"
cmd="$BUILD/tools/tavlin-cmd/tavlin-cmd"
[[ -x "$cmd" ]] || { echo "bench-pdf-real: build first ($cmd missing)"; exit 1; }
command -v pdftotext >/dev/null || { echo "bench-pdf-real: pdftotext missing (scripts/setup.sh installs poppler-utils)"; exit 1; }
echo "load average at start: $(cut -d" " -f1-3 /proc/loadavg)"
source scripts/pdf-real/fetch.sh
export TAVLIN_RESOURCES_DIR="${TAVLIN_RESOURCES_DIR:-$BUILD/resources}"
PDF_REAL_KINDS="${REAL_KINDS[*]}" python3 scripts/pdf-real/measure.py "$cmd" "$real_cache/out" "${REAL_PDFS[@]}"
echo "load average at end: $(cut -d" " -f1-3 /proc/loadavg)"
