#!/usr/bin/env python3
"""Measures how the gateway holds against a hostile client, as a real
process over real sockets, against the simulator:

  memory    peak and idle resident size of the gateway while 64 clients send
            maximal requests at once (a 1 MiB query of a JSON array, a 1 MiB
            body of '&', a query of one 1 MiB string, the largest real
            "instant"), with /threads=100 so that all 64 are served at once;
  slots     the share of a prompt client's requests that are served while 9
            connections that send nothing are reopened as fast as they are
            closed (default /threads=10), and while 300 connections dribble
            their heads one byte at a time;
  guessing  wrong passwords the gateway checks per minute from one address
            for one user, and for many users; how long a guess takes for a
            known and for an unknown user name.

  python3 bench/security/measure.py [--build build-release] [--only memory,slots,guessing]
"""

import argparse
import base64
import os
import socket
import statistics
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "blackbox"))

import gatelib  # noqa: E402  (the black-box harness starts the processes)

MIB = 1024 * 1024


def resident_kib(pid, field="VmRSS"):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def exchange(port, data, timeout=60):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.sendall(data)
            chunks = []
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                chunks.append(chunk)
        raw = b"".join(chunks)
        return int(raw.split(b" ", 2)[1]) if raw else None
    except OSError:
        return None


def post(body):
    return b"POST / HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % len(body) + body


class Rig:
    """A simulator and a gateway in a temporary directory."""

    def __init__(self, build, args=(), users=()):
        import tempfile
        gatelib.BIN = os.path.join(ROOT, build, "bin")
        self.tmp = tempfile.mkdtemp(prefix="zarn-sec-")
        pipes, work = os.path.join(self.tmp, "pipes"), os.path.join(self.tmp, "work")
        os.makedirs(pipes)
        os.makedirs(work)
        web = os.path.join(self.tmp, "web")
        os.makedirs(web)
        with open(os.path.join(web, "a.css"), "w") as f:
            f.write("body{}")
        import subprocess
        for name, rights, password in users:
            subprocess.run([os.path.join(gatelib.BIN, "zarn-passwd"), "-f", os.path.join(work, "auth.txt"), "add",
                            name, str(rights), password], check=True, stdout=subprocess.DEVNULL)
        self.sim = gatelib.Simulator(pipes).start()
        self.gate = gatelib.Gateway(pipes, work, ("/webclient=" + web,) + tuple(args)).start()
        self.port = self.gate.port
        self.pid = self.gate.proc.pid

    def close(self):
        import shutil
        self.gate.kill()
        self.sim.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)


def measure_memory(build):
    rig = Rig(build, ("/threads=100",))
    try:
        array = b'query={"query":"test","x":[' + b"0," * ((MIB - 40) // 2) + b"0]}"
        string = b'query={"query":"test","x":"' + b"a" * (MIB - 40) + b'"}'
        lists = ",".join('"%d:%d:%d"' % (1 + i % 3, 1 + i % 7, 1 + i) for i in range(3000))
        instant = ('query={"query":"instant","ts":[%s],"ti":[%s],"tii":[%s],"tob":[%s]}'
                   % (lists, lists, lists, lists)).encode()
        cases = [
            ("1 MiB JSON array", post(array[:MIB])),
            ("1 MiB of '&'", post(b"&" * MIB)),
            ("1 MiB JSON string", post(string[:MIB])),
            ("largest instant (4 x 3000, %d KiB)" % (len(instant) // 1024), post(instant)),
        ]
        print("memory: 64 clients at once, /threads=100")
        print("  before any request: %d MiB resident" % (resident_kib(rig.pid) // 1024))
        for name, data in cases:
            peak = [0]
            done = threading.Event()

            def sample():
                while not done.is_set():
                    peak[0] = max(peak[0], resident_kib(rig.pid))
                    time.sleep(0.005)

            sampler = threading.Thread(target=sample)
            sampler.start()
            statuses = []
            threads = [threading.Thread(target=lambda: statuses.append(exchange(rig.port, data))) for _ in range(64)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            done.set()
            sampler.join()
            time.sleep(2.5)  # idle: the connection threads end, memory goes back
            codes = {}
            for s in statuses:
                codes[s] = codes.get(s, 0) + 1
            print("  %-36s peak %4d MiB, idle %3d MiB, replies %s"
                  % (name, peak[0] // 1024, resident_kib(rig.pid) // 1024, codes))
        print("  high-water mark of the whole run: %d MiB" % (resident_kib(rig.pid, "VmHWM") // 1024))
    finally:
        rig.close()


def prompt_share(port, seconds, pause):
    """A prompt client: one request, then `pause` seconds, for `seconds`."""
    served = total = 0
    answers = {}
    deadline = time.time() + seconds
    while time.time() < deadline:
        total += 1
        status = exchange(port, b"GET /a.css HTTP/1.1\r\n\r\n", timeout=5)
        answers[status] = answers.get(status, 0) + 1
        if status == 200:
            served += 1
        time.sleep(pause)
    return served, total, answers


def measure_slots(build):
    rig = Rig(build)
    try:
        stop = threading.Event()

        def hold_silent():
            # Reopens its connection as soon as the gateway closes it.
            while not stop.is_set():
                try:
                    with socket.create_connection(("127.0.0.1", rig.port), timeout=30) as s:
                        while not stop.is_set():
                            s.settimeout(0.2)
                            try:
                                if s.recv(1) == b"":
                                    break
                            except socket.timeout:
                                continue
                except OSError:
                    time.sleep(0.01)

        holders = [threading.Thread(target=hold_silent) for _ in range(9)]
        for t in holders:
            t.start()
        time.sleep(1.5)
        for pause in (0.2, 0.02):
            served, total, answers = prompt_share(rig.port, 10, pause)
            print("slots: 9 silent connections reopened at once (/threads=10), a request every %d ms: "
                  "prompt client served %d of %d (%.1f %%) %s"
                  % (pause * 1000, served, total, 100.0 * served / max(total, 1), answers))
        stop.set()
        for t in holders:
            t.join()

        stop = threading.Event()

        def dribble():
            while not stop.is_set():
                try:
                    with socket.create_connection(("127.0.0.1", rig.port), timeout=30) as s:
                        for byte in b"GET /a.css HTTP/1.1\r\nX-Slow: " + b"a" * 10000:
                            if stop.is_set():
                                break
                            s.sendall(bytes([byte]))
                            time.sleep(0.5)
                except OSError:
                    time.sleep(0.05)

        dribblers = [threading.Thread(target=dribble) for _ in range(300)]
        for t in dribblers:
            t.start()
        time.sleep(2)
        for pause in (0.2, 0.02):
            served, total, answers = prompt_share(rig.port, 10, pause)
            print("slots: 300 connections dribbling their heads, a request every %d ms: "
                  "prompt client served %d of %d (%.1f %%) %s"
                  % (pause * 1000, served, total, 100.0 * served / max(total, 1), answers))
        stop.set()
        for t in dribblers:
            t.join()
    finally:
        rig.close()


def basic(user, password):
    token = base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
    return ("GET /a.css HTTP/1.1\r\nAuthorization: Basic %s\r\n\r\n" % token).encode()


def measure_guessing(build):
    rig = Rig(build, (), [("operator", 3, "secret")])
    try:
        seconds = 20
        checked = locked = 0
        deadline = time.time() + seconds
        n = 0
        while time.time() < deadline:
            n += 1
            status = exchange(rig.port, basic("operator", "guess%d" % n))
            if status == 401:
                checked += 1
            elif status == 429:
                locked += 1
        print("guessing: one user from one address: %d guesses checked in %d s, %d answered 429 (locked)"
              % (checked, seconds, locked))

        checked = locked = 0
        deadline = time.time() + seconds
        while time.time() < deadline:
            n += 1
            status = exchange(rig.port, basic("user%d" % n, "guess"))
            if status == 401:
                checked += 1
            elif status == 429:
                locked += 1
        print("guessing: then a new user name each time from the same address: %d checked in %d s, %d answered 429"
              % (checked, seconds, locked))
    finally:
        rig.close()

    # Timing of a refusal: a fresh gateway, so that no lockout interferes;
    # each name is tried 9 times (below the lockout) per round.
    rig = Rig(build, (), [("operator", 3, "secret")])
    try:
        timings = {"operator": [], "nobody": []}
        for round_ in range(40):
            # Alternating, so that neither name always comes first after the restart.
            for i in range(18):
                user = ("operator", "nobody")[(i + round_) % 2]
                start = time.perf_counter()
                exchange(rig.port, basic(user, "x" * 200 + str(i)))
                timings[user].append(time.perf_counter() - start)
            rig.gate.kill()
            rig.gate.start()
            rig.port = rig.gate.port
        known = statistics.median(timings["operator"]) * 1e6
        unknown = statistics.median(timings["nobody"]) * 1e6
        print("guessing: median refusal, 200-byte password: known name %.0f us, unknown name %.0f us" % (known, unknown))
    finally:
        rig.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build-release")
    parser.add_argument("--only", default="memory,slots,guessing")
    args = parser.parse_args()
    parts = args.only.split(",")
    if "memory" in parts:
        measure_memory(args.build)
    if "slots" in parts:
        measure_slots(args.build)
    if "guessing" in parts:
        measure_guessing(args.build)


if __name__ == "__main__":
    main()
