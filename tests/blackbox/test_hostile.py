"""The gateway attacked on purpose, as a real process over real sockets: one
class per weakness that a hostile network would use, each checking the
sound behaviour (logins browsers can use, long requests served or refused
aloud, the content types browsers insist on, request smuggling refused)."""

import base64
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

import gatelib
from gatelib import Gateway, GateTestCase, Simulator


def basic(user, password):
    return {"Authorization": "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()}


def raw_exchange(port, data, timeout=10):
    """Sends the bytes as they are and reads the answer to the end."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        chunks = []
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                chunks.append(chunk)
        except ConnectionResetError:
            pass
    return b"".join(chunks)


def status_of(raw):
    if not raw:
        return None
    return int(raw.split(b"\r\n", 1)[0].split()[1])


def add_user(workdir, name, rights, password):
    passwd = os.path.join(gatelib.BIN, "zarn-passwd")
    subprocess.run([passwd, "-f", os.path.join(workdir, "auth.txt"), "add", name, str(rights), password],
                   check=True, stdout=subprocess.DEVNULL)


class BrowsersCanLogIn(GateTestCase):
    """A browser (like Python's Basic handler) answers a challenge only on
    401; 403 is for a known user without the right."""

    @classmethod
    def prepare(cls, tmp):
        web = os.path.join(tmp, "web")
        os.makedirs(web)
        with open(os.path.join(web, "a.css"), "w") as f:
            f.write("body{}")
        cls.GATE_ARGS = ("/webclient=" + web, "/webadmin=" + web)
        os.makedirs(os.path.join(tmp, "work"), exist_ok=True)
        add_user(os.path.join(tmp, "work"), "operator", 3, "secret")
        add_user(os.path.join(tmp, "work"), "admin", 16, "root")

    def fetch_with_handler(self, user, password, target):
        manager = urllib.request.HTTPPasswordMgrWithDefaultRealm()
        manager.add_password(None, "http://127.0.0.1:%d/" % self.gate.port, user, password)
        opener = urllib.request.build_opener(urllib.request.HTTPBasicAuthHandler(manager))
        try:
            with opener.open("http://127.0.0.1:%d%s" % (self.gate.port, target), timeout=10) as reply:
                return reply.status, reply.read()
        except urllib.error.HTTPError as error:
            return error.code, error.read()

    def test_a_client_that_waits_for_the_challenge_logs_in(self):
        cases = [
            ("operator", "secret", "/a.css", 200),
            ("operator", "wrong", "/a.css", 401),
            ("admin", "root", "/a.css", 403),       # right password, no web-client right
            ("admin", "root", "/admin/a.css", 200),
        ]
        for user, password, target, expected in cases:
            status, _ = self.fetch_with_handler(user, password, target)
            self.assertEqual(status, expected, (user, target))

    def test_challenge_only_for_wrong_or_missing_credentials(self):
        cases = [
            (None, "/a.css", 401),
            (("operator", "wrong"), "/a.css", 401),
            (("nobody", "secret"), "/a.css", 401),
            (("admin", "root"), "/a.css", 403),
            (("operator", "secret"), "/admin/a.css", 403),
        ]
        for credentials, target, expected in cases:
            status, hdrs, body = self.gate.request(target, headers=basic(*credentials) if credentials else None)
            self.assertEqual(status, expected, (credentials, target))
            challenge = hdrs.get("www-authenticate")
            self.assertEqual(challenge, 'Basic realm="ZARN SCADA"' if expected == 401 else None)


class LongRequestsAreServedOrRefusedAloud(GateTestCase):
    """A GET "instant" of 3000 addresses in each list fits the head; beyond
    the head limit the client gets 431 or 414, never a silent close."""

    def test_instant_of_3000_addresses_per_list_through_get(self):
        lists = {name: ["%d:%d:%d" % (1 + i % 3, 1 + i % 7, 1 + i) for i in range(3000)]
                 for name in ("ts", "ti", "tii")}
        text = '{"query":"instant","ts":%s,"ti":%s,"tii":%s}' % tuple(
            "[" + ",".join('"%s"' % a for a in lists[n]) + "]" for n in ("ts", "ti", "tii"))
        target = "/?query=" + urllib.parse.quote(text, safe="")
        self.assertGreater(len(target), 150000)  # far beyond the old 16 KB
        status, hdrs, body = self.gate.request(target, timeout=30)
        self.assertEqual(status, 200)
        import json
        reply = json.loads(body.decode("ascii"))
        for name in ("ts", "ti", "tii"):
            self.assertEqual(len(reply[name]), 3000, name)

    def test_heads_beyond_the_limit_get_their_status(self):
        huge = "x" * (600 * 1024)
        cases = [
            ("request line", ("GET /?q=%s HTTP/1.1\r\n\r\n" % huge).encode(), 414),
            ("header field", ("GET / HTTP/1.1\r\nX-Big: %s\r\n\r\n" % huge).encode(), 431),
            ("many headers", ("GET / HTTP/1.1\r\n" + "X-A: 1\r\n" * 100000 + "\r\n").encode(), 431),
        ]
        for name, data, expected in cases:
            self.assertEqual(status_of(raw_exchange(self.gate.port, data)), expected, name)


class RequestSmugglingGround(GateTestCase):
    def test_conflicting_or_malformed_lengths_get_400(self):
        cases = [
            (b"POST / HTTP/1.1\r\nContent-Length: 4\r\nContent-Length: 12\r\n\r\nquery={}&x=1", 400),
            (b"POST / HTTP/1.1\r\nContent-Length: 4, 4\r\n\r\nabcd", 400),
            (b"POST / HTTP/1.1\r\nContent-Length: +4\r\n\r\nabcd", 400),
            (b"POST / HTTP/1.1\r\nContent-Length: 0x10\r\n\r\n", 400),
            (b"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n0\r\n\r\n", 501),
            (b"POST / HTTP/1.1\r\nContent-Length: 2000000\r\n\r\n", 413),
        ]
        for data, expected in cases:
            self.assertEqual(status_of(raw_exchange(self.gate.port, data)), expected, data[:60])


class BrowserTypes(GateTestCase):
    @classmethod
    def prepare(cls, tmp):
        web = os.path.join(tmp, "web")
        os.makedirs(web)
        for name in ("app.js", "mod.mjs", "icon.svg", "data.json", "font.woff2", "photo.webp", "form.txt"):
            with open(os.path.join(web, name), "w") as f:
                f.write("x")
        cls.GATE_ARGS = ("/webclient=" + web,)

    def test_content_types(self):
        cases = [
            ("/app.js", 200, "text/javascript; charset=UTF-8"),
            ("/mod.mjs", 200, "text/javascript; charset=UTF-8"),
            ("/icon.svg", 200, "image/svg+xml"),
            ("/data.json", 200, "application/json"),
            ("/font.woff2", 200, "font/woff2"),
            ("/photo.webp", 200, "image/webp"),
            ("/form.txt", 400, None),
        ]
        for target, expected, content_type in cases:
            status, hdrs, _ = self.gate.request(target)
            self.assertEqual(status, expected, target)
            if content_type:
                self.assertEqual(hdrs.get("content-type"), content_type, target)

    def test_preflight_gets_the_cross_origin_headers(self):
        status, hdrs, body = self.gate.request("/?query=x", method="OPTIONS", headers={
            "Origin": "http://elsewhere", "Access-Control-Request-Headers": "authorization"})
        self.assertEqual(status, 204)
        self.assertEqual(hdrs.get("access-control-allow-origin"), "*")
        self.assertEqual(hdrs.get("access-control-allow-headers"), "Authorization")
        self.assertEqual(hdrs.get("access-control-allow-methods"), "GET, POST")
        self.assertEqual(body, b"")


class BrokenAuthFileStopsTheStart(unittest.TestCase):
    """An auth.txt that admits nobody must not leave the gateway open."""

    def test_start_fails_naming_the_file_and_each_refused_line(self):
        cases = [
            ("all lines invalid", "admin:19:abc\r\nroot|x|s|d\r\n", ["admin:19:abc", "root|x|s|d"]),
            ("empty", "", []),
        ]
        for name, text, refused in cases:
            with self.subTest(name):
                tmp = tempfile.mkdtemp(prefix="zarn-bb-")
                try:
                    pipes, work = os.path.join(tmp, "pipes"), os.path.join(tmp, "work")
                    os.makedirs(pipes)
                    os.makedirs(work)
                    with open(os.path.join(work, "auth.txt"), "w") as f:
                        f.write(text)
                    sim = Simulator(pipes).start()
                    gate = Gateway(pipes, work).start(wait_ready=False)
                    try:
                        code = gate.proc.wait(30)
                        gate.output.thread.join(5)
                        out = gate.output.text()
                    finally:
                        gate.kill()
                        sim.stop()
                    self.assertNotEqual(code, 0)
                    self.assertNotIn("HTTP сервер запущен", out)
                    self.assertIn("auth.txt не содержит ни одного корректного пользователя", out)
                    for line in refused:
                        self.assertIn("Некорректная строка в файле auth.txt: " + line, out)
                finally:
                    shutil.rmtree(tmp, ignore_errors=True)


class PasswdToolRefusesMistakes(unittest.TestCase):
    def run_tool(self, *args, password_input=None):
        return subprocess.run([os.path.join(gatelib.BIN, "zarn-passwd")] + list(args), input=password_input,
                              capture_output=True, text=True)

    def test_refusals_and_the_written_file(self):
        tmp = tempfile.mkdtemp(prefix="zarn-bb-")
        try:
            path = os.path.join(tmp, "auth.txt")
            cases = [
                ("empty password", ["add", "a", "1", ""], 1),
                ("empty password typed", ["add", "a", "1"], 1),
                ("rights bit 4", ["add", "a", "4", "pw"], 1),
                ("rights 32", ["add", "a", "32", "pw"], 1),
                ("rights negative", ["add", "a", "-1", "pw"], 1),
                ("rights 256", ["add", "a", "256", "pw"], 1),
            ]
            for name, args, code in cases:
                with self.subTest(name):
                    result = self.run_tool("-f", path, *args, password_input="\n")
                    self.assertEqual(result.returncode, code, result.stderr)
                    self.assertFalse(os.path.exists(path))
            result = self.run_tool("-f", path, "add", "Operator", "19", "secret")
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn("added user operator with rights 19 to " + path, result.stdout)
            self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)
            result = self.run_tool("-f", path, "passwd", "operator", "")
            self.assertEqual(result.returncode, 1)
            result = self.run_tool("-f", path, "passwd", "operator", "new")
            self.assertEqual(result.returncode, 0)
            self.assertIn("set a new password for operator", result.stdout)
            self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)


class GuessingIsLimited(GateTestCase):
    @classmethod
    def prepare(cls, tmp):
        web = os.path.join(tmp, "web")
        os.makedirs(web)
        with open(os.path.join(web, "a.css"), "w") as f:
            f.write("body{}")
        cls.GATE_ARGS = ("/webclient=" + web,)
        os.makedirs(os.path.join(tmp, "work"), exist_ok=True)
        add_user(os.path.join(tmp, "work"), "operator", 3, "secret")
        add_user(os.path.join(tmp, "work"), "viewer", 1, "look")

    def test_ten_wrong_passwords_lock_the_user_from_that_address(self):
        for i in range(10):
            status, _, _ = self.gate.request("/a.css", headers=basic("operator", "guess%d" % i))
            self.assertEqual(status, 401)
        for password in ("secret", "guess"):
            status, hdrs, _ = self.gate.request("/a.css", headers=basic("operator", password))
            self.assertEqual(status, 429, password)
            self.assertIn(int(hdrs.get("retry-after", "0")), range(55, 61))
        # Another user from the same address is not locked.
        self.assertEqual(self.gate.request("/a.css", headers=basic("viewer", "look"))[0], 200)
        self.assertIsNotNone(self.gate.output.wait_for(
            "Слишком много неудачных попыток входа пользователя operator с адреса 127.0.0.1", 5))

    def test_long_passwords_are_refused_for_known_and_unknown_names_alike(self):
        for user in ("viewer", "nobody"):
            status, _, _ = self.gate.request("/a.css", headers=basic(user, "x" * 11000))
            self.assertEqual(status, 401, user)


class SlotsCannotBeStarved(GateTestCase):
    @classmethod
    def prepare(cls, tmp):
        web = os.path.join(tmp, "web")
        os.makedirs(web)
        with open(os.path.join(web, "a.css"), "w") as f:
            f.write("body{}")
        cls.GATE_ARGS = ("/webclient=" + web,)

    def test_nine_silent_connections_keep_nobody_out_after_a_second(self):
        silent = [socket.create_connection(("127.0.0.1", self.gate.port)) for _ in range(9)]
        try:
            time.sleep(1.3)
            statuses = [self.gate.request("/a.css")[0] for _ in range(20)]
            self.assertEqual(statuses, [200] * 20)
        finally:
            for s in silent:
                s.close()

    def test_no_503_below_the_limit(self):
        # 8 clients, one connection at a time each, against the default 10.
        results = []

        def client():
            for _ in range(40):
                results.append(self.gate.request("/a.css")[0])

        threads = [threading.Thread(target=client) for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(results.count(200), len(results), {s: results.count(s) for s in set(results)})


class MemoryBeforeLogin(GateTestCase):
    GATE_ARGS = ("/threads=100",)

    @classmethod
    def prepare(cls, tmp):
        os.makedirs(os.path.join(tmp, "work"), exist_ok=True)
        add_user(os.path.join(tmp, "work"), "operator", 3, "secret")

    def rss_kib(self, field="VmRSS"):
        with open("/proc/%d/status" % self.gate.proc.pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        return 0

    def test_large_bodies_are_refused_or_bounded_and_memory_goes_back(self):
        cases = [
            ("8 MB announced", b"POST / HTTP/1.1\r\nContent-Length: 8000000\r\n\r\n", 413),
            ("1 MiB of & without credentials", b"POST / HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n" + b"&" * 1048576,
             401),
        ]
        for name, data, expected in cases:
            self.assertEqual(status_of(raw_exchange(self.gate.port, data)), expected, name)
        body = b'query={"query":"test","x":[' + b"0," * 524000 + b"0]}"
        request = (b"POST / HTTP/1.1\r\nContent-Length: %d\r\n" % len(body) +
                   ("Authorization: %s\r\n\r\n" % basic("operator", "secret")["Authorization"]).encode() + body)
        statuses = []
        threads = [threading.Thread(target=lambda: statuses.append(status_of(raw_exchange(self.gate.port, request))))
                   for _ in range(16)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(statuses, [200] * 16)  # the error reply: too many values
        if self.sanitized():
            return  # AddressSanitizer's shadow and quarantine make resident sizes meaningless
        self.assertLess(self.rss_kib("VmHWM"), 256 * 1024)
        time.sleep(3)
        self.assertLess(self.rss_kib(), 32 * 1024)

    def sanitized(self):
        with open("/proc/%d/maps" % self.gate.proc.pid) as f:
            maps = f.read()
        return "libasan" in maps or "libtsan" in maps


class FormWritesStayInside(GateTestCase):
    @classmethod
    def prepare(cls, tmp):
        web = os.path.join(tmp, "web")
        cls.outside = os.path.join(tmp, "outside")
        os.makedirs(os.path.join(web, "templates", "switch"))
        os.makedirs(cls.outside)
        with open(os.path.join(cls.outside, "victim.txt"), "w") as f:
            f.write("keep")
        os.symlink(cls.outside, os.path.join(web, "templates", "switch", "away"))
        cls.web = web
        cls.GATE_ARGS = ("/webclient=" + web, "/webadmin=" + web)

    def test_saves_deletes_and_logs_do_not_follow_links_out(self):
        content = urllib.parse.quote('{"steps":[{"cmd":"MESSAGE","msg":"x"}]}', safe="")
        for target in ("/?tempssave=victim&folder=away&content=" + content,
                       "/?tempssave=new&folder=away%2Fdeeper&content=" + content,
                       "/?tempsdel=victim&folder=away"):
            status, _, body = self.gate.request(target)
            self.assertEqual(status, 200, target)
            self.assertIn(b'"error"', body, target)
        self.assertEqual(sorted(os.listdir(self.outside)), ["victim.txt"])
        with open(os.path.join(self.outside, "victim.txt")) as f:
            self.assertEqual(f.read(), "keep")

    def test_the_form_log_is_bounded(self):
        status, _, _ = self.gate.request("/?tempslog=blank&l=" + "x" * 5000)
        self.assertEqual(status, 500)
        status, _, _ = self.gate.request("/?tempslog=blank&l=ok")
        self.assertEqual(status, 200)
        with open(os.path.join(self.web, "templates", "switch-log", "blank_127-0-0-1.txt"), "rb") as f:
            self.assertEqual(f.read(), b"ok\r\n")
