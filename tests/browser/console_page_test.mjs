// The console's page in a real browser (Debian's chromium, driven by
// playwright-core) against a booted device: the screen, the indicators and
// the buzzer follow the mechanism, a job sent from the page comes out as a
// piece of paper, the lid switch brings the lid text to the screen, a held
// button reaches the device, the page speaks both languages. Screenshots go
// to OUT_DIR.
//
//   node console_page_test.mjs BIN_DIR NODE_MODULES OUT_DIR
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import {
  browserOrSkip, check, holdPortOffset, launchChromium, startDevice, stopDevice, tally, waitFor,
} from "./harness.mjs";

const [bin, nodeModules, outDir] = process.argv.slice(2);
if (!bin || !nodeModules || !outDir) {
  console.error("usage: console_page_test.mjs BIN_DIR NODE_MODULES OUT_DIR");
  process.exit(2);
}
const browserParts = browserOrSkip(nodeModules);

// --- the device ---------------------------------------------------------

const work = fs.mkdtempSync(path.join(os.tmpdir(), "ploven-console-page-"));
let device = null;
let offset = 0;
let held = null;

async function bootDevice() {
  held = await holdPortOffset();
  offset = held.offset;
  const base = `http://127.0.0.1:${9180 + offset}`;
  device = await startDevice(bin, path.join(work, "root"), offset, path.join(work, "device.out"),
    async () => (await fetch(`${base}/api/v1/status`)).ok, 10);
  if (!device) throw new Error("no device could be booted");
  return base;
}

// --- the test -----------------------------------------------------------

async function status(base) {
  return (await fetch(`${base}/api/v1/status`)).json();
}

// The screen as the page shows it, as a PNG data URL.
const pageScreen = (page) => page.$eval("#screen", (img) => img.src);

// The bytes of the screen the device shows now, decoded in the page so that
// both sides compare as pixels.
async function samePixels(page, a, b) {
  return page.evaluate(async ([one, two]) => {
    const pixels = async (url) => {
      const img = new Image();
      img.src = url;
      await img.decode();
      const canvas = document.createElement("canvas");
      canvas.width = img.naturalWidth;
      canvas.height = img.naturalHeight;
      const g = canvas.getContext("2d");
      g.drawImage(img, 0, 0);
      return g.getImageData(0, 0, canvas.width, canvas.height).data;
    };
    const [p, q] = await Promise.all([pixels(one), pixels(two)]);
    if (p.length !== q.length) return false;
    for (let i = 0; i < p.length; i += 1) if (p[i] !== q[i]) return false;
    return true;
  }, [a, b]);
}

async function deviceScreenUrl(base) {
  const bytes = Buffer.from(await (await fetch(`${base}/api/v1/screen.png`)).arrayBuffer());
  return `data:image/png;base64,${bytes.toString("base64")}`;
}

async function indicatorsMatch(page, base) {
  return waitFor(async () => {
    const device = (await status(base)).indicators;
    const shown = await page.$$eval(["#indicator1", "#indicator2"].join(","),
      (els) => els.map((el) => el.dataset.on === "true"));
    return JSON.stringify(device) === JSON.stringify(shown) ? device : null;
  }, 5);
}

async function run() {
  fs.mkdirSync(outDir, { recursive: true });
  const base = await bootDevice();
  console.log(`device on offset ${offset}, console ${base}`);
  const ready = await waitFor(async () => (await status(base)).state === "ready", 60);
  if (!check(ready, "the device becomes ready")) return;

  const browser = await launchChromium(browserParts, ["--autoplay-policy=no-user-gesture-required"]);
  try {
    const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
    const page = await context.newPage();
    const pageErrors = [];
    page.on("pageerror", (e) => pageErrors.push(e.message));
    await page.goto(base);
    check(await page.waitForFunction(() => document.querySelector("#connection").dataset.live === "true",
      null, { timeout: 10000 }).then(() => true, () => false), "the page's event stream is live");
    check(await page.waitForFunction(() => document.querySelector("#state").dataset.state === "ready",
      null, { timeout: 10000 }).then(() => true, () => false), "the page shows the device ready");
    // A new device speaks Russian (LANG=1), and so does the page.
    check((await page.textContent("#device-title")) === "Принтер", "the page follows the device's language",
      await page.textContent("#device-title"));
    const readyScreen = await waitFor(async () => {
      const shown = await pageScreen(page);
      return (await samePixels(page, shown, await deviceScreenUrl(base))) ? shown : null;
    }, 5);
    check(readyScreen, "the page shows what the device's screen shows");
    check(await indicatorsMatch(page, base), "the indicators on the page are the mechanism's");
    await page.screenshot({ path: path.join(outDir, "01-ready.png") });

    // A job from the page's text box comes out as a piece of paper.
    await page.fill("#job-text", "Чек из консоли\nИТОГО 123.45\n\n\n");
    await page.click("#job-send");
    check(await page.waitForFunction(() => /:/.test(document.querySelector("#job-result").textContent) &&
      !/HTTP|error/i.test(document.querySelector("#job-result").textContent), null, { timeout: 20000 })
      .then(() => true, () => false), "the page says the job is spooled", await page.textContent("#job-result"));
    check(await page.waitForSelector("#pieces li.piece", { timeout: 60000 }).then(() => true, () => false),
      "the piece appears on the page");
    const thumb = await page.$eval("#pieces li.piece img", (img) => img.decode().then(() => img.naturalWidth, () => 0));
    check(thumb === 576, "the piece shown is the 576-dot paper", String(thumb));
    // The job's trace beside its piece: the text as the device read it.
    await page.waitForSelector("#pieces li.piece .trace-toggle", { timeout: 10000 }).catch(() => null);
    const toggle = await page.$("#pieces li.piece .trace-toggle");
    if (check(toggle, "the piece has its job's trace beside it")) {
      await toggle.click();
      check(await page.waitForFunction(() => /Чек из консоли/.test(document.querySelector("#pieces li.piece .trace")
        .textContent), null, { timeout: 5000 }).then(() => true, () => false),
      "the trace shows the job's text as the device read it (code page 1251)");
    }
    await page.screenshot({ path: path.join(outDir, "02-job-printed.png") });
    await page.click("#pieces li.piece img");
    await page.waitForSelector("#viewer[open]");
    await page.screenshot({ path: path.join(outDir, "03-piece-full-size.png") });
    await page.click("#viewer button[value=close]");

    // The lid switch: the device sees the lid open, its screen changes to the
    // lid text (the page shows that very screen), the alarm indicator
    // lights and the buzzer sounds.
    const notesBefore = (await status(base)).mechanism.buzzer.notesPlayed;
    await page.check("#lid");
    const lidOpen = await waitFor(async () => (await status(base)).sensors.lid === "open", 5);
    check(lidOpen, "the lid switch opens the device's lid");
    const lidScreen = await waitFor(async () => {
      const shown = await pageScreen(page);
      if (await samePixels(page, shown, readyScreen)) return null;
      return (await samePixels(page, shown, await deviceScreenUrl(base))) ? shown : null;
    }, 10);
    check(lidScreen, "the page's screen changes with the device's when the lid opens");
    check(await page.waitForFunction(() => document.querySelector("#state").dataset.state === "lid-open",
      null, { timeout: 5000 }).then(() => true, () => false), "the page says the lid is open");
    const on = await waitFor(async () => (await status(base)).indicators[0] === true, 10);
    const lit = await indicatorsMatch(page, base);
    check(on && lit && lit[0] === true, "the alarm indicator lights on the mechanism and the page",
      JSON.stringify(lit));
    const notesAfter = await waitFor(async () => {
      const played = (await status(base)).mechanism.buzzer.notesPlayed;
      return played > notesBefore ? played : null;
    }, 5);
    check(notesAfter, "the device beeps when the lid opens");
    check(await page.waitForFunction((n) => window.consoleStats.notesPlayed >= n, notesAfter, { timeout: 5000 })
      .then(() => true, () => false), "the page hears the buzzer's notes");
    await page.screenshot({ path: path.join(outDir, "04-lid-open.png") });
    await page.uncheck("#lid");
    check(await waitFor(async () => (await status(base)).sensors.lid === "closed", 5), "the lid closes again");
    check(await waitFor(async () => samePixels(page, await pageScreen(page), await deviceScreenUrl(base)), 10),
      "the page's screen follows the device's after the lid closes");
    const out = await waitFor(async () => (await status(base)).indicators[0] === false, 10);
    const unlit = await indicatorsMatch(page, base);
    check(out && unlit && unlit[0] === false, "the alarm indicator goes out on the mechanism and the page",
      JSON.stringify(unlit));

    // Holding the button: the device sees it held for as long as the mouse
    // is down, and released after.
    const button = await page.$("#button");
    const box = await button.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    const held = await waitFor(async () => (await status(base)).sensors.button === true, 3);
    check(held, "holding the page's button holds the device's button");
    await sleep(2500);
    check((await status(base)).sensors.button === true, "the button stays held for a long press");
    await page.screenshot({ path: path.join(outDir, "05-button-held.png") });
    await page.mouse.up();
    check(await waitFor(async () => (await status(base)).sensors.button === false, 3),
      "letting go releases the device's button");
    await sleep(1500);
    await page.screenshot({ path: path.join(outDir, "06-after-long-press.png") });

    // The menu's keys reach the spooler's window.
    await page.click("button[data-key=Down]");
    check(await page.waitForFunction(() => /✓/.test(document.querySelector("#keys-result").textContent), null,
      { timeout: 5000 }).then(() => true, () => false), "a menu key is typed into the device",
      await page.textContent("#keys-result"));

    // English at a click.
    await page.click("#language");
    check((await page.textContent("#device-title")) === "Device", "the page switches to English");
    check((await page.textContent("#state")) === "ready", "the state reads in English",
      await page.textContent("#state"));
    await page.screenshot({ path: path.join(outDir, "07-english.png") });

    // The event log on the page grows with the device's.
    const logRows = await page.$$eval("#log tr", (rows) => rows.length);
    const deviceLines = (await (await fetch(`${base}/api/v1/log`)).json()).lines;
    check(logRows > 0 && logRows >= Math.min(deviceLines, 500) - 2, "the page shows the event log",
      `${logRows} rows, ${deviceLines} lines`);
    check(pageErrors.length === 0, "the page raised no script errors", pageErrors.join("; "));
  } finally {
    await browser.close();
  }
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
console.log(`${tally.passes} passed, ${tally.failures} failed`);
process.exit(tally.failures === 0 ? 0 : 1);
