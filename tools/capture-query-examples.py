#!/usr/bin/env python3
"""Captures the example requests and replies of docs/queries.md from a
running gateway.

Starts the telemetry server simulator with the demo database and the gateway
(command key 12345) in a temporary directory, sends every example query over
HTTP, and renders each example as the request, the exact reply, and a decoded
reading when the reply holds \\u escapes. Each example of docs/queries.md
sits between two markers:

    <!-- capture NAME -->
    ...
    <!-- /capture -->

With --write the text between the markers is replaced by the fresh capture;
without it the captures are printed.

    python3 tools/capture-query-examples.py [--bin DIR] [--write docs/queries.md]

Most examples come from the simulator in frozen mode (nothing moves by
itself, the clock starts at the database's 16.03.2026 10:00:00). The "retro"
example comes from a second run in live mode started at the same clock, for
a range before the start: there the simulator's archive is a deterministic
function of the point and the time, so the values repeat from run to run.
The "test" server time, command hashes and time stamps, and the change
times that commands stamp do change from run to run.

Standard library only.
"""
import argparse
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import urllib.parse

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
COMMAND_KEY = "12345"
CLOCK = "16.03.2026 10:00:00"


# --- Processes ------------------------------------------------------------------

# The process helpers of the black-box tests: a free port, and a reader of a
# process's output lines that can wait for one.
sys.path.insert(0, os.path.join(ROOT, "tests", "blackbox"))
from gatelib import LineReader as Output, free_port  # noqa: E402


def start(args, cwd, env, ready_text, what):
    proc = subprocess.Popen(args, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    output = Output(proc.stdout)
    if output.wait_for(ready_text, 15) is None:
        stop(proc)
        raise RuntimeError("%s did not start:\n%s" % (what, output.text()))
    return proc


def stop(proc):
    """Stops one process that this script started, by its own handle."""
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class Session:
    """A simulator and a gateway on a free port, in a private directory."""

    def __init__(self, bin_dir, frozen):
        self.bin_dir, self.frozen = bin_dir, frozen
        self.procs = []
        self.tmp = None

    def __enter__(self):
        self.tmp = tempfile.mkdtemp(prefix="zarn-capture-")
        pipes = os.path.join(self.tmp, "pipes")
        work = os.path.join(self.tmp, "work")
        os.makedirs(pipes)
        os.makedirs(work)
        env = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k != "LANG"}
        env.update(ZARN_PIPE_DIR=pipes, LC_ALL="C")  # a point as decimal separator
        try:
            sim_args = [os.path.join(self.bin_dir, "zarn-tmsim"), "--pipe", "TMS", "--clock", CLOCK]
            if self.frozen:
                sim_args.append("--frozen")
            self.procs.append(start(sim_args, work, env, "zarn-tmsim ready", "zarn-tmsim"))
            self.port = free_port()
            gate_args = [os.path.join(self.bin_dir, "zarn-gate"), "/httpport=%d" % self.port,
                         "/commandkey=" + COMMAND_KEY, "/webclient=" + os.path.join(ROOT, "demo", "web")]
            self.procs.append(start(gate_args, work, env, "HTTP сервер запущен", "zarn-gate"))
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        for proc in reversed(self.procs):
            stop(proc)
        if self.tmp and os.path.isabs(self.tmp) and os.path.basename(self.tmp).startswith("zarn-capture-"):
            shutil.rmtree(self.tmp, ignore_errors=True)

    def get(self, query_text):
        """Sends one query as a GET; returns the reply body as text."""
        target = "/?query=" + urllib.parse.quote(query_text, safe="")
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
            s.sendall(("GET %s HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n" % target).encode("ascii"))
            chunks = []
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                chunks.append(chunk)
        head, _, body = b"".join(chunks).partition(b"\r\n\r\n")
        status = head.split(b"\r\n", 1)[0]
        if b" 200 " not in status + b" ":
            raise RuntimeError("query %s: %s" % (query_text, status.decode("latin-1")))
        return body.decode("ascii")  # the gateway's replies are pure ASCII

    def password(self):
        out = subprocess.check_output([os.path.join(self.bin_dir, "zarn-passwd"), "command-password", COMMAND_KEY])
        return json.loads(out)


# --- The examples -------------------------------------------------------------------
#
# An example is a list of steps. A step is a query: a dict, or a raw JSON text
# (for texts a dict cannot express, such as a number written 1e3). A step may
# also be a function of the replies before it (a list of dicts) that returns
# the query, or a Cmd: a command that gets a fresh password from zarn-passwd,
# or with reuse=True the password of the command before it (a replay).


class Cmd:
    """A command query: the password members are added when it is sent."""

    def __init__(self, query, reuse=False):
        self.query, self.reuse = query, reuse


def frozen_examples():
    return [
        ("error-unknown", [{"query": "tset"}, '{"query":"test"']),
        ("test", [{"query": "test", "id": "a1"}]),
        ("info", [{"query": "info", "ts": ["1:1:6"], "ti": ["1:1:9", "bad"], "tii": ["1:1:1"]}]),
        ("instant", [
            {"query": "instant", "ts": ["1:1:6", "1:1:34", "3:2:21"], "ti": ["1:1:9", "1:2:5"],
             "with-time": True, "id": "7"},
            {"query": "instant", "tii": ["1:1:1"], "tob": ["1:1:1", "1:1:2", "3:1:7", "x"]},
        ]),
        ("retro-errors", [
            {"query": "retro", "start": "16.03.2026 09:00", "end": "16.03.2026 09:20", "step": 60.0,
             "ti": ["1:1:9"]},
            {"query": "retro", "start": "bad", "end": 5, "step": 60, "ti": ["1:1:9"]},
        ]),
        ("events-latest", [{"query": "events-latest", "quantity": 2, "id": "e1"}]),
        ("events-current", [
            {"query": "events-current"},
            lambda replies: {"query": "events-current", "fromEventId": replies[0]["lastEventId"] - 2},
        ]),
        ("events-archive-imp", [
            {"query": "events-archive", "start": "16.03.2026 06:00", "end": "16.03.2026 06:30", "imp": 12},
        ]),
        ("events-archive-addr", [
            {"query": "events-archive", "start": "16.03.2026 00:00", "end": "16.03.2026 10:00", "addr": "1:1:6"},
        ]),
        ("events-archive-type16", [
            {"query": "events-archive", "start": "16.03.2026 00:00", "end": "16.03.2026 10:00", "type": 16},
        ]),
        ("events-archive-messages", [
            {"query": "events-archive", "start": "16.03.2026 08:00", "end": "16.03.2026 09:30", "type": 8192},
        ]),
        ("events-errors", [
            {"query": "events-latest", "quantity": 3001},
            {"query": "events-archive", "start": "16.03.2026 00:00", "end": "15.03.2026 10:00"},
            {"query": "events-archive", "start": "16.03.2026 00:00", "end": "16.03.2026 10:00", "type": 65536},
        ]),
        ("tms-ch", [{"query": "tms-ch"}, {"query": "tms-rtu", "ch": 3}]),
        ("tms-points", [
            {"query": "tms-ts", "ch": 3, "rtu": 2, "from": 15},
            {"query": "tms-ti", "ch": 1, "rtu": 1, "from": 25},
            {"query": "tms-tii", "ch": 3, "rtu": 2},
        ]),
        ("tms-errors", [{"query": "tms-ts", "ch": 1}, {"query": "tms-ts", "ch": 7, "rtu": 1}]),
        ("command-set-ts", [
            {"query": "events-current"},
            Cmd({"query": "set-ts", "ts": "1:1:7", "value": 1, "id": "c1"}),
            {"query": "instant", "ts": ["1:1:7"], "with-time": True},
            lambda replies: {"query": "events-current", "fromEventId": replies[0]["lastEventId"]},
        ]),
        ("command-switch-ack", [
            {"query": "instant", "ts": ["1:1:8", "1:1:34"]},
            Cmd({"query": "switch-ts", "ts": "1:1:8"}),
            Cmd({"query": "ack-ts", "ts": "1:1:34"}),
            {"query": "instant", "ts": ["1:1:8", "1:1:34"]},
        ]),
        ("command-set-ti", [
            Cmd({"query": "set-ti", "ti": "1:1:9", "value": 10.25}),
            {"query": "instant", "ti": ["1:1:9"], "with-time": True},
        ]),
        ("command-telecontrol", [
            {"query": "events-current"},
            Cmd({"query": "telecontrol", "ts": "1:1:11", "value": 0}),
            Cmd({"query": "telecontrol", "ts": "2:2:23", "value": 0}),
            lambda replies: {"query": "events-current", "fromEventId": replies[0]["lastEventId"]},
        ]),
        ("command-errors", [
            Cmd({"query": "set-ts", "ts": "1:1:7", "value": 0}),
            Cmd({"query": "set-ts", "ts": "1:1:7", "value": 0}, reuse=True),
            Cmd({"query": "set-ts", "ts": "1:1:7", "value": 2}),
            '{"query":"set-ti","ti":"1:1:9","value":1e3}',
            Cmd({"query": "set-ts", "ts": "9:9:9", "value": 1}),
        ]),
        ("time-refused", [
            {"query": "retro", "start": "T.T.T T:T-90", "end": "T.T.T T:T", "step": 60, "ti": ["1:1:9"]},
        ]),
        ("password-stale", [
            {"query": "set-ts", "ts": "1:1:7", "value": 1,
             "hash": "96e3bc97e9527e3fd69db67f62712f63b2aa237135b8b74c7f3e4af64954cfa7",
             "timestamp": 1710499025000},
        ]),
    ]


def live_examples():
    return [
        ("retro", [
            {"query": "retro", "start": "16.03.2026 09:20", "end": "16.03.2026 10:20", "step": 1800,
             "ti": ["1:1:9", "x", "1:1:12"]},
        ]),
    ]


# --- Capturing and rendering ----------------------------------------------------------

def compact(obj):
    return json.dumps(obj, ensure_ascii=False, separators=(",", ":"))


def run_examples(session, examples):
    captured = {}
    for name, steps in examples:
        replies, pairs, last_password = [], [], None
        for step in steps:
            if callable(step):
                step = step(replies)
            if isinstance(step, Cmd):
                if not step.reuse or last_password is None:
                    last_password = session.password()
                query = dict(step.query, **last_password)
                text = compact(query)
            elif isinstance(step, str):
                text = step
            else:
                text = compact(step)
            reply = session.get(text)
            replies.append(json.loads(reply))
            pairs.append((text, reply))
        captured[name] = pairs
    return captured


def render(pairs):
    lines = ["```text"]
    for i, (request, reply) in enumerate(pairs):
        if i:
            lines.append("")
        lines.append("GET /?query=" + request)
        lines.append(reply)
        if "\\u" in reply:
            lines.append("decoded: " + compact(json.loads(reply)))
    lines.append("```")
    return "\n".join(lines)


MARKER = re.compile(r"(<!-- capture ([\w-]+) -->\n)(.*?)(<!-- /capture -->)", re.S)


def write_into(path, captured):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    used = set()

    def replace(m):
        name = m.group(2)
        if name not in captured:
            raise SystemExit("%s: no capture named %s" % (path, name))
        used.add(name)
        return m.group(1) + render(captured[name]) + "\n" + m.group(4)

    text = MARKER.sub(replace, text)
    unused = sorted(set(captured) - used)
    if unused:
        raise SystemExit("%s: no markers for %s" % (path, ", ".join(unused)))
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin", default=os.path.join(ROOT, "build-release", "bin"),
                        help="folder of zarn-tmsim, zarn-gate and zarn-passwd (default: build-release/bin)")
    parser.add_argument("--write", metavar="FILE", help="replace the captures between the markers of FILE")
    args = parser.parse_args()
    args.bin = os.path.abspath(args.bin)  # the processes run in a directory of their own

    captured = {}
    with Session(args.bin, frozen=True) as session:
        captured.update(run_examples(session, frozen_examples()))
    with Session(args.bin, frozen=False) as session:
        captured.update(run_examples(session, live_examples()))

    if args.write:
        write_into(args.write, captured)
        return
    for name, pairs in captured.items():
        print("<!-- capture %s -->\n%s\n<!-- /capture -->\n" % (name, render(pairs)))


if __name__ == "__main__":
    sys.exit(main())
