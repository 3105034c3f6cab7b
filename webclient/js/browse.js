// The telemetry database browser: channels, the RTUs of a channel, and the
// TS / TI / TII of an RTU page by page ("from" = the last shown number + 1),
// each point with its live value.

import { el, clear } from "./dom.js";
import { query } from "./gate.js";
import { Poller } from "./poll.js";
import { flagsOf, kindNames, valueText } from "./signals.js";

export const pageSize = 20;

export function browseView({ onPick, onTrend }) {
  const channels = el("ul", { class: "browse-list channels" });
  const rtus = el("ul", { class: "browse-list rtus" });
  const points = el("div", { class: "browse-points" });
  const problem = el("p", { class: "error", role: "status" });
  let valuesPoller = null;
  const stopValues = () => valuesPoller && valuesPoller.stop();

  const fail = error => { problem.textContent = error.message; };

  async function showChannels() {
    try {
      const reply = await query({ query: "tms-ch" });
      clear(channels).append(...(reply.items || []).filter(Boolean).map(item =>
        el("li", {}, el("button", { type: "button", onclick: () => showRtus(item) }, item.n || `Канал ${item.id}`))));
    } catch (error) { fail(error); }
  }

  async function showRtus(channel) {
    stopValues();
    clear(points);
    try {
      const reply = await query({ query: "tms-rtu", ch: channel.id });
      clear(rtus).append(el("li", { class: "heading" }, channel.n || `Канал ${channel.id}`),
        ...(reply.items || []).filter(Boolean).map(item =>
          el("li", {}, el("button", { type: "button", onclick: () => showPoints(channel.id, item, "ts", [0]) },
                          item.n || `КП ${item.id}`))));
    } catch (error) { fail(error); }
  }

  // starts: the "from" of every page shown so far, the last one current.
  async function showPoints(ch, rtu, kind, starts) {
    stopValues();
    const from = starts[starts.length - 1];
    let reply;
    try {
      reply = await query({ query: "tms-" + kind, ch, rtu: rtu.id, ...(from ? { from } : {}) });
    } catch (error) { fail(error); return; }
    problem.textContent = "";
    const items = (reply.items || []).filter(Boolean).slice(0, pageSize);
    const last = items.length ? items[items.length - 1].id : 0;
    const more = last && last < reply.lastId;
    const addresses = items.map(item => `${ch}:${rtu.id}:${item.id}`);
    const rows = items.map((item, i) => {
      const address = addresses[i];
      return el("tr", { dataset: { address }, onclick: () => onPick(kind, address, item.n) },
        el("td", {}, address), el("td", {}, item.n ?? ""), el("td", { class: "v" }, "…"),
        el("td", {}, item.u ?? ""), el("td", { class: "flags" }),
        el("td", {}, kind === "ti" ? el("button", { type: "button", class: "to-trend",
          onclick: event => { event.stopPropagation(); onTrend(address); } }, "В тренд") : null));
    });
    const tabs = ["ts", "ti", "tii"].map(k => el("button", { type: "button", class: k === kind ? "tab active" : "tab",
      onclick: () => showPoints(ch, rtu, k, [0]) }, kindNames[k]));
    const page = starts.length;
    clear(points).append(
      el("h3", {}, rtu.n || `КП ${rtu.id}`), el("div", { class: "tabs" }, tabs),
      el("table", { class: "points" },
        el("thead", {}, el("tr", {}, ["Адрес", "Наименование", "Значение", "Ед.", "Признаки", ""].map(h => el("th", {}, h)))),
        el("tbody", {}, rows)),
      el("div", { class: "pager" },
        el("button", { type: "button", class: "prev", disabled: page === 1,
                       onclick: () => showPoints(ch, rtu, kind, starts.slice(0, -1)) }, "← Назад"),
        el("span", { class: "page" }, ` Страница ${page}, всего объектов: ${reply.total ?? 0} `),
        el("button", { type: "button", class: "next", disabled: !more,
                       onclick: () => showPoints(ch, rtu, kind, [...starts, last + 1]) }, "Далее →")));
    if (!addresses.length) return;
    valuesPoller = new Poller(async () => {
      try {
        const values = await query({ query: "instant", [kind]: addresses });
        rows.forEach((row, i) => {
          const entry = (values[kind] || [])[i];
          row.querySelector(".v").textContent = valueText(kind, entry);
          row.querySelector(".flags").textContent = flagsOf(entry);
        });
      } catch (error) { fail(error); }
    }, 1000);
    valuesPoller.start();
  }

  showChannels();
  return {
    title: "База телеметрии",
    node: el("div", { class: "browse-view" }, problem,
      el("div", { class: "browse-columns" },
        el("section", {}, el("h3", {}, "Каналы"), channels),
        el("section", {}, el("h3", {}, "КП"), rtus),
        el("section", { class: "wide" }, points))),
    stop: stopValues,
  };
}
