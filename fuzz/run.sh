#!/usr/bin/env bash
# Builds the libFuzzer targets of the document readers and the text-difference engine with clang and runs each for a bounded
# time (FUZZ_SECONDS, 20 by default). Fails when a target crashes, hangs or a sanitizer
# reports; the input that did it is left in build/fuzz-readers/artifacts/.
#   fuzz/run.sh               all targets
#   fuzz/run.sh docx csv      only these
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build/fuzz-readers"
seconds="${FUZZ_SECONDS:-20}"

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ is missing; scripts/bootstrap.sh installs it" >&2
  exit 1
fi

cmake -S "$here/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build"

targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(docx xlsx csv diff)

mkdir -p "$build/artifacts"
"$build/fuzz_seeds" "$build/seeds"
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus" "$build/seeds/$target"
  echo "== fuzz_$target for ${seconds}s"
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/fuzz_$target" "$corpus" "$build/seeds/$target" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -artifact_prefix="$build/artifacts/$target-" -print_final_stats=1
done
