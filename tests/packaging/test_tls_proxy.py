"""HTTPS through a reverse proxy, as the operations guide sets it up: nginx
with a self-signed certificate and the site example of packaging/nginx in
front of the gateway (bound to the loopback), a query and a static file
through TLS with Basic authorization passed through, the challenge coming
back, and plain HTTP sent to HTTPS."""

import base64
import http.client
import json
import os
import re
import shutil
import socket
import ssl
import subprocess
import time
import urllib.parse

import servicelib
import gatelib
from gatelib import GateTestCase, free_port

SITE_EXAMPLE = os.path.join(servicelib.SOURCE_DIR, "packaging", "nginx", "zarn-gate.conf")


def site_for_test(text, tls_port, plain_port, gate_port, cert, key):
    """The site example with the test's ports and certificate; nothing else
    is changed (IPv6 listeners are dropped: the host may have no IPv6)."""
    text = re.sub(r"^\s*listen \[::\].*\n", "", text, flags=re.M)
    text = text.replace("listen 443 ssl;", "listen 127.0.0.1:%d ssl;" % tls_port)
    text = text.replace("listen 80;", "listen 127.0.0.1:%d;" % plain_port)
    text = re.sub(r"ssl_certificate\s+\S+;", "ssl_certificate %s;" % cert, text)
    text = re.sub(r"ssl_certificate_key\s+\S+;", "ssl_certificate_key %s;" % key, text)
    return text.replace("proxy_pass http://127.0.0.1:88;", "proxy_pass http://127.0.0.1:%d;" % gate_port)


def wait_for_port(port, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


class TlsProxy(GateTestCase):
    GATE_ARGS = ("/bind=127.0.0.1",)

    @classmethod
    def setUpClass(cls):
        cls.nginx_bin = shutil.which("nginx") or ("/usr/sbin/nginx" if os.path.exists("/usr/sbin/nginx") else None)
        cls.openssl = shutil.which("openssl")
        if not cls.nginx_bin or not cls.openssl:
            raise unittest_skip("nginx and openssl are needed (Debian packages nginx-light, openssl)")
        super().setUpClass()
        cls.start_nginx()

    @classmethod
    def prepare(cls, tmp):
        web = os.path.join(tmp, "web")
        os.makedirs(web)
        with open(os.path.join(web, "style.css"), "w") as f:
            f.write("body { color: #123; }")
        cls.GATE_ARGS = cls.GATE_ARGS + ("/webclient=" + web,)
        auth = os.path.join(tmp, "work", "auth.txt")
        os.makedirs(os.path.dirname(auth), exist_ok=True)
        subprocess.run([os.path.join(gatelib.BIN, "zarn-passwd"), "-f", auth, "add", "operator", "3", "secret"],
                       check=True, stdout=subprocess.DEVNULL)

    @classmethod
    def start_nginx(cls):
        d = os.path.join(cls.tmp, "nginx")
        os.makedirs(os.path.join(d, "logs"))
        cls.cert, key = os.path.join(d, "cert.pem"), os.path.join(d, "key.pem")
        subprocess.run([cls.openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                        "-keyout", key, "-out", cls.cert], check=True, capture_output=True)
        cls.tls_port, cls.plain_port = free_port(), free_port()
        with open(SITE_EXAMPLE, encoding="utf-8") as f:
            site = site_for_test(f.read(), cls.tls_port, cls.plain_port, cls.gate.port, cls.cert, key)
        with open(os.path.join(d, "site.conf"), "w") as f:
            f.write(site)
        temp_paths = "".join("%s_temp_path %s/%s;\n" % (k, d, k) for k in ("client_body", "proxy", "fastcgi",
                                                                           "uwsgi", "scgi"))
        with open(os.path.join(d, "nginx.conf"), "w") as f:
            f.write("daemon off;\nmaster_process off;\npid %s/nginx.pid;\nerror_log %s/logs/error.log;\n"
                    "events { worker_connections 64; }\n"
                    "http {\naccess_log off;\n%sinclude %s/site.conf;\n}\n" % (d, d, temp_paths, d))
        cls.nginx = subprocess.Popen([cls.nginx_bin, "-p", d, "-c", os.path.join(d, "nginx.conf"),
                                      "-e", os.path.join(d, "logs", "error.log")],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if not wait_for_port(cls.tls_port):
            cls.nginx.kill()
            out = cls.nginx.communicate()[0].decode(errors="replace")
            raise RuntimeError("nginx did not start:\n" + out)

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "nginx", None):
            cls.nginx.terminate()
            cls.nginx.wait(10)
            cls.nginx.stdout.close()
        if getattr(cls, "gate", None):
            super().tearDownClass()

    def https(self, target, credentials=None):
        context = ssl.create_default_context(cafile=self.cert)
        connection = http.client.HTTPSConnection("127.0.0.1", self.tls_port, context=context, timeout=10)
        headers = {}
        if credentials:
            headers["Authorization"] = "Basic " + base64.b64encode(("%s:%s" % credentials).encode()).decode()
        connection.request("GET", target, headers=headers)
        reply = connection.getresponse()
        body = reply.read()
        connection.close()
        return reply.status, reply, body

    def test_query_and_static_file_through_tls(self):
        query = "/?query=" + urllib.parse.quote(json.dumps({"query": "test", "id": "tls"}), safe="")
        status, _, body = self.https(query, ("operator", "secret"))
        self.assertEqual(status, 200)
        reply = json.loads(body)
        self.assertEqual((reply["ok"], reply["id"]), ("1", "tls"))
        self.assertTrue(reply["serverTime"].startswith("01.02.2024"), reply)

        status, headers, body = self.https("/style.css", ("operator", "secret"))
        self.assertEqual(status, 200)
        self.assertEqual(body, b"body { color: #123; }")
        self.assertTrue(headers.getheader("Content-Type").startswith("text/css"), headers.getheader("Content-Type"))

    def test_authorization_passes_through_both_ways(self):
        status, headers, _ = self.https("/style.css")
        self.assertEqual(status, 401)
        self.assertIn("Basic", headers.getheader("WWW-Authenticate", ""))
        status, _, _ = self.https("/style.css", ("operator", "wrong"))
        self.assertEqual(status, 401)

    def test_plain_http_is_sent_to_https(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.plain_port, timeout=10)
        connection.request("GET", "/style.css", headers={"Host": "scada.example.org"})
        reply = connection.getresponse()
        reply.read()
        connection.close()
        self.assertEqual(reply.status, 301)
        self.assertEqual(reply.getheader("Location"), "https://scada.example.org/style.css")


def unittest_skip(reason):
    import unittest
    return unittest.SkipTest(reason)


if __name__ == "__main__":
    servicelib.run_suite("test_tls_proxy")
