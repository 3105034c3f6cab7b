// Switching forms: the steps of a form in order, each ticked when done (the
// tick is logged through the gateway), live values of the signals the steps
// name with their conditions checked, and saving a copy or deleting the form.

import { el, clear } from "./dom.js";
import { asciiJson, query, request } from "./gate.js";
import { Poller } from "./poll.js";
import { describe, description, isValid } from "./signals.js";
import { formatTime } from "./timeexpr.js";

const operators = { 1: "=", 2: ">", 3: "<" };

function nameOf(kind, address) {
  const name = description(kind, address).name;
  return name ? `${name} (${address})` : address;
}

// Whether a condition [address, value, code] holds for an instant entry;
// null when it cannot be told.
export function conditionHolds(kind, condition, entry) {
  if (!isValid(entry)) return null;
  if (condition.length < 3) return true;
  const actual = Number(String(entry.v).replace(",", "."));
  const wanted = Number(String(condition[1]).trim().replace(",", "."));
  if (!Number.isFinite(actual) || !Number.isFinite(wanted)) return null;
  if (condition[2] === 1) return kind === "ts" ? actual === wanted : Math.abs(actual - wanted) < 1e-9;
  if (condition[2] === 2) return actual > wanted;
  if (condition[2] === 3) return actual < wanted;
  return null;
}

// The plain text of a step, as shown and as logged.
export function stepText(step) {
  const list = (kind, items) => (items || []).map(item => {
    const address = Array.isArray(item) ? item[0] : item;
    const rule = Array.isArray(item) && item.length >= 3 ? ` ${operators[item[2]] || "?"} ${String(item[1]).trim()}` : "";
    return nameOf(kind, address) + rule;
  });
  switch (step.cmd) {
    case "MESSAGE": return step.msg ?? "";
    case "SWITCH": return `Переключить ${nameOf("ts", step.ts)} в положение «${step.v === "1" ? "включен" : "отключен"}»`;
    case "LOOKUP": return "Проверить: " + [...list("ts", step.ts), ...list("ti", step.ti)].join("; ");
    case "CONTROL": return "Взять на контроль: " + [...list("ts", step.ts), ...list("ti", step.ti)].join("; ");
    case "STOPCONTROL": return "Снять с контроля: " + [...list("ts", step.ts), ...list("ti", step.ti)].join("; ");
    case "ADDPLACARD": return `Повесить плакат № ${step.index} на ${nameOf("ts", step.ts)}`;
    case "REMOVEPLACARD": return `Снять плакат № ${step.index} с ${nameOf("ts", step.ts)}`;
    default: return String(step.cmd ?? "");
  }
}

export function formView(doc, { onPick, onCatalogueChanged, onDeleted }) {
  if (!doc || typeof doc !== "object" || !Array.isArray(doc.steps)) {
    return { title: "Бланк переключений", node: el("p", { class: "error" }, "Бланк не найден"), stop() {} };
  }
  const problem = el("p", { class: "error", role: "status" });
  const list = el("ol", { class: "form-steps" });
  const checks = [];      // per step: {row, box, text, conditions}
  const render = () => {
    clear(list);
    checks.length = 0;
    doc.steps.forEach((step, i) => {
      const text = el("span", { class: "step-text" }, stepText(step));
      const box = el("input", { type: "checkbox", "aria-label": `Шаг ${i + 1} выполнен` });
      const state = el("span", { class: "step-state" });
      const row = el("li", { class: "step cmd-" + String(step.cmd).toLowerCase() },
        el("label", {}, box, " ", text), " ", state,
        step.cmd === "SWITCH" || step.cmd.endsWith("PLACARD")
          ? el("button", { type: "button", class: "open-card", onclick: () => onPick("ts", step.ts) }, "Карточка") : null);
      box.addEventListener("change", () => tick(i));
      checks.push({ row, box, state, step, text });
      list.append(row);
    });
    enableNext();
  };
  const enableNext = () => {
    const next = checks.findIndex(c => !c.box.checked);
    checks.forEach((c, i) => { c.box.disabled = c.box.checked || i !== next; c.row.classList.toggle("current", i === next); });
  };
  const tick = async i => {
    const check = checks[i];
    check.box.disabled = true;
    const entry = `${formatTime(new Date())} ${doc.title}: шаг ${i + 1} выполнен — ${stepText(check.step)}`;
    try {
      await request({ tempslog: doc.title, l: entry });
      check.row.classList.add("done");
      problem.textContent = "";
    } catch (error) {
      check.box.checked = false;
      problem.textContent = "Действие не записано в журнал: " + error.message;
    }
    enableNext();
  };

  const lists = { ts: doc.ts || [], ti: doc.ti || [] };
  const poller = new Poller(async () => {
    try {
      const reply = await query({ query: "instant", ...lists });
      const entryOf = (kind, address) => (reply[kind] || [])[lists[kind].indexOf(address)];
      for (const { step, state } of checks) {
        const conditions = [...(step.ts && Array.isArray(step.ts) ? step.ts.map(c => ["ts", c]) : []),
                            ...(Array.isArray(step.ti) ? step.ti.map(c => ["ti", c]) : [])]
          .filter(([, c]) => Array.isArray(c));
        if (step.cmd === "SWITCH") {
          const entry = entryOf("ts", step.ts);
          state.textContent = isValid(entry) ? (entry.v === step.v ? "✓ уже в этом положении" : `сейчас ${entry.v === "1" ? "включен" : "отключен"}`) : "нет данных";
        } else if (conditions.length && (step.cmd === "LOOKUP" || step.cmd === "CONTROL")) {
          const results = conditions.map(([kind, c]) => conditionHolds(kind, c, entryOf(kind, c[0])));
          state.textContent = results.every(r => r === true) ? "✓ выполнено" : results.some(r => r === false) ? "✗ не выполнено" : "нет данных";
          state.className = "step-state " + (results.every(r => r === true) ? "met" : "unmet");
        }
      }
    } catch (error) {
      problem.textContent = error.message;
    }
  }, 1000);

  const copyName = el("input", { name: "copy", value: doc.title + " (копия)", size: 30, "aria-label": "Имя копии" });
  const outcome = el("span", { class: "form-outcome", role: "status" });
  const save = async () => {
    const name = copyName.value.trim();
    if (!name) { outcome.textContent = "Укажите имя бланка"; return; }
    try {
      await request({ tempssave: name, folder: doc.folder || "", index: doc.index || "", content: asciiJson({ steps: doc.steps }) });
      outcome.textContent = `Бланк «${name}» сохранён`;
      await onCatalogueChanged();
    } catch (error) { outcome.textContent = error.message; }
  };
  const remove = async () => {
    if (!window.confirm(`Удалить бланк «${doc.title}»?`)) return;
    try {
      await request({ tempsdel: doc.title, folder: doc.folder || "" });
      await onCatalogueChanged();
      onDeleted();
    } catch (error) { outcome.textContent = error.message; }
  };

  render();
  describe(lists).then(() => checks.forEach(c => { c.text.textContent = stepText(c.step); })).catch(() => {});
  if (lists.ts.length + lists.ti.length) poller.start();
  return {
    title: doc.title || "Бланк переключений",
    node: el("div", { class: "form-view" },
      el("p", { class: "form-facts" }, doc.index ? `№ ${doc.index}. ` : "", doc.folder ? `Папка: ${doc.folder}. ` : "",
        "Отмечайте шаги по порядку; каждая отметка записывается в журнал бланка на шлюзе."),
      problem, list,
      el("div", { class: "form-actions" }, copyName, " ",
        el("button", { type: "button", class: "save", onclick: save }, "Сохранить как"), " ",
        el("button", { type: "button", class: "delete danger", onclick: remove }, "Удалить бланк"), " ", outcome)),
    stop: () => poller.stop(),
  };
}
