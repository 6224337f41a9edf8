// What the browser tests share: finding chromium and playwright-core, the
// pass/fail tally, bounded polls, and a booted device on a port offset of
// its own (held as the other booted-device tests hold theirs).
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

export const SKIP = 77;

export function findOnPath(name) {
  for (const dir of (process.env.PATH || "").split(":")) {
    const candidate = path.join(dir, name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch { /* next */ }
  }
  return null;
}

// playwright-core from NODE_MODULES and Debian's chromium, or an exit with
// SKIP (77, a failure for ctest) saying what is missing.
export function browserOrSkip(nodeModules) {
  if (!fs.existsSync(path.join(nodeModules, "playwright-core"))) {
    console.log(`FAIL: playwright-core is not installed in ${nodeModules} (./ploven test installs it)`);
    process.exit(SKIP);
  }
  const chromiumPath = findOnPath("chromium");
  if (!chromiumPath) {
    console.log("FAIL: no chromium on PATH (./ploven test installs Debian's chromium)");
    process.exit(SKIP);
  }
  const { chromium } = createRequire(path.join(path.resolve(nodeModules), "x.js"))("playwright-core");
  return { chromium, chromiumPath };
}

// Chromium as the tests run it: headless, without a sandbox only as root.
export async function launchChromium({ chromium, chromiumPath }, extraArgs = []) {
  const args = ["--disable-gpu", ...extraArgs];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  return chromium.launch({ executablePath: chromiumPath, headless: true, args });
}

export const tally = { passes: 0, failures: 0 };
export function check(ok, what, detail = "") {
  if (ok) {
    tally.passes += 1;
    console.log(`ok: ${what}`);
  } else {
    tally.failures += 1;
    console.log(`FAIL: ${what}${detail ? ` (${detail})` : ""}`);
  }
  return ok;
}

// Polls `probe` (async) every 100 ms until it returns a truthy value or
// `seconds` pass; returns the last value.
export async function waitFor(probe, seconds) {
  const deadline = Date.now() + seconds * 1000;
  let value;
  do {
    value = await probe();
    if (value) return value;
    await sleep(100);
  } while (Date.now() < deadline);
  return value;
}

function portRange() {
  try {
    return Number(fs.readFileSync("/proc/sys/net/ipv4/ip_local_port_range", "utf8").split(/\s+/)[0]) || 32768;
  } catch { return 32768; }
}

// Holds a port offset as the other booted-device tests take them (1000 +
// 23k, held by /tmp/ploven-test-offset-N through flock for the test's life).
export async function holdPortOffset() {
  const slots = Math.max(1, Math.floor((portRange() - 1 - 9100 - 1000) / 23) + 1);
  const start = process.pid % slots;
  for (let i = 0; i < slots; i += 1) {
    const offset = 1000 + ((start + i) % slots) * 23;
    const lock = path.join(os.tmpdir(), `ploven-test-offset-${offset}`);
    // flock(1) holds the lock while its child (sleep) lives.
    const holder = spawn("flock", ["-n", lock, "sleep", "100000"], { stdio: "ignore" });
    const held = await new Promise((resolve) => {
      holder.on("exit", () => resolve(false));
      setTimeout(() => resolve(holder.exitCode === null), 300);
    });
    if (held) return { offset, holder };
  }
  throw new Error("no port offset is free");
}

// Starts ploven-device on `root` with the held offset; `up(child)` (async)
// says when it is ready. Returns the child, or null when it ended or never
// came up within `seconds`.
export async function startDevice(bin, root, offset, outFile, up, seconds = 60, extra = []) {
  const out = fs.openSync(outFile, "a");
  const child = spawn(path.join(bin, "ploven-device"), ["--root", root, "--port-offset", String(offset), ...extra],
    { stdio: ["ignore", out, out] });
  const ready = await waitFor(async () => {
    if (child.exitCode !== null) return "ended";
    try { return (await up(child)) ? "up" : null; } catch { return null; }
  }, seconds);
  if (ready === "up") return child;
  child.kill("SIGKILL");
  return null;
}

// SIGTERM and a bounded wait for the device's clean shutdown.
export async function stopDevice(child) {
  if (!child || child.exitCode !== null) return;
  child.kill("SIGTERM");
  await waitFor(async () => child.exitCode !== null, 60);
  if (child.exitCode === null) child.kill("SIGKILL");
}
