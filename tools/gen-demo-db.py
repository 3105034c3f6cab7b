#!/usr/bin/env python3
"""Writes demo/tmsim-db.json, the demo telemetry database of zarn-tmsim.

Three channels, six substations (RTUs), for each substation its
transformers, buses and feeders: breakers, disconnectors and earthing
switches (TS, with properties and class data), alarm signals, currents,
voltages, powers, frequency and oil temperature (TI, with live bounds and
alarm limit names), energy counters (TII); a few technological objects,
stored messages and a seeded event log of the morning before the clock.

The output is deterministic: run it again and the file does not change.
    python3 tools/gen-demo-db.py [output-file]
"""
import json
import os
import random
import sys

CLOCK = "16.03.2026 10:00:00"
DAY = "16.03.2026"

CHANNELS = [
    (1, "Канал 1 — Северный РЭС"),
    (2, "Канал 2 — Заречный РЭС"),
    (3, "Канал 3 — Городские сети"),
]

# (channel, rtu, name, high voltage kV, low voltage kV, feeders)
SUBSTATIONS = [
    (1, 1, "ПС 110 кВ Северная", 110, 10, ["Водозабор", "Школа № 4", "Микрорайон Северный", "Котельная",
                                         "Промбаза", "Поселок Луговой", "ТП-41", "ТП-42"]),
    (1, 2, "ПС 35 кВ Лесная", 35, 10, ["Лесхоз", "Пилорама", "Деревня Березовка", "Ферма"]),
    (2, 1, "ПС 35 кВ Заречная", 35, 10, ["Заречье-1", "Заречье-2", "Насосная", "Элеватор", "Больница"]),
    (2, 2, "ПС 110 кВ Южная", 110, 6, ["Завод ЖБИ", "Комбинат", "Южный-1", "Южный-2", "Очистные",
                                     "Тяговая", "Резерв"]),
    (3, 1, "ПС 220 кВ Центральная", 220, 10, ["Центр-1", "Центр-2", "Вокзал", "Площадь", "Рынок",
                                             "ТЦ Галерея", "Мэрия", "ТП-12", "ТП-15"]),
    (3, 2, "РП-10 кВ Промзона", 10, 10, ["Цех 1", "Цех 2", "Компрессорная", "Склад ГСМ"]),
]

BREAKER_CLASS = [["ClassNumber", "1"], ["ClassName", "Выключатель"], ["0Txt", "Отключен"],
                 ["1Txt", "Включен"], ["F1Name", "АПВ"], ["F10Txt", "Выведено"], ["F11Txt", "Введено"]]
DISCONNECTOR_CLASS = [["ClassNumber", "2"], ["ClassName", "Разъединитель"], ["0Txt", "Отключен"],
                      ["1Txt", "Включен"]]
EARTHING_CLASS = [["ClassNumber", "3"], ["ClassName", "Заземление"], ["0Txt", "Отключено"],
                  ["1Txt", "Включено"]]
FIRE_CLASS = [["ClassNumber", "4"], ["ClassName", "Пожарная"], ["0Txt", "Норма"], ["1Txt", "Пожар"]]
LIMITS = {"1": "Нижняя аварийная", "2": "Нижняя предупредительная",
          "3": "Верхняя предупредительная", "4": "Верхняя аварийная"}

FLAG_UNACKED = 0x4000
FLAG_MANUAL = 0x0008


def addr(ch, rtu, point):
    return "%d:%d:%d" % (ch, rtu, point)


def properties(name, short, kind, voltage):
    return "\r\n".join(["Name=" + name, "ShortName=" + short, "Type=" + kind, "Voltage=%d кВ" % voltage])


class Substation:
    """The points of one substation, numbered per family from 1."""

    def __init__(self, rng, ch, rtu, name, hv, lv, feeders):
        self.rng, self.ch, self.rtu, self.name = rng, ch, rtu, name
        self.hv, self.lv, self.feeders = hv, lv, feeders
        self.ts, self.ti, self.tii = [], [], []
        self.breakers, self.alarms, self.currents, self.voltages = [], [], [], []

    def add_ts(self, name, short, kind, state, voltage, class_data, alarm=False, flags=0, control=1):
        point = {"addr": addr(self.ch, self.rtu, len(self.ts) + 1), "name": name, "value": state}
        if flags:
            point["flags"] = flags
        if alarm:
            point["alarm"] = True
        if kind:
            point["properties"] = properties(name, short, kind, voltage)
        if class_data:
            point["classData"] = class_data
        if control != 1:
            point["controlResult"] = control
        self.ts.append(point)
        return point

    def add_ti(self, name, units, decimals, low, high, limits=True, flags=0):
        value = round(self.rng.uniform(low + (high - low) * 0.3, high - (high - low) * 0.3), decimals)
        point = {"addr": addr(self.ch, self.rtu, len(self.ti) + 1), "name": name, "value": value,
                 "units": units, "decimals": decimals, "min": low, "max": high}
        if flags:
            point["flags"] = flags
        if limits:
            point["limits"] = LIMITS
        self.ti.append(point)
        return point

    def add_tii(self, name, start):
        point = {"addr": addr(self.ch, self.rtu, len(self.tii) + 1), "name": name,
                 "value": round(start, 3), "value2": round(start * 0.004, 3), "units": "МВт*ч", "decimals": 3}
        self.tii.append(point)
        return point

    def build(self):
        rng, hv, lv = self.rng, self.hv, self.lv
        transformers = 1 if hv == lv else 2
        for t in range(1, transformers + 1):
            self.breakers.append(self.add_ts("Выключатель %d кВ Т%d" % (hv, t), "В-%d Т%d" % (hv, t),
                                             "Выключатель", 1, hv, BREAKER_CLASS))
            self.add_ts("Разъединитель ШР-%d Т%d" % (hv, t), "ШР Т%d" % t, "Разъединитель", 1, hv,
                        DISCONNECTOR_CLASS)
            self.breakers.append(self.add_ts("Выключатель ввода %d кВ Т%d" % (lv, t), "ВВ-%d Т%d" % (lv, t),
                                             "Выключатель", 1, lv, BREAKER_CLASS))
            rating = {220: 400.0, 110: 250.0, 35: 200.0, 10: 150.0}[hv]
            self.currents.append(self.add_ti("Ток ВН Т%d" % t, "А", 1, 20.0, rating))
            self.add_ti("Активная мощность Т%d" % t, "МВт", 2, 1.0, rating * hv * 1.73 / 1000 * 0.9)
            self.add_ti("Реактивная мощность Т%d" % t, "МВАр", 2, 0.2, rating * hv * 1.73 / 1000 * 0.4)
            self.add_ti("Температура масла Т%d" % t, "°C", 1, 25.0, 65.0)
            self.add_tii("Энергия Т%d, прием" % t, rng.uniform(20000, 90000))
        self.breakers.append(self.add_ts("Секционный выключатель %d кВ" % lv, "СВ-%d" % lv, "Выключатель", 0,
                                         lv, BREAKER_CLASS))
        for bus in range(1, transformers + 1):
            self.voltages.append(self.add_ti("Напряжение %dСШ %d кВ" % (bus, lv), "кВ", 2, lv * 0.95, lv * 1.07))
        if hv != lv:
            self.voltages.append(self.add_ti("Напряжение ВН %d кВ" % hv, "кВ", 1, hv * 0.95, hv * 1.08))
        self.add_ti("Частота", "Гц", 2, 49.95, 50.05, limits=False)
        for number, feeder in enumerate(self.feeders, start=1):
            cell = "Ф-%d" % number
            state = 0 if feeder == "Резерв" else 1
            control = 4 if feeder == "Тяговая" else 1  # a feeder whose drive refuses commands
            self.breakers.append(self.add_ts("Выключатель %s %s" % (cell, feeder), "В %s" % cell, "Выключатель",
                                             state, lv, BREAKER_CLASS, control=control))
            self.add_ts("Линейный разъединитель %s" % cell, "ЛР %s" % cell, "Разъединитель", state, lv,
                        DISCONNECTOR_CLASS)
            self.add_ts("Заземляющие ножи %s" % cell, "ЗН %s" % cell, "Заземление", 1 - state, lv, EARTHING_CLASS)
            if state:
                self.currents.append(self.add_ti("Ток %s %s" % (cell, feeder), "А", 1, 5.0, rng.choice([150.0, 200.0, 300.0])))
                self.add_ti("Активная мощность %s" % cell, "МВт", 2, 0.05, rng.choice([1.5, 2.5, 3.5]), limits=False)
            self.add_tii("Энергия %s %s" % (cell, feeder), rng.uniform(1000, 30000))
        self.alarms.append(self.add_ts("Пожарная сигнализация", None, None, 0, lv, FIRE_CLASS, alarm=True))
        self.alarms.append(self.add_ts("Охранная сигнализация", None, None, 0, lv, [], alarm=True))
        self.alarms.append(self.add_ts("Неисправность цепей управления", None, None, 0, lv, [], alarm=True,
                                       flags=FLAG_UNACKED))
        self.alarms.append(self.add_ts("Отключение автомата ШУ", None, None, 0, lv, [], alarm=True))
        self.alarms.append(self.add_ts("Снижение изоляции 1СШ", None, None, 0, lv, [], alarm=True))


def event(time, imp, type_, address, **payload):
    e = {"time": "%s %s" % (DAY, time), "imp": imp, "type": type_, "addr": address}
    e.update(payload)
    return e


def seeded_events(subs):
    north, lesnaya, zarechnaya, south, central = subs[0], subs[1], subs[2], subs[3], subs[4]
    events = [
        event("06:02:11", 1, 0x2000, "0:0:0", index=1),
        event("06:15:40", 1, 1, north.breakers[3]["addr"], state=0, alarm=0),
        event("06:15:43", 1, 1, north.breakers[3]["addr"], state=1, alarm=0),
        event("06:20:05", 3, 2, north.voltages[0]["addr"], value=10.71, limit=3, limitState=1),
        event("06:24:51", 2, 2, north.voltages[0]["addr"], value=10.62, limit=3, limitState=0),
        event("06:31:17", 3, 1, zarechnaya.alarms[2]["addr"], state=1, alarm=1),
        event("06:33:02", 0, 8, zarechnaya.alarms[2]["addr"], operator="Петров А.В."),
        event("06:40:00", 1, 0x8000, "0:0:0", code=0x02010065, text1="КП 2:1", text2="Связь ОК"),
        event("06:52:36", 1, 4, south.breakers[5]["addr"], state=0, result=1, operator="Сидорова Е.Н."),
        event("06:52:38", 1, 1, south.breakers[5]["addr"], state=0, alarm=0),
        event("07:05:12", 1, 16, central.breakers[6]["addr"], functionMark=255, function=1, state=0),
        event("07:05:40", 1, 16, central.breakers[6]["addr"], functionMark=255, function=1, state=1),
        event("07:12:09", 1, 16, lesnaya.breakers[2]["addr"], state=1, operator="Петров А.В."),
        event("07:20:33", 1, 32, lesnaya.currents[1]["addr"], value=42.5, manual=1, operator="Петров А.В."),
        event("07:48:20", 1, 32, lesnaya.currents[1]["addr"], value=40.9, manual=0),
        event("07:58:01", 3, 2, central.currents[2]["addr"], value=287.4, limit=4, limitState=1),
        event("08:01:45", 2, 2, central.currents[2]["addr"], value=251.0, limit=4, limitState=0),
        event("08:10:00", 1, 0x2000, "0:0:0", index=2),
        event("08:14:27", 3, 1, central.alarms[0]["addr"], state=1, alarm=1),
        event("08:14:59", 2, 1, central.alarms[0]["addr"], state=0, alarm=1),
        event("08:15:30", 0, 8, "0:0:0", family=0x8000, operator="Сидорова Е.Н."),
        event("08:31:02", 1, 1, south.breakers[8]["addr"], state=0, alarm=0, extMark=0xEEAAEE14,
              stateFlags=1, extFlags=0x0009),
        event("08:31:09", 1, 1, south.breakers[8]["addr"], state=1, alarm=0),
        event("08:44:50", 1, 4, north.breakers[6]["addr"], state=0, result=1, operator="Иванов И.И."),
        event("08:44:52", 1, 1, north.breakers[6]["addr"], state=0, alarm=0, sourceTime="%s 08:44:51" % DAY),
        event("08:47:15", 1, 4, north.breakers[6]["addr"], state=1, result=1, operator="Иванов И.И."),
        event("08:47:17", 1, 1, north.breakers[6]["addr"], state=1, alarm=0, sourceTime="%s 08:47:16" % DAY),
        event("09:02:40", 3, 2, zarechnaya.voltages[0]["addr"], value=9.52, limit=1, limitState=1),
        event("09:06:18", 2, 2, zarechnaya.voltages[0]["addr"], value=9.81, limit=1, limitState=0),
        event("09:12:00", 1, 0x2000, "0:0:0", index=3),
        event("09:20:26", 1, 1, lesnaya.breakers[3]["addr"], state=0, alarm=0),
        event("09:20:31", 1, 0x8000, "0:0:0", code=0x01020001, text1="АПВ неусп.", text2="Ф-2"),
        event("09:35:44", 1, 4, lesnaya.breakers[3]["addr"], state=1, result=1, operator="Петров А.В."),
        event("09:35:46", 1, 1, lesnaya.breakers[3]["addr"], state=1, alarm=0),
        event("09:41:13", 3, 1, north.alarms[4]["addr"], state=1, alarm=1),
        event("09:52:07", 1, 0x2000, "0:0:0", index=4),
        event("09:58:30", 0, 8, north.alarms[4]["addr"], operator="Иванов И.И."),
    ]
    return events


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.normpath(os.path.join(here, "..", "demo", "tmsim-db.json"))
    rng = random.Random(20260316)
    subs = []
    for ch, rtu, name, hv, lv, feeders in SUBSTATIONS:
        sub = Substation(rng, ch, rtu, name, hv, lv, feeders)
        sub.build()
        subs.append(sub)
    db = {
        "_about": "Демонстрационная база телеметрии для zarn-tmsim; создана tools/gen-demo-db.py",
        "clock": CLOCK,
        "capabilities": {"eventsArchive": True, "techObjects": True, "extendedValues": True},
        "channels": [{"ch": ch, "name": name} for ch, name in CHANNELS],
        "rtus": [{"ch": s.ch, "rtu": s.rtu, "name": s.name} for s in subs],
        "ts": [p for s in subs for p in s.ts],
        "ti": [p for s in subs for p in s.ti],
        "tii": [p for s in subs for p in s.tii],
        "techObjects": [
            {"ref": "1:1:1", "texts": ["$V=10.52 кВ", "$G=1", "Режим=Нормальный"]},
            {"ref": "1:1:2", "texts": ["$V=Включен", "$G=0"]},
            {"ref": "2:1:1", "texts": ["$V=35.4 кВ", "$G=2", "Режим=Ремонтный"]},
            {"ref": "3:1:7", "texts": None},
        ],
        "messages": [
            {"index": 1, "code": 0x00000065, "text1": "Запуск сервера телемеханики",
             "text2": "Версия базы 2026.03"},
            {"index": 2, "code": 0x02010066, "text1": "Связь с КП восстановлена",
             "text2": "ПС 35 кВ Заречная, основной канал"},
            {"index": 3, "code": 0x01010066, "text1": "Смена дежурного диспетчера",
             "text2": "Смену принял Иванов И.И."},
            {"index": 4, "code": 0x03020065, "text1": "Плановый вывод в ремонт РП-10 кВ Промзона",
             "text2": "Заявка № 118"},
        ],
        "events": seeded_events(subs),
    }
    # The alarm signal left active at the clock, to be acknowledged by the user.
    for p in subs[0].alarms[4:5]:
        p["value"] = 1
    # One TI set by hand, one TS without data.
    subs[1].currents[1]["flags"] = FLAG_MANUAL
    subs[5].ts[-1]["present"] = False
    write(db, output)
    counts = (len(db["ts"]), len(db["ti"]), len(db["tii"]), len(db["events"]))
    print("%s: %d TS, %d TI, %d TII, %d events" % ((output,) + counts))


def write(db, path):
    """One object of a list per line, so that the file reads and diffs well."""
    def dumps(value):
        return json.dumps(value, ensure_ascii=False)

    lines = ["{"]
    keys = list(db.keys())
    for i, key in enumerate(keys):
        value = db[key]
        comma = "," if i + 1 < len(keys) else ""
        if isinstance(value, list):
            lines.append("  %s: [" % dumps(key))
            for j, item in enumerate(value):
                lines.append("    %s%s" % (dumps(item), "," if j + 1 < len(value) else ""))
            lines.append("  ]" + comma)
        else:
            lines.append("  %s: %s%s" % (dumps(key), dumps(value), comma))
    lines.append("}")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
