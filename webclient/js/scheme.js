// Mimic schemes: the scheme document (one JSON object, see docs/webclient.md)
// drawn as SVG, and a view that animates it with one "instant" query a second
// for every address it shows.

import { el, svg } from "./dom.js";
import { query } from "./gate.js";
import { Poller } from "./poll.js";
import { describe, description, flagsOf, isValid } from "./signals.js";
import { schemeHref } from "./nav.js";

// Colours of voltage classes (kV), as control rooms draw them.
export const voltageColours = {
  750: "#3c5adc", 500: "#c83c32", 330: "#32b432", 220: "#c8c800", 150: "#c8a000",
  110: "#00b4c8", 35: "#c88c28", 20: "#b46e3c", 10: "#c850c8", 6: "#d2a064", 0.4: "#a0a0a0",
};

export function voltageColour(kv) {
  return voltageColours[kv] || "#d0d0d0";
}

// A colour of the scheme file as an inline style (a style wins over the
// page's own text colour); anything but a plain colour is ignored.
function colourStyle(colour) {
  return typeof colour === "string" && /^(#[0-9a-fA-F]{3,8}|[a-zA-Z]{3,20})$/.test(colour) ? `fill:${colour}` : undefined;
}

const num = (value, fallback = 0) => (Number.isFinite(Number(value)) ? Number(value) : fallback);
const at = item => `translate(${num(item.x)} ${num(item.y)})`;

// The caption of a switching device, beside it.
function caption(item, size) {
  if (!item.label) return null;
  const side = item.labelAt || "right";
  const offsets = { right: [size, 4, "start"], left: [-size, 4, "end"], above: [0, -size, "middle"], below: [0, size + 10, "middle"] };
  const [dx, dy, anchor] = offsets[side] || offsets.right;
  return svg("text", { x: dx, y: dy, "text-anchor": anchor, class: "caption" }, String(item.label));
}

function flagsText(size) {
  return svg("text", { x: size * 0.6, y: size + 4, class: "flags" });
}

function rotation(item) {
  return item.orient === "h" ? " rotate(-90)" : "";
}

const draw = {
  text(item) {
    const size = num(item.size, 14);
    return svg("text", {
      x: num(item.x), y: num(item.y), "font-size": size, class: "label-text", style: colourStyle(item.color),
      "text-anchor": ["start", "middle", "end"].includes(item.anchor) ? item.anchor : "start",
      "font-weight": item.bold ? "bold" : undefined,
    }, String(item.text ?? ""));
  },

  line(item) {
    const points = Array.isArray(item.points) ? item.points.map(p => `${num(p[0])},${num(p[1])}`).join(" ") : "";
    return svg("polyline", { points, fill: "none", stroke: voltageColour(item.kv), "stroke-width": num(item.width, 2),
                             class: "line", "stroke-dasharray": item.dashed ? "6 4" : undefined });
  },

  bus(item) {
    const x2 = item.x2 !== undefined ? num(item.x2) : num(item.x) + num(item.length, 100);
    const y2 = item.y2 !== undefined ? num(item.y2) : num(item.y);
    return svg("g", { class: "bus" },
      svg("line", { x1: num(item.x), y1: num(item.y), x2, y2, stroke: voltageColour(item.kv), "stroke-width": num(item.width, 6),
                    "stroke-linecap": "square" }),
      item.label ? svg("text", { x: num(item.x), y: num(item.y) - 8, class: "caption" }, String(item.label)) : null);
  },

  rect(item) {
    return svg("g", { class: "frame" },
      svg("rect", { x: num(item.x), y: num(item.y), width: num(item.w, 100), height: num(item.h, 100), rx: 4 }),
      item.title ? svg("text", { x: num(item.x) + 8, y: num(item.y) + 16, class: "frame-title" }, String(item.title)) : null);
  },

  breaker(item) {
    const s = num(item.size, 22);
    return svg("g", { transform: at(item), class: "device breaker" },
      svg("rect", { x: -s / 2, y: -s / 2, width: s, height: s, class: "body", stroke: voltageColour(item.kv) }),
      svg("text", { x: 0, y: 5, class: "unknown-mark", "text-anchor": "middle" }, "?"),
      flagsText(s), caption(item, s));
  },

  disconnector(item) {
    const s = num(item.size, 24) / 2;
    const colour = voltageColour(item.kv);
    return svg("g", { transform: at(item), class: "device disconnector" },
      svg("g", { transform: rotation(item).trim() || undefined },
        svg("rect", { x: -s, y: -s, width: 2 * s, height: 2 * s, class: "hit" }),
        svg("line", { x1: -s * 0.6, y1: -s, x2: s * 0.6, y2: -s, stroke: colour, "stroke-width": 3 }),
        svg("line", { x1: 0, y1: s, x2: 0, y2: -s, stroke: colour, "stroke-width": 3, class: "blade-closed" }),
        svg("line", { x1: 0, y1: s, x2: s * 0.9, y2: -s * 0.7, stroke: colour, "stroke-width": 3, class: "blade-open" })),
      svg("text", { x: 0, y: 5, class: "unknown-mark", "text-anchor": "middle" }, "?"),
      flagsText(2 * s), caption(item, 2 * s));
  },

  earth(item) {
    const s = num(item.size, 20) / 2;
    return svg("g", { transform: at(item), class: "device earth" },
      svg("rect", { x: -s, y: -s, width: 2 * s, height: 3 * s, class: "hit" }),
      svg("line", { x1: 0, y1: -s, x2: 0, y2: s, class: "blade-closed" }),
      svg("line", { x1: 0, y1: s, x2: s * 0.9, y2: -s * 0.6, class: "blade-open" }),
      svg("line", { x1: -s * 0.8, y1: s + 2, x2: s * 0.8, y2: s + 2, class: "ground" }),
      svg("line", { x1: -s * 0.5, y1: s + 6, x2: s * 0.5, y2: s + 6, class: "ground" }),
      svg("line", { x1: -s * 0.2, y1: s + 10, x2: s * 0.2, y2: s + 10, class: "ground" }),
      svg("text", { x: 0, y: 5, class: "unknown-mark", "text-anchor": "middle" }, "?"),
      flagsText(2 * s), caption(item, 2 * s));
  },

  transformer(item) {
    const r = num(item.size, 32) / 2;
    const kv = Array.isArray(item.kv) ? item.kv : [item.kv, item.kv];
    return svg("g", { transform: at(item), class: "transformer" },
      svg("circle", { cx: 0, cy: -r * 0.6, r, fill: "none", stroke: voltageColour(kv[0]), "stroke-width": 2.5 }),
      svg("circle", { cx: 0, cy: r * 0.6, r, fill: "none", stroke: voltageColour(kv[1]), "stroke-width": 2.5 }),
      caption(item, r * 1.4));
  },

  lamp(item) {
    return svg("g", { transform: at(item), class: "device lamp" },
      svg("circle", { cx: 0, cy: 0, r: 7, class: "body" }),
      svg("text", { x: 0, y: 4, class: "unknown-mark", "text-anchor": "middle", "font-size": 10 }, "?"),
      flagsText(14), caption(item, 14));
  },

  value(item) {
    const anchor = ["start", "middle", "end"].includes(item.anchor) ? item.anchor : "start";
    return svg("g", { transform: at(item), class: "value" },
      svg("text", { x: 0, y: 0, "text-anchor": anchor, "font-size": num(item.size, 13) },
        item.label ? svg("tspan", { class: "name" }, String(item.label) + " ") : null,
        svg("tspan", { class: "v" }, "…"),
        svg("tspan", { class: "u" }),
        svg("tspan", { class: "flags", dx: 4 })));
  },

  link(item) {
    const target = String(item.scheme ?? "");
    return svg("a", { href: schemeHref(target), class: "scheme-link", "data-nav": "" },
      svg("text", { x: num(item.x), y: num(item.y), "font-size": num(item.size, 14),
                    "text-anchor": ["start", "middle", "end"].includes(item.anchor) ? item.anchor : "start" },
        String(item.text ?? target)));
  },
};

// Which signal an element shows: [kind, address] or null.
function binding(item) {
  for (const kind of ["ts", "ti", "tii"]) if (typeof item[kind] === "string") return [kind, item[kind].trim()];
  return null;
}

function stateClass(entry) {
  if (!isValid(entry)) return "st-bad";
  if (entry.v === "1") return "st-on";
  if (entry.v === "0") return "st-off";
  return "st-other";
}

// Shows an "instant" entry on a drawn element.
function show(node, kind, item, entry) {
  const flags = flagsOf(entry);
  node.classList.toggle("unack", flags.includes("U"));
  node.classList.toggle("manual", flags.includes("M"));
  node.classList.toggle("invalid", !isValid(entry));
  const flagsNode = node.querySelector(".flags");
  if (flagsNode) flagsNode.textContent = flags;
  if (kind === "ts") {
    node.classList.remove("st-on", "st-off", "st-bad", "st-other");
    node.classList.add(stateClass(entry));
    return;
  }
  node.querySelector(".v").textContent = isValid(entry) ? entry.v : "нет данных";
  const units = item.units ?? description(kind, item[kind]).units;
  node.querySelector(".u").textContent = units && isValid(entry) ? " " + units : "";
}

// Draws a scheme document. Returns the SVG, the addresses to ask for, and
// update(reply) that shows an "instant" reply.
export function drawScheme(scheme, onPick) {
  const width = num(scheme.width, 800), height = num(scheme.height, 480);
  const root = svg("svg", { viewBox: `0 0 ${width} ${height}`, class: "scheme", role: "img",
                            "aria-label": String(scheme.title ?? "") });
  root.append(svg("rect", { x: 0, y: 0, width, height, class: "scheme-background" }));
  const lists = { ts: [], ti: [], tii: [] };
  const bound = [];
  let unknown = 0;
  for (const item of Array.isArray(scheme.elements) ? scheme.elements : []) {
    const maker = item && typeof item === "object" && Object.hasOwn(draw, item.type) ? draw[item.type] : null;
    if (!maker) { unknown++; continue; }
    const node = maker(item);
    const signal = binding(item);
    if (signal && !["text", "line", "bus", "rect", "transformer", "link"].includes(item.type)) {
      const [kind, address] = signal;
      node.dataset[kind] = address;
      node.classList.add("bound", kind === "ts" ? "st-bad" : "pending");
      node.addEventListener("click", () => onPick(kind, address, item.label));
      bound.push({ node, kind, item, index: lists[kind].length });
      lists[kind].push(address);
    }
    root.append(node);
  }
  const update = reply => {
    for (const { node, kind, item, index } of bound) {
      node.classList.remove("pending");
      show(node, kind, item, (reply[kind] || [])[index]);
    }
  };
  return { svg: root, lists, update, unknown };
}

// The scheme view: the drawing, its legend of staleness, and the polling.
export function schemeView(scheme, { onPick }) {
  if (!scheme || typeof scheme !== "object" || Array.isArray(scheme)) {
    return { title: "Схема", node: el("p", { class: "error" }, "Схема не найдена или повреждена"), stop() {} };
  }
  const drawing = drawScheme(scheme, onPick);
  const status = el("p", { class: "scheme-status" });
  const node = el("div", { class: "scheme-view" },
    el("div", { class: "scheme-box" }, drawing.svg), status,
    drawing.unknown ? el("p", { class: "note" }, `Не показано элементов неизвестного вида: ${drawing.unknown}`) : null);
  const request = { query: "instant", ...drawing.lists };
  const hasSignals = request.ts.length + request.ti.length + request.tii.length > 0;
  // Units come with the descriptions; when they arrive after the first
  // values, the last values are shown again with them.
  let lastReply = null;
  describe({ ti: request.ti, tii: request.tii }).then(() => { if (lastReply) drawing.update(lastReply); }).catch(() => {});
  const poller = new Poller(async () => {
    try {
      lastReply = await query(request);
      drawing.update(lastReply);
      node.classList.remove("stale");
      status.textContent = "";
    } catch (error) {
      node.classList.add("stale");
      status.textContent = "Значения не обновляются: " + error.message;
    }
  }, 1000);
  if (hasSignals) poller.start();
  return { title: String(scheme.title ?? "Схема"), node, stop: () => poller.stop(), refresh: () => poller.now() };
}
