// Trends: "retro" for up to five measurements over a range and a step,
// drawn as SVG with a time axis, units and a legend; samples that are not
// valid leave gaps. What is drawn can be downloaded as CSV.

import { el, svg, clear, download } from "./dom.js";
import { query } from "./gate.js";
import { isAddress } from "./signals.js";
import { formatTime, readTimeText } from "./timeexpr.js";

export const maxSeries = 5;
const colours = ["#1e88e5", "#e53935", "#43a047", "#fb8c00", "#8e24aa"];

// Addresses picked elsewhere (a signal card, the database browser).
export const trendSelection = [];

export function addToTrend(address) {
  if (trendSelection.includes(address)) return true;
  if (trendSelection.length >= maxSeries) return false;
  trendSelection.push(address);
  return true;
}

// A number from a value text (either decimal separator), or null.
const sampleNumber = sample => (sample && sample.v !== "No" && sample.v !== undefined ? Number(String(sample.v).replace(",", ".")) : null);

function niceStep(span, count) {
  const raw = span / count;
  const power = 10 ** Math.floor(Math.log10(raw));
  return [1, 2, 5, 10].map(m => m * power).find(step => step >= raw) || raw;
}

// The chart of a retro reply. times[k] is the moment of sample k (or null
// when the start text could not be read here).
export function drawTrend(series, times, size = { width: 900, height: 380 }) {
  const { width, height } = size;
  const left = 70, right = 70, top = 20, bottom = 40;
  const values = series.flatMap(s => s.samples.map(sampleNumber)).filter(v => v !== null && Number.isFinite(v));
  const count = Math.max(1, ...series.map(s => s.samples.length));
  let low = values.length ? Math.min(...values) : 0, high = values.length ? Math.max(...values) : 1;
  if (low === high) { low -= 1; high += 1; }
  const pad = (high - low) * 0.05; low -= pad; high += pad;
  const x = k => left + (count === 1 ? 0.5 : k / (count - 1)) * (width - left - right);
  const y = v => top + (1 - (v - low) / (high - low)) * (height - top - bottom);
  const chart = svg("svg", { viewBox: `0 0 ${width} ${height}`, class: "trend-chart", role: "img", "aria-label": "Тренд" });
  chart.append(svg("rect", { x: left, y: top, width: width - left - right, height: height - top - bottom, class: "plot" }));
  const step = niceStep(high - low, 6);
  for (let v = Math.ceil(low / step) * step; v <= high; v += step) {
    chart.append(svg("line", { x1: left, x2: width - right, y1: y(v), y2: y(v), class: "grid" }),
                 svg("text", { x: left - 6, y: y(v) + 4, "text-anchor": "end", class: "tick" }, String(+v.toFixed(6))));
  }
  const labels = Math.min(6, count);
  for (let i = 0; i < labels; i++) {
    const k = labels === 1 ? 0 : Math.round(i * (count - 1) / (labels - 1));
    const text = times[k] ? formatTime(times[k]) : String(k + 1);
    chart.append(svg("line", { x1: x(k), x2: x(k), y1: top, y2: height - bottom, class: "grid" }),
                 svg("text", { x: x(k), y: height - bottom + 16, "text-anchor": "middle", class: "tick" }, text));
  }
  series.forEach((s, index) => {
    // One polyline per run of valid samples: a sample that is not valid breaks the line.
    let run = [];
    const flush = () => {
      if (run.length === 1) chart.append(svg("circle", { cx: run[0][0], cy: run[0][1], r: 2.5, fill: colours[index], class: "series" }));
      if (run.length > 1) chart.append(svg("polyline", { points: run.map(p => p.join(",")).join(" "), fill: "none",
                                                         stroke: colours[index], "stroke-width": 2, class: "series" }));
      run = [];
    };
    s.samples.forEach((sample, k) => {
      const v = sampleNumber(sample);
      if (v === null || !Number.isFinite(v)) flush(); else run.push([x(k).toFixed(1), y(v).toFixed(1)]);
    });
    flush();
  });
  return chart;
}

// CSV of what is drawn: one row per sample time, one column per measurement.
export function trendCsv(series, times) {
  const quote = text => `"${String(text).replace(/"/g, '""')}"`;
  const head = ["Время", ...series.map(s => s.units ? `${s.name} (${s.units})` : s.name)].map(quote).join(";");
  const count = Math.max(0, ...series.map(s => s.samples.length));
  const rows = [];
  for (let k = 0; k < count; k++) {
    const cells = series.map(s => {
      const sample = s.samples[k];
      return sample && sample.v !== "No" && sample.v !== undefined ? sample.v : "";
    });
    rows.push([times[k] ? formatTime(times[k]) : String(k + 1), ...cells].join(";"));
  }
  return "\ufeff" + [head, ...rows].join("\r\n") + "\r\n";
}

export function trendsView() {
  const inputs = Array.from({ length: maxSeries }, (_, i) =>
    el("input", { name: "ti", value: trendSelection[i] || "", placeholder: "канал:КП:объект", size: 12, "aria-label": `Измерение ${i + 1}` }));
  const start = el("input", { name: "start", value: "T.T.T T-1:T", size: 18, required: true });
  const end = el("input", { name: "end", value: "T.T.T T:T", size: 18, required: true });
  const step = el("input", { name: "step", type: "number", value: "60", min: 1, max: 2678400, required: true, size: 8 });
  const outcome = el("div", { class: "trend-result" });
  const form = el("form", { class: "trend-form" },
    el("fieldset", {}, el("legend", {}, "Измерения (ТИ)"), inputs),
    el("fieldset", {}, el("legend", {}, "Интервал"),
      el("label", {}, "С ", start), " ", el("label", {}, "по ", end), " ", el("label", {}, "шаг, с ", step),
      el("p", { class: "note" }, "Время — как в архиве событий: 16.03.2026 09:00 или относительно текущего момента, ",
        el("code", {}, "T.T.T T-1:T"), " — час назад.")),
    el("button", { type: "submit" }, "Построить"));
  form.addEventListener("submit", async event => {
    event.preventDefault();
    const addresses = inputs.map(i => i.value.trim()).filter(Boolean);
    const wrong = addresses.find(a => !isAddress(a));
    if (!addresses.length || wrong) {
      clear(outcome).append(el("p", { class: "error" }, wrong ? `Неверный адрес: ${wrong}` : "Укажите хотя бы одно измерение"));
      return;
    }
    trendSelection.splice(0, trendSelection.length, ...addresses);
    const request = { query: "retro", start: start.value.trim(), end: end.value.trim(), step: Number(step.value), ti: addresses };
    clear(outcome).append(el("p", {}, "Запрос…"));
    try {
      const reply = await query(request);
      const begin = readTimeText(request.start);
      const series = addresses.map((address, i) => {
        const label = (reply.labels || [])[i] || [address, ""];
        return { address, name: label[0] || address, units: label[1] || "", samples: (reply.ti || [])[i] || [] };
      });
      const count = Math.max(0, ...series.map(s => s.samples.length));
      const times = Array.from({ length: count }, (_, k) => (begin ? new Date(begin.getTime() + k * request.step * 1000) : null));
      const csv = trendCsv(series, times);
      clear(outcome).append(
        drawTrend(series, times),
        el("ul", { class: "legend" }, series.map((s, i) => el("li", {},
          el("span", { class: "swatch", style: `background:${colours[i]}` }), ` ${s.name}${s.units ? ", " + s.units : ""} (${s.address})`))),
        el("p", {}, `Отсчётов: ${count}. `,
          el("button", { type: "button", class: "csv", onclick: () => download("trend.csv", csv, "text/csv;charset=utf-8") }, "Скачать CSV")));
    } catch (error) {
      clear(outcome).append(el("p", { class: "error" }, error.message));
    }
  });
  return { title: "Тренды", node: el("div", { class: "trends-view" }, form, outcome), stop() {} };
}
