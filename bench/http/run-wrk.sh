#!/usr/bin/env bash
# Throughput of the gateway beside nginx, one request per connection
# ("Connection: close", as the gateway serves): the "test" query and a 10 KB
# static file at 8 and 64 concurrent connections. Starts the simulator, the
# gateway (debug lines off, /threads= above the connection counts) and nginx
# (a temporary configuration serving the same file) on this machine, runs
# wrk against each, prints a table with the ratio gateway/nginx, and stops
# everything again.
#
#   bench/http/run-wrk.sh
#
# Environment:
#   ZARN_BUILD_DIR       build folder with bin/zarn-gate and bin/zarn-tmsim
#                        (default: build-release, made by tools/build.sh Release)
#   ZARN_BENCH_SECONDS   duration of each wrk run (default 10)
#   ZARN_BENCH_THREADS   wrk threads (default 2)
#   ZARN_BENCH_GATE_PORT, ZARN_BENCH_NGINX_PORT   ports (default 18088, 18089)
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$PWD"
build="${ZARN_BUILD_DIR:-$root/build-release}"
seconds="${ZARN_BENCH_SECONDS:-10}"
wrk_threads="${ZARN_BENCH_THREADS:-2}"
gate_port="${ZARN_BENCH_GATE_PORT:-18088}"
nginx_port="${ZARN_BENCH_NGINX_PORT:-18089}"
connections=(8 64)
lua="$root/bench/http/close.lua"

for program in "$build/bin/zarn-gate" "$build/bin/zarn-tmsim"; do
  if [ ! -x "$program" ]; then
    echo "missing $program: build it first (bash tools/build.sh Release)" >&2
    exit 2
  fi
done
for tool in wrk nginx python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install $tool)" >&2; exit 2; }
done
nginx_bin="$(command -v nginx)"

work="$(mktemp -d /tmp/zarn-bench-http.XXXXXX)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# --- The content: one 10 KB file with a served extension (not HTML, which
# goes through the page bootstrap) under the web client directory.
mkdir -p "$work/web" "$work/pipes" "$work/run" "$work/nginx/logs"
python3 -c 'import sys; sys.stdout.write(("/* zarn bench */\n" + "a{}" * 4000)[:10240])' > "$work/web/bench10k.css"
chmod -R a+rX "$work"
file_path="/bench10k.css"
query_path="/?query=%7B%22query%22%3A%22test%22%7D"

wait_for_port() {
  local port="$1" name="$2"
  for _ in $(seq 100); do
    if python3 - "$port" <<'EOF' 2>/dev/null; then return 0; fi
import socket, sys
socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=0.2).close()
EOF
    sleep 0.1
  done
  echo "$name did not open port $port" >&2
  exit 1
}

# --- The simulator and the gateway.
export ZARN_PIPE_DIR="$work/pipes"
"$build/bin/zarn-tmsim" --db "$root/demo/tmsim-db.json" --pipe TMS >"$work/tmsim.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -S "$ZARN_PIPE_DIR/TMS" ] && break; sleep 0.1; done
[ -S "$ZARN_PIPE_DIR/TMS" ] || { echo "the simulator did not start (see $work/tmsim.log)" >&2; exit 1; }

threads=$(( ${connections[-1]} * 2 + 8 ))
(cd "$work/run" && ZARN_LOG_LEVEL=message exec "$build/bin/zarn-gate" /server=. /pipe=TMS \
  "/httpport=$gate_port" "/threads=$threads" "/webclient=$work/web") >"$work/gate.log" 2>&1 &
pids+=($!)
wait_for_port "$gate_port" "zarn-gate"

# --- nginx with a configuration of its own, serving the same directory.
cat >"$work/nginx/nginx.conf" <<EOF
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  types { text/css css; }
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/web;
    location / { }
  }
}
EOF
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" >"$work/nginx.log" 2>&1 &
pids+=($!)
wait_for_port "$nginx_port" "nginx"

# --- A first look that every target answers as it should.
python3 - "$gate_port" "$nginx_port" "$file_path" "$query_path" <<'EOF'
import sys, urllib.request
gate, nginx, path, query = sys.argv[1:]
def fetch(port, target):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}{target}", timeout=5) as r:
        return r.status, r.read()
s1, b1 = fetch(gate, path)
s2, b2 = fetch(nginx, path)
s3, b3 = fetch(gate, query)
assert s1 == 200 and s2 == 200 and b1 == b2 and len(b1) == 10240, "the static file differs"
assert s3 == 200 and b'"ok":"1"' in b3, b3
print("checked: both serve the same 10 KB file; the gateway answers the test query:", b3.decode())
EOF

# --- The runs.
run_wrk() {  # connections url -> "rps errors non2xx p50 p99"
  local c="$1" url="$2" t="$wrk_threads"
  [ "$t" -gt "$c" ] && t="$c"
  local out
  out="$(wrk -t"$t" -c"$c" -d"${seconds}s" -s "$lua" "$url")"
  echo "$out" >>"$work/wrk.log"
  echo "$out" | awk '/^RESULT/ {
    for (i = 2; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
    print v["rps"], v["errors"], v["non2xx"], v["p50_ms"], v["p99_ms"] }'
}

echo
echo "wrk: ${seconds}s per run, $wrk_threads threads, Connection: close; gateway /threads=$threads"
printf '%-6s %-14s %12s %12s %8s   %s\n' "conns" "target" "gateway/s" "nginx/s" "ratio" "(errors, non-2xx, p50/p99 ms of the gateway)"
status=0
for c in "${connections[@]}"; do
  read -r g_rps g_err g_non g_p50 g_p99 < <(run_wrk "$c" "http://127.0.0.1:$gate_port$file_path")
  sleep 1
  read -r n_rps _ _ _ _ < <(run_wrk "$c" "http://127.0.0.1:$nginx_port$file_path")
  sleep 1
  ratio="$(awk -v g="$g_rps" -v n="$n_rps" 'BEGIN { printf "%.2f", (n > 0 ? g / n : 0) }')"
  printf '%-6s %-14s %12s %12s %8s   (%s, %s, %s/%s)\n' "$c" "static 10 KB" "$g_rps" "$n_rps" "$ratio" \
    "$g_err" "$g_non" "$g_p50" "$g_p99"
  if awk -v r="$ratio" 'BEGIN { exit !(r < 0.5) }'; then status=1; fi

  read -r q_rps q_err q_non q_p50 q_p99 < <(run_wrk "$c" "http://127.0.0.1:$gate_port$query_path")
  sleep 1
  ratio="$(awk -v g="$q_rps" -v n="$n_rps" 'BEGIN { printf "%.2f", (n > 0 ? g / n : 0) }')"
  printf '%-6s %-14s %12s %12s %8s   (%s, %s, %s/%s)\n' "$c" "test query" "$q_rps" "($n_rps)" "$ratio" \
    "$q_err" "$q_non" "$q_p50" "$q_p99"
done
echo
echo "ratio = gateway / nginx; for the test query nginx's static-file rate is the yardstick."
if [ "$status" -ne 0 ]; then
  echo "BUDGET MISSED: the static file is below half of nginx's rate"
else
  echo "budget met: the static file is at least half of nginx's rate"
fi
exit "$status"
