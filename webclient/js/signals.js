// Signals as the operator sees them: kinds, flag letters and their meaning,
// value entries of the "instant" reply, names and units from "info".

import { query } from "./gate.js";

export const kindNames = { ts: "ТС", ti: "ТИ", tii: "ТИИ" };

// Flag letters of the gateway, with the words shown in a signal card.
export const flagWords = {
  E: "недостоверно (Н.А.)",
  R: "заблокировано (БЛОК)",
  M: "установлено вручную",
  Z: "признак Z",
  N: "признак N",
  U: "не квитировано",
  1: "признак 1", 2: "признак 2", 3: "признак 3", 4: "признак 4",
  B: "признак B", F: "признак F", I: "признак I",
};

export function isValid(entry) {
  return entry !== undefined && entry !== null && entry.v !== undefined && entry.v !== "No";
}

export function flagsOf(entry) {
  return (entry && typeof entry.f === "string") ? entry.f : "";
}

// Texts of TS states shown on schemes and in tables.
export function stateText(entry) {
  if (!isValid(entry)) return "нет данных";
  if (entry.v === "1") return "включен";
  if (entry.v === "0") return "отключен";
  return "состояние " + entry.v;
}

export function valueText(kind, entry) {
  if (!isValid(entry)) return "—";
  return kind === "ts" ? stateText(entry) : entry.v;
}

export function isAddress(text) {
  const match = /^(\d{1,3})([:.])(\d{1,3})\2(\d{1,5})$/.exec(String(text).trim());
  if (!match) return false;
  const [ch, rtu, point] = [match[1], match[3], match[4]].map(Number);
  return ch <= 255 && rtu >= 1 && rtu <= 255 && point >= 1 && point <= 65535;
}

// Names (and units) of signals, asked once per address and kept for the page.
const described = { ts: new Map(), ti: new Map(), tii: new Map() };

export async function describe(lists) {
  const request = { query: "info" };
  for (const kind of ["ts", "ti", "tii"]) {
    const missing = [...new Set(lists[kind] || [])].filter(a => !described[kind].has(a));
    if (missing.length) request[kind] = missing;
  }
  if (request.ts || request.ti || request.tii) {
    const reply = await query(request);
    for (const kind of ["ts", "ti", "tii"]) {
      (request[kind] || []).forEach((address, i) => {
        const entry = (reply[kind] || [])[i] || [];
        described[kind].set(address, { name: entry[0] || "", units: entry[1] || "" });
      });
    }
  }
  return (kind, address) => described[kind].get(address) || { name: "", units: "" };
}

export function description(kind, address) {
  return described[kind].get(address) || { name: "", units: "" };
}
