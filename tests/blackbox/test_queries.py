"""Every query type through HTTP against the simulator in deterministic
(frozen) mode: the main path of each type on a small Cyrillic database, each
error message once, commands read back through "instant" and the event log,
replayed and simultaneous command passwords, and a server without the event
archive, technological objects and the extended value request."""

import copy
import hashlib
import json
import os
import socket
import subprocess
import threading
import time
import unittest
import urllib.parse

import gatelib
from gatelib import GateTestCase

COMMAND_KEY = 4242
SALT = "&Ob-seal%"

# The simulator's clock starts here (gatelib's default) and runs on in real
# time; events the gateway registers carry that clock.
SIM_DAY = "01.02.2024"

FIXTURE = {
    "channels": [
        {"ch": 1, "name": "Северный РЭС"},
        {"ch": 2},  # enumerated, but without a name
        {"ch": 3, "name": "Южный РЭС"},
    ],
    "rtus": [
        {"ch": 1, "rtu": 1, "name": "ПС Березовая"},
        {"ch": 1, "rtu": 2, "name": "ПС Сосновая"},
    ],
    "ts": [
        {"addr": "1:1:1", "name": "Выключатель Q1", "value": 1, "flags": "0x4001", "stateWord": "0x0002",
         "changed": SIM_DAY + " 09:59:00",
         "classData": [["ClassNumber", "1"], ["ClassName", "Выключатель"], ["0Txt", "Отключен"], ["1Txt", "Включен"]]},
        {"addr": "1:1:2", "name": "Разъединитель Р2", "value": 0},
        {"addr": "1:1:3", "name": "Пожарная сигнализация", "value": 1, "present": False,
         "changed": SIM_DAY + " 09:00:00"},
        {"addr": "1:1:4", "name": "Выключатель Q4", "value": 0},
        {"addr": "1:1:5", "name": "Выключатель Q5", "value": 1,
         "classData": [["0Txt", "Отключен"], ["1Txt", "Включен"]]},
        {"addr": "1:1:6", "name": "Сигнал неисправности", "value": 0, "flags": "0x4001"},
        {"addr": "1:1:7", "name": "Выключатель Q7", "value": 1, "controlResult": 5},
        {"addr": "1:1:8", "name": "Предупредительный сигнал", "value": 1, "flags": "0x4000"},
        {"addr": "1:1:9", "name": "Заблокированный выключатель", "value": 0},
        {"addr": "1:1:10", "name": "Выключатель без журнала", "value": 0},
    ],
    "ti": [
        {"addr": "1:1:1", "name": "Ток фазы А", "value": -5.5, "units": "А", "decimals": 2,
         "archive": {"value": 7.25, "flags": "0x0008"}, "limits": {"1": "Верхняя аварийная"}},
        {"addr": "1:1:2", "name": "Напряжение", "value": 10.25, "units": "кВ", "decimals": 1, "flags": "0x0218"},
        {"addr": "1:1:3", "name": "Мощность", "value": 1e21, "units": "МВт", "decimals": 3},
        {"addr": "1:1:4", "name": "Коэффициент мощности", "value": 0.125, "decimals": 2},
        {"addr": "1:1:5", "name": "Положение РПН", "value": 2.5, "decimals": 0},
        {"addr": "1:1:9", "name": "Уставка", "value": 1, "units": "А", "decimals": 1},
    ],
    "tii": [
        {"addr": "1:1:1", "name": "Счетчик энергии", "value": 1520.25, "value2": 1480, "units": "кВтч",
         "decimals": 1, "flags": 1},
    ],
    "techObjects": [
        {"ref": "10:2:300", "texts": ["$V=12.5 kV", "$G=2", "прочее"]},
        {"ref": "10:2:301"},  # no value texts at all
    ],
    "messages": [
        # Kind 102 (two lines), with 3 and 1 in the high bytes of the code.
        {"index": 5, "code": "0x03010066", "text1": "Плановый ремонт", "text2": "Ячейка 5"},
    ],
    "events": [
        {"time": SIM_DAY + " 08:00:00", "type": 1, "imp": 1, "addr": "1:1:1", "state": 1},
        {"time": SIM_DAY + " 08:10:00", "type": 2, "imp": 3, "addr": "1:1:1", "value": 12.5, "limit": 1,
         "limitState": 1},
        {"time": SIM_DAY + " 08:20:00", "type": 0x2000, "imp": 1, "index": 5},
        {"time": SIM_DAY + " 08:30:00", "type": 0x8000, "imp": 1, "text1": "Связь", "text2": "есть"},
        {"time": SIM_DAY + " 08:40:00", "type": 8, "imp": 0, "addr": "1:1:2"},
        {"time": SIM_DAY + " 09:00:00", "type": 1, "imp": 2, "addr": "1:1:2", "state": 0},
        {"time": SIM_DAY + " 09:10:00", "type": 32, "imp": 1, "addr": "1:1:2", "value": 3.5, "manual": 1},
    ],
}

# The seeded events as the gateway composes them, oldest first (numbers 1 to 7).
SEEDED = [
    {"imp": 1, "dat": SIM_DAY + " 08:00:00", "adr": "#TC1:1:1", "n": "Выключатель Q1", "st": "Включен",
     "t": "Выключатель"},
    {"imp": 3, "dat": SIM_DAY + " 08:10:00", "adr": "#TT1:1:1", "n": "Ток фазы А", "st": "Тревога (12.500)",
     "t": "Верхняя аварийная"},
    {"imp": 1, "dat": SIM_DAY + " 08:20:00", "adr": "#MSG3:1:", "n": "Плановый ремонт\r\nЯчейка 5", "st": "",
     "t": "СООБЩ"},
    {"imp": 1, "dat": SIM_DAY + " 08:30:00", "adr": "#MSG", "n": "Связь", "st": "", "t": "СООБЩ"},
    {"imp": 0, "dat": SIM_DAY + " 08:40:00", "adr": "#TC1:1:2", "n": "Разъединитель Р2", "st": "",
     "t": "Квитирование"},
    {"imp": 2, "dat": SIM_DAY + " 09:00:00", "adr": "#TC1:1:2", "n": "Разъединитель Р2", "st": "ОТКЛ", "t": "ТС"},
    {"imp": 1, "dat": SIM_DAY + " 09:10:00", "adr": "#TT1:1:2", "n": "Напряжение", "st": "3.500", "t": "РУЧН."},
]

# Numbers are written with the separator of the gateway's numeric locale:
# the C locale keeps it a point whatever the machine's own settings.
C_LOCALE = {"LC_ALL": "C"}
# Command time stamps are UTC; a gateway in a zone three hours east of it
# must still take a fresh password as fresh.
COMMAND_ENV = dict(C_LOCALE, TZ="MSK-3")


def command_password(key, timestamp_ms):
    text = SALT + str(key) + "@" + str(timestamp_ms) + "!"
    return hashlib.sha256(text.encode("ascii")).hexdigest()


class Passwords:
    """Fresh command passwords. Two commands made in the same millisecond
    would share their password (it covers key and time only), so every
    password gets a time stamp of its own."""

    def __init__(self, key):
        self.key = key
        self.lock = threading.Lock()
        self.last = 0

    def sign(self, query):
        with self.lock:
            stamp = max(int(time.time() * 1000), self.last + 1)
            self.last = stamp
        signed = dict(query)
        signed["timestamp"] = stamp
        signed["hash"] = command_password(self.key, stamp)
        return signed


def database(**changes):
    db = copy.deepcopy(FIXTURE)
    db.update(changes)
    return db


def many(n, text="1:1:1"):
    return [text] * n


class EventLog:
    """Reads the event log through "events-current"."""

    def last_event_id(self, **kw):
        reply = self.gate.query({"query": "events-current"}, **kw)
        self.assertEqual(list(reply), ["lastEventId"], reply)
        return reply["lastEventId"]

    def events_since(self, event_id, **kw):
        reply = self.gate.query({"query": "events-current", "fromEventId": event_id}, **kw)
        self.assertIn("events", reply, reply)
        return reply["events"], reply["lastEventId"]

    def assert_events(self, events, expected):
        """expected: (imp, adr, n, st, t) per event; the time is the simulator's clock."""
        got = [(e["imp"], e["adr"], e["n"], e["st"], e["t"]) for e in events]
        self.assertEqual(got, expected)
        for e in events:
            self.assertTrue(e["dat"].startswith(SIM_DAY + " 10:"), e)


# RTUs whose points fill more than one page of 255 numbers, and exactly one.
PAGED_TS = [{"addr": "1:2:%d" % (10 + 2 * i), "name": "Сигнал %d" % i} for i in range(300)] + \
           [{"addr": "3:1:%d" % (i + 1), "name": "Сигнал %d" % i} for i in range(255)]


class ReadQueries(GateTestCase, EventLog):
    """The reading query types on the fixture; no command key."""

    DB = database(ts=FIXTURE["ts"] + PAGED_TS)
    GATE_ENV = C_LOCALE

    def test_test_and_info(self):
        # The query text is read as Windows-1251: Cyrillic travels as JSON escapes.
        reply = self.gate.query(json.dumps({"query": "test", "id": "тест-1"}))
        self.assertEqual(set(reply), {"id", "ok", "serverTime"})
        self.assertEqual((reply["id"], reply["ok"]), ("тест-1", "1"))
        self.assertTrue(reply["serverTime"].startswith(SIM_DAY + " 10:"), reply)

        reply = self.gate.query({"query": "info", "ts": ["1:1:1", "нет", "9:9:9"], "ti": ["1:1:2", "1:1:4"],
                                 "tii": ["1.1.1"], "id": 7})
        self.assertEqual(reply, {
            "ts": [["Выключатель Q1"], [""], [""]],
            "ti": [["Напряжение", "кВ"], ["Коэффициент мощности", ""]],
            "tii": [["Счетчик энергии", "кВтч"]],
        })

    def test_instant(self):
        everything = {"ts": ["1:1:1", "1:1:2", "1:1:3", "9:9:9", "не адрес"],
                      "ti": ["1:1:1", "1:1:2", "1:1:3", "1:1:4", "1:1:5"],
                      "tii": ["1:1:1"], "tob": ["10:2:300", "10:2:301", "10:2"]}
        values = {
            "ts": [{"v": "1", "f": "EUF"}, {"v": "0"}, {"v": "No"}, {"v": "No"}, {"v": "No"}],
            "ti": [{"v": "-5.50"}, {"v": "10.3", "f": "MZ1"}, {"v": "No"}, {"v": "0.13"}, {"v": "3"}],
            "tii": [{"v": "1520.3", "l": "1480.0", "f": "E"}],
            "tob": [{"$V": "12.5", "$G": "2"}, {}, {}],
        }
        timed = copy.deepcopy(values)
        timed["ts"][0]["ch"] = SIM_DAY + " 09:59:00"
        timed["ts"][2]["ch"] = SIM_DAY + " 09:00:00"  # no value, yet a change time
        cases = [
            (everything, values),
            (dict(everything, **{"with-time": False}), timed),  # only its presence counts
            (dict(everything, **{"with-time": None}), values),
            ({"ts": [], "ti": {"a": 1}, "tii": "1:1:1"}, {"ts": []}),  # members that are no arrays are skipped
            ({}, {}),
        ]
        for request, expected in cases:
            with self.subTest(request=request):
                reply = self.gate.query(dict(request, query="instant", id="i"))
                self.assertEqual(reply, dict(expected, id="i"))

    def test_retro(self):
        reply = self.gate.query({"query": "retro", "start": SIM_DAY + " 09:00", "end": SIM_DAY + " 09:59",
                                 "step": 600, "ti": ["1:1:1", "1:1:0", "1:1:2"]})
        self.assertEqual(reply, {
            "ti": [[{"v": "7.25", "f": "M"}] * 6,  # 09:00 ... 09:50
                   [{"v": "No"}] * 6,              # not an address
                   [{"v": "No"}] * 6],             # a TI without archive
            "labels": [["Ток фазы А", "А"], None, ["Напряжение", "кВ"]],
        })
        # Relative times against the gateway's clock; equal start and end give one sample.
        reply = self.gate.query({"query": "retro", "start": "T.T.T T-2:T", "end": "T.T.T T:T", "step": 3600,
                                 "ti": ["1:1:1"]})
        self.assertEqual(reply, {"ti": [[{"v": "7.25", "f": "M"}] * 3], "labels": [["Ток фазы А", "А"]]})
        reply = self.gate.query({"query": "retro", "start": "2024-02-01 09:00", "end": "01.02.2024 09:00:00",
                                 "step": 1, "ti": ["1:1:1", "1:1:0"]})
        self.assertEqual(reply, {"ti": [[{"v": "7.25", "f": "M"}], [{"v": "No"}]], "labels": [["Ток фазы А", "А"]]})

    def test_events_latest_and_current(self):
        cases = [(7, SEEDED), (2, SEEDED[5:]), (0, [])]
        for quantity, expected in cases:
            with self.subTest(quantity=quantity):
                reply = self.gate.query({"query": "events-latest", "quantity": quantity, "id": "e"})
                self.assertEqual(reply, {"events": expected, "id": "e"})

        self.assertEqual(self.gate.query({"query": "events-current", "id": "c"}), {"lastEventId": 7, "id": "c"})
        for from_id, expected in [(5, SEEDED[5:]), (7, []), (0, SEEDED), (100, [])]:
            with self.subTest(fromEventId=from_id):
                reply = self.gate.query({"query": "events-current", "fromEventId": from_id})
                self.assertEqual(reply, {"events": expected, "lastEventId": max(from_id, 7)})

    def test_events_archive_filters(self):
        day = {"start": SIM_DAY + " 08:00", "end": SIM_DAY + " 09:00"}
        cases = [
            (day, [0, 1, 2, 3, 4, 5]),  # both ends included
            ({"start": SIM_DAY + " 08:10:00", "end": "2024-02-01 08:10"}, [1]),
            ({"start": "01.01.2024 00:00", "end": "T.T.T T:T"}, [0, 1, 2, 3, 4, 5, 6]),
            (dict(day, imp=8), [1]),             # level 3
            (dict(day, imp=4), [5]),             # level 2
            (dict(day, imp=1 | 2), [0, 2, 3, 4]),
            (dict(day, imp=0), [0, 1, 2, 3, 4, 5]),
            (dict(day, type=0x2000 | 0x8000), [2, 3]),
            (dict(day, type=2, imp=4), []),
            ({"start": "01.01.2024", "end": "01.03.2024", "addr": "1:1:2"}, [4, 5]),  # not the TI 1:1:2
            ({"start": "01.01.2024", "end": "01.03.2024", "addr": "1.1.1"}, [0]),
            ({"start": "01.01.2023", "end": "31.12.2023 23:59"}, []),
        ]
        for members, indexes in cases:
            with self.subTest(members=members):
                reply = self.gate.query(dict(members, query="events-archive"))
                self.assertEqual(reply, {"events": [SEEDED[i] for i in indexes]})

    def test_browsing(self):
        def points(family, first=1, units=False):
            items = []
            for p in FIXTURE[family]:
                ch, rtu, point = (int(x) for x in p["addr"].split(":"))
                if (ch, rtu) == (1, 1) and point >= first:
                    item = {"id": point, "n": p["name"]}
                    if units:
                        item["u"] = p.get("units", "")
                    items.append(item)
            return items

        ts_points = points("ts")
        cases = [
            ({"query": "tms-ch"},
             {"total": 3, "lastId": 3, "items": [{"id": 1, "n": "Северный РЭС"}, None, {"id": 3, "n": "Южный РЭС"}]}),
            ({"query": "tms-rtu", "ch": 1},
             {"total": 2, "lastId": 2, "items": [{"id": 1, "n": "ПС Березовая"}, {"id": 2, "n": "ПС Сосновая"}]}),
            ({"query": "tms-rtu", "ch": 2}, {"total": 0, "lastId": 0, "items": []}),
            ({"query": "tms-ts", "ch": 1, "rtu": 1},
             {"total": len(ts_points), "firstId": 1, "lastId": 10, "items": ts_points}),
            ({"query": "tms-ts", "ch": 1, "rtu": 1, "from": 0},
             {"total": len(ts_points), "firstId": 1, "lastId": 10, "items": ts_points}),
            ({"query": "tms-ti", "ch": 1, "rtu": 1, "from": 4},
             {"from": 4, "total": 6, "firstId": 1, "lastId": 9, "items": points("ti", 4, units=True)}),
            ({"query": "tms-tii", "ch": 1, "rtu": 1},
             {"total": 1, "firstId": 1, "lastId": 1, "items": [{"id": 1, "n": "Счетчик энергии", "u": "кВтч"}]}),
            ({"query": "tms-ts", "ch": 1, "rtu": 0}, {"total": 0, "firstId": 0, "lastId": 0, "items": []}),
        ]
        for request, expected in cases:
            with self.subTest(request=request):
                self.assertEqual(self.gate.query(request), expected)

    def test_browsing_page_by_page(self):
        names = {}
        for p in PAGED_TS:
            ch, rtu, point = (int(x) for x in p["addr"].split(":"))
            names.setdefault((ch, rtu), {})[point] = p["name"]
        long_rtu = sorted(names[(1, 2)])  # 300 points, 10 to 608
        cases = [
            ({"ch": 1, "rtu": 2}, {"total": 300, "firstId": 10, "lastId": 608}, long_rtu[:255]),
            ({"ch": 1, "rtu": 2, "from": 1}, {"from": 1, "total": 300, "firstId": 10, "lastId": 608}, long_rtu[:255]),
            ({"ch": 1, "rtu": 2, "from": long_rtu[254] + 1},
             {"from": long_rtu[254] + 1, "total": 300, "firstId": 10, "lastId": 608}, long_rtu[255:]),
            ({"ch": 3, "rtu": 1}, {"total": 255, "firstId": 1, "lastId": 255}, list(range(1, 256))),
        ]
        for members, counts, listed in cases:
            with self.subTest(members=members):
                reply = self.gate.query(dict(members, query="tms-ts"))
                rtu_names = names[(members["ch"], members["rtu"])]
                self.assertEqual(reply, dict(counts, items=[{"id": p, "n": rtu_names[p]} for p in listed]))

    def test_commands_refused_without_command_key(self):
        # The password would be right for the key 4242, but the gateway has none.
        passwords = Passwords(COMMAND_KEY)
        before = self.last_event_id()
        commands = [
            {"query": "set-ts", "ts": "1:1:4", "value": 1},
            {"query": "switch-ts", "ts": "1:1:5"},
            {"query": "ack-ts", "ts": "1:1:6"},
            {"query": "set-ti", "ti": "1:1:2", "value": 1},
            {"query": "telecontrol", "ts": "1:1:7", "value": 0},
        ]
        for command in commands:
            with self.subTest(command=command["query"]):
                self.assertEqual(self.gate.query(passwords.sign(command)), {"error": "Выполнение команд запрещено"})
        self.assertEqual(self.last_event_id(), before)
        reply = self.gate.query({"query": "instant", "ts": ["1:1:4", "1:1:5"], "ti": ["1:1:2"]})
        self.assertEqual(reply, {"ts": [{"v": "0"}, {"v": "1"}], "ti": [{"v": "10.3", "f": "MZ1"}]})


class Commands(GateTestCase, EventLog):
    """The five commands with a command key: their effect read back through
    "instant", their events through "events-current", and the password
    rules."""

    DB = FIXTURE
    GATE_ARGS = ("/commandkey=%d" % COMMAND_KEY,)
    GATE_ENV = COMMAND_ENV

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.passwords = Passwords(COMMAND_KEY)

    def test_set_ts_round_trip(self):
        self.assertEqual(self.gate.query({"query": "instant", "ts": ["1:1:4"]}), {"ts": [{"v": "0"}]})
        before = self.last_event_id()
        reply = self.gate.query(self.passwords.sign({"query": "set-ts", "ts": "1:1:4", "value": 1, "id": "c1"}))
        self.assertEqual(reply, {"ok": "1", "id": "c1"})

        reply = self.gate.query({"query": "instant", "ts": ["1:1:4"], "with-time": 1})
        entry = reply["ts"][0]
        self.assertEqual((entry["v"], entry["f"]), ("1", "M"))  # set by hand
        self.assertTrue(entry["ch"].startswith(SIM_DAY + " 10:"), entry)

        events, last = self.events_since(before)
        self.assertEqual(last, before + 1)
        self.assert_events(events, [(1, "#TC1:1:4", "Выключатель Q4", "ВКЛ", "Вручную")])

    def test_other_commands(self):
        cases = [
            # command, extra reply members, instant request, instant reply, events (imp, adr, n, st, t)
            ({"query": "switch-ts", "ts": "1:1:5", "value": 1}, {},
             {"ts": ["1:1:5"]}, {"ts": [{"v": "0", "f": "M"}]},
             [(1, "#TC1:1:5", "Выключатель Q5", "Отключен", "Вручную")]),
            ({"query": "ack-ts", "ts": "1.1.6"}, {},
             {"ts": ["1:1:6"]}, {"ts": [{"v": "0", "f": "E"}]},  # U cleared
             [(0, "#TC1:1:6", "Сигнал неисправности", "", "Квитирование")]),
            ({"query": "set-ti", "ti": "1:1:4", "value": 12.5}, {},
             {"ti": ["1:1:4"]}, {"ti": [{"v": "12.50", "f": "M"}]},
             [(1, "#TT1:1:4", "Коэффициент мощности", "12.500", "РУЧН.")]),
            ({"query": "set-ti", "ti": "1:1:5", "value": -3}, {},
             {"ti": ["1:1:5"]}, {"ti": [{"v": "-3", "f": "M"}]},
             [(1, "#TT1:1:5", "Положение РПН", "-3.000", "РУЧН.")]),
            # The device's result is handed through; the state is the device's business.
            ({"query": "telecontrol", "ts": "1:1:7", "value": 0}, {"tuResult": 5},
             {"ts": ["1:1:7"]}, {"ts": [{"v": "1"}]},
             [(1, "#TC1:1:7", "Выключатель Q7", "ОТКЛ", "ТУ")] * 2),  # announced, then with the result
        ]
        for command, extra, instant, values, events in cases:
            with self.subTest(command=command):
                before = self.last_event_id()
                self.assertEqual(self.gate.query(self.passwords.sign(command)), dict(extra, ok="1"))
                self.assertEqual(self.gate.query(dict(instant, query="instant")), values)
                got, last = self.events_since(before)
                self.assertEqual(last, before + len(events))
                self.assert_events(got, events)

    def test_replayed_and_bad_passwords_are_refused(self):
        query = self.passwords.sign({"query": "set-ts", "ts": "1:1:2", "value": 1})
        self.assertEqual(self.gate.query(query), {"ok": "1"})
        before = self.last_event_id()
        self.assertEqual(self.gate.query(query), {"error": "Неверный пароль"})

        now = int(time.time() * 1000)
        command = {"query": "set-ts", "ts": "1:1:2", "value": 0}
        cases = [
            ("replayed", query["hash"], query["timestamp"]),
            ("another key", command_password(COMMAND_KEY + 1, now), now),
            ("upper-case digits", command_password(COMMAND_KEY, now + 1).upper(), now + 1),
            ("other time stamp", command_password(COMMAND_KEY, now + 2), now + 3),
            ("125 s old", command_password(COMMAND_KEY, now - 125000), now - 125000),
            ("125 s ahead", command_password(COMMAND_KEY, now + 125000), now + 125000),
        ]
        for name, digest, stamp in cases:
            with self.subTest(name):
                reply = self.gate.query(dict(command, hash=digest, timestamp=stamp))
                self.assertEqual(reply, {"error": "Неверный пароль"})
        self.assertEqual(self.last_event_id(), before)
        self.assertEqual(self.gate.query({"query": "instant", "ts": ["1:1:2"]}), {"ts": [{"v": "1", "f": "M"}]})

        # Within two minutes of the gateway's clock is fresh enough.
        stamp = now - 100000
        reply = self.gate.query(dict(command, hash=command_password(COMMAND_KEY, stamp), timestamp=stamp))
        self.assertEqual(reply, {"ok": "1"})

    def test_a_password_stays_used_however_many_commands_follow(self):
        query = self.passwords.sign({"query": "ack-ts", "ts": "1:1:2"})
        self.assertEqual(self.gate.query(query), {"ok": "1"})
        for _ in range(40):
            self.assertEqual(self.gate.query(self.passwords.sign({"query": "ack-ts", "ts": "1:1:2"})), {"ok": "1"})
        self.assertEqual(self.gate.query(query), {"error": "Неверный пароль"})

    def test_refused_query_does_not_use_up_its_password(self):
        query = self.passwords.sign({"query": "set-ts", "ts": "1:1:3", "value": 2})
        self.assertEqual(self.gate.query(query), {"error": "Значение отсутствует или является некорректным"})
        self.assertEqual(self.gate.query(dict(query, value=0)), {"ok": "1"})

    def test_identical_commands_at_once_only_one_succeeds(self):
        # Pairs, and bursts of eight.
        rounds = 10
        for copies in (2, 8):
            with self.subTest(copies=copies):
                before = self.last_event_id()
                for _ in range(rounds):
                    query = self.passwords.sign({"query": "ack-ts", "ts": "1:1:8"})
                    replies = send_at_once(self.gate, [query] * copies)
                    self.assertEqual(sorted(replies, key=json.dumps),
                                     [{"error": "Неверный пароль"}] * (copies - 1) + [{"ok": "1"}])
                self.assertEqual(self.last_event_id(), before + rounds)


def send_at_once(gate, queries):
    """Opens one connection per query, then sends all of them at the same
    moment from threads of their own; returns the parsed replies in order."""
    sockets = [socket.create_connection(("127.0.0.1", gate.port), timeout=10) for _ in queries]
    barrier = threading.Barrier(len(queries))
    replies = [None] * len(queries)

    def run(i):
        text = json.dumps(queries[i], ensure_ascii=False)
        request = ("GET /?query=%s HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"
                   % urllib.parse.quote(text, safe="")).encode()
        s = sockets[i]
        barrier.wait()
        s.sendall(request)
        chunks = []
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            chunks.append(chunk)
        s.close()
        replies[i] = json.loads(b"".join(chunks).partition(b"\r\n\r\n")[2].decode("ascii"))

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(queries))]
    for t in threads:
        t.start()
    for t in threads:
        t.join(20)
    return replies


class Signed(dict):
    """A command of the error table that gets a fresh password when it is sent."""


class ErrorMessages(GateTestCase, EventLog):
    """One query per error message, on a server that refuses some changes."""

    DB = database(refuse={"setValues": ["1:1:9"], "clrStatusFlags": ["1:1:9"], "setAnalog": ["1:1:9"],
                          "regEvent": ["1:1:10"]})
    GATE_ARGS = ("/commandkey=%d" % COMMAND_KEY,)
    GATE_ENV = C_LOCALE

    TABLE = [
        # The envelope.
        ("{\"query\":\"test\"", "Некорректный формат запроса"),
        ({"id": "x", "query": None}, "Не указан тип запроса"),
        ({"query": "test "}, "Неизвестный тип запроса"),
        # retro, in the order of its checks.
        ({"query": "retro", "end": "T.T.T T:T", "step": 60, "ti": []},
         "Начальное время запроса архива отсутствует или указано некорректно"),
        ({"query": "retro", "start": "T.T.T T:T", "end": 5, "step": 60, "ti": []},
         "Конечное время запроса архива отсутствует или указано некорректно"),
        ({"query": "retro", "start": "вчера", "end": "T.T.T T:T", "step": "60", "ti": []},
         "Шаг выборки архива отсутствует или указан некорректно"),
        ({"query": "retro", "start": "T.T.T T:T", "end": "T.T.T T:T", "step": 60, "ti": "1:1:1"},
         "Адреса измерений архива отсутствуют или указаны некорректно"),
        ({"query": "retro", "start": "вчера", "end": "T.T.T T:T", "step": 60, "ti": many(6)},
         "Слишком большое число измерений, требуется сократить запрос"),
        ({"query": "retro", "start": "31.04.2024 00:00", "end": "T.T.T T:T", "step": 60, "ti": []},
         "Начальное время запроса архива отсутствует или указано некорректно"),
        ({"query": "retro", "start": "T.T.T T:T", "end": "T.T.T T", "step": 60, "ti": []},
         "Конечное время запроса архива отсутствует или указано некорректно"),
        ({"query": "retro", "start": "T.T.T T:T", "end": "T-1.T.T T:T", "step": 0, "ti": []},
         "Некорректное сочетание начального и конечного времени запроса архива"),
        ({"query": "retro", "start": "T-1.T.T T:T", "end": "T.T.T T:T", "step": 2678401, "ti": []},
         "Шаг выборки архива отсутствует или указан некорректно"),
        ({"query": "retro", "start": "01.02.2024 00:00", "end": "01.02.2024 00:50:00", "step": 1, "ti": []},
         "Слишком большой по объему архив, требуется сократить выборку"),
        # Events.
        ({"query": "events-latest", "quantity": 2.5}, "Количество запрашиваемых событий отсутствует или является некорректным"),
        ({"query": "events-latest", "quantity": 3001}, "Слишком большой по объему архив событий, требуется сократить выборку"),
        ({"query": "events-current", "fromEventId": "5"}, "Номер запрашиваемого события является некорректным"),
        ({"query": "events-current", "fromEventId": -2994},
         "Слишком большой по объему архив событий, требуется сократить выборку"),
        ({"query": "events-archive", "start": 1, "end": "T.T.T T:T"},
         "Начальное время запроса архива отсутствует или указано некорректно"),
        ({"query": "events-archive", "start": "T.T.T T:T", "end": "t.T.T T:T", "imp": "8"},
         "Конечное время запроса архива отсутствует или указано некорректно"),
        ({"query": "events-archive", "start": "02.02.2024", "end": "01.02.2024"},
         "Некорректное сочетание начального и конечного времени запроса архива"),
        ({"query": "events-archive", "start": "01.02.2024", "end": "02.02.2024", "imp": "8"},
         "Некорректный фильтр важности событий"),
        ({"query": "events-archive", "start": "01.02.2024", "end": "02.02.2024", "type": 1.5},
         "Некорректный фильтр типа событий"),
        ({"query": "events-archive", "start": "01.02.2024", "end": "02.02.2024", "addr": "1:0:1"},
         "Некорректный адрес сигнала событий"),
        # Browsing.
        ({"query": "tms-rtu", "ch": 256}, "Номер канала базы телеметрии отсутствует или является некорректным"),
        ({"query": "tms-ts", "ch": 1}, "Номер КП базы телеметрии отсутствует или является некорректным"),
        ({"query": "tms-ti", "ch": 1, "rtu": 1, "from": 65536}, "Некорректный стартовый номер объекта базы телеметрии"),
        # Commands: member checks, then the password, then the server's answers.
        ({"query": "set-ts", "value": 1}, "Адрес сигнала отсутствует или является некорректным"),
        ({"query": "set-ti", "ti": "1:1", "value": 1}, "Адрес измерения отсутствует или является некорректным"),
        ("{\"query\":\"set-ti\",\"ti\":\"1:1:2\",\"value\":1e3}", "Значение отсутствует или является некорректным"),
        ({"query": "ack-ts", "ts": "1:1:6", "timestamp": 1}, "Пароль команды отсутствует или является некорректным"),
        ({"query": "ack-ts", "ts": "1:1:6", "hash": "0" * 64, "timestamp": "1"},
         "Метка времени команды отсутствует или является некорректной"),
        ({"query": "ack-ts", "ts": "1:1:6", "hash": "0" * 64, "timestamp": 1}, "Неверный пароль"),
        (Signed(query="set-ts", ts="1:1:9", value=1), "Команда не выполнена"),
        (Signed(query="set-ti", ti="1:1:9", value=2), "Команда не выполнена"),
        (Signed(query="ack-ts", ts="1:1:9"), "Команда не выполнена"),
        # The announcement of a telecontrol cannot be logged: the command is not sent.
        (Signed(query="telecontrol", ts="1:1:10", value=1), "Команда не выполнена"),
        (Signed(query="set-ts", ts="1:1:10", value=1), "Команда выполнена, но не записана в журнал событий"),
    ]

    def test_each_message_once(self):
        passwords = Passwords(COMMAND_KEY)
        before = self.last_event_id()
        for query, message in self.TABLE:
            with self.subTest(query=query):
                if isinstance(query, Signed):
                    query = passwords.sign(query)
                self.assertEqual(self.gate.query(query), {"error": message})
        # Nothing of it reached the event log; the refused values stayed, the
        # unlogged change was made.
        self.assertEqual(self.last_event_id(), before)
        reply = self.gate.query({"query": "instant", "ts": ["1:1:9", "1:1:10"], "ti": ["1:1:9"]})
        self.assertEqual([entry["v"] for entry in reply["ts"] + reply["ti"]], ["0", "1", "1.0"])
        self.assertEqual(reply["ts"][1], {"v": "1", "f": "M"})

    def test_list_limits(self):
        # Too long for a URL: sent as the body of a POST.
        cases = [
            ("info", "ts", "1:1:1", "Слишком большое число параметров, требуется сократить запрос"),
            ("info", "tii", "1:1:1", "Слишком большое число параметров, требуется сократить запрос"),
            ("instant", "ts", "1:1:1", "Слишком большое число сигналов, требуется сократить запрос"),
            ("instant", "ti", "1:1:1", "Слишком большое число измерений, требуется сократить запрос"),
            ("instant", "tii", "1:1:1", "Слишком большое число измерений, требуется сократить запрос"),
            ("instant", "tob", "10:2:300", "Слишком большое число техобъектов, требуется сократить запрос"),
        ]
        for query, member, element, message in cases:
            with self.subTest(query=query, member=member):
                reply = self.gate.post_query({"query": query, member: many(3000, element)})
                self.assertEqual(list(reply), [member])
                self.assertEqual(len(reply[member]), 3000)
                self.assertEqual(reply[member][0], reply[member][-1])
                reply = self.gate.post_query({"query": query, "ts": ["1:1:1"], member: many(3001, element)})
                self.assertEqual(reply, {"error": message})


class LimitedServer(GateTestCase, EventLog):
    """A server without event archive, technological objects and extended
    value request, behind auth.txt: a viewer without the command right and
    an operator with it."""

    DB = database(capabilities={"eventsArchive": False, "techObjects": False, "extendedValues": False})
    GATE_ARGS = ("/commandkey=%d" % COMMAND_KEY,)
    GATE_ENV = C_LOCALE

    @classmethod
    def prepare(cls, tmp):
        passwd = os.path.join(gatelib.BIN, "zarn-passwd")
        auth = os.path.join(tmp, "work", "auth.txt")
        subprocess.run([passwd, "-f", auth, "add", "viewer", "1", "смотрю"], check=True)
        subprocess.run([passwd, "-f", auth, "add", "operator", "3", "управляю"], check=True)

    @staticmethod
    def basic(user, password):
        import base64
        token = base64.b64encode(("%s:%s" % (user, password)).encode("cp1251")).decode()
        return {"headers": {"Authorization": "Basic " + token}}

    def setUp(self):
        self.viewer = self.basic("viewer", "смотрю")
        self.operator = self.basic("operator", "управляю")

    def test_event_queries_need_the_archive(self):
        message = "Архив событий не поддерживается текущей версией сервера"
        for query in [{"query": "events-latest"}, {"query": "events-current", "fromEventId": "x"},
                      {"query": "events-archive", "imp": "x"}]:
            with self.subTest(query=query):
                self.assertEqual(self.gate.query(query, **self.viewer), {"error": message})

    def test_older_value_requests(self):
        self.assertIsNotNone(self.gate.output.wait_for("Новый тип запроса данных не поддерживается", 1),
                             self.gate.output.text())
        # More than 3000 objects in "tob" are no error when the server has none.
        reply = self.gate.post_query({"query": "instant", "with-time": True, "ts": ["1:1:1", "1:1:3", "9:9:9"],
                                      "ti": ["1:1:1", "1:1:2", "1:1:3"], "tii": ["1:1:1"],
                                      "tob": many(3001, "10:2:300")}, **self.viewer)
        self.assertEqual(reply, {
            "ts": [{"v": "1", "f": "EU"}, {"v": "1"}, {"v": "No"}],  # no state word, presence or change time
            "ti": [{"v": "-5.50"}, {"v": "10.3", "f": "MZ1"}, {"v": "No"}],
            "tii": [{"v": "1520.3", "l": "1480.0", "f": "E"}],
            "tob": [],  # whatever was asked
        })

    def test_command_right(self):
        passwords = Passwords(COMMAND_KEY)
        command = {"query": "set-ts", "ts": "1:1:4", "value": 1}
        self.assertEqual(self.gate.query(passwords.sign(command), **self.viewer),
                         {"error": "Выполнение команд запрещено для данного пользователя"})
        self.assertEqual(self.gate.query({"query": "instant", "ts": ["1:1:4"]}, **self.viewer), {"ts": [{"v": "0"}]})
        self.assertEqual(self.gate.query(passwords.sign(command), **self.operator), {"ok": "1"})
        self.assertEqual(self.gate.query({"query": "instant", "ts": ["1:1:4"]}, **self.viewer),
                         {"ts": [{"v": "1", "f": "M"}]})


if __name__ == "__main__":
    unittest.main()
