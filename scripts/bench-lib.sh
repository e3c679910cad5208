# Sourced by the benchmark scripts (not run on its own). It runs the script again inside a
# loopback-only network namespace (scripts/loopback-only.sh). From the repository's root it prints
# the machine's load average now and when the script ends (a busy machine slows what is
# measured), and gives:
#   bench_need_app [--optional]   sets TAVLIN_APP and TAVLIN_X11_WINDOW_TOOL from $BUILD (default
#                                 build); without the built program it stops the script, with a
#                                 failure or, with --optional, quietly
#   bench_in_app LIMIT FILE REPORTER [ARGS...]
#                                 runs tests/e2e/FILE*.bench-run under Xvfb in a private session
#                                 (at most LIMIT seconds), with Vitest's REPORTER and ARGS
cd "$(dirname "${BASH_SOURCE[1]}")/.."
# The app a benchmark starts reaches this machine's loopback fakes and nothing else: the whole
# benchmark runs again inside a loopback-only network namespace.
[[ "${TAVLIN_LOOPBACK_ONLY:-}" == 1 ]] || exec scripts/loopback-only.sh "scripts/$(basename "${BASH_SOURCE[1]}")" "$@"
echo "load average at start: $(cut -d" " -f1-3 /proc/loadavg)"
trap 'echo "load average at end: $(cut -d" " -f1-3 /proc/loadavg)"' EXIT

bench_need_app() {
  BUILD="${BUILD:-build}"
  export TAVLIN_APP="$PWD/$BUILD/src/app/morva" TAVLIN_X11_WINDOW_TOOL="$PWD/$BUILD/src/shell/gtk/tavlin-x11-window"
  if [[ ! -x "$TAVLIN_APP" ]]; then
    echo "bench: $TAVLIN_APP is missing; build first (make build)"
    [[ "${1:-}" == --optional ]] && exit 0
    exit 1
  fi
}

bench_in_app() {
  local limit=$1 file=$2 reporter=$3
  shift 3
  # The desktop portal the web engine starts mounts a document store under XDG_RUNTIME_DIR; it
  # is unmounted before the session's folders are removed.
  timeout "$limit" xvfb-run -a -s "-screen 0 1920x1080x24" scripts/with-session.sh bash -c '
    file=$1 reporter=$2
    shift 2
    node_modules/.bin/vitest run --config tests/e2e/vitest.bench.config.ts --reporter="$reporter" "$file" "$@"
    status=$?
    doc="${XDG_RUNTIME_DIR:-}/doc"
    if [[ -n "${XDG_RUNTIME_DIR:-}" ]] && mountpoint -q "$doc"; then fusermount -u -z "$doc" || true; fi
    exit $status' bench "$file" "$reporter" "$@"
}
