#!/usr/bin/env bash
# Takes a screenshot of the workspace of a signed-in user under Xvfb:
#   scripts/screenshot.sh [out.png]      (BUILD=<a Release build dir with tests> to reuse one)
# Seeds a local cloud in a temporary folder (two users; four cases of which one is unread and
# one locked by the other user), starts the Release build of brixel on it, signs in by typing
# and captures the screen.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$here/build/screenshot/workspace.png}")
mkdir -p "$(dirname "$out")"
build="${BUILD:-$here/build/release}"
if [ ! -x "$build/host/brixel" ] || [ ! -x "$build/tests/support/brixel_store_writer" ] || [ "${REBUILD:-0}" = 1 ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIXEL_SANITIZE=OFF -DBRIXEL_TESTS=ON -DBRIXEL_BENCHMARKS=OFF >/dev/null
  cmake --build "$build" --parallel "$(nproc)" --target brixel brixel-cloud brixel_store_writer
fi
cloudcli="$build/tools/brixel-cloud"
writer="$build/tests/support/brixel_store_writer"

work=$(mktemp -d)
trap 'kill "${app_pid:-0}" 2>/dev/null || true; rm -rf "$work"' EXIT
export BRIXEL_CLOUD_DIR="$work/cloud"
export BRIXEL_SETTINGS="$work/brixel.ini"
export HOME="$work/home"
mkdir -p "$HOME"
: >"$BRIXEL_SETTINGS"
"$cloudcli" --folder "$BRIXEL_CLOUD_DIR" init >/dev/null
ann=$(echo "secret12" | "$cloudcli" --folder "$BRIXEL_CLOUD_DIR" add-account ann@example.com --verified | cut -f1)
bob=$(echo "secret12" | "$cloudcli" --folder "$BRIXEL_CLOUD_DIR" add-account bob@example.com --verified | cut -f1)

put() { "$writer" "$BRIXEL_CLOUD_DIR" json "$1" "$2" "$3"; }
user() { # id email first last
  put users "$1" "{\"userId\":\"$1\",\"email\":\"$2\",\"firstName\":\"$3\",\"lastName\":\"$4\",\"country\":\"DE\",\"company\":\"-\",\"telephone\":\"-\",\"guest\":false,\"language\":\"en\",\"created\":\"2026-01-05T09:00:00\",\"lastLogin\":\"2026-01-05T09:00:00\"}"
}
case_() { # id name created updated locked lockOwner participants-json
  put cases "$1" "{\"caseId\":\"$1\",\"lastVersion\":\"v$1\",\"name\":\"$2\",\"keywords\":[],\"created\":\"$3\",\"updated\":\"$4\",\"open\":true,\"locked\":$5,\"lockOwner\":\"$6\",\"participants\":$7}"
}
user "$ann" ann@example.com Ann Arbor
user "$bob" bob@example.com Bob Baker
case_ c1 "Annual report 2026" "2026-03-02T10:15:00" "2026-11-20T16:40:00" false "-" "[\"$ann\",\"$bob\"]"
case_ c2 "Supplier contract" "2026-04-11T08:05:00" "2026-12-01T09:30:00" false "-" "[\"$bob\",\"$ann\"]"
case_ c3 "Office move" "2026-05-19T14:00:00" "2026-10-07T11:12:00" true "Bob Baker" "[\"$bob\",\"$ann\"]"
case_ c4 "Budget planning" "2026-06-23T13:45:00" "2026-09-14T17:05:00" false "-" "[\"$ann\"]"
# Bob's latest version of the supplier contract is unread for Ann.
put versionusers r1 "{\"_id\":\"r1\",\"userId\":\"$ann\",\"caseId\":\"c2\",\"versionId\":\"vc2\",\"sender\":false,\"read\":false,\"status\":1,\"orgStatus\":1,\"received\":\"2026-12-01T09:30:00\"}"

export QT_QPA_PLATFORM=xcb
xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  set -e
  "$0" & app_pid=$!
  for i in $(seq 1 100); do
    win=$(xdotool search --name Brixel 2>/dev/null | head -n1 || true)
    [ -n "$win" ] && break
    sleep 0.2
  done
  sleep 3
  # No window manager: fields are clicked into (the window is centred on the 1280x800 screen).
  xdotool mousemove 640 167 click 1
  sleep 0.3
  xdotool type --delay 30 "ann@example.com"
  xdotool mousemove 620 236 click 1
  sleep 0.3
  xdotool type --delay 30 "secret12"
  xdotool key Return
  sleep 6
  import -window root "$1"
  kill $app_pid
' "$build/host/brixel" "$out"
echo "$out"
