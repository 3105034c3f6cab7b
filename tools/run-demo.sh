#!/usr/bin/env bash
# Installs what is missing, builds the release build, and runs the telemetry
# server simulator with the demo database and the gateway with the demo web
# content. Ctrl+C stops both.
#   ZARN_DEMO_PORT  HTTP port of the gateway (default 8088)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
bash tools/install-deps.sh
bash tools/build.sh Release -DZARN_BUILD_TESTS=OFF -DZARN_BUILD_BENCH=OFF >/dev/null
bin="$root/build-release/bin"
port="${ZARN_DEMO_PORT:-8088}"

run_dir="$root/build-release/demo-run"
mkdir -p "$run_dir/pipes" "$run_dir/conf"
# The served web client directory lives in the run directory: forms saved
# through the client and their logs never land in the source tree.
bash tools/assemble-webclient.sh "$run_dir/web"
export ZARN_PIPE_DIR="$run_dir/pipes"
export ZARN_CONF_DIR="${ZARN_CONF_DIR:-$root/demo/conf}"

"$bin/zarn-tmsim" --db "$root/demo/tmsim-db.json" --pipe TMS &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -S "$ZARN_PIPE_DIR/TMS" ] && break; sleep 0.1; done

echo "ZARN HTTP-gate demo: open http://localhost:$port/ (administration: http://localhost:$port/admin/)"
echo "Command key of the demo: 12345"
cd "$run_dir"   # auth.txt is read from the working directory
"$bin/zarn-gate" /server=. /pipe=TMS /httpport="$port" /threads=32 /commandkey=12345 \
  "/webclient=$run_dir/web" "/webadmin=$root/demo/admin"
