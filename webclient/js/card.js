// The signal card: name and units, value and flags, change time, and the
// commands the operator may give on the signal. Every command goes through
// a confirmation step; the gateway's result or its error is shown as it came.

import { el, clear } from "./dom.js";
import { query } from "./gate.js";
import { Poller } from "./poll.js";
import { describe, flagWords, flagsOf, isValid, kindNames, valueText } from "./signals.js";
import { commandPassword, forgetKey, hasKey, parseKey, setKey } from "./password.js";

// Commands by signal kind: label, query and value.
function commandsFor(kind) {
  if (kind === "ts") {
    return [
      { label: "Переключить", query: "switch-ts" },
      { label: "Установить «включен»", query: "set-ts", value: 1 },
      { label: "Установить «отключен»", query: "set-ts", value: 0 },
      { label: "Квитировать", query: "ack-ts" },
      { label: "ТУ: включить", query: "telecontrol", value: 1 },
      { label: "ТУ: отключить", query: "telecontrol", value: 0 },
    ];
  }
  if (kind === "ti") return [{ label: "Установить значение", query: "set-ti", askValue: true }];
  return [];
}

function resultText(reply) {
  if (reply.tuResult !== undefined) return `Команда отправлена, результат сервера: ${reply.tuResult}`;
  return "Команда выполнена";
}

export class SignalCard {
  constructor(dialog, { onCommandDone, onTrend }) {
    this.dialog = dialog;
    this.onCommandDone = onCommandDone;
    this.onTrend = onTrend;
    this.poller = null;
    dialog.addEventListener("close", () => this.poller && this.poller.stop());
  }

  async open(kind, address, label) {
    if (this.poller) this.poller.stop();
    const names = await describe({ [kind]: [address] }).catch(() => null);
    const info = names ? names(kind, address) : { name: "", units: "" };
    const value = el("span", { class: "card-value" }, "…");
    const flags = el("ul", { class: "card-flags" });
    const changed = el("span", { class: "card-changed" }, "—");
    const problem = el("p", { class: "card-problem", role: "status" });
    this.commandArea = el("div", { class: "card-command" });
    clear(this.dialog).append(
      el("form", { method: "dialog", class: "card-close" }, el("button", { "aria-label": "Закрыть" }, "✕")),
      el("h2", {}, info.name || label || address),
      el("table", { class: "card-facts" },
        el("tr", {}, el("th", {}, "Адрес"), el("td", {}, `${kindNames[kind]} ${address}`)),
        label && label !== info.name ? el("tr", {}, el("th", {}, "Подпись"), el("td", {}, label)) : null,
        info.units ? el("tr", {}, el("th", {}, "Единицы"), el("td", {}, info.units)) : null,
        el("tr", {}, el("th", {}, "Значение"), el("td", {}, value)),
        el("tr", {}, el("th", {}, "Признаки"), el("td", {}, flags)),
        el("tr", {}, el("th", {}, "Изменение"), el("td", {}, changed))),
      problem,
      el("div", { class: "card-buttons" },
        commandsFor(kind).map(command => el("button", { type: "button", onclick: () => this.prepare(kind, address, info, command) },
                                           command.label)),
        kind === "ti" && this.onTrend ? el("button", { type: "button", onclick: () => { this.dialog.close(); this.onTrend(address); } },
                                           "В тренд") : null),
      this.commandArea);
    this.poller = new Poller(async () => {
      try {
        const reply = await query({ query: "instant", [kind]: [address], "with-time": true });
        const entry = (reply[kind] || [])[0];
        value.textContent = valueText(kind, entry) + (kind !== "ts" && isValid(entry) && info.units ? " " + info.units : "");
        clear(flags).append(...[...flagsOf(entry)].map(letter => el("li", { class: "flag-" + letter }, `${letter} — ${flagWords[letter] || "признак"}`)));
        if (!flags.children.length) flags.append(el("li", {}, isValid(entry) ? "нет" : "значение недостоверно"));
        changed.textContent = entry && entry.ch ? entry.ch : "—";
        problem.textContent = "";
      } catch (error) {
        problem.textContent = error.message;
      }
    }, 1000);
    this.poller.start();
    if (!this.dialog.open) this.dialog.showModal();
  }

  // The confirmation step: what will be sent, the key when none is known yet,
  // and a value for set-ti.
  prepare(kind, address, info, command) {
    const keyInput = hasKey() ? null : el("input", { type: "password", name: "key", autocomplete: "off", inputmode: "numeric",
                                                     required: true, "aria-label": "Ключ команд" });
    const valueInput = command.askValue ? el("input", { type: "text", name: "value", inputmode: "decimal", required: true,
                                                        "aria-label": "Новое значение" }) : null;
    const outcome = el("p", { class: "command-outcome", role: "status" });
    const form = el("form", { class: "command-confirm" },
      el("p", {}, `Команда «${command.label}» для «${info.name || address}» (${kindNames[kind]} ${address}).`),
      keyInput ? el("label", {}, "Ключ команд: ", keyInput) : null,
      valueInput ? el("label", {}, "Значение: ", valueInput) : null,
      el("div", {}, el("button", { type: "submit", class: "danger" }, "Выполнить"), " ",
         el("button", { type: "button", onclick: () => clear(this.commandArea) }, "Отмена")),
      outcome);
    form.addEventListener("submit", async event => {
      event.preventDefault();
      if (keyInput) {
        const key = parseKey(keyInput.value);
        if (key === null) { outcome.textContent = "Ключ команд — целое число, не равное нулю"; return; }
        setKey(key);
      }
      const request = { query: command.query, [kind]: address };
      if (command.value !== undefined) request.value = command.value;
      if (valueInput) {
        const text = valueInput.value.trim().replace(",", ".");
        if (!/^-?\d+(\.\d{1,4})?$/.test(text)) { outcome.textContent = "Значение — число, не более четырёх знаков после точки"; return; }
        request.value = Number(text);
      }
      form.querySelector("button[type=submit]").disabled = true;
      outcome.textContent = "Выполняется…";
      try {
        const reply = await query({ ...request, ...(await commandPassword()) });
        outcome.textContent = resultText(reply);
        outcome.className = "command-outcome ok";
        this.onCommandDone && this.onCommandDone();
      } catch (error) {
        if (error.message === "Неверный пароль") forgetKey();
        outcome.textContent = error.message;
        outcome.className = "command-outcome failed";
      }
      form.querySelector("button[type=submit]").remove();
    });
    clear(this.commandArea).append(form);
    (keyInput || valueInput || form.querySelector("button[type=submit]")).focus();
  }
}
