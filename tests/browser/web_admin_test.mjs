// The administration pages in a real browser (Debian's chromium, driven by
// playwright-core) against a booted device: the default page leads to the
// serial, network and logo pages; each form, submitted, shows its new
// choice after a reload, lands in CFG.ini and takes effect (the next job
// prints the chosen logo, a static loopback address is the listen address
// after a restart); the network form also works without scripts.
// Screenshots of every page in both languages go to OUT_DIR.
//
//   node web_admin_test.mjs BIN_DIR NODE_MODULES OUT_DIR
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import {
  browserOrSkip, check, holdPortOffset, launchChromium, startDevice, stopDevice, tally, waitFor,
} from "./harness.mjs";

const [bin, nodeModules, outDir] = process.argv.slice(2);
if (!bin || !nodeModules || !outDir) {
  console.error("usage: web_admin_test.mjs BIN_DIR NODE_MODULES OUT_DIR");
  process.exit(2);
}
const browserParts = browserOrSkip(nodeModules);

const work = fs.mkdtempSync(path.join(os.tmpdir(), "ploven-web-admin-"));
const root = path.join(work, "root");
const flash = path.join(root, "objstore", "ResidentFlash");
let device = null;
let held = null;

const settings = () => fs.readFileSync(path.join(flash, "CFG.ini"), "latin1");
const setting = (key) => (settings().match(new RegExp(`^${key}=(.*)$`, "m")) || [])[1];
const eventLog = () => {
  try { return fs.readFileSync(path.join(root, "objstore", "KSPOOLER.LOG"), "latin1"); } catch { return ""; }
};

async function pageAnswers(base) {
  const answer = await fetch(`${base}/`);
  return answer.ok && (await answer.text()).includes("IP_e.htm");
}

async function boot(host = "127.0.0.1") {
  const base = `http://${host}:${8080 + held.offset}`;
  device = await startDevice(bin, root, held.offset, path.join(work, "device.out"),
    async () => /STRT/.test(eventLog().split("\n").slice(-3).join("\n")) && pageAnswers(base), 90);
  return device ? base : null;
}

function sendJob(text) {
  return new Promise((resolve) => {
    const socket = net.connect(9100 + held.offset, device.spawnargs && "127.0.0.1", () => {
      socket.end(Buffer.from(text, "latin1"));
    });
    socket.on("error", () => resolve(false));
    socket.on("close", () => resolve(true));
    socket.resume();
  });
}

const pieces = () => fs.readdirSync(path.join(root, "paper"))
  .filter((name) => name.endsWith(".png") && !name.startsWith(".") && name !== "roll.png").sort();

// The dots of a PNG as 0/1 (black below half grey), decoded by the browser.
async function dots(page, file) {
  const url = `data:image/png;base64,${fs.readFileSync(file).toString("base64")}`;
  return page.evaluate(async (source) => {
    const img = new Image();
    img.src = source;
    await img.decode();
    const canvas = document.createElement("canvas");
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const g = canvas.getContext("2d");
    g.drawImage(img, 0, 0);
    const data = g.getImageData(0, 0, canvas.width, canvas.height).data;
    let bits = "";
    for (let i = 0; i < data.length; i += 4) bits += data[i] < 128 ? "1" : "0";
    return { width: canvas.width, height: canvas.height, bits };
  }, url);
}

// Dots that differ between two pieces of paper, against the black dots of
// the first (a dot's shade follows the host's timing, so a few may differ).
function difference(a, b) {
  if (a.width !== b.width || a.height !== b.height) return { sameSize: false, share: 1 };
  let differ = 0;
  let black = 0;
  for (let i = 0; i < a.bits.length; i += 1) {
    if (a.bits[i] === "1") black += 1;
    if (a.bits[i] !== b.bits[i]) differ += 1;
  }
  return { sameSize: true, share: differ / Math.max(1, black) };
}

function render(job, settingsText, out) {
  const jobFile = path.join(work, "job.prn");
  const settingsFile = path.join(work, "render-CFG.ini");
  fs.writeFileSync(jobFile, Buffer.from(job, "latin1"));
  fs.writeFileSync(settingsFile, Buffer.from(settingsText, "latin1"));
  execFileSync(path.join(bin, "ploven-render"), [jobFile, out, "--settings", settingsFile], { stdio: "ignore" });
  return out;
}

// Reloads `url` until `probe(page)` holds: the spooler rewrites the page
// after the form's message, a moment after the answer.
async function reloadUntil(page, url, probe, seconds = 20) {
  return waitFor(async () => {
    await page.goto(url);
    return probe(page);
  }, seconds);
}

async function submit(page) {
  await Promise.all([page.waitForURL(/\/Printer$/), page.click("input[type=submit]")]);
  return page.textContent("h1");
}

async function shoot(page, url, name) {
  await page.goto(url);
  await page.screenshot({ path: path.join(outDir, `${name}.png`), fullPage: true });
}

async function run() {
  fs.mkdirSync(outDir, { recursive: true });
  held = await holdPortOffset();
  let base = await boot();
  if (!check(base, "the device boots and serves its pages", fs.readFileSync(path.join(work, "device.out"), "utf8")))
    return;
  console.log(`device on offset ${held.offset}, pages at ${base}/`);
  const com1 = path.join(root, "run", "COM1");  // the device's end of the serial line
  const termios = () => execFileSync("stty", ["-F", com1, "-a"], { encoding: "utf8" });
  const intakeConfiguresCom1 = /speed 115200 baud/.test(termios());

  const job = "Web administration test\r\nLogo below\r\n\n";
  check(await sendJob(job), "a first job is sent");
  const firstPiece = await waitFor(async () => pieces()[0], 60);
  check(firstPiece, "the first job comes out");

  const browser = await launchChromium(browserParts);
  try {
    const context = await browser.newContext({ viewport: { width: 900, height: 800 } });
    const page = await context.newPage();
    const pageErrors = [];
    page.on("pageerror", (e) => pageErrors.push(e.message));

    // The default page names the device and leads to every page.
    await page.goto(`${base}/`);
    check(/PLOVEN-600/.test(await page.title()), "the default page's title names the device", await page.title());
    check((await page.textContent(".address")).includes("http://"), "the default page shows the device's address");
    const links = await page.$$eval("a", (as) => as.map((a) => a.getAttribute("href")));
    for (const target of ["IP_e.htm", "IP_r.htm", "COM_e.htm", "COM_r.htm", "bitmaps_e.htm", "bitmaps_r.htm"])
      check(links.includes(target), `the default page links to ${target}`);
    await page.click("a[href='COM_e.htm']");
    check(/Serial port/.test(await page.title()), "the link opens the serial-port page", await page.title());

    // Serial port: 19200 baud, 7 bits.
    await page.selectOption("select[name=Baudrate_e]", "19200");
    await page.selectOption("select[name=Bits]", "7");
    check(/Saved/.test(await submit(page)), "the serial form is taken");
    const serialShown = await reloadUntil(page, `${base}/COM_e.htm`, async (p) =>
      (await p.$eval("select[name=Baudrate_e]", (s) => s.value)) === "19200" &&
      (await p.$eval("select[name=Bits]", (s) => s.value)) === "7");
    check(serialShown, "the serial page shows 19200 baud and 7 bits after a reload");
    await page.goto(`${base}/COM_r.htm`);
    check((await page.$eval("select[name=Baudrate_r]", (s) => s.value)) === "19200",
      "the Russian serial page shows the new rate too");
    check(setting("BAUDRATE") === "19200" && setting("BITS") === "7", "CFG.ini holds 19200 baud and 7 bits",
      `${setting("BAUDRATE")} ${setting("BITS")}`);
    if (intakeConfiguresCom1) {
      // A pseudo-terminal takes the speed but refuses 7 data bits (the
      // kernel keeps 8), so the bits are seen in CFG.ini and the pages only.
      const restarted = await waitFor(async () => /speed 19200 baud/.test(termios()), 10);
      check(restarted, "COM1 was restarted at 19200 baud", termios().split("\n")[0]);
    } else {
      console.log("NOTE: COM1's restart is not checked: the serial intake of this build does not configure COM1");
    }

    // The network form without scripts: the page's own fallback fields.
    const plain = await browser.newContext({ javaScriptEnabled: false, viewport: { width: 900, height: 900 } });
    const plainPage = await plain.newPage();
    await plainPage.goto(`${base}/IP_e.htm`);
    await plainPage.selectOption("noscript select[name=DHCP], div.noscript select[name=DHCP]", "0");
    await plainPage.fill("div.noscript input[name=IPaddress]", "127.0.0.6");
    await plainPage.fill("div.noscript input[name=Maska]", "255.0.0.0");
    await plainPage.fill("div.noscript input[name=Gate]", "127.0.0.1");
    check(/Saved/.test(await submit(plainPage)), "the network form is taken without scripts");
    const plainShown = await reloadUntil(plainPage, `${base}/IP_e.htm`, async (p) =>
      (await p.$eval("input[name=IPaddress]", (i) => i.value)) === "127.0.0.6");
    check(plainShown, "without scripts, the network page shows the static address after a reload");
    await plain.close();

    // Network: a static loopback address, with the page's scripts.
    await page.goto(`${base}/IP_e.htm`);
    await page.check("input[name=DHCP_enable_e] >> nth=1");
    await page.fill("input[name=IPaddress]", "127.0.0.5");
    await page.fill("input[name=Maska]", "255.0.0.0");
    await page.fill("input[name=Gate]", "127.0.0.1");
    check(/Saved/.test(await submit(page)), "the network form is taken");
    const networkShown = await reloadUntil(page, `${base}/IP_e.htm`, async (p) =>
      (await p.$eval("input[name=IPaddress]", (i) => i.value)) === "127.0.0.5" &&
      (await p.$eval("input[name=DHCP_enable_e] >> nth=1", (i) => i.checked)));
    check(networkShown, "the network page shows the static address and mode after a reload");
    check((await page.textContent(".address")).includes("http://127.0.0.5/"), "the pages show the new address");
    check(setting("DHCP") === "0" && setting("IPADDRESS") === "127.0.0.5" && setting("IPMASKA") === "255.0.0.0" &&
      setting("IPGATE") === "127.0.0.1", "CFG.ini holds the static address", settings());
    check(/static address 127\.0\.0\.5 stored; the device listens on it from the next start/.test(eventLog()),
      "the event log says when the address takes effect");

    // Logo: the second logo file (number 3).
    await page.goto(`${base}/bitmaps_e.htm`);
    const offered = await page.$$eval("select[name=group_e] option", (os) => os.map((o) => `${o.value}:${o.textContent.trim()}`));
    check(offered.length >= 3 && offered[0] === "1:blank", "the logo page offers blank and the logo files", offered.join(", "));
    const chosen = offered[2].split(":");
    await page.selectOption("select[name=group_e]", chosen[0]);
    check(/Saved/.test(await submit(page)), "the logo form is taken");
    const logoShown = await reloadUntil(page, `${base}/bitmaps_e.htm`, async (p) =>
      (await p.$eval("select[name=group_e]", (s) => s.value)) === chosen[0]);
    check(logoShown, `the logo page shows ${chosen[1]} chosen after a reload`);
    check(setting("LOGO") === chosen[0], `CFG.ini holds LOGO=${chosen[0]}`, setting("LOGO"));
    const preview = await page.$eval("img[name=logo]", (img) => img.decode().then(() => img.src, () => ""));
    check(preview.endsWith(`${chosen[1]}.bmp`), "the preview shows the chosen logo", preview);

    // The next job prints that logo: its paper is what the renderer prints
    // with the device's settings, and not what it printed before.
    const before = pieces().length;
    check(await sendJob(job), "a second job is sent");
    const secondPiece = await waitFor(async () => pieces().length > before && pieces()[before], 60);
    check(secondPiece, "the second job comes out");
    if (firstPiece && secondPiece) {
      await new Promise((r) => setTimeout(r, 1500));
      const printed = await dots(page, path.join(root, "paper", secondPiece));
      const expected = await dots(page, render(job, settings(), path.join(work, "expected.png")));
      const previous = await dots(page, path.join(root, "paper", firstPiece));
      const now = difference(expected, printed);
      const then = difference(expected, previous);
      check(now.sameSize && now.share < 0.02, "the next job prints the chosen logo", JSON.stringify(now));
      check(!then.sameSize || then.share > 0.1, "and not the logo before", JSON.stringify(then));
    }

    // Screenshots of every page in both languages, the new choices shown.
    await shoot(page, `${base}/`, "default");
    for (const name of ["IP_e", "IP_r", "COM_e", "COM_r", "bitmaps_e", "bitmaps_r"])
      await shoot(page, `${base}/${name}.htm`, name);
    check(pageErrors.length === 0, "the pages raised no script errors", pageErrors.join("; "));
    await context.close();
  } finally {
    await browser.close();
  }

  // The stored static loopback address is the listen address after a restart.
  await stopDevice(device);
  base = await boot("127.0.0.5");
  if (!base) console.log(execFileSync("ss", ["-tanp"], { encoding: "utf8" }).split("\n").filter((l) => l.includes(String(8080 + held.offset))).join("\n"));
  check(base, "after a restart the device serves its pages on 127.0.0.5",
    fs.readFileSync(path.join(work, "device.out"), "utf8").split("\n").slice(-15).join("\n"));
}

try {
  await run();
} catch (e) {
  tally.failures += 1;
  console.log(`FAIL: ${e.stack || e}`);
} finally {
  await stopDevice(device);
  if (held) held.holder.kill();
  fs.rmSync(work, { recursive: true, force: true });
}
console.log(`${tally.passes} passed, ${tally.failures} failed; screenshots in ${outDir}`);
process.exit(tally.failures === 0 ? 0 : 1);
