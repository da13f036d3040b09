#!/usr/bin/env bash
# Runs every libFuzzer target for a short bounded time (FUZZ_SECONDS, 20 by default), one after
# another; any crash, hang or sanitizer report fails the run. Continuous integration calls it
# after the tests.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
exec "$here/fuzz/run.sh" "$@"
