// The page script the Windows exe hands the WebView2 runtime, run in headless Chromium: the very
// text the stand-in runtime received from ventrel-setup.exe (VENTREL_DOCUMENT_SCRIPT), not a copy.
// Beneath it, window.chrome.webview behaves as the runtime documents it: postMessage hands the
// host the message (as a string only when it is one, which is all the shell reads), and what the
// host posts with PostWebMessageAsString arrives later, each as a "message" event of its own
// whose data is that string, in the order posted. Above it the real page runs the install
// sequence, and this file plays the shell's side: answers, progress events, and messages the page
// never asked for.
//
//   VENTREL_DOCUMENT_SCRIPT=... VENTREL_PAGE_DIR=... VENTREL_GENERATED_PAGE_DIR=... node --test webview_transport.test.mjs
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { extname, join, resolve, sep } from "node:path";
import { after, before, test } from "node:test";
import { pathToFileURL } from "node:url";

const require = createRequire(join(import.meta.dirname, "..", "..", "e2e", "package.json"));
const { chromium } = require("playwright-core");

const origin = "http://ventrel.localhost";
const script = readFileSync(process.env.VENTREL_DOCUMENT_SCRIPT, "utf8");
const key = /const key = "([0-9a-f]{64})";/.exec(script)?.[1];
const roots = [process.env.VENTREL_PAGE_DIR, process.env.VENTREL_GENERATED_PAGE_DIR].map((root) => resolve(root));
const identity = await import(pathToFileURL(join(roots[1], "identity.js")).href);
const defaultPath = "C:\\Users\\lin\\AppData\\Local";
const installed = [defaultPath, identity.folderName, identity.releaseFolder, identity.executable].join("\\");
const answers = {
  get_default_install_path: defaultPath,
  try_shutdown_app: "软件未在运行",
  create_shortcut: `快捷方式已创建: C:\\Users\\lin\\Desktop\\${identity.linkName}.lnk`,
  save_install_path: "安装路径已保存",
};

// The runtime's side of window.chrome.webview, in the page before any of its scripts.
function installWebView() {
  const webview = new EventTarget();
  webview.postMessage = (message) => {
    // The runtime takes what JSON can carry; the host learns whether it was a string.
    window.__toHost({ json: JSON.stringify(message), string: typeof message === "string" });
  };
  window.__fromHost = (data) => setTimeout(() => webview.dispatchEvent(new MessageEvent("message", { data })));
  Object.defineProperty(window, "chrome", { value: Object.freeze({ webview }) });
}

function contentType(name) {
  return { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".png": "image/png" }[extname(name)];
}

function pageFile(pathname) {
  const name = decodeURIComponent(pathname).replace(/^\/+/, "") || "index.html";
  for (const root of roots) {
    const path = resolve(root, name);
    if (!path.startsWith(root + sep)) continue;
    try {
      return { body: readFileSync(path), contentType: contentType(path) };
    } catch {}
  }
  return { body: readFileSync(join(roots[0], "index.html")), contentType: "text/html" };
}

let browser;
before(async () => {
  browser = await chromium.launch({
    executablePath: process.env.VENTREL_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    chromiumSandbox: false,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
  });
});
after(() => browser?.close());

test("the script the exe injects is one of ours", () => {
  assert.ok(key, "the script carries a 64-digit call key");
  assert.ok(script.includes("window.chrome.webview") && script.includes(JSON.stringify(origin)));
});

test("the window's ping is answered from the start, before the page has made any call", async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await context.route(`${origin}/**`, (route) =>
    route.fulfill({ status: 200, contentType: "text/html", body: "<!doctype html><p>a page that calls nothing</p>" }),
  );
  const posted = [];
  await page.exposeFunction("__toHost", (message) => posted.push(message));
  await context.addInitScript(installWebView);
  await context.addInitScript(script);
  await page.goto(`${origin}/quiet.html`);
  await page.evaluate(() => window.__fromHost(JSON.stringify({ ping: true })));
  while (posted.length === 0) await new Promise((done) => setTimeout(done, 20));
  assert.equal(posted[0].string, true);
  assert.deepEqual(JSON.parse(JSON.parse(posted[0].json)), { pong: true, key });
  await context.close();
});

test("an install runs end to end through window.chrome.webview", async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await context.route(`${origin}/**`, (route) => {
    const file = pageFile(new URL(route.request().url()).pathname);
    return route.fulfill({ status: 200, contentType: file.contentType, body: file.body });
  });

  // The shell: reads string messages only, checks the key, answers in order.
  const posted = [];
  const calls = [];
  let held = null;
  let sending = Promise.resolve();
  const send = (message) => {
    const text = typeof message === "string" ? message : JSON.stringify(message);
    sending = sending.then(() => page.evaluate((t) => window.__fromHost(t), text));
    return sending;
  };
  await page.exposeFunction("__toHost", ({ json, string }) => {
    posted.push({ json, string });
    if (!string) return;
    const call = JSON.parse(JSON.parse(json));
    if (call.key !== key) return;
    calls.push({ cmd: call.cmd, args: call.args });
    if (call.cmd === "perform_install") {
      held = call;
      return;
    }
    return send({ id: call.id, ok: true, value: call.cmd in answers ? answers[call.cmd] : null });
  });
  await context.addInitScript(installWebView);
  await context.addInitScript(script);

  await page.goto(`${origin}/`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === "true");
  await page.waitForFunction((p) => document.querySelector("#install-path").value === p, defaultPath);

  await page.click(".install-btn");
  await page.waitForFunction(() => document.querySelector(".install-btn").disabled);
  await assert.doesNotReject(async () => {
    while (!held) await new Promise((done) => setTimeout(done, 20));
  });
  // Messages the page never asked for, while the install's call waits: an answer to no call, a
  // text that is no JSON, a message posted as JSON (its data no string, so no answer even for the
  // waiting call), an event nobody listens to. Then progress, and the answer itself.
  await send({ id: 9999, ok: true, value: "stray" });
  await send("not json at all");
  await page.evaluate((id) => {
    const webview = window.chrome.webview;
    setTimeout(() => webview.dispatchEvent(new MessageEvent("message", { data: { id, ok: false, value: "forged" } })));
  }, held.id);
  await send({ event: "nobody_listens", payload: {} });
  await send({ event: "unpack_progress", payload: { share: 0.5 } });
  await page.waitForFunction(
    () =>
      document.querySelector(".progress-bar")?.getAttribute("aria-valuenow") === "50" ||
      document.querySelector(".status")?.textContent.startsWith("安装失败"),
  );
  assert.equal(await page.locator(".status").textContent(), "正在安装...");
  assert.equal(await page.locator(".install-btn").textContent(), "安装中...");
  await send({ event: "unpack_progress", payload: { share: 1 } });
  await send({ id: held.id, ok: true, value: installed });

  const end = () => document.querySelector(".status")?.textContent.match(/^(安装完成！|安装失败: .*)$/)?.[0];
  await page.waitForFunction(end, null, { timeout: 60_000 });
  assert.equal(await page.evaluate(end), "安装完成！");
  assert.deepEqual(
    calls.map((call) => call.cmd),
    ["get_default_install_path", "try_shutdown_app", "perform_install", "create_shortcut", "save_install_path"],
  );
  assert.deepEqual(calls[2].args, { installPath: defaultPath });
  assert.deepEqual(calls[3].args, { targetPath: installed, shortcutName: identity.linkName });
  assert.ok(posted.length >= calls.length && posted.every((message) => message.string), "every message is a string");
  assert.deepEqual(errors, [], "the page threw");
  await context.close();
});
