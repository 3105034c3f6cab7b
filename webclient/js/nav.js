// The side navigation: the catalogues of schemes, view templates and
// switching forms from the bootstrap block, and the fixed views.

import { el, clear } from "./dom.js";

// Address of an entry: folder identifiers joined by "/", then the entry's.
function tree(entries, key, prefix, makeHref, depth = 0) {
  const list = el("ul");
  for (const entry of entries || []) {
    if (Array.isArray(entry.files)) {
      const folder = el("details", { open: depth < 1 },
        el("summary", {}, entry.name),
        tree(entry.files, key, prefix + entry.dir + "/", makeHref, depth + 1));
      list.append(el("li", { class: "folder" }, folder));
    } else if (entry[key] !== undefined) {
      list.append(el("li", {}, el("a", { href: makeHref(prefix + entry[key]), "data-nav": "" }, entry.name)));
    }
  }
  return list;
}

export const schemeHref = id => "/index.html?" + encodeURI(id);
export const viewTemplateHref = id => "/index.html?tempv=" + encodeURIComponent(id);
export const formHref = id => "/index.html?temps=" + encodeURIComponent(id);

export function fillNavigation(node, data) {
  clear(node);
  const section = (title, content, id) => el("section", { class: "nav-section", id }, el("h2", {}, title), content);
  node.append(
    section("Режимы", el("ul", {},
      el("li", {}, el("a", { href: "/index.html", "data-nav": "" }, "Главная")),
      el("li", {}, el("a", { href: "/index.html#events", "data-nav": "" }, "События")),
      el("li", {}, el("a", { href: "/index.html#archive", "data-nav": "" }, "Архив событий")),
      el("li", {}, el("a", { href: "/index.html#trends", "data-nav": "" }, "Тренды")),
      el("li", {}, el("a", { href: "/index.html#browse", "data-nav": "" }, "База телеметрии")),
      el("li", {}, el("a", { href: "/admin/" }, "Администрирование")))),
    section("Схемы", tree(data._schemesList, "id", "", schemeHref), "nav-schemes"),
    section("Шаблоны просмотра", tree(data._templatesViewList, "tvid", "", viewTemplateHref), "nav-views"),
    section("Бланки переключений", tree(data._templatesSwitchList, "tcid", "", formHref), "nav-forms"));
}
