#!/usr/bin/env bash
# Builds the benchmarks in Release and runs every one (or those named: scripts/bench.sh
# bench_cloud_store). Some benchmarks use the tests' support code, so the tests are configured
# too, but only the benchmarks are built. Warnings are shown, not made errors: optimised builds
# of GCC 12 warn falsely where the strict Debug build of the tests does not.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/bootstrap.sh"
build="$here/build/bench"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIXEL_SANITIZE=OFF -DBRIXEL_WERROR=OFF \
    -DBRIXEL_TESTS=ON -DBRIXEL_BENCHMARKS=ON
cmake --build "$build" --parallel "$(nproc)" --target benchmarks
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  mapfile -t names < <(find "$build/bench" -maxdepth 1 -type f -name 'bench_*' -executable -printf '%f\n' | sort)
fi
for name in "${names[@]}"; do
  echo "== $name"
  "$build/bench/$name" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
done
