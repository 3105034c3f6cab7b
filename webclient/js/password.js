// The one-time command password: lower-case hexadecimal SHA-256 of
// "&Ob-seal%" + key + "@" + timestamp + "!", the timestamp in milliseconds
// since 1970 UTC, fresh for every command. The key lives only in this
// module's memory (one tab, until it is closed or forgotten).

import { sha256Hex, toHex } from "./sha256.js";

let commandKey = null;

// Reads an operator's key text; null when it is no usable key (0 turns
// commands off on the gateway; the key is a 32-bit signed integer).
export function parseKey(text) {
  const trimmed = String(text).trim();
  if (!/^-?\d{1,10}$/.test(trimmed)) return null;
  const key = Number(trimmed);
  if (key === 0 || key < -2147483648 || key > 2147483647) return null;
  return key;
}

export function setKey(key) { commandKey = key; }
export function forgetKey() { commandKey = null; }
export function hasKey() { return commandKey !== null; }

export function passwordText(key, timestamp) {
  return `&Ob-seal%${key}@${timestamp}!`;
}

async function digestHex(text) {
  const subtle = globalThis.crypto && globalThis.crypto.subtle;
  if (!subtle) return sha256Hex(text);
  return toHex(new Uint8Array(await subtle.digest("SHA-256", new TextEncoder().encode(text))));
}

// The members "hash" and "timestamp" for a command made now.
export async function commandPassword(key = commandKey, timestamp = Date.now()) {
  if (key === null) throw new Error("Ключ команд не задан");
  return { hash: await digestHex(passwordText(key, timestamp)), timestamp };
}
