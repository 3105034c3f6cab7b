// The operator web client: the page frame, navigation between views without
// reloading (so the command key typed once stays for the tab), and the parts
// shared by every view (connection state, events panel, signal card).
// Addresses follow the bootstrap block: /index.html?<scheme>, ?tempv=<view
// template>, ?temps=<switching form>; other views use #events, #archive,
// #trends and #browse.

import { el, clear } from "./dom.js";
import { pageData } from "./gate.js";
import { watchConnection } from "./connection.js";
import { fillNavigation } from "./nav.js";
import { schemeView } from "./scheme.js";
import { SignalCard } from "./card.js";
import { EventFeed, archiveView, eventsView, liveEvents } from "./events.js";
import { addToTrend, trendsView } from "./trends.js";
import { browseView } from "./browse.js";
import { viewTemplateView } from "./templates.js";
import { formView } from "./forms.js";
import { forgetKey, hasKey } from "./password.js";

const globals = ["_schemesList", "_templatesViewList", "_templatesSwitchList", "_scheme", "_templateContent",
                 "GATE_GET_EVENTS"];

// The bootstrap variables the gateway put into this page.
function initialData() {
  const data = {};
  for (const name of globals) if (name in window) data[name] = window[name];
  return data;
}

const dom = {
  view: document.getElementById("view"),
  title: document.getElementById("view-title"),
  nav: document.getElementById("nav"),
  events: document.getElementById("events-panel"),
  key: document.getElementById("key-state"),
};

let current = null;
let loadedSearch = location.search;
let data = initialData();
const feed = new EventFeed();

const card = new SignalCard(document.getElementById("card"), {
  onCommandDone: () => { if (current && current.refresh) current.refresh(); feed.refresh(); showKeyState(); },
  onTrend: address => openTrend(address),
});
const pick = (kind, address, label) => { card.open(kind, address, label).finally(showKeyState); };

function openTrend(address) {
  if (!addToTrend(address)) window.alert("В тренде уже пять измерений");
  navigate("/index.html#trends");
}

function showKeyState() {
  clear(dom.key);
  if (!hasKey()) return;
  dom.key.append("Ключ команд введён ",
    el("button", { type: "button", onclick: () => { forgetKey(); showKeyState(); } }, "Забыть"));
}

function homeView() {
  const schemes = [];
  const walk = (entries, prefix) => {
    for (const entry of entries || []) {
      if (Array.isArray(entry.files)) walk(entry.files, prefix + entry.dir + "/");
      else schemes.push([entry.name, prefix + entry.id]);
    }
  };
  walk(data._schemesList, "");
  return {
    title: "Главная",
    node: el("div", { class: "home" },
      el("p", {}, "Выберите схему, шаблон или бланк слева. Щелчок по элементу схемы открывает карточку сигнала с командами."),
      el("ul", { class: "scheme-cards" }, schemes.map(([name, id]) =>
        el("li", {}, el("a", { href: "/index.html?" + encodeURI(id), "data-nav": "" }, name))))),
    stop() {},
  };
}

// The view for the current address; data must hold what the address asked for.
function makeView() {
  let search = location.search.slice(1);
  try { search = decodeURIComponent(search); } catch { /* keep the raw text */ }
  const options = { onPick: pick, onTrend: openTrend };
  if (search.startsWith("tempv=")) return viewTemplateView(data._templateContent, options);
  if (search.startsWith("temps=")) {
    return formView(data._templateContent, { ...options, onCatalogueChanged: reloadCatalogues,
                                             onDeleted: () => navigate("/index.html") });
  }
  if (search) return schemeView(data._scheme, options);
  switch (location.hash) {
    case "#events": return eventsView(feed);
    case "#archive": return archiveView();
    case "#trends": return trendsView();
    case "#browse": return browseView(options);
    default: return homeView();
  }
}

async function show() {
  if (current) current.stop();
  current = null;
  if (location.search !== loadedSearch) {
    clear(dom.view).append(el("p", {}, "Загрузка…"));
    try {
      const fresh = await pageData(location.search);
      data = { ...fresh };
      loadedSearch = location.search;
    } catch (error) {
      clear(dom.view).append(el("p", { class: "error" }, error.message));
      return;
    }
  }
  current = makeView();
  dom.title.textContent = current.title;
  document.title = current.title + " — ZARN SCADA";
  clear(dom.view).append(current.node);
  dom.events.hidden = location.hash === "#events";
  for (const link of dom.nav.querySelectorAll("a[data-nav]")) {
    link.classList.toggle("active", link.getAttribute("href") === location.pathname + location.search + location.hash);
  }
}

async function reloadCatalogues() {
  try {
    const fresh = await pageData("");
    for (const name of ["_schemesList", "_templatesViewList", "_templatesSwitchList"]) data[name] = fresh[name];
    fillNavigation(dom.nav, data);
  } catch (error) {
    console.warn("catalogues:", error);
  }
}

export function navigate(href) {
  history.pushState(null, "", href);
  document.body.classList.remove("nav-open");
  show();
}

// Links marked data-nav open inside the page; other clicks (a new tab, a
// modifier key) behave as usual, so every address can be bookmarked.
document.addEventListener("click", event => {
  const link = event.target.closest && event.target.closest("a[data-nav]");
  if (!link || event.button !== 0 || event.ctrlKey || event.metaKey || event.shiftKey || event.altKey) return;
  event.preventDefault();
  navigate(link.getAttribute("href"));
});
window.addEventListener("popstate", show);
document.getElementById("menu").addEventListener("click", () => document.body.classList.toggle("nav-open"));

fillNavigation(dom.nav, data);
watchConnection(document.getElementById("connection"), document.getElementById("banner"));
if (data.GATE_GET_EVENTS === false) {
  dom.events.append(el("p", { class: "note" }, "Сервер не ведёт архив событий"));
} else {
  dom.events.append(liveEvents(feed, { compact: true }).node);
  feed.start();
}
show();
