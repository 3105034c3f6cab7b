// The web client in headless Chromium against the real gateway and
// simulator: catalogues, live schemes, commands, events, trends, the
// database browser, switching forms, the connection banner, and logins.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { commandKey, gateQuery, openBrowser, screenshot, startStack } from "./harness.mjs";
import { commandPassword } from "../../webclient/js/password.js";

const north = "/index.html?severnyjj%20rehs/ps%20110%20kv%20severnaja";
const promzona = "/index.html?gorodskie%20seti/rp-10%20kv%20promzona";

// A page whose script errors fail the test that opened it.
async function openPage(browser, stack, address, { init } = {}) {
  const page = await browser.context.newPage();
  const errors = [];
  page.on("pageerror", error => errors.push(error.message));
  if (init) await page.addInitScript(init);
  await page.goto(stack.url + address);
  page.scriptErrors = errors;
  return page;
}

async function closePage(page) {
  assert.deepEqual(page.scriptErrors, [], "script errors in the page");
  await page.close();
}

// Gives a command from the signal card of a scheme element.
async function command(page, selector, label, key) {
  await page.click(selector);
  const card = page.locator("dialog#card");
  await card.getByRole("button", { name: label, exact: true }).click();
  if (key !== undefined) await card.locator("input[name=key]").fill(String(key));
  await card.getByRole("button", { name: "Выполнить" }).click();
  const outcome = card.locator(".command-outcome");
  await outcome.filter({ hasNotText: "Выполняется" }).waitFor();
  await page.waitForFunction(() => !document.querySelector("#card .command-outcome").textContent.startsWith("Выполняется"));
  return (await outcome.textContent()).trim();
}

async function closeCard(page) {
  await page.locator("dialog#card .card-close button").click();
  await page.locator("dialog#card").waitFor({ state: "hidden" });
}

describe("live simulator", () => {
  let stack, browser;
  before(async () => { stack = await startStack(); browser = await openBrowser(); });
  after(async () => { await browser?.close(); await stack?.stop(); });

  test("the page loads with its catalogues and the server time", async () => {
    const page = await openPage(browser, stack, "/");
    const nav = page.locator("nav#nav");
    for (const [section, entry] of [["#nav-schemes", "Подстанция 110 кВ «Северная»"], ["#nav-schemes", "Обзорная схема сети"],
                                    ["#nav-views", "Трансформаторы"], ["#nav-forms", "Вывод в ремонт Т1"]]) {
      await nav.locator(section).getByRole("link", { name: entry }).waitFor();
    }
    await page.locator("#connection", { hasText: "Сервер:" }).waitFor();
    await page.locator("#events-panel table.events tbody tr").first().waitFor();
    await screenshot(page, "home");
    // A view template as a live table.
    await nav.getByRole("link", { name: "Трансформаторы" }).click();
    await page.waitForURL(/\?tempv=/);
    const row = page.locator('table.signals tr[data-address="1:1:1"][data-kind="ti"]');
    await row.locator(".name", { hasText: "Ток ВН Т1" }).waitFor();
    await page.waitForFunction(() => /^\d+\.\d$/.test(document.querySelector('table.signals tr[data-address="1:1:1"][data-kind="ti"] .v').textContent));
    await screenshot(page, "template");
    await closePage(page);
  });

  test("every scheme link of the demo schemes leads to a scheme", async () => {
    const schemes = path.join(stack.dir, "web/schemes");
    const files = fs.readdirSync(schemes, { recursive: true }).filter(name => name.endsWith(".json"));
    const targets = new Set();
    for (const file of files) {
      const scheme = JSON.parse(fs.readFileSync(path.join(schemes, file), "utf8").split("\n")[0]);
      for (const item of scheme.elements) if (item.type === "link") targets.add(item.scheme);
    }
    assert.ok(targets.size >= 6, `links: ${[...targets]}`);
    for (const target of targets) {
      const page = await (await fetch(`${stack.url}/index.html?${encodeURI(target)}`)).text();
      assert.match(page, /^_scheme = \{/m, target);
    }
  });

  test("on a tablet the navigation folds away behind the menu button", async () => {
    const page = await openPage(browser, stack, north);
    await page.setViewportSize({ width: 800, height: 1100 });
    const nav = page.locator("nav#nav");
    const inView = () => nav.evaluate(n => n.getBoundingClientRect().right > 0);
    await page.locator("svg.scheme").waitFor();
    await page.waitForFunction(() => document.querySelector("nav#nav").getBoundingClientRect().right <= 0);
    await page.getByRole("button", { name: "Меню" }).click();
    await page.waitForFunction(() => document.querySelector("nav#nav").getBoundingClientRect().left >= 0);
    assert.ok(await inView());
    await nav.getByRole("link", { name: "Тренды" }).click();
    await page.waitForURL(/#trends$/);
    await page.waitForFunction(() => document.querySelector("nav#nav").getBoundingClientRect().right <= 0);
    await screenshot(page, "tablet");
    await closePage(page);
  });

  test("a scheme shows changing values, polls with one query at a time, and draws a value that is not valid", async () => {
    const page = await browser.context.newPage();
    let inFlight = 0, most = 0, polls = 0;
    const isInstant = request => decodeURIComponent(request.url()).includes('"query":"instant"') ||
                                 (request.postData() || "").includes("instant");
    page.on("request", request => { if (isInstant(request)) { polls++; most = Math.max(most, ++inFlight); } });
    const done = request => { if (isInstant(request)) inFlight--; };
    page.on("requestfinished", done);
    page.on("requestfailed", done);
    page.scriptErrors = [];
    page.on("pageerror", error => page.scriptErrors.push(error.message));
    await page.goto(stack.url + north);
    await page.locator('svg.scheme [data-ti="1:1:1"]:not(.pending)').waitFor();
    const values = () => page.$$eval("svg.scheme .value .v", nodes => nodes.map(n => n.textContent).join("|"));
    const first = await values();
    await page.waitForFunction(old => [...document.querySelectorAll("svg.scheme .value .v")].map(n => n.textContent).join("|") !== old,
                               first, { timeout: 10000 });
    await page.locator('[data-ti="1:1:11"] .u', { hasText: "кВ" }).waitFor();
    assert.ok(await page.locator('svg.scheme .breaker[data-ts="1:1:1"]').evaluate(n => n.classList.contains("st-on")));
    await screenshot(page, "scheme");
    assert.ok(polls >= 2, `polls: ${polls}`);
    assert.equal(most, 1, "instant queries in flight at once");
    // 3:2:21 has no value on the server: drawn as not valid.
    await page.goto(stack.url + promzona);
    const lamp = page.locator('svg.scheme [data-ts="3:2:21"]');
    await page.locator('svg.scheme [data-ts="3:2:1"].st-on').waitFor();
    assert.ok(await lamp.evaluate(n => n.classList.contains("st-bad")));
    assert.ok(await lamp.locator(".unknown-mark").isVisible());
    await closePage(page);
  });

  for (const [name, init] of [["WebCrypto", undefined],
                              ["the page's own SHA-256", () => Object.defineProperty(Crypto.prototype, "subtle", { get: () => undefined })]]) {
    test(`a command switches a breaker, the drawing follows and its event is listed (${name})`, async () => {
      const page = await openPage(browser, stack, north, { init });
      const address = name === "WebCrypto" ? "1:1:7" : "1:1:20";
      assert.equal(await page.evaluate(() => typeof crypto.subtle), name === "WebCrypto" ? "object" : "undefined");
      const breaker = page.locator(`svg.scheme [data-ts="${address}"]`);
      await page.locator(`svg.scheme [data-ts="${address}"]:not(.st-bad)`).waitFor();
      const before = await breaker.evaluate(n => (n.classList.contains("st-on") ? "st-on" : "st-off"));
      const outcome = await command(page, `svg.scheme [data-ts="${address}"] .body`, "Переключить", commandKey);
      assert.equal(outcome, "Команда выполнена");
      if (name === "WebCrypto") await screenshot(page, "card");
      await closeCard(page);
      await page.locator(`svg.scheme [data-ts="${address}"].${before === "st-on" ? "st-off" : "st-on"}.manual`).waitFor();
      const manualRows = page.locator("#events-panel tr", { hasText: "#TC" + address }).filter({ hasText: "Вручную" });
      await manualRows.first().waitFor();
      // Two more polls of the event list: the command's event is still listed once.
      for (let i = 0; i < 2; i++) {
        await page.waitForResponse(r => decodeURIComponent(r.url()).includes('"query":"events-current","fromEventId"'));
      }
      assert.equal(await manualRows.count(), 1);
      // The key is kept for the tab: the next command asks for none, also
      // after moving to another scheme through its link.
      assert.equal(await command(page, `svg.scheme [data-ts="${address}"] .body`, "Квитировать"), "Команда выполнена");
      await closeCard(page);
      await page.locator("svg.scheme a.scheme-link").click();
      await page.waitForURL(/\?obzor$/);
      await page.locator("#view-title", { hasText: "Обзорная схема сети" }).waitFor();
      await page.locator('svg.scheme [data-ts="1:2:1"]:not(.st-bad)').waitFor();
      assert.equal(await command(page, 'svg.scheme [data-ts="1:2:1"] .body', "Квитировать"), "Команда выполнена");
      await closeCard(page);
      await closePage(page);
    });
  }

  test("the paused event list stands still and counts what waits", async () => {
    const page = await openPage(browser, stack, "/index.html#events");
    const rows = page.locator("main .live-events tbody tr");
    await rows.first().waitFor();
    await page.locator("main .live-events").getByRole("button", { name: "Пауза" }).click();
    const before = await rows.evaluateAll(list => list.map(r => r.textContent));
    const reply = await gateQuery(stack, { query: "set-ts", ts: "1:2:7", value: 1, ...(await commandPassword(commandKey)) });
    assert.deepEqual(reply, { ok: "1" });
    await page.locator("main .live-events .waiting", { hasText: "Новых событий:" }).waitFor();
    assert.deepEqual(await rows.evaluateAll(list => list.map(r => r.textContent)), before);
    await screenshot(page, "events");
    await page.locator("main .live-events").getByRole("button", { name: "Продолжить" }).click();
    await page.locator("main .live-events tr", { hasText: "#TC1:2:7" }).filter({ hasText: "Вручную" }).first().waitFor();
    assert.equal(await page.locator("main .live-events .waiting").textContent(), "");
    await closePage(page);
  });

  test("a wrong key shows the gateway's refusal and is forgotten", async () => {
    const page = await openPage(browser, stack, north);
    await page.locator('svg.scheme [data-ts="1:1:8"]:not(.st-bad)').waitFor();
    assert.equal(await command(page, 'svg.scheme [data-ts="1:1:8"] .body', "Квитировать", 99999), "Неверный пароль");
    await page.locator("dialog#card").getByRole("button", { name: "Квитировать", exact: true }).click();
    await page.locator("dialog#card input[name=key]").waitFor();
    await closePage(page);
  });

  test("a trend draws its measurements and the CSV holds the samples drawn", async () => {
    const page = await openPage(browser, stack, "/index.html#trends");
    await page.locator("input[name=ti]").nth(0).fill("1:1:9");
    await page.locator("input[name=ti]").nth(1).fill("1:1:12");
    await page.locator("input[name=start]").fill("T.T.T T:T-10");
    await page.locator("input[name=step]").fill("60");
    const replyPromise = page.waitForResponse(r => decodeURIComponent(r.url()).includes('"query":"retro"'));
    await page.getByRole("button", { name: "Построить" }).click();
    const reply = await (await replyPromise).json();
    assert.equal(reply.ti.length, 2);
    await page.locator("svg.trend-chart .series").first().waitFor();
    await page.locator(".legend li", { hasText: "Напряжение 1СШ 10 кВ, кВ" }).waitFor();
    const downloadPromise = page.waitForEvent("download");
    await page.getByRole("button", { name: "Скачать CSV" }).click();
    const csv = fs.readFileSync(await (await downloadPromise).path(), "utf8").replace(/^\ufeff/, "").trim().split("\r\n");
    assert.equal(csv[0], '"Время";"Напряжение 1СШ 10 кВ (кВ)";"Частота (Гц)"');
    assert.equal(csv.length - 1, reply.ti[0].length);
    csv.slice(1).forEach((row, k) => {
      const cells = row.split(";");
      assert.match(cells[0], /^\d\d\.\d\d\.\d{4} \d\d:\d\d:00$/);
      reply.ti.forEach((samples, j) => assert.equal(cells[j + 1], samples[k].v === "No" ? "" : samples[k].v));
    });
    assert.ok(reply.ti[0].some(s => s.v !== "No"), "some valid samples");
    await screenshot(page, "trend");
    await closePage(page);
  });

  test("the database browser pages through the points with live values", async () => {
    const page = await openPage(browser, stack, "/index.html#browse");
    await page.getByRole("button", { name: "Канал 1 — Северный РЭС" }).click();
    await page.getByRole("button", { name: "ПС 110 кВ Северная" }).click();
    const rows = page.locator("table.points tbody tr");
    const addresses = () => rows.evaluateAll(list => list.map(r => r.dataset.address));
    await page.locator('table.points tr[data-address="1:1:1"]').waitFor();
    const expected = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => `1:1:${from + i}`);
    assert.deepEqual(await addresses(), expected(1, 20));
    await page.waitForFunction(() => document.querySelector('table.points tr[data-address="1:1:1"] .v').textContent === "включен");
    await screenshot(page, "browse");
    await page.getByRole("button", { name: "Далее →" }).click();
    await page.locator('table.points tr[data-address="1:1:36"]').waitFor();
    assert.deepEqual(await addresses(), expected(21, 36));
    assert.ok(await page.getByRole("button", { name: "Далее →" }).isDisabled());
    await page.getByRole("button", { name: "← Назад" }).click();
    await page.locator('table.points tr[data-address="1:1:1"]').waitFor();
    // TI pages have a button that puts the point into the trend.
    await page.getByRole("button", { name: "ТИ", exact: true }).click();
    await page.locator('table.points tr[data-address="1:1:4"] .to-trend').click();
    await page.waitForURL(/#trends$/);
    assert.equal(await page.locator("input[name=ti]").first().inputValue(), "1:1:4");
    await closePage(page);
  });

  test("ticking a form step logs it; a copy is saved and deleted", async () => {
    const page = await openPage(browser, stack, "/index.html?temps=severnaja/vyvod%20v%20remont%20t1");
    const steps = page.locator(".form-steps li");
    await steps.first().waitFor();
    assert.equal(await steps.count(), 13);
    assert.ok(await steps.nth(1).locator("input").isDisabled(), "only the next step can be ticked");
    await steps.nth(0).locator("input").check();
    await page.locator(".form-steps li.done").first().waitFor();
    await page.waitForFunction(() => !document.querySelectorAll(".form-steps li input")[1].disabled);
    const log = path.join(stack.dir, "web/templates/switch-log/Вывод в ремонт Т1_127-0-0-1.txt");
    const text = new TextDecoder("windows-1251").decode(fs.readFileSync(log));
    assert.match(text, /Вывод в ремонт Т1: шаг 1 выполнен — Вывод в ремонт трансформатора Т1 ПС 110 кВ Северная\r\n$/);
    await screenshot(page, "form");

    const copy = path.join(stack.dir, "web/templates/switch/Северная/Проверка копии.txt");
    await page.locator("input[name=copy]").fill("Проверка копии");
    await page.getByRole("button", { name: "Сохранить как" }).click();
    await page.locator(".form-outcome", { hasText: "сохранён" }).waitFor();
    assert.ok(fs.existsSync(copy));
    await page.locator("#nav-forms").getByRole("link", { name: "Проверка копии" }).click();
    await page.waitForURL(/proverka/);
    await page.locator(".form-steps li").nth(12).waitFor();
    page.once("dialog", dialog => dialog.accept());
    await page.getByRole("button", { name: "Удалить бланк" }).click();
    await page.waitForURL(u => !u.search);
    assert.ok(!fs.existsSync(copy));
    await page.locator("#nav-forms").getByRole("link", { name: "Проверка копии" }).waitFor({ state: "detached" });
    await closePage(page);
  });

  test("the simulator stopped shows the banner, which goes when it returns", async () => {
    const page = await openPage(browser, stack, north);
    await page.locator("#connection.ok").waitFor();
    await stack.stopSimulator();
    await page.locator("#banner", { hasText: "Нет связи с сервером" }).waitFor();
    await page.locator(".scheme-status", { hasText: "Значения не обновляются" }).waitFor();
    await screenshot(page, "no-connection");
    await stack.startSimulator();
    await page.locator("#banner").waitFor({ state: "hidden", timeout: 20000 });
    await page.locator("#connection.ok").waitFor();
    await closePage(page);
  });
});

describe("frozen simulator", () => {
  let stack, browser;
  before(async () => { stack = await startStack({ frozen: true }); browser = await openBrowser(); });
  after(async () => { await browser?.close(); await stack?.stop(); });

  test("exact values, flags, and a signal not acknowledged blinks until acknowledged", async () => {
    const page = await openPage(browser, stack, north);
    await page.locator('[data-ti="1:1:9"] .v', { hasText: "9.93" }).waitFor();
    // The units come with the signal's description, which may arrive a poll after the first value.
    await page.locator('[data-ti="1:1:9"] .u', { hasText: "кВ" }).waitFor();
    assert.equal(await page.locator('[data-ti="1:1:9"] .u').textContent(), " кВ");
    const lamp = page.locator('svg.scheme [data-ts="1:1:34"]');
    await page.locator('svg.scheme [data-ts="1:1:34"].unack').waitFor();
    assert.equal(await lamp.locator(".flags").textContent(), "U");
    await page.click('svg.scheme [data-ts="1:1:34"] .body');
    const card = page.locator("dialog#card");
    await card.locator("h2", { hasText: "Неисправность цепей управления" }).waitFor();
    await card.locator(".card-flags li", { hasText: "U — не квитировано" }).waitFor();
    await closeCard(page);
    assert.equal(await command(page, 'svg.scheme [data-ts="1:1:34"] .body', "Квитировать", commandKey), "Команда выполнена");
    await closeCard(page);
    await page.locator('svg.scheme [data-ts="1:1:34"]:not(.unack)').waitFor();
    assert.equal(await lamp.locator(".flags").textContent(), "");
    await closePage(page);
  });

  test("the event archive with its filters", async () => {
    const page = await openPage(browser, stack, "/index.html#archive");
    const cases = [
      { start: "16.03.2026 00:00", end: "16.03.2026 10:00", addr: "1:1:6",
        rows: [["16.03.2026 06:15:40", "Отключен"], ["16.03.2026 06:15:43", "Включен"]] },
      // Levels 0 and 1 left out: the warning and the alarm of a measurement.
      { start: "16.03.2026 06:00", end: "16.03.2026 06:30", levels: ["Обычное", "Информация"],
        rows: [["16.03.2026 06:20:05", "Тревога (10.710)"], ["16.03.2026 06:24:51", "Норма"]] },
      // ... and their type left out as well: nothing.
      { start: "16.03.2026 06:00", end: "16.03.2026 06:30", levels: ["Обычное", "Информация"], types: ["Уставка ТИ"],
        rows: [] },
      // Relative texts are read against the gateway host's clock, long after the demo's events.
      { start: "T-1.T.T 00:00", end: "T.T.T T:T", rows: [] },
      { start: "16.03.2026 00:00", end: "15.03.2026 10:00",
        error: "Некорректное сочетание начального и конечного времени запроса архива" },
    ];
    for (const c of cases) {
      await page.locator("input[name=start]").fill(c.start);
      await page.locator("input[name=end]").fill(c.end);
      await page.locator("input[name=addr]").fill(c.addr || "");
      for (const box of await page.locator("input[name=imp], input[name=type]").all()) await box.check();
      for (const level of c.levels || []) await page.getByLabel(level, { exact: true }).uncheck();
      for (const type of c.types || []) await page.getByLabel(type, { exact: true }).uncheck();
      await page.getByRole("button", { name: "Показать" }).click();
      if (c.error) {
        await page.locator(".archive-result .error", { hasText: c.error }).waitFor();
        continue;
      }
      await page.locator(".archive-result .count", { hasText: `Найдено событий: ${c.rows.length}` }).waitFor();
      const shown = await page.locator(".archive-result tbody tr").evaluateAll(rows =>
        rows.map(r => [r.cells[0].textContent, r.cells[4].textContent]));
      assert.deepEqual(shown, c.rows);
    }
    await screenshot(page, "archive");
    await closePage(page);
  });

  test("the administration page shows host facts in tables", async () => {
    const page = await openPage(browser, stack, "/admin/");
    await page.locator("#os td", { hasText: "Linux" }).first().waitFor();
    await page.locator("#memory td").first().waitFor();
    const href = await page.getByRole("link", { name: "Скачать конфигурацию" }).getAttribute("href");
    assert.equal(href, "/?conf=export");
    await screenshot(page, "admin");
    await closePage(page);
  });
});

describe("users of auth.txt", () => {
  let stack;
  before(async () => {
    stack = await startStack({ frozen: true, users: [["operator", 1, "op-pass"], ["outsider", 2, "out-pass"]] });
  });
  after(async () => { await stack?.stop(); });

  test("without credentials the gateway asks the browser for a login", async () => {
    // The status and challenge that make a browser show its own prompt
    // (headless Chromium has none to show, so this is read without it).
    const response = await fetch(stack.url + "/");
    assert.equal(response.status, 401);
    assert.match(response.headers.get("www-authenticate") || "", /Basic realm="ZARN SCADA"/);
  });

  test("a user without the command right sees commands refused", async () => {
    const browser = await openBrowser({ httpCredentials: { username: "operator", password: "op-pass" } });
    const page = await openPage(browser, stack, north);
    await page.locator('[data-ti="1:1:9"] .v', { hasText: "9.93" }).waitFor();
    assert.equal(await command(page, 'svg.scheme [data-ts="1:1:7"] .body', "Переключить", commandKey),
                 "Выполнение команд запрещено для данного пользователя");
    await closePage(page);
    await browser.close();
    const state = await gateQuery(stack, { query: "instant", ts: ["1:1:7"] },
      { Authorization: "Basic " + Buffer.from("operator:op-pass").toString("base64") });
    assert.equal(state.ts[0].v, "0", "nothing was switched");
  });

  test("a user without web-client rights gets the gateway's 403", async () => {
    const browser = await openBrowser({ httpCredentials: { username: "outsider", password: "out-pass" } });
    const page = await browser.context.newPage();
    const response = await page.goto(stack.url + "/");
    assert.equal(response.status(), 403);
    await browser.close();
  });
});
