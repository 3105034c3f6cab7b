#!/usr/bin/env python3
"""Writes the demo mimic schemes of demo/web/schemes/ from the demo telemetry
database: a one-line diagram of each substation (incoming lines, busbars,
disconnectors, breakers, transformers, sections and feeders with their
earthing switches, measurements, counters and alarm lamps), the network
overview and the 10 kV feeder overview. Points are found by their names in
demo/tmsim-db.json. Every scheme is one line of JSON, as the gateway hands
only the first line of a scheme file to the page.

The output is deterministic: run it again and nothing changes.
    python3 tools/gen-demo-schemes.py                 write demo/web/schemes/
    python3 tools/gen-demo-schemes.py --signals N FILE  a grid scheme of N signals (benchmarks)
"""
import json
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
OUT = os.path.join(ROOT, "demo", "web", "schemes")

# (channel, rtu) -> (file name below schemes/, identifier of the scheme)
FILES = {
    (1, 1): ("Северный РЭС/ПС 110 кВ Северная", "severnyjj rehs/ps 110 kv severnaja"),
    (1, 2): ("Северный РЭС/ПС 35 кВ Лесная", "severnyjj rehs/ps 35 kv lesnaja"),
    (2, 1): ("Заречный РЭС/ПС-35 Zarechnaya", "zarechnyjj rehs/ps-35 zarechnaya"),
    (2, 2): ("Заречный РЭС/ПС 110 кВ Южная", "zarechnyjj rehs/ps 110 kv juzhnaja"),
    (3, 1): ("Городские сети/ПС 220 кВ Центральная", "gorodskie seti/ps 220 kv central'naja"),
    (3, 2): ("Городские сети/РП-10 кВ Промзона", "gorodskie seti/rp-10 kv promzona"),
}
OVERVIEW = "obzor"
FEEDERS_10 = "skhema seti 10 kv"

W, H = 1200, 720


def load_db():
    with open(os.path.join(ROOT, "demo", "tmsim-db.json"), encoding="utf-8") as f:
        return json.load(f)


class Station:
    """The points of one RTU, found by name."""

    def __init__(self, db, ch, rtu):
        self.ch, self.rtu = ch, rtu
        prefix = "%d:%d:" % (ch, rtu)
        self.name = next(r["name"] for r in db["rtus"] if r["ch"] == ch and r["rtu"] == rtu)
        self.points = {fam: [p for p in db[fam] if p["addr"].startswith(prefix)] for fam in ("ts", "ti", "tii")}

    def find(self, fam, pattern):
        for p in self.points[fam]:
            if re.search(pattern, p.get("name", "")):
                return p["addr"]
        return None

    def all(self, fam, pattern):
        return [(p["addr"], re.search(pattern, p["name"])) for p in self.points[fam] if re.search(pattern, p.get("name", ""))]

    def kv(self):
        hv = self.find("ts", r"^Выключатель (\d+) кВ Т1")
        hv_kv = int(re.search(r"(\d+) кВ", next(p["name"] for p in self.points["ts"] if p["addr"] == hv)).group(1))
        lv_name = next(p["name"] for p in self.points["ts"] if re.search(r"^Выключатель ввода", p["name"]))
        lv_kv = int(re.search(r"(\d+) кВ", lv_name).group(1))
        return hv_kv, lv_kv

    def transformers(self):
        return sorted({int(m.group(1)) for _, m in self.all("ts", r"^Выключатель \d+ кВ Т(\d)")})

    def feeders(self):
        """[(number, title, breaker, disconnector, earth, current, power, energy)]"""
        result = []
        for addr, m in self.all("ts", r"^Выключатель (Ф-(\d+).*)$"):
            n = m.group(2)
            result.append((n, m.group(1), addr,
                           self.find("ts", r"^Линейный разъединитель Ф-%s$" % n),
                           self.find("ts", r"^Заземляющие ножи Ф-%s$" % n),
                           self.find("ti", r"^Ток Ф-%s\b" % n),
                           self.find("ti", r"^Активная мощность Ф-%s$" % n),
                           self.find("tii", r"^Энергия Ф-%s\b" % n)))
        return result

    def alarms(self):
        taken = {"Выключатель", "Разъединитель", "Линейный", "Заземляющие", "Секционный"}
        return [(p["addr"], p["name"]) for p in self.points["ts"] if p["name"].split()[0] not in taken]


def text(x, y, t, **extra):
    return dict({"type": "text", "x": x, "y": y, "text": t}, **extra)


def line(points, kv, **extra):
    return dict({"type": "line", "points": points, "kv": kv}, **extra)


def device(kind, ts, x, y, kv, label=None, **extra):
    item = {"type": kind, "ts": ts, "x": x, "y": y, "kv": kv}
    if label:
        item["label"] = label
    item.update(extra)
    return item


def value(fam, addr, x, y, label, **extra):
    return dict({"type": "value", fam: addr, "x": x, "y": y, "label": label}, **extra)


def feeder(elements, f, x, bus_y, kv):
    n, title, breaker, disc, earth, current, power, _ = f
    elements.append(line([[x, bus_y], [x, bus_y + 150]], kv))
    elements.append(device("breaker", breaker, x, bus_y + 45, kv, "Q Ф-%s" % n))
    if disc:
        elements.append(device("disconnector", disc, x, bus_y + 100, kv, "QS"))
    if earth:
        elements.append(line([[x, bus_y + 130], [x + 22, bus_y + 130], [x + 22, bus_y + 140]], kv))
        elements.append(device("earth", earth, x + 22, bus_y + 150, kv))
    elements.append({"type": "line", "points": [[x - 6, bus_y + 158], [x, bus_y + 170], [x + 6, bus_y + 158]], "kv": kv})
    number, _, place = title.partition(" ")
    elements.append(text(x, bus_y + 188, number, anchor="middle", size=12, bold=True))
    elements.append(text(x, bus_y + 202, place[:14], anchor="middle", size=10, color="#9aa5b1"))
    if current:
        elements.append(value("ti", current, x, bus_y + 220, "I", anchor="middle", size=11))
    if power:
        elements.append(value("ti", power, x, bus_y + 236, "P", anchor="middle", size=11))


def station_scheme(st, schemes_by_station):
    hv, lv = st.kv()
    trs = st.transformers()
    elements = [text(20, 30, st.name, size=20, bold=True),
                {"type": "link", "scheme": OVERVIEW, "x": 1180, "y": 30, "text": "← Обзорная схема", "anchor": "end"}]
    hv_bus_y, lv_bus_y = 90, 380
    xs = [330, 870] if len(trs) == 2 else [330]
    # Incoming lines and the high-voltage bus.
    elements.append(text(120, hv_bus_y - 12, "СШ %d кВ" % hv, size=12, color="#9aa5b1"))
    elements.append({"type": "bus", "x": 120, "y": hv_bus_y, "x2": 1000 if len(trs) == 2 else 560, "kv": hv})
    for i, x in enumerate(xs):
        elements.append(line([[x - 120, 50], [x - 120, hv_bus_y]], hv))
        elements.append(text(x - 116, 48, "ВЛ %d кВ №%d" % (hv, i + 1), size=11, color="#9aa5b1"))
    u_hv = st.find("ti", r"^Напряжение ВН")
    if u_hv:
        elements.append(value("ti", u_hv, 1010 if len(trs) == 2 else 580, hv_bus_y + 4, "U", size=13))
    for i, (t, x) in enumerate(zip(trs, xs)):
        bus_disc = st.find("ts", r"^Разъединитель ШР-\d+ Т%d$" % t)
        hv_breaker = st.find("ts", r"^Выключатель \d+ кВ Т%d$" % t)
        lv_breaker = st.find("ts", r"^Выключатель ввода \d+ кВ Т%d$" % t)
        elements.append(line([[x, hv_bus_y], [x, 195]], hv))
        elements.append(line([[x, 255], [x, lv_bus_y]], lv))
        elements.append(device("disconnector", bus_disc, x, 125, hv, "ШР Т%d" % t))
        elements.append(device("breaker", hv_breaker, x, 170, hv, "Q Т%d %d кВ" % (t, hv)))
        elements.append({"type": "transformer", "x": x, "y": 225, "kv": [hv, lv], "label": "Т%d" % t})
        elements.append(device("breaker", lv_breaker, x, 330, lv, "Q ввод Т%d" % t))
        for j, (pattern, label) in enumerate([(r"^Ток ВН Т%d$", "I ВН"), (r"^Активная мощность Т%d$", "P"),
                                              (r"^Реактивная мощность Т%d$", "Q"), (r"^Температура масла Т%d$", "t масла")]):
            addr = st.find("ti", pattern % t)
            if addr:
                elements.append(value("ti", addr, x + 60, 200 + 16 * j, label, size=12))
        energy = st.find("tii", r"^Энергия Т%d" % t)
        if energy:
            elements.append(value("tii", energy, x + 60, 264, "W", size=11))
    # Low-voltage sections, the sectional breaker and the feeders.
    feeders = st.feeders()
    half = (len(feeders) + 1) // 2
    sections = [(40, 580, feeders[:half]), (620, 1160, feeders[half:])]
    for s, (x1, x2, group) in enumerate(sections):
        elements.append({"type": "bus", "x": x1, "y": lv_bus_y, "x2": x2, "kv": lv})
        elements.append(text(x1, lv_bus_y - 10, "%dСШ %d кВ" % (s + 1, lv), size=12, color="#9aa5b1"))
        u = st.find("ti", r"^Напряжение %dСШ" % (s + 1))
        if u:
            elements.append(value("ti", u, x1 + 90, lv_bus_y - 10, "U", size=12))
        step = (x2 - x1) / (len(group) + 1) if group else 0
        for k, f in enumerate(group):
            feeder(elements, f, round(x1 + step * (k + 1)), lv_bus_y, lv)
    sv = st.find("ts", r"^Секционный выключатель")
    if sv:
        elements.append(line([[560, lv_bus_y], [560, lv_bus_y - 40], [640, lv_bus_y - 40], [640, lv_bus_y]], lv))
        elements.append(device("breaker", sv, 600, lv_bus_y - 40, lv, "СВ", labelAt="above"))
    # Alarm lamps and the frequency.
    elements.append({"type": "rect", "x": 985 if len(trs) == 2 else 620, "y": 120, "w": 210, "h": 150,
                     "title": "Сигнализация"})
    for k, (addr, name) in enumerate(st.alarms()):
        elements.append({"type": "lamp", "ts": addr, "x": (1000 if len(trs) == 2 else 635), "y": 150 + 22 * k,
                         "label": name})
    f = st.find("ti", r"^Частота$")
    if f:
        elements.append(value("ti", f, 20, 60, "f", size=13))
    return {"title": st.name, "channel": st.ch, "rtu": st.rtu, "width": W, "height": 650, "elements": elements}


def overview(stations):
    """The network: substations as boxes with links, lines by voltage class."""
    place = {(3, 1): (520, 110), (1, 1): (180, 330), (2, 2): (860, 330), (1, 2): (180, 560), (2, 1): (860, 560),
             (3, 2): (520, 560)}
    ties = [((3, 1), (1, 1), 110), ((3, 1), (2, 2), 110), ((1, 1), (1, 2), 35), ((2, 2), (2, 1), 35),
            ((3, 1), (3, 2), 10)]
    elements = [text(20, 34, "Обзорная схема сети", size=20, bold=True)]
    for a, b, kv in ties:
        (xa, ya), (xb, yb) = place[a], place[b]
        elements.append(line([[xa + 80, ya + 50], [xa + 80, (ya + yb) // 2 + 25], [xb + 80, (ya + yb) // 2 + 25],
                              [xb + 80, yb]], kv, width=3))
    for key, st in stations.items():
        x, y = place[key]
        hv, _ = st.kv()
        elements.append({"type": "rect", "x": x, "y": y, "w": 160 + 60, "h": 100})
        elements.append({"type": "link", "scheme": FILES[key][1], "x": x + 10, "y": y + 22, "text": st.name, "size": 13})
        for k, t in enumerate(st.transformers()):
            elements.append(device("breaker", st.find("ts", r"^Выключатель \d+ кВ Т%d$" % t), x + 22 + 36 * k, y + 50,
                                   hv, size=16))
        u = st.find("ti", r"^Напряжение ВН")
        if u:
            elements.append(value("ti", u, x + 100, y + 50, "U", size=12))
        p = st.find("ti", r"^Активная мощность Т1$")
        if p:
            elements.append(value("ti", p, x + 100, y + 68, "P Т1", size=12))
        elements.append(value("ti", st.find("ti", r"^Частота$"), x + 100, y + 86, "f", size=12))
    elements.append(text(20, 700, "Щелчок по названию открывает схему подстанции", size=11, color="#9aa5b1"))
    return {"title": "Обзорная схема сети", "channel": 0, "rtu": 0, "width": W, "height": H, "elements": elements}


def feeders_10(stations):
    """Every 10 kV (and 6 kV) feeder of the network in rows by substation."""
    elements = [text(20, 34, "Схема сети 10 кВ: фидеры подстанций", size=20, bold=True)]
    y = 90
    for key, st in stations.items():
        _, lv = st.kv()
        feeders = st.feeders()
        elements.append({"type": "link", "scheme": FILES[key][1], "x": 20, "y": y + 4, "text": st.name, "size": 12})
        elements.append({"type": "bus", "x": 220, "y": y, "x2": 220 + 105 * len(feeders), "kv": lv})
        for k, f in enumerate(feeders):
            x = 270 + 105 * k
            elements.append(line([[x, y], [x, y + 50]], lv))
            elements.append(device("breaker", f[2], x, y + 25, lv, size=16))
            elements.append(text(x, y + 66, f[1][:16], anchor="middle", size=10))
            if f[5]:
                elements.append(value("ti", f[5], x, y + 80, "", anchor="middle", size=10))
        y += 105
    return {"title": "Схема сети 10 кВ", "channel": 0, "rtu": 0, "width": W, "height": H, "elements": elements}


def grid(db, count):
    """A scheme of `count` signals in a grid: breakers and measurements (benchmarks)."""
    points = [("ts", p["addr"]) for p in db["ts"]] + [("ti", p["addr"]) for p in db["ti"]] + \
             [("tii", p["addr"]) for p in db["tii"]]
    points = (points * (count // len(points) + 1))[:count]
    elements = []
    cols = 20
    for i, (fam, addr) in enumerate(points):
        x, y = 30 + (i % cols) * 58, 30 + (i // cols) * 40
        if fam == "ts":
            elements.append(device("breaker", addr, x, y, 10, size=14))
        else:
            elements.append(value(fam, addr, x - 20, y + 4, "", size=10))
    return {"title": "Схема из %d сигналов" % count, "channel": 0, "rtu": 0, "width": 30 + cols * 58,
            "height": 40 + (count // cols + 1) * 40, "elements": elements}


def write(path, scheme):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(json.dumps(scheme, ensure_ascii=False, separators=(",", ":")) + "\n")


def main(argv):
    db = load_db()
    if len(argv) == 3 and argv[0] == "--signals":
        write(argv[2], grid(db, int(argv[1])))
        return 0
    if argv:
        print(__doc__, file=sys.stderr)
        return 2
    stations = {key: Station(db, *key) for key in FILES}
    for key, st in stations.items():
        write(os.path.join(OUT, FILES[key][0] + ".json"), station_scheme(st, FILES))
    write(os.path.join(OUT, "Obzor.json"), overview(stations))
    write(os.path.join(OUT, "Схема сети 10 кВ.json"), feeders_10(stations))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
