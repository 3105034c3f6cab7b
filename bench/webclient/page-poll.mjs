// The web client's steady state: one browser page showing a scheme of 300
// signals (polled once a second, with the connection test and the event
// list running as usual) for a while, against the gateway and the live
// simulator. Reports the page's JavaScript heap and DOM nodes after a
// garbage collection at each minute, and the gateway's CPU time per second
// of wall time over the whole run.
//
//   node bench/webclient/page-poll.mjs [seconds=600] [signals=300]
// Needs a release build (build-release/bin) and tests/browser's npm packages.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { openBrowser, sourceDir, startStack } from "../../tests/browser/harness.mjs";

const seconds = Number(process.argv[2] || 600);
const signals = Number(process.argv[3] || 300);
const sampleEvery = Math.min(60, seconds);

function cpuSeconds(pid) {
  // utime and stime, fields 14 and 15 of /proc/<pid>/stat, in clock ticks.
  const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  const ticks = Number(execFileSync("getconf", ["CLK_TCK"]).toString());
  return (Number(fields[11]) + Number(fields[12])) / ticks;
}

const stack = await startStack();
const browser = await openBrowser();
try {
  execFileSync("python3", [path.join(sourceDir, "tools/gen-demo-schemes.py"), "--signals", String(signals),
                           path.join(stack.dir, "web/schemes/bench.json")]);
  const page = await browser.context.newPage();
  let polls = 0;
  // Long queries go as POST: count both kinds.
  const isInstant = r => decodeURIComponent(r.url()).includes('"query":"instant"') ||
                         decodeURIComponent(r.postData() || "").includes('"query":"instant"');
  page.on("request", r => { if (isInstant(r)) polls++; });
  await page.goto(stack.url + "/index.html?bench");
  await page.locator("svg.scheme .bound:not(.pending)").first().waitFor();
  const cdp = await browser.context.newCDPSession(page);
  await cdp.send("Performance.enable");
  const sample = async () => {
    await cdp.send("HeapProfiler.collectGarbage");
    const { metrics } = await cdp.send("Performance.getMetrics");
    const get = name => metrics.find(m => m.name === name)?.value ?? NaN;
    return { heapMiB: get("JSHeapUsedSize") / 1048576, nodes: get("Nodes"), listeners: get("JSEventListeners") };
  };
  const bound = await page.locator("svg.scheme .bound").count();
  console.log(`scheme: ${bound} signals; run: ${seconds} s`);
  const startCpu = cpuSeconds(stack.gateway.pid);
  const startTime = Date.now();
  const startPolls = polls;
  const samples = [await sample()];
  console.log(`t=0 s: heap ${samples[0].heapMiB.toFixed(2)} MiB, nodes ${samples[0].nodes}, listeners ${samples[0].listeners}`);
  for (let t = sampleEvery; t <= seconds; t += sampleEvery) {
    await page.waitForTimeout(startTime + t * 1000 - Date.now());
    const s = await sample();
    samples.push(s);
    console.log(`t=${t} s: heap ${s.heapMiB.toFixed(2)} MiB, nodes ${s.nodes}, listeners ${s.listeners}`);
  }
  const wall = (Date.now() - startTime) / 1000;
  const cpu = cpuSeconds(stack.gateway.pid) - startCpu;
  const first = samples[0], last = samples[samples.length - 1];
  console.log(`instant queries: ${polls - startPolls} in ${wall.toFixed(0)} s (${((polls - startPolls) / wall).toFixed(2)}/s)`);
  console.log(`page heap: ${first.heapMiB.toFixed(2)} -> ${last.heapMiB.toFixed(2)} MiB ` +
              `(max ${Math.max(...samples.map(s => s.heapMiB)).toFixed(2)}), DOM nodes ${first.nodes} -> ${last.nodes}`);
  console.log(`gateway CPU: ${cpu.toFixed(2)} s in ${wall.toFixed(0)} s = ${(100 * cpu / wall).toFixed(2)} % of one core`);
} finally {
  await browser.close();
  await stack.stop();
}
