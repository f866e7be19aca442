#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy) over the product sources: PublicTools, cryptoext,
# libs, sipcore, plugin, platform and host; tests, benchmarks and fuzz targets are not checked.
# Fails when there is any finding. Uses the compile_commands.json of the build directory
# (configuring it first when there is none; nothing needs to be built).
# Usage: scripts/tidy.sh [build-dir]   (VESK_TIDY_JOBS sets the parallel runs, default nproc)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build}
[ -f "$build/compile_commands.json" ] || cmake -S . -B "$build" -G Ninja >/dev/null

mapfile -t sources < <(python3 - "$build/compile_commands.json" "$root" <<'PY'
import json, sys
root = sys.argv[2].rstrip('/') + '/'
dirs = ('PublicTools', 'cryptoext', 'libs', 'sipcore', 'plugin', 'platform', 'host')
files = {e['file'] for e in json.load(open(sys.argv[1]))}
for f in sorted(files):
    if f.startswith(root) and f[len(root):].split('/')[0] in dirs:
        print(f)
PY
)
((${#sources[@]})) || { echo "tidy: no product sources in $build/compile_commands.json" >&2; exit 1; }

log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
run-clang-tidy -p "$build" -j "${VESK_TIDY_JOBS:-$(nproc)}" -quiet "${sources[@]}" >"$log" 2>&1 ||
  status=$?
# Findings are warnings turned into errors; the summary lines of clang-tidy are left out.
if grep -E '(warning|error): ' "$log" | grep -q .; then
  grep -E -A3 '(warning|error): ' "$log" | sed 's/\x1b\[[0-9;]*m//g'
  echo "tidy: findings in the product code (${#sources[@]} files checked)" >&2
  exit 1
fi
if ((status != 0)); then
  sed 's/\x1b\[[0-9;]*m//g' "$log" >&2
  echo "tidy: clang-tidy failed" >&2
  exit 1
fi
echo "tidy: ${#sources[@]} files, no findings"
