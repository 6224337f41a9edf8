// The PLOVEN-600 console page: the device pushed by server-sent events
// (/api/v1/events), driven through the REST API (/api/v1/).
"use strict";

const texts = {
  en: {
    connecting: "connecting…", live: "live", lost: "connection lost, retrying…",
    device: "Device", indicator1: "Indicator 1 (alarm)", indicator2: "Indicator 2", buzzer: "Buzzer",
    sound: "Sound", button: "Button", buttonHint: "click: short press (feed); hold 2 s: long press (menu)",
    faults: "Lid, paper and cutter", lidOpen: "Lid open", paperOut: "Paper out", nearEnd: "Paper near its end",
    jam: "Cutter jam", keys: "Menu keys", type: "Type", paper: "Paper", noPaper: "No paper yet: send a job.",
    sendJob: "Send a job", jobFile: "File", codePage: "Code page", send: "Send", log: "Event log",
    download: "Download", close: "Close", fullSize: "Full size", trace: "Trace", noTrace: "no trace",
    onRoll: "on the roll (not cut yet)", pieceOf: "Piece", held: "held", released: "released after",
    spooled: "spooled", bytes: "bytes", at: "at", nothingToSend: "Choose a file or write a text first.",
    jobs: "jobs in the spool", printing: "printing", screenTitle: "The device's screen. Focus it to type the menu keys.",
    offset: "offset", what: "what", details: "details", job: "job", commands: "commands",
    notUnderstood: "not understood", skipped: "bytes skipped", truncated: "truncated",
    states: { starting: "starting", ready: "ready", printing: "printing", "lid-open": "lid open",
              "paper-out": "paper out", "cutter-jam": "cutter jam" },
    cuts: { "full-cut": "full cut", "partial-cut": "partial cut", uncut: "uncut", roll: "on the roll" },
  },
  ru: {
    connecting: "подключение…", live: "на связи", lost: "связь потеряна, повтор…",
    device: "Принтер", indicator1: "Индикатор 1 (авария)", indicator2: "Индикатор 2", buzzer: "Зуммер",
    sound: "Звук", button: "Кнопка", buttonHint: "щелчок: короткое нажатие (подача); 2 с: долгое (меню)",
    faults: "Крышка, бумага и нож", lidOpen: "Крышка открыта", paperOut: "Нет бумаги", nearEnd: "Бумага кончается",
    jam: "Нож заклинило", keys: "Клавиши меню", type: "Набрать", paper: "Бумага",
    noPaper: "Бумаги пока нет: отправьте задание.", sendJob: "Отправить задание", jobFile: "Файл",
    codePage: "Кодовая страница", send: "Отправить", log: "Журнал событий", download: "Скачать",
    close: "Закрыть", fullSize: "Полный размер", trace: "Трасса", noTrace: "нет трассы",
    onRoll: "на рулоне (ещё не отрезано)", pieceOf: "Отрезок", held: "нажата", released: "отпущена через",
    spooled: "в очереди", bytes: "байт", at: "в", nothingToSend: "Сначала выберите файл или введите текст.",
    jobs: "заданий в очереди", printing: "печать", screenTitle: "Экран принтера. Выберите его, чтобы нажимать клавиши меню.",
    offset: "смещение", what: "что", details: "подробно", job: "задание", commands: "команд",
    notUnderstood: "не распознано", skipped: "байт пропущено", truncated: "обрезано",
    states: { starting: "запуск", ready: "готов", printing: "печать", "lid-open": "крышка открыта",
              "paper-out": "нет бумаги", "cutter-jam": "нож заклинило" },
    cuts: { "full-cut": "полная отрезка", "partial-cut": "частичная отрезка", uncut: "без отрезки", roll: "на рулоне" },
  },
};

const $ = (id) => document.getElementById(id);
const page = {
  language: localStorage.getItem("ploven.language") || null,  // null: as the device's LANG
  deviceLanguage: "en",
  panel: null,
  state: "",
  started: false,  // the spooler's start line was seen
  spool: null,
  paper: null,
  notesPlayed: null,
  audio: null,
  screenUpdates: 0,
  lastScreenAt: 0,
  lastScreenChanges: 0,
};
window.consoleStats = page;  // for tests and measurements

function t(key) {
  const lang = page.language || page.deviceLanguage;
  return (texts[lang] && texts[lang][key]) || texts.en[key] || key;
}

function applyLanguage() {
  const lang = page.language || page.deviceLanguage;
  document.documentElement.lang = lang;
  $("language").textContent = lang === "ru" ? "RU" : "EN";
  for (const el of document.querySelectorAll("[data-i18n]")) el.textContent = t(el.dataset.i18n);
  for (const el of document.querySelectorAll("[data-i18n-title]")) el.title = t(el.dataset.i18nTitle);
  const connection = $("connection");
  connection.textContent = t({ true: "live", false: "lost" }[connection.dataset.live] || "connecting");
  showState();
  if (page.paper) showPaper(page.paper);
}

// --- requests -----------------------------------------------------------

async function api(method, path, body, type) {
  const options = { method, headers: {} };
  if (body !== undefined) {
    options.body = body;
    options.headers["Content-Type"] = type || "application/octet-stream";
  }
  const response = await fetch(path, options);
  let answer = null;
  try { answer = await response.json(); } catch (e) { answer = null; }
  if (!response.ok) throw new Error((answer && answer.error) || `HTTP ${response.status}`);
  return answer;
}

// Panel requests go out one after another, so a release never overtakes
// its press.
let panelQueue = Promise.resolve();
function panel(control, value) {
  panelQueue = panelQueue.then(() => api("POST", `/api/v1/panel/${control}/${value}`, "", "text/plain"))
    .catch((e) => { $("button-state").textContent = e.message; });
  return panelQueue;
}

// --- what the stream pushes ---------------------------------------------

// A switch shows the mechanism's state, except while the user's own change of
// it is on its way to the device (a push from before it would undo the click).
function showSwitch(id, on) {
  const input = $(id);
  if (!input.dataset.pending) input.checked = on;
}

function showState() {
  const el = $("state");
  el.dataset.state = page.state;
  el.textContent = (t("states")[page.state]) || page.state || "…";
  const spool = page.spool;
  if (!spool) return;
  const parts = [];
  if (spool.jobs.length) parts.push(`${spool.jobs.length} ${t("jobs")}`);
  if (spool.printing) parts.push(t("printing"));
  $("spool").textContent = parts.join(", ");
}

function deriveState() {
  const p = page.panel || {};
  const sensors = p.sensors || {};
  const cutter = p.cutter || {};
  const motor = p.motor || {};
  if (cutter.jammed) return "cutter-jam";
  if (sensors.lid === "open") return "lid-open";
  if (sensors.paperOut) return "paper-out";
  if ((page.spool && !page.spool.empty) || motor.energised || cutter.running) return "printing";
  return page.started ? "ready" : "starting";
}

function showPanel(state) {
  page.panel = state;
  const lights = state.indicators || [false, false];
  $("indicator1").dataset.on = String(!!lights[0]);
  $("indicator2").dataset.on = String(!!lights[1]);
  const sensors = state.sensors || {};
  showSwitch("lid", sensors.lid === "open");
  showSwitch("paper-out", !!sensors.paperOut);
  showSwitch("near-end", !!sensors.nearEnd);
  showSwitch("jam", !!(state.cutter && state.cutter.jammed));
  $("button").dataset.pressed = String(!!sensors.button);
  playNewNotes(state.buzzer || {});
  page.state = deriveState();
  showState();
}

function ensureAudio() {
  if (!page.audio) page.audio = new (window.AudioContext || window.webkitAudioContext)();
  if (page.audio.state === "suspended") page.audio.resume();
  return page.audio;
}

// The buzzer's notes since the last reading, in their own rhythm.
function playNewNotes(buzzer) {
  const played = buzzer.notesPlayed || 0;
  const tune = buzzer.tune || [];
  const previous = page.notesPlayed;
  page.notesPlayed = played;
  if (previous === null || played <= previous) return;
  const fresh = tune.slice(Math.max(0, tune.length - (played - previous)));
  if (!fresh.length) return;
  const light = $("buzzer");
  light.dataset.on = "true";
  const span = fresh[fresh.length - 1].startMs + fresh[fresh.length - 1].ms - fresh[0].startMs;
  setTimeout(() => { light.dataset.on = "false"; }, Math.min(Math.max(span, 80), 3000));
  if (!$("sound").checked) return;
  const audio = ensureAudio();
  const start = audio.currentTime + 0.02;
  for (const note of fresh) {
    if (!(note.hz > 20 && note.hz < 20000) || !(note.ms > 0)) continue;
    const at = start + (note.startMs - fresh[0].startMs) / 1000;
    const oscillator = audio.createOscillator();
    const gain = audio.createGain();
    oscillator.type = "square";
    oscillator.frequency.value = note.hz;
    gain.gain.value = 0.06;
    oscillator.connect(gain).connect(audio.destination);
    oscillator.start(at);
    oscillator.stop(at + Math.min(note.ms, 2000) / 1000);
  }
}

function showScreen(screen) {
  const img = $("screen");
  img.src = screen.png;
  page.screenUpdates += 1;
  page.lastScreenAt = Date.now();
  page.lastScreenChanges = screen.changes;
}

function formatTime(iso) {
  const d = new Date(iso);
  const lang = page.language || page.deviceLanguage;
  return Number.isNaN(d.getTime()) ? "" : d.toLocaleTimeString(lang === "ru" ? "ru-RU" : "en-GB");
}

function showPaper(paper) {
  page.paper = paper;
  $("paper-count").textContent = paper.count ? `(${paper.count})` : "";
  $("paper-empty").hidden = paper.pieces.length > 0;
  const list = $("pieces");
  const existing = new Map([...list.children].map((li) => [li.dataset.name, li]));
  const items = [];
  for (const piece of paper.pieces) {
    let li = existing.get(piece.name);
    const key = `${piece.bytes}/${piece.writtenAt}/${piece.traces.length}/${page.language || page.deviceLanguage}`;
    if (!li || li.dataset.key !== key) li = pieceItem(piece, key, li);
    items.push(li);
  }
  list.replaceChildren(...items);
}

function pieceItem(piece, key, old) {
  const li = document.createElement("li");
  li.className = "piece";
  li.dataset.name = piece.name;
  li.dataset.key = key;
  const version = encodeURIComponent(piece.writtenAt);
  const img = document.createElement("img");
  img.className = "thumb";
  img.loading = "lazy";
  img.alt = piece.name;
  img.src = `${piece.url}?v=${version}`;
  img.addEventListener("click", () => openViewer(piece));
  const caption = document.createElement("div");
  caption.className = "caption";
  const title = piece.number ? `${t("pieceOf")} ${piece.number}` : t("onRoll");
  caption.textContent = `${title} · ${t("cuts")[piece.cut] || piece.cut} · ${formatTime(piece.writtenAt)}`;
  const links = document.createElement("div");
  links.className = "links";
  const full = document.createElement("a");
  full.href = piece.url;
  full.textContent = t("fullSize");
  full.addEventListener("click", (e) => { e.preventDefault(); openViewer(piece); });
  const download = document.createElement("a");
  download.href = `${piece.url}?download=1`;
  download.download = piece.name;
  download.textContent = t("download");
  links.append(full, download);
  const traceBox = document.createElement("div");
  traceBox.className = "trace";
  if (piece.traces.length) {
    const toggle = document.createElement("a");
    toggle.href = "#";
    toggle.className = "trace-toggle";
    toggle.textContent = `${t("trace")} (${piece.traces.length})`;
    toggle.addEventListener("click", async (e) => {
      e.preventDefault();
      if (traceBox.childElementCount) { traceBox.replaceChildren(); return; }
      await showTraces(piece.traces, traceBox);
    });
    links.append(toggle);
    if (old && old.querySelector(".trace table")) showTraces(piece.traces, traceBox);
  }
  li.append(img, caption, links, traceBox);
  return li;
}

function hex(bytes) { return bytes.length > 40 ? `${bytes.slice(0, 40)}…` : bytes; }

async function showTraces(traces, box) {
  const tables = [];
  for (const trace of traces) {
    let data;
    try { data = await api("GET", trace.url); } catch (e) { tables.push(document.createTextNode(e.message)); continue; }
    const heading = document.createElement("div");
    heading.className = "muted";
    const summary = data.summary || {};
    heading.textContent = `${t("job")} ${data.job} · ${data.received} ${t("bytes")} · ` +
      `${t("commands")}: ${summary.commands || 0}, ${t("notUnderstood")}: ${summary.unknown || 0}, ` +
      `${t("skipped")}: ${summary.skippedBytes || 0}` + (data.truncated ? ` (${t("truncated")})` : "");
    const table = document.createElement("table");
    const head = table.createTHead().insertRow();
    for (const h of [t("offset"), "bytes", t("what"), t("details")]) {
      const th = document.createElement("th");
      th.textContent = h;
      head.append(th);
    }
    const body = table.createTBody();
    for (const step of data.steps || []) {
      const row = body.insertRow();
      row.className = step.kind;
      row.insertCell().textContent = step.at;
      row.insertCell().textContent = hex(step.bytes || "");
      const what = row.insertCell();
      what.className = "what";
      what.textContent = step.kind === "text" ? `“${step.text}”` : step.name || step.kind;
      row.insertCell().textContent = step.kind === "text" ? "" :
        [step.meaning || "", step.params && step.params.length ? `(${step.params.join(", ")})` : ""]
          .filter(Boolean).join(" ");
    }
    tables.push(heading, table);
  }
  box.replaceChildren(...tables);
}

function openViewer(piece) {
  $("viewer-title").textContent = piece.number ? `${t("pieceOf")} ${piece.number} — ${piece.name}` : piece.name;
  $("viewer-image").src = `${piece.url}?v=${encodeURIComponent(piece.writtenAt)}`;
  $("viewer-download").href = `${piece.url}?download=1`;
  $("viewer-download").download = piece.name;
  const box = $("viewer-trace");
  box.replaceChildren();
  if (piece.traces.length) showTraces(piece.traces, box);
  $("viewer").showModal();
}

function showLog(log, replace) {
  const body = $("log").tBodies[0];
  if (replace) body.replaceChildren();
  const frame = body.closest(".log-frame");
  const atBottom = frame.scrollTop + frame.clientHeight >= frame.scrollHeight - 4;
  for (const entry of log.entries) {
    const row = body.insertRow();
    if (/^(ERR|FAIL|ERM)/.test(entry.code)) row.className = "error";
    const code = row.insertCell();
    code.className = "code";
    code.textContent = entry.code;
    row.insertCell().textContent = `${entry.date} ${entry.time}`;
    row.insertCell().textContent = entry.text;
  }
  while (body.rows.length > 2000) body.deleteRow(0);
  if (atBottom || replace) frame.scrollTop = frame.scrollHeight;
}

// --- the stream ---------------------------------------------------------

let firstLog = true;
function connect() {
  const events = new EventSource("/api/v1/events");
  const connection = $("connection");
  events.onopen = () => {
    connection.dataset.live = "true";
    connection.textContent = t("live");
    firstLog = true;
    refreshStatus();
  };
  events.onerror = () => {
    connection.dataset.live = "false";
    connection.textContent = t("lost");
    // The browser gives up on a refused stream (too many open at once, a
    // restarted device): try again in a while.
    if (events.readyState === EventSource.CLOSED) setTimeout(connect, 3000);
  };
  const on = (name, handler) => events.addEventListener(name, (e) => handler(JSON.parse(e.data)));
  on("screen", showScreen);
  on("panel", showPanel);
  on("spool", (spool) => { page.spool = spool; page.state = deriveState(); showState(); });
  on("paper", showPaper);
  on("log", (log) => {
    showLog(log, firstLog);
    firstLog = false;
    if (log.entries.some((entry) => entry.code === "STRT") && !page.started) refreshStatus();
  });
  on("settings", (settings) => { page.deviceLanguage = settings.language === "en" ? "en" : "ru"; applyLanguage(); });
}

async function refreshStatus() {
  try {
    const status = await api("GET", "/api/v1/status");
    page.state = status.state;
    page.started = !!(status.spooler && status.spooler.started);
    page.spool = status.spool;
    showState();
  } catch (e) { /* the stream says so */ }
}

// --- controls -----------------------------------------------------------

function setUpButton() {
  const button = $("button");
  let pressedAt = 0;
  let holding = false;
  let ticker = null;
  const release = () => {
    if (!holding) return;
    holding = false;
    clearInterval(ticker);
    button.dataset.held = "false";
    const seconds = ((Date.now() - pressedAt) / 1000).toFixed(1);
    $("button-state").textContent = `${t("released")} ${seconds} s`;
    panel("button", "release");
  };
  button.addEventListener("pointerdown", (e) => {
    if (e.button !== 0 || holding) return;
    button.setPointerCapture(e.pointerId);
    holding = true;
    pressedAt = Date.now();
    button.dataset.held = "true";
    $("button-state").textContent = `${t("held")} 0.0 s`;
    ticker = setInterval(() => {
      $("button-state").textContent = `${t("held")} ${((Date.now() - pressedAt) / 1000).toFixed(1)} s`;
    }, 100);
    panel("button", "press");
  });
  for (const name of ["pointerup", "pointercancel", "lostpointercapture"]) button.addEventListener(name, release);
  window.addEventListener("blur", release);
  // Space or Enter on the focused button: a short press.
  button.addEventListener("keydown", (e) => {
    if (e.key === " " || e.key === "Enter") { e.preventDefault(); panel("button", "click"); }
  });
}

function setUpSwitches() {
  for (const input of document.querySelectorAll("input[data-control]")) {
    input.addEventListener("change", () => {
      input.dataset.pending = "1";
      panel(input.dataset.control, input.checked ? input.dataset.on : input.dataset.off)
        .finally(() => { delete input.dataset.pending; });
    });
  }
  $("sound").checked = localStorage.getItem("ploven.sound") === "on";
  $("sound").addEventListener("change", () => {
    localStorage.setItem("ploven.sound", $("sound").checked ? "on" : "off");
    if ($("sound").checked) ensureAudio();
  });
}

async function typeKeys(body) {
  try {
    const answer = await api("POST", "/api/v1/keys", JSON.stringify(body), "application/json");
    $("keys-result").textContent = `${answer.keys} ✓`;
  } catch (e) { $("keys-result").textContent = e.message; }
}

function setUpKeys() {
  for (const button of document.querySelectorAll("button[data-key]"))
    button.addEventListener("click", () => typeKeys({ key: button.dataset.key }));
  $("type-form").addEventListener("submit", (e) => {
    e.preventDefault();
    const text = $("type-text").value;
    if (text) typeKeys({ text: text.replace(/[{}]/g, "") });
  });
  // The screen, when focused, takes the menu's keys from the keyboard.
  const named = { ArrowUp: "Up", ArrowDown: "Down", Enter: "Enter", Escape: "Esc", Backspace: "Backspace" };
  $("screen").addEventListener("keydown", (e) => {
    if (named[e.key]) { e.preventDefault(); typeKeys({ key: named[e.key] }); }
    else if (/^[0-9.]$/.test(e.key)) { e.preventDefault(); typeKeys({ text: e.key }); }
  });
}

function setUpJobs() {
  $("job-form").addEventListener("submit", async (e) => {
    e.preventDefault();
    const result = $("job-result");
    const file = $("job-file").files[0];
    let text = $("job-text").value;
    try {
      let answer;
      if (file) {
        answer = await api("POST", "/api/v1/jobs", await file.arrayBuffer());
        $("job-file").value = "";
      } else if (text) {
        if ($("job-crlf").checked) text = text.replace(/\r?\n/g, "\r\n");
        answer = await api("POST", `/api/v1/jobs?encoding=${$("job-encoding").value}`, text, "text/plain; charset=utf-8");
      } else {
        result.textContent = t("nothingToSend");
        return;
      }
      result.textContent = `${t("spooled")}: ${answer.bytes} ${t("bytes")} ${t("at")} ${formatTime(answer.spooledAt)}`;
    } catch (err) {
      result.textContent = err.message;
    }
  });
}

function setUp() {
  $("language").addEventListener("click", () => {
    const now = page.language || page.deviceLanguage;
    page.language = now === "ru" ? "en" : "ru";
    localStorage.setItem("ploven.language", page.language);
    applyLanguage();
  });
  setUpButton();
  setUpSwitches();
  setUpKeys();
  setUpJobs();
  applyLanguage();
  connect();
}

document.addEventListener("DOMContentLoaded", setUp);
