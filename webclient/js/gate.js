// Requests to the gateway: JSON queries, the page data of the bootstrap
// block, and the switching-form requests. Every failure becomes a GateError
// whose message is what the operator should read (the gateway's own Russian
// text where it gave one).

export class GateError extends Error {
  constructor(message, kind) {
    super(message);
    this.name = "GateError";
    this.kind = kind;  // "reply" (the gateway's error), "http" (a status), "network"
  }
}

// The gateway reads query texts as single-byte text, so everything beyond
// ASCII travels as JSON \u escapes.
export function asciiJson(value) {
  return JSON.stringify(value).replace(/[\u007f-\uffff]/g,
    c => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0"));
}

// Longer queries go as POST so that no URL grows past what proxies accept.
const longestGetUrl = 4000;

async function send(url, options) {
  let response;
  try {
    response = await fetch(url, { cache: "no-store", credentials: "same-origin", ...options });
  } catch (error) {
    if (error.name === "AbortError") throw error;
    throw new GateError("Шлюз недоступен", "network");
  }
  if (!response.ok) {
    const text = (await response.text().catch(() => "")).trim().slice(0, 200);
    throw new GateError(text || `${response.status} ${response.statusText}`, "http");
  }
  return response;
}

async function readJson(response) {
  let reply;
  try {
    reply = await response.json();
  } catch {
    throw new GateError("Некорректный ответ шлюза", "http");
  }
  if (reply && typeof reply.error === "string") throw new GateError(reply.error, "reply");
  return reply;
}

// One JSON query; resolves with the reply object, rejects with GateError.
export async function query(request, { signal } = {}) {
  const parameter = "query=" + encodeURIComponent(asciiJson(request));
  const url = "/?" + parameter;
  if (url.length <= longestGetUrl) return readJson(await send(url, { signal }));
  return readJson(await send("/", {
    method: "POST",
    body: parameter,
    headers: { "Content-Type": "application/x-www-form-urlencoded" },
    signal,
  }));
}

// A request of the form "?name=value&..." answered with {"ok":1} or an error.
export async function request(parameters) {
  const text = Object.entries(parameters)
    .map(([name, value]) => name + "=" + encodeURIComponent(value)).join("&");
  return readJson(await send("/?" + text, {}));
}

// The variables of the bootstrap block that the gateway appends to a page
// asked for with `search` ("?<scheme>", "?tempv=…", "?temps=…" or "").
// Each is one line "name = <JSON>;".
export async function pageData(search) {
  const response = await send("/index.html" + search, {});
  const text = await response.text();
  const data = {};
  for (const line of text.split(/\r?\n/)) {
    const match = /^(_\w+|GATE_\w+) = (.*);$/.exec(line);
    if (!match) continue;
    try {
      data[match[1]] = JSON.parse(match[2]);
    } catch {
      throw new GateError("Повреждённые данные страницы: " + match[1], "http");
    }
  }
  return data;
}
