# Sourced by the real-paper benchmarks (not run on its own): fetches the Debian documentation
# packages that scripts/pdf-real/files.txt names into a cache folder outside the repository
# (TAVLIN_PDF_REAL_CACHE, default ~/.cache/morva-pdf-real), unpacks each once, and sets
# REAL_PDFS to the listed files' paths and REAL_KINDS to their kinds, in the list's order.
real_cache="${TAVLIN_PDF_REAL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/morva-pdf-real}"
real_list="$(dirname "${BASH_SOURCE[0]}")/files.txt"
mkdir -p "$real_cache"
REAL_PDFS=()
REAL_KINDS=()
for package in $(grep -v '^#' "$real_list" | awk 'NF {print $1}' | sort -u); do
  unpacked="$real_cache/$package"
  [[ -d "$unpacked" ]] && continue
  (cd "$real_cache" && apt-get download "$package" >/dev/null 2>&1) ||
    { echo "pdf-real: apt-get download $package failed (run apt-get update first?)"; exit 1; }
  deb=$(ls "$real_cache/${package}"_*.deb | head -1)
  mkdir -p "$unpacked.partial"
  dpkg-deb -x "$deb" "$unpacked.partial"
  mv "$unpacked.partial" "$unpacked"
  rm -f "$deb"
done
while read -r package path kind; do
  [[ -z "$package" || "$package" == \#* ]] && continue
  file="$real_cache/$package/$path"
  [[ -f "$file" ]] || { echo "pdf-real: $path is not in $package"; exit 1; }
  REAL_PDFS+=("$file")
  REAL_KINDS+=("${kind:-article}")
done <"$real_list"
