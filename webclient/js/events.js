// Events: the live feed ("events-latest" once, then "events-current" from the
// last known number, so no event is lost or shown twice), its list with a
// pause button, and the archive view over "events-archive" with its filters.

import { el, clear } from "./dom.js";
import { query } from "./gate.js";
import { Poller } from "./poll.js";

const keptEvents = 500;
const firstEvents = 100;

export const importanceNames = ["Обычное", "Информация", "Предупреждение", "Тревога"];

export const eventTypes = [
  [1, "Изменение ТС"], [2, "Уставка ТИ"], [4, "Телеуправление"], [8, "Квитирование"],
  [16, "ТС вручную, функция"], [32, "ТИ вручную"], [0x2000, "Сообщение (архив)"], [0x8000, "Сообщение"],
];

function importanceClass(event) {
  const level = Number(event.imp);
  return "imp-" + (level >= 0 && level <= 3 ? level : "x");
}

// The event table's head and one row per event.
export function eventRow(event) {
  return el("tr", { class: importanceClass(event) },
    el("td", { class: "time" }, event.dat ?? ""),
    el("td", {}, String(event.imp ?? "")),
    el("td", { class: "addr" }, event.adr ?? ""),
    el("td", { class: "name" }, event.n ?? ""),
    el("td", {}, event.st ?? ""),
    el("td", {}, event.t ?? ""));
}

export function eventTable(rows) {
  return el("table", { class: "events" },
    el("thead", {}, el("tr", {}, ["Время", "Важн.", "Адрес", "Объект", "Состояние", "Вид"].map(h => el("th", {}, h)))),
    el("tbody", {}, rows));
}

// Keeps the newest events of the server and tells its listeners of new ones.
export class EventFeed {
  constructor() {
    this.events = [];          // oldest first
    this.lastEventId = null;
    this.listeners = new Set();
    this.problem = "";
    this.poller = new Poller(() => this.poll(), 2000);
  }

  start() { this.poller.start(); }
  refresh() { this.poller.now(); }

  listen(listener) {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  tell(added) {
    for (const listener of this.listeners) listener(added);
  }

  // The latest events together with the number they end at. The number is
  // read before and after the list; when it moved meanwhile, the list is
  // read again, so that polling goes on from exactly the list's last event.
  async begin() {
    for (let attempt = 0; attempt < 5; attempt++) {
      const before = await query({ query: "events-current" });
      const latest = await query({ query: "events-latest", quantity: firstEvents });
      const after = await query({ query: "events-current" });
      if (before.lastEventId === after.lastEventId) return [latest.events || [], after.lastEventId];
    }
    // The log is too busy to bracket: take the numbered way, a little back.
    const current = await query({ query: "events-current" });
    const from = Math.max(0, current.lastEventId - firstEvents);
    const reply = await query({ query: "events-current", fromEventId: from });
    return [reply.events || [], reply.lastEventId];
  }

  async poll() {
    try {
      let added;
      if (this.lastEventId === null) {
        [added, this.lastEventId] = await this.begin();
      } else {
        const reply = await query({ query: "events-current", fromEventId: this.lastEventId });
        added = reply.events || [];
        this.lastEventId = reply.lastEventId;
      }
      this.problem = "";
      if (!added.length) return;
      this.events.push(...added);
      if (this.events.length > keptEvents) this.events.splice(0, this.events.length - keptEvents);
      this.tell(added);
    } catch (error) {
      this.problem = error.message;
      this.tell([]);
    }
  }
}

// A live list of the feed, newest on top, with a pause button: while paused
// the list stands still and counts what waits.
export function liveEvents(feed, { compact = false } = {}) {
  const body = el("tbody");
  const waiting = el("span", { class: "waiting" });
  const problem = el("span", { class: "problem" });
  let paused = false;
  let pending = 0;
  const pause = el("button", { type: "button", class: "pause", "aria-pressed": "false" }, "Пауза");
  const render = () => {
    const shown = compact ? feed.events.slice(-50) : feed.events;
    body.replaceChildren(...shown.slice().reverse().map(eventRow));
  };
  pause.addEventListener("click", () => {
    paused = !paused;
    pause.textContent = paused ? "Продолжить" : "Пауза";
    pause.setAttribute("aria-pressed", String(paused));
    if (!paused) { pending = 0; waiting.textContent = ""; render(); }
  });
  const stopListening = feed.listen(added => {
    problem.textContent = feed.problem ? "События не обновляются: " + feed.problem : "";
    if (!added.length) return;
    if (paused) {
      pending += added.length;
      waiting.textContent = `Новых событий: ${pending}`;
      return;
    }
    render();
  });
  render();
  const table = el("table", { class: "events" },
    el("thead", {}, el("tr", {}, ["Время", "Важн.", "Адрес", "Объект", "Состояние", "Вид"].map(h => el("th", {}, h)))),
    body);
  const node = el("div", { class: compact ? "live-events compact" : "live-events" },
    el("div", { class: "toolbar" }, el("strong", {}, "События"), " ", pause, " ", waiting, " ", problem),
    el("div", { class: "table-box" }, table));
  return { node, stop: stopListening };
}

export function eventsView(feed) {
  const live = liveEvents(feed);
  return { title: "События", node: live.node, stop: live.stop };
}

// The archive: a time range in the gateway's time texts, importance and
// type masks, and one signal address.
export function archiveView() {
  const start = el("input", { name: "start", value: "T.T.T 00:00", size: 18, required: true });
  const end = el("input", { name: "end", value: "T.T.T T:T", size: 18, required: true });
  const address = el("input", { name: "addr", placeholder: "канал:КП:объект", size: 14 });
  const levels = importanceNames.map((name, level) =>
    el("label", {}, el("input", { type: "checkbox", name: "imp", value: String(1 << level), checked: true }), " " + name));
  const types = eventTypes.map(([code, name]) =>
    el("label", {}, el("input", { type: "checkbox", name: "type", value: String(code), checked: true }), " " + name));
  const outcome = el("div", { class: "archive-result" });
  const form = el("form", { class: "archive-form" },
    el("fieldset", {}, el("legend", {}, "Интервал"),
      el("label", {}, "С ", start), " ", el("label", {}, "по ", end),
      el("p", { class: "note" }, "Например: 16.03.2026 08:00, 2026-03-16 08:00:00; относительно текущего момента: ",
        el("code", {}, "T-1.T.T 00:00"), " — вчера с полуночи, ", el("code", {}, "T.T.T T-2:T"), " — два часа назад.")),
    el("fieldset", {}, el("legend", {}, "Важность"), levels),
    el("fieldset", {}, el("legend", {}, "Вид события"), types),
    el("fieldset", {}, el("legend", {}, "Сигнал"), el("label", {}, "Адрес ", address)),
    el("button", { type: "submit" }, "Показать"));
  const mask = name => [...form.querySelectorAll(`input[name=${name}]:checked`)].reduce((m, box) => m | Number(box.value), 0);
  form.addEventListener("submit", async event => {
    event.preventDefault();
    const request = { query: "events-archive", start: start.value.trim(), end: end.value.trim() };
    const imp = mask("imp"), type = mask("type");
    if (!imp || !type) { clear(outcome).append(el("p", { class: "error" }, "Отметьте хотя бы одну важность и один вид события")); return; }
    if (imp !== 15) request.imp = imp;
    if (type !== eventTypes.reduce((m, [code]) => m | code, 0)) request.type = type;
    if (address.value.trim()) request.addr = address.value.trim();
    clear(outcome).append(el("p", {}, "Запрос…"));
    try {
      const reply = await query(request);
      const events = reply.events || [];
      clear(outcome).append(el("p", { class: "count" }, `Найдено событий: ${events.length}`), eventTable(events.map(eventRow)));
    } catch (error) {
      clear(outcome).append(el("p", { class: "error" }, error.message));
    }
  });
  return { title: "Архив событий", node: el("div", { class: "archive-view" }, form, outcome), stop() {} };
}
