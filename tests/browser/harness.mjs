// The browser tests' harness: the simulator and the gateway as real
// processes on a free port with an assembled web client directory in a
// temporary folder, and headless Chromium (the system's browser) driven by
// playwright-core with a fresh profile.
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceDir = process.env.ZARN_SOURCE_DIR || path.resolve(here, "../..");
export const binDir = process.env.ZARN_BIN_DIR || path.join(sourceDir, "build-release/bin");
export const artifactsDir = process.env.ZARN_ARTIFACTS_DIR || path.join(sourceDir, "build-release/browser-artifacts");
export const commandKey = 12345;

const chromiumArgs = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync"];

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Resolves once `text` appears in what the process wrote, rejects when the
// process ends or the time is up.
function waitForOutput(child, text, timeoutMs) {
  return new Promise((resolve, reject) => {
    let seen = "";
    const timer = setTimeout(() => finish(new Error(`no "${text}" within ${timeoutMs} ms:\n${seen}`)), timeoutMs);
    const onData = chunk => { seen += chunk; if (seen.includes(text)) finish(); };
    const onExit = code => finish(new Error(`process ended (${code}) before "${text}":\n${seen}`));
    function finish(error) {
      clearTimeout(timer);
      child.stdout.off("data", onData);
      child.off("exit", onExit);
      if (error) reject(error); else resolve();
    }
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", onData);
    child.on("exit", onExit);
  });
}

function stopProcess(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise(resolve => {
    const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
    child.once("exit", () => { clearTimeout(timer); resolve(); });
    child.kill("SIGTERM");
  });
}

// The simulator, the gateway and a web client directory of their own.
//   frozen: the simulator's deterministic mode (exact texts), else live
//   users: lines of auth.txt made with zarn-passwd: [[name, rights, password]]
export async function startStack({ frozen = false, users = [], dbPath } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "zarn-browser-"));
  const pipes = path.join(dir, "pipes");
  fs.mkdirSync(pipes);
  execFileSync("bash", [path.join(sourceDir, "tools/assemble-webclient.sh"), path.join(dir, "web")]);
  for (const [name, rights, password] of users) {
    execFileSync(path.join(binDir, "zarn-passwd"), ["-f", path.join(dir, "auth.txt"), "add", name, String(rights), password]);
  }
  const env = { ...process.env, ZARN_PIPE_DIR: pipes, ZARN_LOOP_WAIT_MS: "200" };
  const stack = { dir, simulator: null, gateway: null };

  stack.startSimulator = async () => {
    const args = ["--pipe", "TMS", "--db", dbPath || path.join(sourceDir, "demo/tmsim-db.json")];
    if (frozen) args.push("--frozen");
    stack.simulator = spawn(path.join(binDir, "zarn-tmsim"), args, { env, stdio: ["ignore", "pipe", "inherit"] });
    await waitForOutput(stack.simulator, "zarn-tmsim ready", 10000);
    stack.simulator.stdout.resume();
  };
  stack.stopSimulator = () => stopProcess(stack.simulator);

  stack.stop = async () => {
    await stopProcess(stack.gateway);
    await stopProcess(stack.simulator);
    fs.rmSync(dir, { recursive: true, force: true });
  };
  try {
    await startProcesses(stack, env);
  } catch (error) {
    await stack.stop();  // nothing is left running when the start fails
    throw error;
  }
  return stack;
}

// The simulator, then the gateway on a free port.
async function startProcesses(stack, env) {
  const { dir } = stack;
  await stack.startSimulator();
  const port = await freePort();
  stack.url = `http://127.0.0.1:${port}`;
  stack.gateway = spawn(path.join(binDir, "zarn-gate"),
    ["/server=.", "/pipe=TMS", `/httpport=${port}`, "/threads=32", `/commandkey=${commandKey}`,
     `/webclient=${path.join(dir, "web")}`, `/webadmin=${path.join(sourceDir, "demo/admin")}`],
    { cwd: dir, env, stdio: ["ignore", "pipe", "pipe"] });
  stack.gateway.stderr.resume();
  await waitForOutput(stack.gateway, "HTTP сервер запущен", 15000);
  stack.gateway.stdout.resume();
}

// A fresh browser profile; close() removes it.
export async function openBrowser(options = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "zarn-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.ZARN_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: chromiumArgs,
    viewport: { width: 1280, height: 800 },
    acceptDownloads: true,
    ...options,
  });
  context.setDefaultTimeout(15000);
  return {
    context,
    close: async () => {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

export async function screenshot(page, name) {
  fs.mkdirSync(artifactsDir, { recursive: true });
  await page.screenshot({ path: path.join(artifactsDir, name + ".png") });
}

// A JSON query straight to the gateway (test set-up and checks).
export async function gateQuery(stack, request, headers = {}) {
  const response = await fetch(`${stack.url}/?query=${encodeURIComponent(JSON.stringify(request))}`, { headers });
  return response.json();
}
