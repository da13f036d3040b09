#!/usr/bin/env bash
# Builds every screenshot program and runs them under Xvfb, writing the pictures into a folder:
#   scripts/screenshots.sh <folder>        (BUILD=<build dir>, default build/test)
# The pictures: the account screens, dialogs and messages (account_screenshots), the summary
# screen and its PDF (summary_screenshot), the document comparison (compare_screenshot), the
# version panels (test_version_panels' screenshots function), the rounds (read by, reminders,
# round report, since last read: two functions of test_version_panels) and the export question of the
# workspace actions (test_workspace_actions). None of these is run by ctest as a picture; the
# workspace after a real sign-in has its own script, scripts/screenshot.sh.
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 <folder>" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "$1")
build=$(realpath -m "${BUILD:-$here/build/test}")
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBRIXEL_SANITIZE=ON >/dev/null
fi
cmake --build "$build" --parallel "$(nproc)" --target \
  account_screenshots summary_screenshot compare_screenshot test_version_panels test_workspace_actions

mkdir -p "$out"/{accounts,summary,compare,version-panels,rounds,workspace-actions}
# The pinned environment of the tests, but drawn by a desktop's platform plugin.
export LANG=C.UTF-8 LC_ALL=C.UTF-8 TZ=Europe/Berlin ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=xcb
export BUILD_DIR="$build" OUT="$out"
xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  failed=0
  run() { # label command...
    local label=$1
    shift
    if ! "$@" >"$OUT/$label.log" 2>&1; then
      echo "$label failed, see $OUT/$label.log" >&2
      failed=1
    fi
  }
  t="$BUILD_DIR/tests/screens"
  BRIXEL_SCREENSHOT_DIR="$OUT/accounts" run accounts "$t/accounts/account_screenshots"
  run summary "$t/summary/summary_screenshot" "$OUT/summary/summary.png" "$OUT/summary/summary.pdf"
  run compare-docx "$t/compare_files/compare_screenshot" docx "$OUT/compare/docx.png"
  run compare-xlsx-limit "$t/compare_files/compare_screenshot" xlsx-limit "$OUT/compare/xlsx-limit.png"
  run compare-changes "$t/compare_files/compare_screenshot" changes "$OUT/compare/changes.png"
  run compare-side "$t/compare_files/compare_screenshot" side "$OUT/compare/side-by-side.png"
  run compare-sheet "$t/compare_files/compare_screenshot" sheet "$OUT/compare/sheet.png"
  BRIXEL_SCREENSHOTS="$OUT/version-panels" run version-panels "$t/workspace/test_version_panels" screenshots
  BRIXEL_SCREENSHOTS="$OUT/rounds" run rounds "$t/workspace/test_version_panels" \
    authorSeesWhoHasReadRemindsAndOpensTheRoundReport recipientSeesWhatChangedSinceHeLastRead
  BRIXEL_SCREENSHOTS="$OUT/workspace-actions" run workspace-actions \
    "$t/workspace/test_workspace_actions" exportAsksBeforeReplacingAFile
  exit $failed
' || status=$?
if [ -s "$out/summary/summary.pdf" ] && command -v pdftoppm >/dev/null; then
  pdftoppm -png -r 60 "$out/summary/summary.pdf" "$out/summary/page"
fi
find "$out" -name '*.png' | sort
exit "${status:-0}"
