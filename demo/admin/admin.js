// The administration page: host facts of the WMI agent ("/?wmi=all") in
// readable tables, the configuration download and the (closed) import.

const $ = id => document.getElementById(id);

function el(tag, text, className) {
  const node = document.createElement(tag);
  if (text !== undefined) node.textContent = text;
  if (className) node.className = className;
  return node;
}

function bytes(value) {
  if (typeof value !== "number") return "—";
  const units = ["Б", "КБ", "МБ", "ГБ", "ТБ"];
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) { value /= 1024; unit++; }
  return `${value.toFixed(unit ? 1 : 0)} ${units[unit]}`;
}

function duration(seconds) {
  if (typeof seconds !== "number") return "—";
  const days = Math.floor(seconds / 86400), hours = Math.floor(seconds % 86400 / 3600), minutes = Math.floor(seconds % 3600 / 60);
  return `${days ? days + " д " : ""}${hours} ч ${minutes} мин`;
}

const plain = value => (value === undefined || value === null ? "—" : Array.isArray(value) ? value.join(", ") || "—" : String(value));

// Two-column table of the facts named by rows: [caption, member, format].
function factsTable(facts, rows) {
  const table = el("table");
  for (const [caption, member, format = plain] of rows) {
    if (facts[member] === undefined) continue;
    const row = table.insertRow();
    row.append(el("th", caption), el("td", format(facts[member])));
  }
  return table;
}

function listTable(items, columns) {
  const table = el("table");
  const head = table.createTHead().insertRow();
  for (const [caption] of columns) head.append(el("th", caption));
  const body = table.createTBody();
  for (const item of items) {
    const row = body.insertRow();
    for (const [, member, format = plain] of columns) row.append(el("td", format(item[member])));
  }
  return table;
}

const sections = {
  os: facts => factsTable(facts, [["Система", "name"], ["Ядро", "kernel"], ["Выпуск", "release"], ["Сборка", "version"],
                                  ["Архитектура", "machine"], ["Имя узла", "hostName"]]),
  cpu: facts => factsTable(facts, [["Модель", "model"], ["Логических процессоров", "logicalProcessors"],
                                   ["Частота, МГц", "mhz"], ["Загрузка 1 мин", "load1"], ["Загрузка 5 мин", "load5"],
                                   ["Загрузка 15 мин", "load15"]]),
  memory: facts => factsTable(facts, [["Всего", "totalBytes", bytes], ["Доступно", "availableBytes", bytes],
                                      ["Свободно", "freeBytes", bytes], ["Буферы", "buffersBytes", bytes],
                                      ["Кэш", "cachedBytes", bytes], ["Подкачка всего", "swapTotalBytes", bytes],
                                      ["Подкачка свободно", "swapFreeBytes", bytes]]),
  uptime: facts => factsTable(facts, [["Работает", "seconds", duration],
                                      ["Загружена", "bootTime", t => new Date(t * 1000).toLocaleString("ru-RU")]]),
  process: facts => (facts.found === false ? el("p", "Процесс шлюза не найден")
    : factsTable(facts, [["PID", "pid"], ["Имя", "name"], ["Состояние", "state"], ["Потоков", "threads"],
                         ["Память (RSS)", "residentBytes", bytes], ["Виртуальная память", "virtualBytes", bytes],
                         ["Работает", "runningSeconds", duration], ["Открытых файлов", "openFiles"],
                         ["Командная строка", "commandLine"]])),
  disks: items => listTable(items, [["Точка монтирования", "mount"], ["Устройство", "device"], ["Тип", "type"],
                                    ["Всего", "totalBytes", bytes], ["Доступно", "availableBytes", bytes],
                                    ["Свободно", "freeBytes", bytes]]),
  network: items => listTable(items, [["Интерфейс", "name"], ["Состояние", "state"], ["MAC", "mac"], ["MTU", "mtu"],
                                      ["IPv4", "ipv4"], ["IPv6", "ipv6"], ["Принято", "rxBytes", bytes],
                                      ["Передано", "txBytes", bytes]]),
};

async function load() {
  $("problem").textContent = "";
  let facts;
  try {
    const response = await fetch("/?wmi=all", { cache: "no-store" });
    const text = await response.text();
    if (!response.ok) throw new Error(text || `${response.status} ${response.statusText}`);
    if (!text) throw new Error("Агент сведений о системе (ZarnHttpWmi) не найден рядом со шлюзом");
    facts = JSON.parse(text);
  } catch (error) {
    $("problem").textContent = "Сведения о системе недоступны: " + error.message;
    return;
  }
  for (const [id, render] of Object.entries(sections)) {
    const section = $(id);
    section.querySelector("h2").nextSibling?.remove();
    section.append(facts[id] === undefined ? el("p", "нет сведений") : render(facts[id]));
  }
}

$("refresh").addEventListener("click", load);
$("import").addEventListener("click", async () => {
  try {
    const reply = await (await fetch("/?conf=import", { cache: "no-store" })).json();
    $("import-result").textContent = reply.error || "Выполнено";
  } catch (error) {
    $("import-result").textContent = error.message;
  }
});
load();
