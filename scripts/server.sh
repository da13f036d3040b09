#!/usr/bin/env bash
# Starts a Brixel server to try out, and stops everything it started when it is stopped
# (Ctrl-C, SIGTERM): a PostgreSQL 15 cluster in a folder (as the postgres user through runuser
# when run as root, since PostgreSQL refuses root), the schema, a self-signed certificate for
# localhost and two server processes on loopback sharing the database. Prints what a client and
# the administration command need as environment lines.
#   scripts/server.sh [FOLDER]     (BUILD=<build dir>, default build/release)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
folder=$(realpath -m "${1:-$(mktemp -d /tmp/brixel-server.XXXXXX)}")
build=$(realpath -m "${BUILD:-$here/build/release}")
pgbin=/usr/lib/postgresql/15/bin

"$here/scripts/bootstrap.sh"
if [ ! -x "$build/server/brixel-server" ] || [ ! -x "$build/tools/brixel-cloud" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIXEL_TESTS=OFF -DBRIXEL_BENCHMARKS=OFF >/dev/null
  cmake --build "$build" --parallel "$(nproc)" --target brixel-server brixel-cloud
fi

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

mkdir -p "$folder/socket"
as_postgres=()
if [ "$(id -u)" -eq 0 ]; then
  chown postgres "$folder" "$folder/socket"
  as_postgres=(runuser -u postgres --)
fi

pids=()
stop() {
  trap - EXIT INT TERM
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  "${as_postgres[@]}" "$pgbin/pg_ctl" -D "$folder/pg" -m fast stop >/dev/null 2>&1 || true
  echo "stopped; the data stays in $folder" >&2
}
trap stop EXIT INT TERM

if [ ! -f "$folder/pg/PG_VERSION" ]; then
  "${as_postgres[@]}" "$pgbin/initdb" -D "$folder/pg" -U brixel -A trust --no-sync >"$folder/initdb.log"
fi
pgport=$(free_port)
"${as_postgres[@]}" "$pgbin/pg_ctl" -D "$folder/pg" -l "$folder/postgresql.log" -w \
  -o "-p $pgport -k $folder/socket -c listen_addresses=''" start >/dev/null
psql -q -h "$folder/socket" -p "$pgport" -U brixel -d postgres -tc "SELECT 1 FROM pg_database WHERE datname = 'brixel'" \
  | grep -q 1 || psql -q -h "$folder/socket" -p "$pgport" -U brixel -d postgres -c "CREATE DATABASE brixel"
# The socket folder goes into the host part percent-encoded, so the line needs no quoting.
database="postgresql://brixel@$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$folder/socket"):$pgport/brixel"
"$build/server/brixel-server" init --database "$database" >&2

if [ ! -f "$folder/certificate.pem" ]; then
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=localhost \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
    -keyout "$folder/key.pem" -out "$folder/certificate.pem" 2>/dev/null
  chmod 600 "$folder/key.pem"
fi

urls=()
for n in 1 2; do
  port=$(free_port)
  metrics=$(free_port)
  echo "server $n: /healthz and /metrics on http://127.0.0.1:$metrics" >&2
  BRIXEL_DATABASE_URL="$database" BRIXEL_SERVER_LISTEN=127.0.0.1 BRIXEL_SERVER_PORT="$port" \
  BRIXEL_SERVER_METRICS_PORT="$metrics" \
  BRIXEL_SERVER_CERTIFICATE="$folder/certificate.pem" BRIXEL_SERVER_KEY="$folder/key.pem" \
    "$build/server/brixel-server" serve >"$folder/server-$n.log" 2>&1 &
  pids+=($!)
  urls+=("https://127.0.0.1:$port")
done

cat <<LINES
BRIXEL_CLOUD_BACKEND=server
BRIXEL_CLOUD_URL=${urls[0]},${urls[1]}
BRIXEL_CLOUD_CA_FILE=$folder/certificate.pem
BRIXEL_DATABASE_URL=$database
LINES
echo "serving until stopped (Ctrl-C); logs in $folder" >&2
wait -n "${pids[@]}" || true
