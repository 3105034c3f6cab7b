#!/usr/bin/env python3
"""Black-box test of the ZarnHttpWmi agent: every request gives one ASCII
JSON object with the facts of its section; several words give several
sections; an unknown word gives a JSON error and exit status 2."""
import json
import os
import subprocess
import sys
import unittest

AGENT = sys.argv[1] if len(sys.argv) > 1 else "ZarnHttpWmi"


def run(*args):
    done = subprocess.run([AGENT, *args], capture_output=True, timeout=30)
    text = done.stdout
    assert all(b < 0x80 for b in text), "non-ASCII byte in the output"
    return done.returncode, json.loads(text.decode("ascii"))


class AgentTest(unittest.TestCase):
    def test_sections(self):
        expected = {
            "os": ["kernel", "release", "machine", "hostName"],
            "cpu": ["logicalProcessors"],
            "memory": ["totalBytes", "freeBytes"],
            "uptime": ["seconds", "bootTime"],
        }
        for request, members in expected.items():
            code, reply = run(request)
            self.assertEqual(code, 0, request)
            self.assertEqual(list(reply), [request])
            for member in members:
                self.assertIn(member, reply[request], request)
        self.assertEqual(run("os")[1]["os"]["kernel"], os.uname().sysname)
        self.assertEqual(run("cpu")[1]["cpu"]["logicalProcessors"], os.cpu_count())

    def test_lists(self):
        code, reply = run("disks")
        self.assertEqual(code, 0)
        self.assertTrue(any(d["mount"] == "/" for d in reply["disks"]), reply)
        for disk in reply["disks"]:
            self.assertGreaterEqual(disk["totalBytes"], disk["freeBytes"])
        code, reply = run("network")
        names = [i["name"] for i in reply["network"]]
        self.assertIn("lo", names)
        lo = reply["network"][names.index("lo")]
        self.assertIn("127.0.0.1", lo["ipv4"])

    def test_process_found_by_name_or_reported_missing(self):
        code, reply = run("process")
        self.assertEqual(code, 0)
        self.assertIn(reply["process"]["found"], (True, False))
        if reply["process"]["found"]:
            self.assertEqual(reply["process"]["name"], "zarn-gate")

    def test_process_is_the_parent_gateway(self):
        # A parent named zarn-gate: a copy of the shell under that name.
        tmp = os.environ.get("TMPDIR", "/tmp")
        fake = os.path.join(tmp, "zarn-gate")
        with open("/bin/sh", "rb") as src, open(fake, "wb") as dst:
            dst.write(src.read())
        os.chmod(fake, 0o755)
        try:
            out = subprocess.run([fake, "-c", '"$0" process; exit 0', AGENT],
                                 capture_output=True, timeout=30).stdout
            reply = json.loads(out)["process"]
            self.assertTrue(reply["found"])
            self.assertEqual(reply["name"], "zarn-gate")
            self.assertGreater(reply["threads"], 0)
            self.assertIn("zarn-gate", reply["commandLine"])
        finally:
            os.unlink(fake)

    def test_words_and_letter_case(self):
        code, reply = run("OS Memory")
        self.assertEqual(code, 0)
        self.assertEqual(sorted(reply), ["memory", "os"])
        code, reply = run("os", "cpu")  # several arguments from a shell
        self.assertEqual(sorted(reply), ["cpu", "os"])
        code, reply = run("all")
        self.assertEqual(sorted(reply), sorted(["os", "cpu", "memory", "disks", "network", "uptime", "process"]))

    def test_help_and_unknown(self):
        for args in ([], ["help"], [""]):
            code, reply = run(*args)
            self.assertEqual(code, 0)
            self.assertIn("os", reply["requests"])
        code, reply = run("os bogus\u0416")
        self.assertEqual(code, 2)
        self.assertEqual(reply["error"], "unknown request: bogus\u0416")
        self.assertIn("memory", reply["requests"])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=1)
