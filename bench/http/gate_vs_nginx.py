#!/usr/bin/env python3
"""The gateway beside nginx on this machine, one request per connection
(wrk with "Connection: close", as the gateway serves):

  - "instant" of 200 TS + 100 TI as a GET (the way a mimic scheme asks once
    a second), against nginx serving the very same reply bytes as a static
    file for the very same request target;
  - a 10 KB static file from both;
  - CPU per "instant" request of the gateway and of the simulator (and of
    nginx's workers for the same bytes), from /proc/<pid>/stat over the
    requests that wrk counted;
  - "instant" of 3000 TI end to end (POST body, one connection at a time):
    median, p90 and best of the wall times.

The simulator runs frozen on a database written for the run; the gateway
runs with debug lines off. Each pair of runs (gateway, then nginx) is
repeated --rounds times and the median of the per-round ratios is printed,
so that a machine shared with other work still gives a fair comparison.

  python3 bench/http/gate_vs_nginx.py [--build build-release] [--seconds 5] [--rounds 3]

Needs wrk and nginx (bash tools/install-deps.sh bench). Exit status 1 when
a goal is missed (ratios below --goal-instant / --goal-static), 2 when a
tool or program is missing.
"""

import argparse
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LUA = os.path.join(ROOT, "bench", "http", "close.lua")
TICKS = os.sysconf("SC_CLK_TCK")

TS_COUNT, TI_COUNT, BIG_TI_COUNT = 200, 100, 3000


def database():
    ts = [{"addr": "1:%d:%d" % (1 + i // 100, 1 + i % 100), "name": "Выключатель %d" % i, "value": i % 2,
           "flags": 0x4000 if i % 7 == 0 else 0, "changed": "16.03.2026 09:%02d:00" % (i % 60)}
          for i in range(TS_COUNT)]
    ti = [{"addr": "%d:%d:%d" % (2 + i // 1500, 1 + (i // 300) % 5, 1 + i % 300), "name": "Измерение %d" % i,
           "value": i * 1.25 - 40, "units": "кВ", "decimals": i % 3,
           "changed": "16.03.2026 09:%02d:30" % (i % 60)}
          for i in range(BIG_TI_COUNT)]
    return {"clock": "16.03.2026 10:00:00",
            "channels": [{"ch": c, "name": "Канал %d" % c} for c in (1, 2, 3)],
            "rtus": [{"ch": c, "rtu": r, "name": "КП %d.%d" % (c, r)} for c in (1, 2, 3) for r in range(1, 6)],
            "ts": ts, "ti": ti}


def instant_query(db):
    return json.dumps({"query": "instant", "ts": [t["addr"] for t in db["ts"][:TS_COUNT]],
                       "ti": [t["addr"] for t in db["ti"][:TI_COUNT]]}, separators=(",", ":"))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, name, deadline=10):
    end = time.time() + deadline
    while time.time() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return
        except OSError:
            time.sleep(0.05)
    raise SystemExit("%s did not open port %d" % (name, port))


def fetch(port, target):
    with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, target), timeout=10) as reply:
        return reply.status, reply.read()


def post(port, text):
    body = ("query=" + text).encode()
    head = ("POST / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: %d\r\n\r\n" % len(body)).encode()
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(head + body)
        chunks = []
        while True:
            chunk = s.recv(1 << 20)
            if not chunk:
                break
            chunks.append(chunk)
    return b"".join(chunks).partition(b"\r\n\r\n")[2]


def cpu_seconds(pids):
    """User + system time of the processes (all their threads), in seconds."""
    total = 0
    for pid in pids:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rpartition(")")[2].split()
        total += int(fields[11]) + int(fields[12])  # utime, stime (fields 14 and 15)
    return total / TICKS


def children(pid):
    out = subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True).stdout
    return [int(p) for p in out.split()]


def run_wrk(url, connections, seconds, threads):
    t = min(threads, connections)
    out = subprocess.run(["wrk", "-t%d" % t, "-c%d" % connections, "-d%ds" % seconds, "-s", LUA, url],
                         capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        if line.startswith("RESULT"):
            return {k: float(v) for k, v in (kv.split("=") for kv in line.split()[1:])}
    raise RuntimeError("wrk printed no RESULT line:\n" + out)


def start_switch_counters(pids):
    """perf stat counting the context switches of each process group (all threads), when perf is there."""
    if shutil.which("perf") is None:
        return {}
    return {name: subprocess.Popen(["perf", "stat", "-x,", "-e", "context-switches", "-p", ",".join(map(str, p))],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            for name, p in pids.items()}


def stop_switch_counters(counters):
    counts = {}
    for name, counter in counters.items():
        counter.send_signal(signal.SIGINT)
        text = counter.communicate()[1]
        for line in text.splitlines():
            fields = line.split(",")
            if len(fields) > 2 and fields[2] == "context-switches" and fields[0].isdigit():
                counts[name] = int(fields[0])
    return counts


def measured(url, connections, args, pids):
    """One wrk run; adds the CPU seconds and the context switches per request of `pids` (a dict name ->
    list of pids)."""
    counters = start_switch_counters(pids)
    before = {name: cpu_seconds(p) for name, p in pids.items()}
    result = run_wrk(url, connections, args.seconds, args.wrk_threads)
    after = {name: cpu_seconds(p) for name, p in pids.items()}
    switches = stop_switch_counters(counters)
    count = max(result["requests"], 1)
    for name in pids:
        result["cpu_us_" + name] = (after[name] - before[name]) / count * 1e6
        result["switches_" + name] = switches.get(name, float("nan")) / count
    return result


def latency(port, text, count, check):
    check(json.loads(post(port, text)))  # warm up and prove the reply is right
    times = []
    for _ in range(count):
        t0 = time.perf_counter()
        post(port, text)
        times.append((time.perf_counter() - t0) * 1000)
    times.sort()
    return statistics.median(times), times[max(int(len(times) * 0.9) - 1, 0)], times[0]


def record_profiles(args, url, pids):
    os.makedirs(args.perf, exist_ok=True)
    recorders = []
    for name, pid in pids.items():
        data = os.path.join(args.perf, name + ".data")
        recorders.append((data, subprocess.Popen(
            ["perf", "record", "-q", "-F", "999", "--call-graph", "dwarf,32768", "-o", data, "-p", str(pid)],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)))
    time.sleep(0.5)
    run_wrk(url, 8, args.seconds, args.wrk_threads)
    for data, recorder in recorders:
        recorder.send_signal(signal.SIGINT)
        recorder.wait()
        print("profile: perf report -i %s --no-children --sort dso,symbol" % data)


NGINX_CONF = """worker_processes 2;
daemon off;
pid {work}/nginx/nginx.pid;
error_log {work}/nginx/error.log warn;
events {{ worker_connections 4096; }}
http {{
  access_log off;
  client_body_temp_path {work}/nginx/body;
  proxy_temp_path {work}/nginx/proxy;
  fastcgi_temp_path {work}/nginx/fastcgi;
  uwsgi_temp_path {work}/nginx/uwsgi;
  scgi_temp_path {work}/nginx/scgi;
  large_client_header_buffers 4 16k;
  types {{ text/css css; application/json json; }}
  server {{
    listen 127.0.0.1:{port};
    root {work}/web;
    location = / {{ rewrite ^ /instant.json break; }}
    location / {{ }}
  }}
}}
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build-release"))
    parser.add_argument("--seconds", type=int, default=5, help="duration of each wrk run")
    parser.add_argument("--rounds", type=int, default=3, help="gateway/nginx pairs per figure (median taken)")
    parser.add_argument("--wrk-threads", type=int, default=2)
    parser.add_argument("--latency-count", type=int, default=100, help="requests of 3000 TI")
    parser.add_argument("--goal-instant", type=float, default=0.6)
    parser.add_argument("--goal-static", type=float, default=0.9)
    parser.add_argument("--perf", metavar="DIR",
                        help="also record a profile (perf record, DWARF call graphs) of the gateway and of the "
                             "simulator during one 8-connection run of the instant query (of the static file "
                             "with --only static), into DIR/{gate,sim}.data")
    parser.add_argument("--only", choices=["instant", "static", "latency"], action="append",
                        help="run only these parts (repeatable)")
    args = parser.parse_args()
    parts = set(args.only or ["instant", "static", "latency"])

    bin_dir = os.path.join(os.path.abspath(args.build), "bin")
    for program in ("zarn-gate", "zarn-tmsim"):
        if not os.access(os.path.join(bin_dir, program), os.X_OK):
            print("missing %s/%s: build it first (bash tools/build.sh Release)" % (bin_dir, program), file=sys.stderr)
            return 2
    for tool in ("wrk", "nginx"):
        if shutil.which(tool) is None and not os.path.exists("/usr/sbin/" + tool):
            print("missing %s (bash tools/install-deps.sh bench)" % tool, file=sys.stderr)
            return 2
    nginx_bin = shutil.which("nginx") or "/usr/sbin/nginx"

    work = tempfile.mkdtemp(prefix="zarn-bench-nginx-")
    procs = []
    try:
        for sub in ("pipes", "run", "web", "nginx/logs"):
            os.makedirs(os.path.join(work, sub))
        db = database()
        with open(os.path.join(work, "db.json"), "w", encoding="utf-8") as f:
            json.dump(db, f, ensure_ascii=False)
        with open(os.path.join(work, "web", "bench10k.css"), "w") as f:
            f.write(("/* zarn bench */\n" + "a{}" * 4000)[:10240])

        env = dict(os.environ, ZARN_PIPE_DIR=os.path.join(work, "pipes"), ZARN_LOG_LEVEL="message")
        log = open(os.path.join(work, "programs.log"), "w")
        sim = subprocess.Popen([os.path.join(bin_dir, "zarn-tmsim"), "--db", os.path.join(work, "db.json"),
                                "--frozen"], env=env, stdout=log, stderr=log)
        procs.append(sim)
        for _ in range(100):
            if os.path.exists(os.path.join(work, "pipes", "TMS")):
                break
            time.sleep(0.05)
        gate_port, nginx_port = free_port(), free_port()
        gate = subprocess.Popen([os.path.join(bin_dir, "zarn-gate"), "/httpport=%d" % gate_port, "/threads=136",
                                 "/webclient=" + os.path.join(work, "web")],
                                cwd=os.path.join(work, "run"), env=env, stdout=log, stderr=log)
        procs.append(gate)
        wait_for_port(gate_port, "zarn-gate")

        # The instant reply, proven right, becomes nginx's file for the same target.
        target = "/?query=" + urllib.parse.quote(instant_query(db), safe="")
        status, reply = fetch(gate_port, target)
        parsed = json.loads(reply)
        assert status == 200 and len(parsed.get("ts", [])) == TS_COUNT and len(parsed.get("ti", [])) == TI_COUNT, \
            reply[:300]
        with open(os.path.join(work, "web", "instant.json"), "wb") as f:
            f.write(reply)
        for folder, subs, files in os.walk(work):  # nginx's workers run as another user
            for name in subs + files + [""]:
                path = os.path.join(folder, name)
                os.chmod(path, os.stat(path).st_mode | 0o005 | (0o040 if os.path.isdir(path) else 0o004))
        with open(os.path.join(work, "nginx", "nginx.conf"), "w") as f:
            f.write(NGINX_CONF.format(work=work, port=nginx_port))
        nginx = subprocess.Popen([nginx_bin, "-p", os.path.join(work, "nginx"), "-c",
                                  os.path.join(work, "nginx", "nginx.conf")], stdout=log, stderr=log)
        procs.append(nginx)
        wait_for_port(nginx_port, "nginx")
        time.sleep(0.2)
        workers = children(nginx.pid)
        assert fetch(nginx_port, target) == (200, reply), "nginx does not serve the same reply"
        assert fetch(nginx_port, "/bench10k.css") == fetch(gate_port, "/bench10k.css"), "the static file differs"

        print("machine: %d cores, load average %.2f %.2f %.2f" % ((os.cpu_count(),) + os.getloadavg()))
        print("instant: %d TS + %d TI, request target %d bytes, reply %d bytes" %
              (TS_COUNT, TI_COUNT, len(target), len(reply)))
        print("wrk: %d s per run, %d threads, Connection: close, %d rounds (median)" %
              (args.seconds, args.wrk_threads, args.rounds))
        print()
        print("%-6s %-14s %11s %11s %7s %9s %9s %9s %8s %8s" % ("conns", "target", "gateway/s", "nginx/s", "ratio",
                                                                 "gate µs", "sim µs", "nginx µs", "gate cs", "sim cs"))
        missed = []
        pids_gate = {"gate": [gate.pid], "sim": [sim.pid]}
        pids_nginx = {"nginx": workers}
        rows = []
        if "instant" in parts:
            rows.append(("instant 300", target, args.goal_instant))
        if "static" in parts:
            rows.append(("static 10 KB", "/bench10k.css", args.goal_static))
        for name, path, goal in rows:
            for c in (8, 64):
                rounds = []
                for _ in range(args.rounds):
                    g = measured("http://127.0.0.1:%d%s" % (gate_port, path), c, args, pids_gate)
                    time.sleep(0.5)
                    n = measured("http://127.0.0.1:%d%s" % (nginx_port, path), c, args, pids_nginx)
                    time.sleep(0.5)
                    rounds.append((g, n))
                ratio = statistics.median(g["rps"] / max(n["rps"], 1) for g, n in rounds)
                med = lambda key, side: statistics.median(r[side][key] for r in rounds)
                errors = sum(g["errors"] + g["non2xx"] for g, _ in rounds)
                print("%-6d %-14s %11.0f %11.0f %7.2f %9.1f %9.1f %9.1f %8.2f %8.2f%s" % (
                    c, name, med("rps", 0), med("rps", 1), ratio, med("cpu_us_gate", 0), med("cpu_us_sim", 0),
                    med("cpu_us_nginx", 1), med("switches_gate", 0), med("switches_sim", 0),
                    "   (%d errors)" % errors if errors else ""))
                if ratio < goal:
                    missed.append("%s at %d connections: %.2f < %.2f" % (name, c, ratio, goal))

        if args.perf:
            profiled = target if "instant" in parts or "static" not in parts else "/bench10k.css"
            record_profiles(args, "http://127.0.0.1:%d%s" % (gate_port, profiled), {"gate": gate.pid, "sim": sim.pid})

        if "latency" in parts:
            big = json.dumps({"query": "instant", "ti": [t["addr"] for t in db["ti"]]})

            def check_big(reply):
                assert len(reply["ti"]) == BIG_TI_COUNT and reply["ti"][-1]["v"] == "3708.75", reply.get("error")

            median, p90, best = latency(gate_port, big, args.latency_count, check_big)
            print()
            print("instant of %d TI, POST, one connection at a time: median %.2f ms, p90 %.2f ms, best %.2f ms" %
                  (BIG_TI_COUNT, median, p90, best))
        print()
        print("load average at the end: %.2f %.2f %.2f" % os.getloadavg())
        print("ratio = gateway / nginx for the same request and the same reply bytes;"
              " µs = CPU time per request (user + system); cs = context switches per request (perf stat)")
        for line in missed:
            print("GOAL MISSED: " + line)
        return 1 if missed else 0
    finally:
        for p in reversed(procs):
            p.send_signal(signal.SIGTERM)
        for p in procs:
            try:
                p.wait(12)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
