// View templates: the signals of a template as a live table.

import { el } from "./dom.js";
import { query } from "./gate.js";
import { Poller } from "./poll.js";
import { describe, flagsOf, isValid, kindNames, valueText } from "./signals.js";

export function signalTable(lists, onPick) {
  const rows = [];
  for (const kind of ["ts", "ti", "tii"]) {
    for (const address of lists[kind] || []) {
      const row = el("tr", { dataset: { kind, address }, onclick: () => onPick(kind, address) },
        el("td", {}, kindNames[kind]), el("td", {}, address), el("td", { class: "name" }),
        el("td", { class: "v" }, "…"), el("td", { class: "u" }), el("td", { class: "flags" }), el("td", { class: "ch" }));
      rows.push({ row, kind, address });
    }
  }
  const table = el("table", { class: "signals" },
    el("thead", {}, el("tr", {}, ["Вид", "Адрес", "Наименование", "Значение", "Ед.", "Признаки", "Изменение"].map(h => el("th", {}, h)))),
    el("tbody", {}, rows.map(r => r.row)));
  const request = { query: "instant", "with-time": true, ts: lists.ts || [], ti: lists.ti || [], tii: lists.tii || [] };
  describe(lists).then(names => {
    for (const { row, kind, address } of rows) {
      const { name, units } = names(kind, address);
      row.querySelector(".name").textContent = name;
      row.querySelector(".u").textContent = units;
    }
  }).catch(() => {});
  const update = reply => {
    const index = { ts: 0, ti: 0, tii: 0 };
    for (const { row, kind } of rows) {
      const entry = (reply[kind] || [])[index[kind]++];
      row.querySelector(".v").textContent = valueText(kind, entry);
      row.querySelector(".flags").textContent = flagsOf(entry);
      row.querySelector(".ch").textContent = entry && entry.ch ? entry.ch : "";
      row.classList.toggle("invalid", !isValid(entry));
      row.classList.toggle("unack", flagsOf(entry).includes("U"));
    }
  };
  return { table, request, update, empty: rows.length === 0 };
}

export function viewTemplateView(doc, { onPick }) {
  if (!doc || typeof doc !== "object") return { title: "Шаблон", node: el("p", { class: "error" }, "Шаблон не найден"), stop() {} };
  const problem = el("p", { class: "error", role: "status" });
  const { table, request, update, empty } = signalTable(doc, onPick);
  const poller = new Poller(async () => {
    try { update(await query(request)); problem.textContent = ""; } catch (error) { problem.textContent = error.message; }
  }, 1000);
  if (!empty) poller.start();
  return {
    title: doc.title || "Шаблон",
    node: el("div", { class: "template-view" }, problem, empty ? el("p", {}, "В шаблоне нет сигналов") : table),
    stop: () => poller.stop(),
    refresh: () => poller.now(),
  };
}
