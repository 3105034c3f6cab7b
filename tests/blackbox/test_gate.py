"""The gateway as a process: its start-up lines, the "test" query through
HTTP against the simulator, static files, auth.txt, the shutdown on Ctrl+C
and SIGTERM with its timing, a server that is down at start, and a link that
drops and comes back."""

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

import gatelib
from gatelib import Gateway, GateTestCase, Simulator


class StartAndServe(GateTestCase):
    GATE_ARGS = ("/commandkey=7",)

    @classmethod
    def prepare(cls, tmp):
        cls.web = os.path.join(tmp, "web")
        os.makedirs(os.path.join(cls.web, "img"))
        os.makedirs(os.path.join(cls.web, "schemes"))
        with open(os.path.join(cls.web, "schemes", "scheme_aliases.txt"), "w") as f:
            f.write("")
        with open(os.path.join(cls.web, "index.html"), "w") as f:
            f.write("<html><body>demo</body></html>")
        with open(os.path.join(cls.web, "img", "logo.png"), "wb") as f:
            f.write(b"\x89PNG fake")
        with open(os.path.join(tmp, "secret.png"), "wb") as f:
            f.write(b"outside the root")
        cls.GATE_ARGS = cls.GATE_ARGS + ("/webclient=" + cls.web,)

    def test_start_up_lines_in_order(self):
        out = self.gate.output
        expected = [
            "Задача HTTP-Gate стартует",
            "Задача HTTP-Gate запущена, версия 1.13 19-Фев-2015",
            "- сервер = .\\TMS",
            "- порт HTTP = %d" % self.gate.port,
            "- максимум потоков = 10",
            "- выполнение команд разрешено, пароль задан",
            "- веб-клиент = " + self.web + "/",
            "HTTP сервер запущен, порт %d" % self.gate.port,
            "Задача работает",
        ]
        at = 0
        for line in expected:
            found = out.wait_for(line, 5, at)
            self.assertIsNotNone(found, "missing or out of order: %r\n%s" % (line, out.text()))
            at = found + 1
        self.assertNotIn("порт FTP", out.text())

    def test_test_query_reads_the_simulator_clock(self):
        reply = self.gate.query({"query": "test", "id": "a1"})
        self.assertEqual(reply["ok"], "1")
        self.assertEqual(reply["id"], "a1")
        self.assertTrue(reply["serverTime"].startswith("01.02.2024 10:"), reply)
        status, headers, body = self.gate.request("/?query=%7B%22query%22:%22TEST%22%7D")
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-type"], "application/json")
        self.assertEqual(headers["access-control-allow-origin"], "*")
        self.assertTrue(body.startswith(b'{"serverTime":"01.02.2024'), body)

    def test_errors_come_back_as_escaped_json(self):
        status, _, body = self.gate.request("/?query=%7Bbroken")
        self.assertEqual(status, 200)
        self.assertEqual(body, b'{"error":"\\u041d\\u0435\\u043a\\u043e\\u0440\\u0440\\u0435\\u043a\\u0442'
                               b'\\u043d\\u044b\\u0439 \\u0444\\u043e\\u0440\\u043c\\u0430\\u0442 '
                               b'\\u0437\\u0430\\u043f\\u0440\\u043e\\u0441\\u0430"}')

    def test_static_files(self):
        cases = [
            ("/", 200, b"demo"),
            ("/img/logo.png", 200, b"\x89PNG fake"),
            ("/img/logo.PNG", 404, None),  # no such file on a case-sensitive disk
            ("/missing.html", 404, b"404 Not Found"),
            ("/../secret.png", 404, None),
            ("/img/..%2F..%2Fsecret.png", 404, None),
            ("/admin/", 400, b"400 Bad Request"),  # no administration directory
        ]
        for target, status, body in cases:
            got_status, headers, got_body = self.gate.request(target)
            self.assertEqual(got_status, status, target)
            if body is not None:
                self.assertIn(body, got_body, target)
        out = self.gate.output
        for target, status in [("/missing.html", 404), ("/admin/", 400), ("/?query=%7B%22query%22:%22test%22%7D", 200)]:
            start = len(out.lines)
            self.gate.request(target)
            self.assertIsNotNone(out.wait_for("Ответ отправлен, статус %d" % status, 5, start), (target, out.text()))
        _, headers, _ = self.gate.request("/img/logo.png")
        self.assertEqual(headers["content-type"], "image/png")
        self.assertEqual(headers["cache-control"], "max-age=28800, public, must-revalidate")
        self.assertEqual(headers["server"], "ZARN SCADA HTTP-gate")


class AuthorizedUsers(GateTestCase):
    @classmethod
    def prepare(cls, tmp):
        web = os.path.join(tmp, "web")
        os.makedirs(web)
        with open(os.path.join(web, "a.css"), "w") as f:
            f.write("body{}")
        cls.GATE_ARGS = ("/webclient=" + web, "/webadmin=" + web)
        passwd = os.path.join(gatelib.BIN, "zarn-passwd")
        auth = os.path.join(tmp, "work", "auth.txt")
        os.makedirs(os.path.dirname(auth), exist_ok=True)
        subprocess.run([passwd, "-f", auth, "add", "Operator", "3", "secret"], check=True)
        subprocess.run([passwd, "-f", auth, "add", "admin", "16", "root"], check=True)

    def basic(self, user, password):
        import base64
        return {"Authorization": "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()}

    def test_users_and_rights(self):
        cases = [
            ("/a.css", None, 401),
            ("/a.css", ("operator", "secret"), 200),  # the name is matched without regard to case
            ("/a.css", ("OPERATOR", "secret"), 200),
            ("/a.css", ("operator", "wrong"), 401),
            ("/a.css", ("admin", "root"), 403),       # no web-client right
            ("/admin/a.css", ("admin", "root"), 200),
            ("/admin/a.css", ("operator", "secret"), 403),
        ]
        for target, credentials, status in cases:
            headers = self.basic(*credentials) if credentials else None
            got, hdrs, _ = self.gate.request(target, headers=headers)
            self.assertEqual(got, status, (target, credentials))
            # Only wrong or missing credentials carry the challenge.
            self.assertEqual(hdrs.get("www-authenticate"), 'Basic realm="ZARN SCADA"' if got == 401 else None)
        self.assertIn("Файл auth.txt найден, допускаются только следующие пользователи:", self.gate.output.text())

    def test_non_basic_scheme_gets_no_reply(self):
        status, _, _ = self.gate.request("/a.css", headers={"Authorization": "Bearer x"})
        self.assertIsNone(status)


class Shutdown(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="zarn-bb-")
        self.pipes = os.path.join(self.tmp, "pipes")
        os.makedirs(self.pipes)
        self.sim = Simulator(self.pipes).start()

    def tearDown(self):
        self.sim.stop()

    def timed_stop(self, sig):
        gate = Gateway(self.pipes, self.tmp).start()
        try:
            gate.output.wait_for("Задача работает", 5)
            t0 = time.monotonic()
            gate.proc.send_signal(sig)
            line = gate.output.wait_for("Задача будет закрыта через несколько секунд...", 8)
            t1 = time.monotonic()
            self.assertIsNotNone(line, gate.output.text())
            gate.proc.wait(10)
            t2 = time.monotonic()
            self.assertEqual(gate.proc.returncode, 0)
            return t1 - t0, t2 - t1
        finally:
            gate.kill()

    def test_ctrl_c_ends_within_the_loop_wait_then_pauses(self):
        to_message, to_exit = self.timed_stop(signal.SIGINT)
        self.assertLess(to_message, 5.8)
        self.assertGreater(to_exit, 4.5)
        self.assertLess(to_exit, 7.0)

    def test_sigterm_stops_at_once_then_pauses(self):
        to_message, to_exit = self.timed_stop(signal.SIGTERM)
        self.assertLess(to_message, 1.0)
        self.assertGreater(to_exit, 4.5)
        self.assertLess(to_exit, 7.0)


def reachable_by_others(path):
    """Whether another user may enter every directory up to `path`."""
    path = os.path.abspath(path)
    while True:
        if not os.stat(path).st_mode & 0o001:
            return False
        parent = os.path.dirname(path)
        if parent == path:
            return True
        path = parent


class StartFailures(unittest.TestCase):
    """Every start that fails ends with exit status 1 and a line that says
    what was tried and why; the cases run side by side, as each ends only
    after its 5-second pause."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="zarn-bb-")
        self.pipes = os.path.join(self.tmp, "pipes")
        os.makedirs(self.pipes)
        self.sim = Simulator(self.pipes).start()
        self.busy = socket.socket()
        self.busy.bind(("0.0.0.0", 0))
        self.busy.listen()
        self.closed_port = gatelib.free_port()

    def tearDown(self):
        self.busy.close()
        self.sim.stop()

    def test_failed_starts_exit_1_with_reasons(self):
        busy_port = self.busy.getsockname()[1]
        cases = [
            ("port busy", ["/httpport=%d" % busy_port],
             "Не удалось открыть порт HTTP, адрес *:%d: адрес уже используется (EADDRINUSE)" % busy_port),
            ("bind not an address", ["/bind=gateway.local"],
             'Не удалось открыть порт HTTP, адрес "gateway.local" не является IP-адресом'),
            ("bind address of another host", ["/bind=192.0.2.1"], "адрес недоступен на этой машине (EADDRNOTAVAIL)"),
            ("server refuses", ["/server=127.0.0.1:%d" % self.closed_port],
             "Причина: адрес TCP 127.0.0.1:%d: в соединении отказано (ECONNREFUSED)" % self.closed_port),
        ]
        # Without the right to bind low ports: as root the capability is
        # dropped, otherwise the process never had it. As another user the
        # simulator's private socket directory cannot be entered.
        setpriv = shutil.which("setpriv")
        no_bind_right = [setpriv, "--bounding-set", "-net_bind_service", "--"] if os.geteuid() == 0 else []
        if os.geteuid() != 0 or setpriv:
            cases.append(("port not permitted", ["/httpport=88"],
                          "отказано в доступе (EACCES); порты ниже 1024 требуют прав root или CAP_NET_BIND_SERVICE",
                          no_bind_right))
        if os.geteuid() == 0 and setpriv and reachable_by_others(gatelib.BIN):
            cases.append(("socket not permitted", [], "Причина: сокет %s/TMS: отказано в доступе (EACCES)" % self.pipes,
                          [setpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"]))
        gates = []
        for name, args, reason, *wrapper in cases:
            gate = Gateway(self.pipes, self.tmp, args)
            gate.wrapper = wrapper[0] if wrapper else []
            if any(a.startswith("/httpport=") for a in args):
                gate.args = [a for a in gate.args if not a.startswith("/httpport=")] + args
            gates.append((name, gate, reason))
            gate.start(wait_ready=False)
        try:
            for name, gate, reason in gates:
                self.assertIsNotNone(gate.output.wait_for(reason, 10), "%s:\n%s" % (name, gate.output.text()))
                self.assertEqual(gate.proc.wait(15), 1, name)
        finally:
            for _, gate, _ in gates:
                gate.kill()


class CommandLineAndEnvironment(unittest.TestCase):
    def test_help_prints_the_options_and_starts_nothing(self):
        for flag in ("--help", "-h"):
            run = subprocess.run([os.path.join(gatelib.BIN, "zarn-gate"), "/httpport=1", flag],
                                 capture_output=True, timeout=10)
            text = run.stdout.decode()
            self.assertEqual(run.returncode, 0, flag)
            for part in ("SYNOPSIS", "/bind=ADDRESS", "ZARN_LOG_LEVEL", "EXIT STATUS"):
                self.assertIn(part, text, flag)
            self.assertNotIn("стартует", text, flag)

    def test_foreign_options_and_a_bad_log_level_are_reported(self):
        tmp = tempfile.mkdtemp(prefix="zarn-bb-")
        pipes = os.path.join(tmp, "pipes")
        os.makedirs(pipes)
        sim = Simulator(pipes).start()
        gate = Gateway(pipes, tmp, ["--httpport=8080", "-webclient=/srv"], env={"ZARN_LOG_LEVEL": "verbose"})
        try:
            gate.start()
            out = gate.output
            self.assertIn('ERROR Неизвестный уровень журнала ZARN_LOG_LEVEL="verbose"', out.lines[0])
            for arg in ("--httpport=8080", "-webclient=/srv"):
                self.assertIsNotNone(out.wait_for('Параметр "%s" пропущен: параметры задаются в виде /имя=значение'
                                                  % arg, 5), out.text())
            self.assertEqual(gate.query({"query": "test"})["ok"], "1")
            self.assertIsNotNone(out.wait_for("DEBUG", 5), "an unknown level leaves debug")
        finally:
            gate.kill()
            sim.stop()

    def test_bind_listens_on_one_address(self):
        tmp = tempfile.mkdtemp(prefix="zarn-bb-")
        pipes = os.path.join(tmp, "pipes")
        os.makedirs(pipes)
        sim = Simulator(pipes).start()
        gate = Gateway(pipes, tmp, ["/bind=127.0.0.1"])
        try:
            gate.start()
            self.assertIn("- адрес HTTP = 127.0.0.1", gate.output.text())
            self.assertEqual(gate.query({"query": "test"})["ok"], "1")
            if socket.has_ipv6:
                with self.assertRaises(OSError):
                    socket.create_connection(("::1", gate.port), timeout=2).close()
        finally:
            gate.kill()
            sim.stop()


class ServerDownAtStart(unittest.TestCase):
    def test_error_line_no_port_and_exit(self):
        tmp = tempfile.mkdtemp(prefix="zarn-bb-")
        gate = Gateway(os.path.join(tmp, "nowhere"), tmp, ["/pipe=GONE"])
        gate.args = [a for a in gate.args if a != "/pipe=TMS"]
        t0 = time.monotonic()
        gate.start(wait_ready=False)
        try:
            self.assertIsNotNone(gate.output.wait_for('ОШИБКА: соединение с сервером ".\\GONE" не установлено', 10),
                                 gate.output.text())
            reason = "Причина: сокет %s/GONE: нет такого файла или каталога (ENOENT)" % os.path.join(tmp, "nowhere")
            self.assertIsNotNone(gate.output.wait_for(reason, 1), gate.output.text())
            with self.assertRaises(OSError):
                socket.create_connection(("127.0.0.1", gate.port), timeout=1).close()
            gate.proc.wait(15)
            elapsed = time.monotonic() - t0
            self.assertGreater(elapsed, 4.5)
            self.assertEqual(gate.proc.returncode, 1)
            self.assertNotIn("HTTP сервер запущен", gate.output.text())
        finally:
            gate.kill()


class LinkDropsAndReturns(GateTestCase):
    # 60 passes of 50 ms: a state line every 3 seconds.
    GATE_ENV = {"ZARN_LOOP_WAIT_MS": "50"}

    def test_state_lines_and_refusals_follow_the_link(self):
        out = self.gate.output
        self.assertEqual(self.gate.query({"query": "test"})["ok"], "1")
        self.sim.stop()
        start = len(out.lines)
        self.assertIsNotNone(out.wait_for("Задача работает, но нет соединения с сервером..", 8, start), out.text())
        self.assertEqual(self.gate.query({"query": "test"}), {"error": "Нет связи с сервером"})
        lost = 'INFO  Связь с сервером ".\\TMS" потеряна'
        self.assertIsNotNone(out.wait_for(lost, 5), out.text())
        self.sim.start()
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and "ok" not in self.gate.query({"query": "test"}):
            time.sleep(0.2)
        self.assertEqual(self.gate.query({"query": "test"})["ok"], "1")
        start = len(out.lines)
        line = out.wait_for("Задача работает", 8, start)
        self.assertIsNotNone(line)
        self.assertNotIn("нет соединения", out.lines[line])
        restored = 'INFO  Связь с сервером ".\\TMS" восстановлена'
        self.assertEqual(out.text().count(lost), 1, out.text())
        self.assertEqual(out.text().count(restored), 1, out.text())


if __name__ == "__main__":
    unittest.main()
