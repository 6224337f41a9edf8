// The console's goals, measured on a booted device with one page open in
// Debian's chromium (playwright-core from build/browser, as ./ploven test
// installs it):
//   * the screen reaches the page within 100 ms of a framebuffer change
//     (screen_poke changes the screen as a drawing call does and says when;
//     the page notes when the new screen image has loaded);
//   * the console costs under 0.5 % of a core with one page open on an
//     idle device (run time of ploven-device's console threads from
//     /proc/PID/task/TID/schedstat, and of the whole process, over a window,
//     without a page and with one).
//
//   node bench/console/console_bench.mjs [--build DIR] [--window SECONDS] [--samples N] [--port-offset N]
import { spawn, execFileSync } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 && at + 1 < args.length ? args[at + 1] : fallback;
};
const here = path.dirname(new URL(import.meta.url).pathname);
const build = path.resolve(option("--build", path.join(here, "../../build")));
const windowSeconds = Number(option("--window", "30"));
const samples = Number(option("--samples", "50"));
const offset = Number(option("--port-offset", "3007"));
const { chromium } = createRequire(path.join(build, "browser/node_modules/x.js"))("playwright-core");
const chromiumPath = execFileSync("sh", ["-c", "command -v chromium"]).toString().trim();

const root = fs.mkdtempSync(path.join(os.tmpdir(), "ploven-console-bench-"));
const device = spawn(path.join(build, "bin/ploven-device"), ["--root", path.join(root, "root"), "--port-offset",
  String(offset)], { stdio: ["ignore", "ignore", "inherit"] });
const base = `http://127.0.0.1:${9180 + offset}`;

async function waitFor(probe, seconds) {
  const deadline = Date.now() + seconds * 1000;
  while (Date.now() < deadline) {
    try { if (await probe()) return true; } catch { /* not yet */ }
    await sleep(100);
  }
  return false;
}

// Run time (ns) of each thread of the process, by thread name.
function threadTimes(pid) {
  const times = new Map();
  for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
    try {
      const name = fs.readFileSync(`/proc/${pid}/task/${tid}/comm`, "utf8").trim();
      const ns = Number(fs.readFileSync(`/proc/${pid}/task/${tid}/schedstat`, "utf8").split(" ")[0]);
      times.set(name, (times.get(name) || 0) + ns);
    } catch { /* the thread ended */ }
  }
  return times;
}

async function usage(seconds) {
  const before = threadTimes(device.pid);
  const start = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const after = threadTimes(device.pid);
  const elapsed = Number(process.hrtime.bigint() - start);
  const percent = (name) => (100 * ((after.get(name) || 0) - (before.get(name) || 0))) / elapsed;
  let console = 0, all = 0;
  const threads = {};
  for (const name of after.keys()) {
    const p = percent(name);
    all += p;
    if (name.startsWith("console-")) console += p;
    if (p >= 0.005) threads[name] = Number(p.toFixed(3));
  }
  return { console: console.toFixed(3), all: all.toFixed(3), threads };
}

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

try {
  if (!await waitFor(async () => (await (await fetch(`${base}/api/v1/status`)).json()).state === "ready", 60))
    throw new Error("the device did not become ready");
  await sleep(3000);
  console.log(`idle device, no page, ${windowSeconds} s:`, JSON.stringify(await usage(windowSeconds)));

  const launch = ["--disable-gpu"];
  if (process.getuid() === 0) launch.push("--no-sandbox");
  const browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: launch });
  const page = await browser.newPage({ viewport: { width: 1600, height: 1000 } });
  await page.goto(base);
  await page.waitForFunction(() => document.querySelector("#connection").dataset.live === "true");
  await sleep(5000);
  console.log(`idle device, one page open, ${windowSeconds} s:`, JSON.stringify(await usage(windowSeconds)));

  // Each new screen image that has loaded in the page, with the screen's
  // change count and the host time in µs.
  await page.evaluate(() => {
    window.screenLoads = [];
    const img = document.querySelector("#screen");
    img.addEventListener("load", () => {
      window.screenLoads.push([window.consoleStats.lastScreenChanges,
        Math.round((performance.timeOrigin + performance.now()) * 1000)]);
    });
  });
  const poked = execFileSync(path.join(build, "bench/screen_poke"), [path.join(root, "root"), String(samples)])
    .toString().trim().split("\n").map((line) => line.split(" ").map(Number));
  await sleep(500);
  const loads = await page.evaluate(() => window.screenLoads);
  const latencies = [];
  for (const [changes, at] of poked) {
    const seen = loads.find(([c, t]) => c >= changes && t >= at);
    if (seen) latencies.push((seen[1] - at) / 1000);
  }
  if (args.includes("--list")) console.log(latencies.map((l) => l.toFixed(1)).join(" "));
  console.log(`screen change to page (${latencies.length} of ${poked.length} seen): ` +
    `median ${percentile(latencies, 50).toFixed(1)} ms, p95 ${percentile(latencies, 95).toFixed(1)} ms, ` +
    `max ${Math.max(...latencies).toFixed(1)} ms`);
  await browser.close();
} finally {
  device.kill("SIGTERM");
  await new Promise((resolve) => device.on("exit", resolve));
  fs.rmSync(root, { recursive: true, force: true });
}
