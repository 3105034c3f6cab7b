#!/usr/bin/env python3
"""Black-box tests of the content routes over HTTP: a switching form saved,
read back through the page bootstrap and deleted; the log of a form; names
that would leave the web client directory; WMI through the real agent; the
configuration export (also several at once) and the refused import."""
import json
import os
import sys
import tarfile
import io
import threading
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "blackbox"))
import gatelib  # noqa: E402


def q(text):
    return urllib.parse.quote(text, safe="")


class ContentOverHttp(gatelib.GateTestCase):
    @classmethod
    def prepare(cls, tmp):
        cls.web = os.path.join(tmp, "web")
        cls.admin = os.path.join(tmp, "admin")
        cls.conf = os.path.join(tmp, "conf-source")
        for d in (cls.web, cls.admin, cls.conf, os.path.join(cls.web, "schemes"),
                  os.path.join(cls.web, "templates", "switch", "Подстанция 1")):
            os.makedirs(d, exist_ok=True)
        with open(os.path.join(cls.web, "index.html"), "w", encoding="utf-8") as f:
            f.write("<html><body>Клиент</body></html>\n")
        with open(os.path.join(cls.web, "schemes", "scheme_aliases.txt"), "w", encoding="utf-8") as f:
            f.write("Схема|Главная\n")
        with open(os.path.join(cls.web, "secret.txt"), "w") as f:
            f.write("keep")
        with open(os.path.join(cls.admin, "index.html"), "w") as f:
            f.write("<html></html>")
        with open(os.path.join(cls.conf, "gate.conf"), "w") as f:
            f.write("threads=10\n")
        cls.GATE_ARGS = ("/webclient=" + cls.web, "/webadmin=" + cls.admin)
        cls.GATE_ENV = {"ZARN_CONF_DIR": cls.conf}

    def get_json(self, target):
        status, headers, body = self.gate.request(target)
        self.assertEqual(status, 200, body)
        self.assertEqual(headers.get("content-type"), "application/json")
        return json.loads(body.decode("ascii"))

    def page(self, query):
        status, headers, body = self.gate.request("/index.html?" + query)
        self.assertEqual(status, 200)
        return body.decode("utf-8")

    def template_content(self, page):
        for line in page.split("\r\n"):
            if line.startswith("_templateContent = "):
                return json.loads(line[len("_templateContent = "):-1])
        return None

    def test_form_save_read_back_and_delete(self):
        steps = [
            {"cmd": "MESSAGE", "msg": "Проверить отсутствие напряжения"},
            {"cmd": "SWITCH", "ts": "1:2:3", "v": "0"},
            {"cmd": "LOOKUP", "ts": [["1:2:3", "0", 1]], "ti": [["1:2:4", "10", 2]]},
            {"cmd": "CONTROL", "ti": [["1:2:4", "5", 3]]},
            {"cmd": "STOPCONTROL", "ts": ["1:2:3"], "ti": ["1:2:4"]},
            {"cmd": "ADDPLACARD", "ts": "1:2:3", "index": "12"},
            {"cmd": "REMOVEPLACARD", "ts": "1:2:3", "index": "12"},
        ]
        content = json.dumps({"steps": steps}, ensure_ascii=False)
        save = "/?tempssave=%s&folder=%s&index=7&content=%s" % (q("Вывод в ремонт"), q("подстанция 1"), q(content))
        self.assertEqual(self.get_json(save), {"ok": 1})

        # Saved into the existing folder (its letter case kept), in Windows-1251.
        path = os.path.join(self.web, "templates", "switch", "Подстанция 1", "Вывод в ремонт.txt")
        with open(path, "rb") as f:
            text = f.read().decode("cp1251")
        self.assertEqual(text.split("\r\n")[:3], ["N 7", "MESSAGE Проверить отсутствие напряжения",
                                                  "SWITCH #TC1:2:3=0"])

        document = self.template_content(self.page("temps=" + q("podstancija 1/vyvod v remont")))
        self.assertIsNotNone(document)
        self.assertEqual(document["steps"], steps)
        self.assertEqual(document["index"], "7")
        self.assertEqual(document["folder"], "Подстанция 1")
        self.assertEqual(document["title"], "Вывод в ремонт")
        self.assertEqual(document["ts"], ["1:2:3"])
        self.assertEqual(document["ti"], ["1:2:4"])

        delete = "/?tempsdel=%s&folder=%s" % (q("Вывод в ремонт"), q("Подстанция 1"))
        self.assertEqual(self.get_json(delete), {"ok": 1})
        self.assertFalse(os.path.exists(path))
        self.assertIsNone(self.template_content(self.page("temps=" + q("podstancija 1/vyvod v remont"))))
        self.assertEqual(self.get_json(delete),
                         {"error": "Невозможно удалить - бланк переключений не найден в базе"})

    def test_names_that_leave_the_web_client_directory(self):
        save = "/?tempssave=secret&folder=%s&content=%s" % (q("../.."), q('{"steps":[]}'))
        self.assertEqual(self.get_json(save), {"error": "Ошибка при записи файла"})
        self.assertEqual(self.get_json("/?tempsdel=secret&folder=" + q("../..")),
                         {"error": "Невозможно удалить - бланк переключений не найден в базе"})
        with open(os.path.join(self.web, "secret.txt")) as f:
            self.assertEqual(f.read(), "keep")
        self.assertIsNone(self.template_content(self.page("tempv=" + q("../../secret"))))

    def test_log_line_per_action(self):
        self.assertEqual(self.get_json("/?tempslog=blank1&l=" + q("Шаг 1 выполнен")), {"ok": 1})
        self.assertEqual(self.get_json("/?tempslog=blank1&l=" + q("Шаг 2")), {"ok": 1})
        with open(os.path.join(self.web, "templates", "switch-log", "blank1_127-0-0-1.txt"), "rb") as f:
            self.assertEqual(f.read().decode("cp1251"), "Шаг 1 выполнен\r\nШаг 2\r\n")

    def test_wmi_through_the_agent_beside_the_gateway(self):
        reply = self.get_json("/?wmi=os")
        self.assertEqual(reply["os"]["kernel"], os.uname().sysname)
        process = self.get_json("/?wmi=" + q("process memory"))
        self.assertEqual(process["process"]["pid"], self.gate.proc.pid)
        self.assertIn("totalBytes", process["memory"])
        self.assertIn("error", self.get_json("/?wmi=bogus"))

    def test_export_downloads_and_leaves_nothing_behind(self):
        def export(results, i):
            results[i] = self.gate.request("/?conf=export")

        results = [None] * 6
        threads = [threading.Thread(target=export, args=(results, i)) for i in range(len(results))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for status, headers, body in results:
            self.assertEqual(status, 200)
            self.assertEqual(headers.get("content-type"), "application/octet-stream")
            self.assertEqual(headers.get("content-disposition"), 'attachment; filename="conf.cfim"')
            with tarfile.open(fileobj=io.BytesIO(body)) as archive:
                member = [m for m in archive.getmembers() if m.name.endswith("gate.conf")][0]
                self.assertEqual(archive.extractfile(member).read(), b"threads=10\n")
        self.assertEqual([n for n in os.listdir(self.workdir) if n.endswith(".cfim") or ".cfim." in n], [])

    def test_import_is_refused(self):
        for _ in range(2):
            self.assertEqual(self.get_json("/?conf=import"),
                             {"error": "FTP Error: Импорт конфигурации временно закрыт для использования"})


if __name__ == "__main__":
    import unittest
    unittest.main(verbosity=1)
