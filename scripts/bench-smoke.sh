#!/usr/bin/env bash
# Runs every benchmark of a build once for a moment (BRIXEL_BENCH_SMOKE: small data sets, a
# few iterations), so that a benchmark that no longer sets up or measures fails CI. Nothing is
# measured. Uses the test build (scripts/test.sh), which builds the benchmarks too.
# Usage: scripts/bench-smoke.sh [build folder]   (default build/test)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/test}
cmake --build "$build" --parallel "$(nproc)" --target benchmarks
mapfile -t names < <(find "$build/bench" -maxdepth 1 -type f -name 'bench_*' -executable -printf '%f\n' | sort)
if [ ${#names[@]} -eq 0 ]; then
  echo "no benchmarks in $build/bench" >&2
  exit 1
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failed=0
for name in "${names[@]}"; do
  echo "== $name (smoke run)"
  if ! (cd "$build" && env BRIXEL_BENCH_SMOKE=1 LANG=C.UTF-8 LC_ALL=C.UTF-8 TZ=Europe/Berlin QT_QPA_PLATFORM=offscreen \
        ASAN_OPTIONS=detect_leaks=0 timeout 600 "$build/bench/$name" --benchmark_min_time=0.01 \
        --benchmark_out="$out/$name.json" --benchmark_out_format=json >"$out/$name.log" 2>&1); then
    echo "$name failed:" >&2
    tail -n 40 "$out/$name.log" >&2
    failed=1
    continue
  fi
  # A benchmark that skipped with an error, or reported nothing, has not measured anything; a
  # throughput, a peak or a time per call that is zero, negative or missing is a figure it could
  # not measure.
  if ! python3 - "$out/$name.json" <<'PY'
import json, sys
report = json.load(open(sys.argv[1]))
runs = report.get("benchmarks", [])
errors = [r["name"] + ": " + r.get("error_message", "") for r in runs if r.get("error_occurred")]
for r in runs:
    # A repetition's figure, or the median or mean of repetitions; the spread of repetitions
    # (standard deviation, coefficient of variation) may well be 0.
    if r.get("error_occurred") or r.get("aggregate_name") in ("stddev", "cv"):
        continue
    for key in ("bytes_per_second", "items_per_second", "peak_MB", "cpu_ms", "wall_ms"):
        if key in r and not (isinstance(r[key], (int, float)) and r[key] > 0):
            errors.append("%s: %s is %r, not a measured figure" % (r["name"], key, r[key]))
for e in errors:
    print("  error: " + e, file=sys.stderr)
if not runs:
    print("  no benchmark ran", file=sys.stderr)
sys.exit(1 if errors or not runs else 0)
PY
  then
    echo "$name reported errors" >&2
    tail -n 20 "$out/$name.log" >&2
    failed=1
  fi
done
exit $failed
