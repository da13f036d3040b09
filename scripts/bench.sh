#!/usr/bin/env bash
# Builds in Release and runs every benchmark (or those named: scripts/bench.sh bench_cloud_store).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/bootstrap.sh"
build="$here/build/bench"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIXEL_SANITIZE=OFF -DBRIXEL_TESTS=ON -DBRIXEL_BENCHMARKS=ON
cmake --build "$build" --parallel "$(nproc)"
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  mapfile -t names < <(find "$build/bench" -maxdepth 1 -type f -name 'bench_*' -executable -printf '%f\n' | sort)
fi
for name in "${names[@]}"; do
  echo "== $name"
  "$build/bench/$name" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
done
