"""The service units as installed: systemd-analyze verify passes on them,
and each unit's ExecStart, run with the unit's environment and a
notification socket of the test's own, speaks the notify protocol: READY=1
only once it serves (the gateway answers at that moment), STATUS= lines,
STOPPING=1 on SIGTERM, exit status 0. The installed gateway finds its
client library through its relative run path."""

import os
import re
import shutil
import signal
import socket
import subprocess
import time
import unittest

import servicelib
from gatelib import LineReader, free_port


class InstalledTree(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = servicelib.scratch_dir()
        cls.root = os.path.join(cls.tmp, "root")
        servicelib.install(cls.root)
        cls.gate_unit_path = servicelib.find_installed(cls.root, "zarn-gate.service")
        cls.sim_unit_path = servicelib.find_installed(cls.root, "zarn-tmsim.service")
        cls.gate_unit = servicelib.read_unit(cls.gate_unit_path)
        cls.sim_unit = servicelib.read_unit(cls.sim_unit_path)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)


class Verify(InstalledTree):
    def test_systemd_analyze_verify_passes(self):
        analyze = shutil.which("systemd-analyze")
        if analyze is None:
            self.skipTest("systemd-analyze is not installed (Debian package systemd)")
        # verify checks that ExecStart names an executable: point it at the
        # installed programs below the scratch root, and change nothing else.
        units = os.path.join(self.tmp, "verify")
        os.makedirs(units, exist_ok=True)
        paths = []
        for source in (self.gate_unit_path, self.sim_unit_path):
            with open(source, encoding="utf-8") as f:
                text = f.read()
            text = re.sub(r"^ExecStart=(\S+)", lambda m: "ExecStart=" + self.root + m.group(1), text, flags=re.M)
            path = os.path.join(units, os.path.basename(source))
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            paths.append(path)
        run = subprocess.run([analyze, "verify", "--man=no"] + paths, capture_output=True, text=True, timeout=60)
        if run.returncode != 0 and "Failed to initialize" in run.stderr:
            self.skipTest("systemd-analyze cannot run here: " + run.stderr.strip())
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stderr.strip(), "", "verify warns")

    def test_hardening_and_sharing(self):
        for unit in (self.gate_unit, self.sim_unit):
            for key, value in [("Type", "notify"), ("User", "zarn"), ("Restart", "on-failure"),
                               ("ProtectSystem", "strict"), ("ProtectHome", "yes"), ("NoNewPrivileges", "yes"),
                               ("PrivateTmp", "yes"), ("RuntimeDirectory", "zarn"),
                               ("RuntimeDirectoryPreserve", "yes")]:
                self.assertEqual(servicelib.unit_values(unit, key), [value], key)
        gate = self.gate_unit
        self.assertEqual(servicelib.unit_values(gate, "AmbientCapabilities"), ["CAP_NET_BIND_SERVICE"])
        self.assertEqual(servicelib.unit_values(gate, "ReadWritePaths"), servicelib.unit_values(gate, "WorkingDirectory"))
        for unit in (self.gate_unit, self.sim_unit):
            self.assertEqual(servicelib.unit_environment(unit, self.root)["ZARN_PIPE_DIR"], "/run/zarn")


class NotifySocket:
    """An abstract datagram socket standing in for systemd's."""

    def __init__(self):
        self.name = "@zarn-test-notify-%d-%d" % (os.getpid(), id(self))
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind("\0" + self.name[1:])
        self.messages = []

    def wait_for(self, key, timeout=15):
        """The first datagram (from the start) holding the line `key`."""
        deadline = time.monotonic() + timeout
        while True:
            for message in self.messages:
                if key in message.split("\n"):
                    return message
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                self.messages.append(self.sock.recv(4096).decode("utf-8"))
            except socket.timeout:
                return None

    def close(self):
        self.sock.close()


class InstalledService(InstalledTree):
    """Runs the two units' ExecStart lines as systemd would (no service
    manager runs here), with the paths of the scratch root."""

    def relocate(self, words, state):
        """Paths of the installed tree point below the scratch root; the
        state directory (not installed) is the test's own."""
        configured_state = servicelib.unit_values(self.gate_unit, "WorkingDirectory")[0]
        out = []
        for word in words:
            word = word.replace(configured_state, state)
            word = re.sub(r"(?<![\w.])(/[^\s=]+)",
                          lambda m: self.root + m.group(1) if os.path.exists(self.root + m.group(1)) else m.group(1),
                          word)
            out.append(word)
        return out

    def start_unit(self, unit, state, pipes, notify, replace=()):
        env = servicelib.unit_environment(unit, self.root)
        env["ZARN_PIPE_DIR"] = pipes
        env["ZARN_CONF_DIR"] = self.root + env.get("ZARN_CONF_DIR", "")
        words = servicelib.expand_exec_start(servicelib.unit_values(unit, "ExecStart")[0], env)
        for old, new in replace:
            words = [new if w == old else w for w in words]
        words = self.relocate(words, state)
        process_env = dict(os.environ, **env, NOTIFY_SOCKET=notify.name)
        proc = subprocess.Popen(words, cwd=state, env=process_env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        return proc, LineReader(proc.stdout)

    def stop(self, proc, notify):
        proc.send_signal(signal.SIGTERM)
        stopping = notify.wait_for("STOPPING=1", 10)
        code = proc.wait(20)
        proc.stdout.close()
        return stopping, code

    def test_the_installed_gateway_speaks_the_notify_protocol(self):
        state = os.path.join(self.tmp, "state")
        pipes = os.path.join(self.tmp, "pipes")
        os.makedirs(pipes)
        # The web client directory as the package scripts assemble it.
        subprocess.run(["bash", servicelib.find_installed(self.root, "assemble-webclient.sh"),
                        os.path.join(state, "web")], check=True)
        for part in ("index.html", "schemes/scheme_aliases.txt"):
            self.assertTrue(os.path.isfile(os.path.join(state, "web", part)), part)

        sim_notify, gate_notify = NotifySocket(), NotifySocket()
        sim, sim_out = self.start_unit(self.sim_unit, state, pipes, sim_notify)
        try:
            ready = sim_notify.wait_for("READY=1")
            self.assertIsNotNone(ready, sim_out.text())
            self.assertTrue(os.path.exists(os.path.join(pipes, "TMS")), "ready before its socket")

            port = free_port()
            gate, out = self.start_unit(self.gate_unit, state, pipes, gate_notify,
                                        replace=[("/httpport=88", "/httpport=%d" % port)])
            try:
                ready = gate_notify.wait_for("READY=1")
                self.assertIsNotNone(ready, out.text())
                self.assertIn("STATUS=HTTP сервер запущен, порт %d" % port, ready.split("\n"))
                # Ready means serving: the query is answered at once.
                from gatelib import Gateway
                client = Gateway(pipes, state)
                client.port = port
                self.assertEqual(client.query({"query": "test"})["ok"], "1")
                for target in ("/", "/admin/"):
                    status, _, _ = client.request(target)
                    self.assertEqual(status, 200, target)
                status, headers, body = client.request("/?conf=export")
                self.assertEqual(status, 200, body[:200])
                self.assertEqual(headers["content-type"], "application/octet-stream")
                self.assertIn(b"gate.env", body)
                self.assertTrue(any(m.startswith("STATUS=HTTP-шлюз <Http-Gate>: связь с сервером телеметрии")
                                    for m in gate_notify.messages), gate_notify.messages)

                stopping, code = self.stop(gate, gate_notify)
                self.assertIsNotNone(stopping)
                self.assertEqual(code, 0, out.text())
                self.assertNotIn(" DEBUG ", out.text(), "the unit's gate.env sets ZARN_LOG_LEVEL=message")
            finally:
                if gate.poll() is None:
                    gate.kill()
            stopping, code = self.stop(sim, sim_notify)
            self.assertIsNotNone(stopping)
            self.assertEqual(code, 0)
        finally:
            if sim.poll() is None:
                sim.kill()
            sim_notify.close()
            gate_notify.close()

    def test_the_installed_gateway_finds_its_library_beside_itself(self):
        gate = servicelib.find_installed(self.root, "zarn-gate")
        library = servicelib.find_installed(self.root, "libzarn_dxlink.so")
        dynamic = subprocess.run(["readelf", "-d", gate], capture_output=True, text=True, check=True).stdout
        runpath = re.search(r"R(?:UN)?PATH.*\[(.*)\]", dynamic)
        self.assertIsNotNone(runpath, dynamic)
        self.assertTrue(runpath.group(1).startswith("$ORIGIN/"), runpath.group(1))
        self.assertNotIn(servicelib.BINARY_DIR, dynamic, "a run path into the build tree")
        resolved = os.path.normpath(runpath.group(1).replace("$ORIGIN", os.path.dirname(gate)))
        self.assertEqual(resolved, os.path.dirname(library))
        ldd = subprocess.run(["ldd", gate], capture_output=True, text=True, check=True).stdout
        loaded = re.search(r"libzarn_dxlink\.so => (\S+)", ldd)
        self.assertIsNotNone(loaded, ldd)
        self.assertEqual(os.path.normpath(loaded.group(1)), library)


if __name__ == "__main__":
    servicelib.run_suite("test_units")
