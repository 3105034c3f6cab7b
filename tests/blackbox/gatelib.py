"""Black-box harness: starts the telemetry server simulator and the gateway
as real processes on free ports and temporary directories, talks HTTP to the
gateway over real sockets, and tears everything down afterwards."""

import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

BIN = os.environ.get("ZARN_BIN_DIR", "")
SOURCE = os.environ.get("ZARN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class LineReader:
    """Collects the lines a process writes, so tests can wait for one."""

    def __init__(self, stream):
        self.lines = []
        self.cond = threading.Condition()
        self.thread = threading.Thread(target=self._run, args=(stream,), daemon=True)
        self.thread.start()

    def _run(self, stream):
        for raw in iter(stream.readline, b""):
            with self.cond:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))
                self.cond.notify_all()

    def wait_for(self, text, timeout=10.0, start=0):
        """Index of the first line from `start` on that contains text, or None."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for i in range(start, len(self.lines)):
                    if text in self.lines[i]:
                        return i
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)

    def text(self):
        with self.cond:
            return "\n".join(self.lines)


class Simulator:
    def __init__(self, pipe_dir, db=None, pipe="TMS", frozen=True, clock="01.02.2024 10:00:00"):
        self.pipe_dir, self.db, self.pipe, self.frozen, self.clock = pipe_dir, db, pipe, frozen, clock
        self.proc = None

    def start(self):
        args = [os.path.join(BIN, "zarn-tmsim"), "--pipe", self.pipe]
        if self.db:
            args += ["--db", self.db]
        if self.frozen:
            args += ["--frozen", "--clock", self.clock]
        env = dict(os.environ, ZARN_PIPE_DIR=self.pipe_dir)
        self.proc = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.output = LineReader(self.proc.stdout)
        path = os.path.join(self.pipe_dir, self.pipe)
        deadline = time.monotonic() + 10
        while not os.path.exists(path):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("simulator did not start:\n" + self.output.text())
            time.sleep(0.02)
        return self

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc and self.proc.stdout:
            self.output.thread.join(2)
            self.proc.stdout.close()


class Gateway:
    def __init__(self, pipe_dir, workdir, args=(), env=None):
        self.pipe_dir, self.workdir = pipe_dir, workdir
        self.port = free_port()
        self.args = ["/server=.", "/pipe=TMS", "/httpport=%d" % self.port] + list(args)
        self.env = dict(os.environ, ZARN_PIPE_DIR=pipe_dir, **(env or {}))
        self.wrapper = []  # a command that runs the gateway (e.g. setpriv)
        self.proc = None

    def start(self, wait_ready=True):
        self.proc = subprocess.Popen(self.wrapper + [os.path.join(BIN, "zarn-gate")] + self.args, cwd=self.workdir,
                                     env=self.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.output = LineReader(self.proc.stdout)
        if wait_ready and self.output.wait_for("HTTP сервер запущен", 15) is None:
            self.kill()
            raise RuntimeError("gateway did not start:\n" + self.output.text())
        return self

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if self.proc and self.proc.stdout:
            self.output.thread.join(2)
            self.proc.stdout.close()

    def request(self, target, method="GET", body=None, headers=None, timeout=10):
        """Raw HTTP/1.1 request; returns (status, headers dict lower-cased, body bytes)."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=timeout) as s:
            lines = ["%s %s HTTP/1.1" % (method, target), "Host: localhost", "Connection: close"]
            for k, v in (headers or {}).items():
                lines.append("%s: %s" % (k, v))
            data = body if isinstance(body, bytes) else (body or "").encode()
            if body is not None:
                lines.append("Content-Length: %d" % len(data))
            s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode() + data)
            chunks = []
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                chunks.append(chunk)
        raw = b"".join(chunks)
        if not raw:
            return None, {}, b""
        head, _, content = raw.partition(b"\r\n\r\n")
        head_lines = head.decode("latin-1").split("\r\n")
        status = int(head_lines[0].split()[1])
        hdrs = {}
        for line in head_lines[1:]:
            k, _, v = line.partition(":")
            hdrs[k.strip().lower()] = v.strip()
        return status, hdrs, content

    def query(self, obj, **kw):
        text = obj if isinstance(obj, str) else json.dumps(obj, ensure_ascii=False)
        status, hdrs, body = self.request("/?query=" + urllib.parse.quote(text, safe=""), **kw)
        return json.loads(body.decode("ascii"))

    def post_query(self, obj, headers=None, **kw):
        """The query as the body of a POST, for query texts too long for a URL."""
        text = obj if isinstance(obj, str) else json.dumps(obj, ensure_ascii=False)
        all_headers = {"Content-Type": "application/x-www-form-urlencoded"}
        all_headers.update(headers or {})
        status, hdrs, body = self.request("/", method="POST", body="query=" + urllib.parse.quote(text, safe=""),
                                          headers=all_headers, **kw)
        return json.loads(body.decode("ascii"))


class GateTestCase(unittest.TestCase):
    """A simulator and a gateway per test class; subclasses may override
    DB (a dict written as the database) and GATE_ARGS."""

    DB = None
    GATE_ARGS = ()
    GATE_ENV = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="zarn-bb-")
        cls.pipe_dir = os.path.join(cls.tmp, "pipes")
        cls.workdir = os.path.join(cls.tmp, "work")
        os.makedirs(cls.pipe_dir)
        os.makedirs(cls.workdir)
        db_path = None
        if cls.DB is not None:
            db_path = os.path.join(cls.tmp, "db.json")
            with open(db_path, "w", encoding="utf-8") as f:
                json.dump(cls.DB, f, ensure_ascii=False)
        cls.prepare(cls.tmp)
        cls.sim = Simulator(cls.pipe_dir, db_path).start()
        cls.gate = Gateway(cls.pipe_dir, cls.workdir, cls.GATE_ARGS, cls.GATE_ENV).start()

    @classmethod
    def prepare(cls, tmp):
        """Hook: make files before the processes start."""

    @classmethod
    def tearDownClass(cls):
        cls.gate.kill()
        cls.sim.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)
