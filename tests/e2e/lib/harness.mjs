// Opens the installer page in headless Chromium with a substitute for the shell's call interface.
// The substitute records every call (name, arguments, page clock time) and answers from a script
// given per test: for each request name a list of answers, used in turn, the last one repeating.
// An answer is { value }, { error } or { hold: true }; a held call waits until `release`. An answer
// may also carry `progress`: shares sent as "unpack_progress" events before it settles, as the
// shell does while perform_install unpacks. `emit` sends an event at any time.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { after, before } from "node:test";
import { chromium } from "playwright-core";
import { generatedPageRoot, identity, pageRoot, servePage } from "./server.mjs";

export const defaultPath = "C:\\Users\\lin\\AppData\\Local";
export const installedExe = [defaultPath, identity.folderName, identity.releaseFolder, identity.executable].join("\\");
export const artifactsDir = join(import.meta.dirname, "..", "artifacts");

export const defaultAnswers = {
  get_default_install_path: [{ value: defaultPath }],
  try_shutdown_app: [{ value: "软件未在运行" }],
  perform_install: [{ value: installedExe, progress: [0, 0.5, 1] }],
  create_shortcut: [{ value: "快捷方式已创建" }],
  save_install_path: [{ value: "安装路径已保存" }],
  "plugin:dialog|open": [{ value: null }],
  "plugin:window|close": [{ value: null }],
  "plugin:window|minimize": [{ value: null }],
};

// Runs in the page before any of its scripts.
function installSubstitute(answers) {
  const calls = [];
  const held = {};
  const listeners = {};
  const emit = (event, payload) => (listeners[event] ?? []).slice().forEach((handler) => handler(payload));
  const settle = (answer, resolve, reject) => {
    for (const share of answer.progress ?? []) emit("unpack_progress", { share });
    "error" in answer ? reject(answer.error) : resolve(answer.value ?? null);
  };
  window.__calls = calls;
  window.__emit = emit;
  window.__release = (name, answer) => {
    const waiting = held[name]?.shift();
    if (!waiting) throw new Error(`no held call of ${name}`);
    settle(answer, waiting.resolve, waiting.reject);
  };
  window.__VENTREL__ = {
    listen(event, handler) {
      (listeners[event] ??= []).push(handler);
      return () => listeners[event].splice(listeners[event].indexOf(handler) >>> 0, 1);
    },
    invoke(name, args = {}) {
      calls.push({ name, args: JSON.parse(JSON.stringify(args)), at: Date.now() });
      const list = answers[name];
      if (!list) return Promise.reject(`Command ${name} not found`);
      const answer = list.length > 1 ? list.shift() : list[0];
      return new Promise((resolve, reject) => {
        if (answer.hold) (held[name] ??= []).push({ resolve, reject });
        else settle(answer, resolve, reject);
      });
    },
  };
}

export async function startSession() {
  const server = await servePage(pageRoot, generatedPageRoot);
  const browser = await chromium.launch({
    executablePath: process.env.VENTREL_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    chromiumSandbox: false,
    // This machine has no network: without these Chromium keeps opening connections that fail.
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  return {
    server,
    browser,
    open: (options) => openInstaller(browser, server.origin, options),
    close: async () => {
      await browser.close();
      await server.close();
    },
  };
}

// One browser and server for a test file. Returns `withPage(options, body)`, which opens a fresh
// view, runs the body with it and checks that the page threw nothing meanwhile.
export function browserSuite() {
  let session;
  before(async () => (session = await startSession()));
  after(() => session?.close());
  return async (options, body) => {
    const view = await session.open(options);
    try {
      await body(view);
      assert.deepEqual(view.pageErrors, [], "the page threw");
    } finally {
      await view.close();
    }
  };
}

// Opens the page with fake timers paused at a fixed time, so that pauses run only when a test
// moves the clock. Returns helpers that read what the page shows and what it called.
// `prepare` may set up request routes before the page loads.
async function openInstaller(browser, origin, { answers = {}, path = "/", colorScheme = "light", viewport, prepare } = {}) {
  const context = await browser.newContext({ viewport: viewport ?? { width: 800, height: 600 }, colorScheme });
  // Waits are on conditions; their bound is for a hang, which a loaded machine never reaches.
  context.setDefaultTimeout(300_000);
  const page = await context.newPage();
  const consoleLines = [];
  const pageErrors = [];
  page.on("console", (message) => consoleLines.push(message.text()));
  page.on("pageerror", (error) => pageErrors.push(error.message));
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(1000);
  await page.addInitScript(installSubstitute, { ...structuredClone(defaultAnswers), ...answers });
  if (prepare) await prepare(page);
  await page.goto(origin + path);
  await page.waitForFunction(() => document.documentElement.dataset.ready === "true", null, { polling: 10 });

  const view = {
    page,
    consoleLines,
    pageErrors,
    calls: () => page.evaluate(() => window.__calls.map(({ name, args }) => ({ name, args }))),
    callTimes: () => page.evaluate(() => window.__calls.map(({ name, at }) => ({ name, at }))),
    callNames: async () => (await view.calls()).map((call) => call.name),
    release: (name, answer) => page.evaluate(([n, a]) => window.__release(n, a), [name, answer]),
    emit: (event, payload) => page.evaluate(([e, p]) => window.__emit(e, p), [event, payload]),
    // The progress bar: whether it shows, its value, where it sits and its colours.
    progress: () =>
      page.evaluate(() => {
        const bar = document.querySelector(".progress-bar");
        if (!bar || bar.hidden || !bar.isConnected) return null;
        const fill = bar.querySelector(".progress-fill");
        return {
          value: Number(bar.getAttribute("aria-valuenow")),
          fillShare: Math.round((fill.getBoundingClientRect().width / bar.getBoundingClientRect().width) * 100) / 100,
          afterStatus: bar.previousElementSibling?.classList.contains("status") ?? false,
          track: getComputedStyle(bar).backgroundColor,
          fill: getComputedStyle(fill).backgroundColor,
        };
      }),
    advance: (ms) => page.clock.runFor(ms),
    field: () => page.locator("#install-path").inputValue(),
    status: () =>
      page.evaluate(() => {
        const line = document.querySelector(".status");
        return line && { text: line.textContent, className: line.className };
      }),
    // What the controls of the form say and whether they take input.
    controls: () =>
      page.evaluate(() => {
        const button = document.querySelector(".actions button");
        return {
          field: !document.querySelector("#install-path").disabled,
          browse: !document.querySelector(".browse-btn").disabled,
          checkbox: !document.querySelector("#create-shortcut").disabled,
          button: { text: button.textContent, className: button.className, enabled: !button.disabled },
          buttons: document.querySelectorAll(".actions button").length,
        };
      }),
    artifactPath: async (name) => {
      await mkdir(artifactsDir, { recursive: true });
      return join(artifactsDir, name);
    },
    close: () => context.close(),
  };
  return view;
}
