#!/usr/bin/env bash
# Installs what is missing, builds the application in Release and starts it on the local cloud
# (created on first start in the folder the deployment settings name; by default
# ~/.local/share/Brixel/local-cloud). Extra arguments go to the application.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/bootstrap.sh"
build="$here/build/release"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIXEL_SANITIZE=OFF -DBRIXEL_TESTS=OFF -DBRIXEL_BENCHMARKS=OFF
cmake --build "$build" --parallel "$(nproc)" --target brixel brixel-cloud brixel-cli
"$build/tools/brixel-cloud" init
exec "$build/host/brixel" "$@"
