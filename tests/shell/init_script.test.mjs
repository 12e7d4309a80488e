// The injected page script in headless Chromium, with a transport that records each posted call
// and answers it from window.__answers: init_script.test.mjs with INIT_SCRIPT_DUMP set.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { after, before, test } from "node:test";

const require = createRequire(join(import.meta.dirname, "..", "e2e", "package.json"));
const { chromium } = require("playwright-core");

const origin = "http://ventrel.test";
const key = "k".repeat(64);
// Answers each call at once; keeps settle, through which the test plays the shell's own messages.
const transport = `(settle) => {
  window.__settle = settle;
  return (text) => {
    const call = JSON.parse(text);
    window.__sent.push(call);
    if (!("cmd" in call)) return;
    const answer = (window.__answers || {})[call.cmd] || { ok: true, value: null };
    settle(JSON.stringify({ id: call.id, ...answer }));
  };
}`;
const script =
  "window.__sent = [];\n" + execFileSync(process.env.INIT_SCRIPT_DUMP, [key, origin, transport], { encoding: "utf8" });

const body = `<!doctype html><meta charset="utf-8"><style>body{margin:0} div,a{display:block;height:40px}</style>
<div id="bar" data-ventrel-drag-region><span id="child" style="display:inline-block;width:50px;height:30px">t</span></div>
<div id="off" data-ventrel-drag-region="false"></div>
<a id="blank" target="_blank" href="https://example.com/page">x</a>
<a id="file" target="_blank" href="file:///etc/hosts">x</a>
<a id="plain" href="#here">x</a>
<a id="handled" target="_blank" href="https://example.com/handled">x</a>
<iframe id="frame" src="/frame.html"></iframe>
<script>
  window.__windowPresses = 0;
  window.addEventListener("mousedown", () => window.__windowPresses++);
  document.getElementById("handled").addEventListener("click", (e) => e.preventDefault());
</script>`;

let browser;
let page;
before(async () => {
  browser = await chromium.launch({
    executablePath: process.env.VENTREL_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    chromiumSandbox: false,
  });
  const context = await browser.newContext();
  await context.addInitScript(script);
  await context.route("**/*", (route) => {
    const url = new URL(route.request().url());
    const html = url.pathname === "/frame.html" ? "<p>frame</p>" : body;
    return route.fulfill({ contentType: "text/html", body: html });
  });
  page = await context.newPage();
});
after(() => browser?.close());

async function open(address = `${origin}/`) {
  await page.goto(address);
  await page.evaluate(() => (window.__sent.length = 0));
}
const sent = () => page.evaluate(() => window.__sent.map((c) => ({ cmd: c.cmd, args: c.args })));

test("each placeholder of the script file is filled in once, and none is left", () => {
  const written = readFileSync(join(import.meta.dirname, "..", "..", "shell", "init_script.js"), "utf8");
  for (const placeholder of ["__ORIGIN__", "__KEY__", "__TRANSPORT__"]) {
    assert.equal(written.split(placeholder).length, 2, placeholder);
    assert.ok(!script.includes(placeholder), placeholder);
  }
  assert.ok(script.includes(JSON.stringify(key)) && script.includes(transport));
});

test("invoke posts name, arguments and key, and settles with the answer", async () => {
  await open();
  const result = await page.evaluate(async () => {
    window.__answers = { good: { ok: true, value: "v" }, bad: { ok: false, value: "Command bad not found" } };
    const ok = await window.__VENTREL__.invoke("good", { m: new Map([["a", 1]]), b: new Uint8Array([1, 2]) });
    const error = await window.__VENTREL__.invoke("bad").catch((e) => `rejected: ${e}`);
    return { ok, error, raw: window.__sent };
  });
  assert.equal(result.ok, "v");
  assert.equal(result.error, "rejected: Command bad not found");
  assert.deepEqual(result.raw[0], { id: result.raw[0].id, cmd: "good", args: { m: { a: 1 }, b: [1, 2] }, key });
  assert.deepEqual(result.raw[1].args, {});
});

test("the interface exists only in the top frame of our origin", async () => {
  await open();
  const frame = page.frames().find((f) => f.url().endsWith("/frame.html"));
  assert.equal(await frame.evaluate(() => typeof window.__VENTREL__), "undefined");
  await open("http://other.test/");
  assert.equal(await page.evaluate(() => typeof window.__VENTREL__), "undefined");
});

test("drag region: marked element only, single press drags, double press toggles", async () => {
  await open();
  const box = await page.locator("#bar").boundingBox();
  await page.mouse.click(box.x + box.width - 20, box.y + 10);
  await page.mouse.dblclick(box.x + box.width - 20, box.y + 10);
  await page.locator("#child").click();
  await page.locator("#off").click();
  await page.locator("#bar").click({ button: "right", position: { x: box.width - 20, y: 10 } });
  assert.deepEqual(
    (await sent()).map((c) => c.cmd),
    ["plugin:window|start_dragging", "plugin:window|start_dragging", "plugin:window|internal_toggle_maximize"],
  );
  // Presses on the region stop there; the child's press goes on to the window.
  assert.equal(await page.evaluate(() => window.__windowPresses), 3);
});

test("link interception: new-window and Ctrl/Shift clicks on web links go to open_url", async () => {
  await open();
  await page.locator("#blank").click();
  await page.locator("#file").click();
  await page.locator("#handled").click();
  await page.locator("#plain").click({ modifiers: ["Alt"] });
  await page.locator("#plain").click();
  await page.locator("#plain").click({ modifiers: ["Control"] });
  await page.locator("#plain").click({ modifiers: ["Shift"] });
  // A middle click is not intercepted (the web view may open its own tab for it).
  await page.locator("#blank").click({ button: "middle" });
  assert.deepEqual(await sent(), [
    { cmd: "plugin:opener|open_url", args: { url: "https://example.com/page" } },
    { cmd: "plugin:opener|open_url", args: { url: `${origin}/#here` } },
    { cmd: "plugin:opener|open_url", args: { url: `${origin}/#here` } },
  ]);
  assert.equal(new URL(page.url()).pathname, "/");
});

test("alert and confirm become native dialog calls", async () => {
  await open();
  const result = await page.evaluate(async () => {
    window.__answers = { "plugin:dialog|confirm": { ok: true, value: true } };
    const alerted = window.alert(42);
    const confirmed = window.confirm("sure?");
    return { alerted, isPromise: confirmed instanceof Promise, confirmed: await confirmed };
  });
  assert.deepEqual(result, { alerted: undefined, isPromise: true, confirmed: true });
  assert.deepEqual(await sent(), [
    { cmd: "plugin:dialog|message", args: { message: "42" } },
    { cmd: "plugin:dialog|confirm", args: { message: "sure?" } },
  ]);
});

test("events reach listeners through the transport and through __VENTREL_EVENT__", async () => {
  await open();
  const result = await page.evaluate(async () => {
    const heard = [];
    const stop = window.__VENTREL__.listen("unpack_progress", (payload) => heard.push(payload.share));
    // A transport that posts messages hands events to settle along with replies.
    window.__answers = { good: { ok: true, value: "v" } };
    window.__VENTREL_EVENT__(JSON.stringify({ event: "unpack_progress", payload: { share: 0.25 } }));
    window.__VENTREL_EVENT__(JSON.stringify({ event: "other", payload: { share: 9 } }));
    window.__VENTREL_EVENT__("not json");
    // It cannot settle calls: a reply handed in there is ignored.
    window.__VENTREL_EVENT__(JSON.stringify({ id: 1, ok: true, value: "forged" }));
    stop();
    window.__VENTREL_EVENT__(JSON.stringify({ event: "unpack_progress", payload: { share: 0.5 } }));
    return { heard, value: await window.__VENTREL__.invoke("good") };
  });
  assert.deepEqual(result, { heard: [0.25], value: "v" });
});

test("the window's ping is answered at once with the key, before any call and by either way in", async () => {
  await open();
  const result = await page.evaluate(() => {
    const heard = [];
    window.__VENTREL__.listen("ping", (payload) => heard.push(payload));
    window.__settle(JSON.stringify({ ping: true }));
    window.__VENTREL_EVENT__(JSON.stringify({ ping: true }));
    // Not a ping: no answer.
    window.__settle(JSON.stringify({ ping: "yes" }));
    return { sent: window.__sent, heard };
  });
  assert.deepEqual(result, { sent: [{ pong: true, key }, { pong: true, key }], heard: [] });
});

test("no reload or history from keys, and no context menu outside editable fields", async () => {
  await open();
  const result = await page.evaluate(() => {
    const input = document.createElement("input");
    document.body.append(input);
    const blocked = (target, init) => !target.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init }));
    const menuBlocked = (target) => !target.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
    return {
      keys: [
        blocked(document.body, { key: "F5" }),
        blocked(document.body, { key: "r", ctrlKey: true }),
        blocked(document.body, { key: "ArrowLeft", altKey: true }),
        blocked(document.body, { key: "BrowserBack" }),
        blocked(input, { key: "Backspace" }),
        blocked(input, { key: "c", ctrlKey: true }),
      ],
      menus: [menuBlocked(document.body), menuBlocked(input)],
    };
  });
  assert.deepEqual(result, { keys: [true, true, true, true, false, false], menus: [true, false] });
});
