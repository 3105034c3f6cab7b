#!/usr/bin/env python3
"""Latency of the two heaviest queries through HTTP, end to end: the gateway
against the simulator (frozen) over real sockets, one request per
connection as the gateway serves.

  - "instant" with 3000 TI (sent as a POST body: the list is too long for a
    request line);
  - "events-latest" with "quantity" 3000, over a log of 3500 seeded events.

Prints the median, 90th percentile and best of N requests each.

  python3 bench/http/query_latency.py [--build build-release] [--count 50]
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

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def database():
    ti = [{"addr": "%d:%d:%d" % (1 + i // 1500, 1 + (i // 300) % 5, 1 + i % 300),
           "name": "Измерение %d" % i, "value": i * 1.25, "units": "кВ", "decimals": 2}
          for i in range(3000)]
    ts = [{"addr": "1:1:%d" % p, "name": "Выключатель %d" % p, "value": p % 2} for p in range(1, 51)]
    events = []
    for n in range(3500):
        minute, second = divmod(n, 60)
        hour, minute = divmod(minute, 60)
        events.append({"time": "01.02.2024 %02d:%02d:%02d" % (hour, minute, second), "imp": n % 4,
                       "type": 1, "addr": "1:1:%d" % (1 + n % 50), "state": n % 2})
    return {"clock": "01.02.2024 12:00:00", "channels": [{"ch": 1, "name": "Канал 1"}, {"ch": 2, "name": "Канал 2"}],
            "rtus": [{"ch": c, "rtu": r, "name": "КП %d.%d" % (c, r)} for c in (1, 2) for r in range(1, 6)],
            "ts": ts, "ti": ti, "events": events}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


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
    raw = b"".join(chunks)
    return raw.partition(b"\r\n\r\n")[2]


def measure(port, text, count, check):
    check(json.loads(post(port, text)))  # warm up and prove the reply is right
    times = []
    for _ in range(count):
        t0 = time.perf_counter()
        post(port, text)
        times.append((time.perf_counter() - t0) * 1000)
    times.sort()
    return statistics.median(times), times[int(len(times) * 0.9) - 1], times[0]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build-release"))
    parser.add_argument("--count", type=int, default=50)
    args = parser.parse_args()
    bin_dir = os.path.join(os.path.abspath(args.build), "bin")

    work = tempfile.mkdtemp(prefix="zarn-bench-q-")
    procs = []
    try:
        pipes = os.path.join(work, "pipes")
        os.makedirs(pipes)
        db = os.path.join(work, "db.json")
        with open(db, "w", encoding="utf-8") as f:
            json.dump(database(), f, ensure_ascii=False)
        env = dict(os.environ, ZARN_PIPE_DIR=pipes, ZARN_LOG_LEVEL="message")
        procs.append(subprocess.Popen([os.path.join(bin_dir, "zarn-tmsim"), "--db", db, "--frozen"], env=env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        while not os.path.exists(os.path.join(pipes, "TMS")):
            time.sleep(0.05)
        port = free_port()
        procs.append(subprocess.Popen([os.path.join(bin_dir, "zarn-gate"), "/httpport=%d" % port, "/threads=64"],
                                      cwd=work, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        deadline = time.time() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", port)).close()
                break
            except OSError:
                if time.time() > deadline:
                    raise
                time.sleep(0.05)

        addresses = [t["addr"] for t in database()["ti"]]
        instant = json.dumps({"query": "instant", "ti": addresses})
        latest = json.dumps({"query": "events-latest", "quantity": 3000})

        def check_instant(reply):
            assert len(reply["ti"]) == 3000 and reply["ti"][2999]["v"] == "3748.75", reply.get("error")

        def check_latest(reply):
            assert len(reply["events"]) == 3000, reply.get("error")

        rows = [("instant, 3000 TI", measure(port, instant, args.count, check_instant)),
                ("events-latest, 3000 events", measure(port, latest, args.count, check_latest))]
        print("%-28s %10s %10s %10s" % ("query (through HTTP)", "median ms", "p90 ms", "best ms"))
        for name, (median, p90, best) in rows:
            print("%-28s %10.2f %10.2f %10.2f" % (name, median, p90, best))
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
