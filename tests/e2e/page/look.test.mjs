// The document, the frame, the views' texts and the design values as the browser computes them,
// in both colour schemes; screenshots of each state are kept under artifacts/ for a person to see.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { describe, test } from "node:test";
import { browserSuite } from "../lib/harness.mjs";
import { identity, pageRoot } from "../lib/server.mjs";

const withPage = browserSuite();

const text = (view, selector) => view.page.locator(selector).textContent();

describe("document and frame", () => {
  test("the document declares language, icon, viewport and title, and its body only loads the page", () =>
    withPage({}, async (view) => {
      const head = await view.page.evaluate(() => ({
        lang: document.documentElement.lang,
        charset: document.characterSet,
        viewport: document.querySelector('meta[name="viewport"]').content,
        icon: document.querySelector('link[rel="icon"]').getAttribute("href"),
        title: document.title,
        body: [...document.body.children].map((e) => e.tagName + (e.className ? "." + e.className : "")),
      }));
      assert.deepEqual(head, {
        lang: "zh-CN",
        charset: "UTF-8",
        viewport: "width=device-width, initial-scale=1",
        icon: "/favicon.png",
        title: `${identity.displayName} 安装程序`,
        body: ["SCRIPT", "DIV.app-layout"],
      });
      const source = await readFile(join(pageRoot, "index.html"), "utf8");
      assert.match(source.slice(source.indexOf("<body>")), /^<body>\s*<script[^>]*><\/script>\s*<\/body>/);
    }));

  test("the icon is a 128 x 128 grey image with alpha", async () => {
    const png = await readFile(join(pageRoot, "favicon.png"));
    assert.equal(png.subarray(1, 4).toString(), "PNG");
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [128, 128]);
    assert.equal(png[25], 4, "colour type grey with alpha");
  });

  test("the title bar holds the title, a spacer and the two window buttons; only title and spacer drag", () =>
    withPage({}, async (view) => {
      const bar = await view.page.evaluate(() =>
        [...document.querySelector(".titlebar").children].map((e) => ({
          className: e.className,
          text: e.textContent.trim(),
          drag: e.hasAttribute("data-ventrel-drag-region"),
          buttons: [...e.querySelectorAll("button")].map((b) => [b.className, b.getAttribute("aria-label"), !!b.querySelector("svg")]),
        })),
      );
      assert.deepEqual(bar, [
        { className: "title", text: `${identity.displayName} 安装程序`, drag: true, buttons: [] },
        { className: "spacer", text: "", drag: true, buttons: [] },
        {
          className: "window-controls",
          text: "",
          drag: false,
          buttons: [
            ["control-btn minimize", "Minimize", true],
            ["control-btn close", "Close", true],
          ],
        },
      ]);
      assert.equal(await view.page.locator(".app-layout > .content > main.container").count(), 1);
    }));
});

describe("installer view", () => {
  test("shows its texts in document order", () =>
    withPage({}, async (view) => {
      const texts = await view.page.evaluate(() =>
        [...document.querySelectorAll("main.container h1, .subtitle, label, .actions button, .footer p")].map((e) =>
          e.textContent.trim(),
        ),
      );
      assert.deepEqual(texts, [`安装 ${identity.displayName}`, `欢迎使用 ${identity.displayName} 安装向导`, "安装路径", "创建桌面快捷方式", "立即安装", "继续操作即视为您同意服务条款。"]);
      assert.equal(await view.page.getAttribute("#install-path", "placeholder"), "C:\\...");
      assert.equal(await view.page.isChecked("#create-shortcut"), true);
      assert.equal(await view.page.locator(".status").count(), 0);
    }));

  test("the path label focuses the field and the shortcut label toggles the box", () =>
    withPage({}, async (view) => {
      await view.page.click('label[for="install-path"]');
      assert.equal(await view.page.evaluate(() => document.activeElement.id), "install-path");
      await view.page.click(".checkbox-label");
      assert.equal(await view.page.isChecked("#create-shortcut"), false);
      await view.page.click(".checkbox-label");
      assert.equal(await view.page.isChecked("#create-shortcut"), true);
    }));

  test("the check-mark icon is drawn on a 24-unit grid at 64 px", () =>
    withPage({}, async (view) => {
      const icon = await view.page.evaluate(() => {
        const svg = document.querySelector(".icon-placeholder svg");
        const box = svg.getBoundingClientRect();
        const attrs = (e, names) => Object.fromEntries(names.map((n) => [n, e.getAttribute(n)]));
        return {
          size: [box.width, box.height],
          svg: attrs(svg, ["viewBox", "fill", "stroke", "stroke-width", "stroke-linecap", "stroke-linejoin"]),
          circle: attrs(svg.querySelector("circle"), ["cx", "cy", "r"]),
          mark: svg.querySelector("path").getAttribute("d"),
        };
      });
      assert.deepEqual(icon, {
        size: [64, 64],
        svg: { viewBox: "0 0 24 24", fill: "none", stroke: "#3b82f6", "stroke-width": "2", "stroke-linecap": "round", "stroke-linejoin": "round" },
        circle: { cx: "12", cy: "12", r: "10" },
        mark: "M8 12l3 3 5-6",
      });
    }));
});

describe("error view", () => {
  test("an unknown address shows 404 inside the frame and calls nothing", () =>
    withPage({ path: "/settings/advanced" }, async (view) => {
      assert.deepEqual(
        await view.page.evaluate(() => [...document.querySelector(".content").children].map((e) => [e.tagName, e.textContent])),
        [
          ["H1", "404"],
          ["P", "Not Found"],
        ],
      );
      assert.deepEqual(await view.calls(), []);
      await view.page.click(".control-btn.close");
      assert.deepEqual(await view.callNames(), ["plugin:window|close"]);
    }));

  test("a view that fails to load shows 500 with the reason", () =>
    withPage({ prepare: (page) => page.route("**/installer.js", (route) => route.abort()) }, async (view) => {
      assert.equal(await text(view, ".content h1"), "500");
      assert.match(await text(view, ".content p"), /installer\.js/);
      assert.deepEqual(await view.calls(), []);
    }));

  test("/index.html shows the installer view", () =>
    withPage({ path: "/index.html" }, async (view) => {
      assert.equal(await text(view, "main.container h1"), `安装 ${identity.displayName}`);
    }));
});

describe("design values", () => {
  const rgb = (hex) => {
    const n = parseInt(hex.slice(1), 16);
    return `rgb(${n >> 16}, ${(n >> 8) & 255}, ${n & 255})`;
  };
  // selector, property, light value, dark value; `hover` reads the value under the pointer.
  const rows = [
    [".titlebar", "height", "32px", "32px"],
    [".titlebar", "background-color", rgb("#ffffff"), rgb("#2f2f2f")],
    [".titlebar", "z-index", "1000", "1000"],
    [".title", "color", rgb("#333333"), rgb("#eeeeee")],
    [".app-layout", "background-color", rgb("#f6f6f6"), rgb("#1f1f1f")],
    [".app-layout", "border-top-color", rgb("#dddddd"), rgb("#333333")],
    [".app-layout", "border-top-left-radius", "8px", "8px"],
    [".control-btn.close", "width", "46px", "46px"],
    [".control-btn.close", "background-color", rgb("#e81123"), rgb("#c42b1c"), "hover"],
    [".content", "margin-top", "32px", "32px"],
    ["main.container h1", "color", rgb("#1f2937"), rgb("#f3f4f6")],
    [".subtitle", "color", rgb("#6b7280"), rgb("#9ca3af")],
    ["#install-path", "background-color", rgb("#f9fafb"), rgb("#111827")],
    ["#install-path", "border-top-color", rgb("#e5e7eb"), rgb("#374151")],
    [".install-btn", "background-color", rgb("#3b82f6"), rgb("#3b82f6")],
    [".install-btn", "background-color", rgb("#2563eb"), rgb("#2563eb"), "hover"],
    [".install-btn", "color", rgb("#ffffff"), rgb("#ffffff")],
    [".install-btn", "box-shadow", "rgba(0, 0, 0, 0.1) 0px 4px 6px -1px, rgba(0, 0, 0, 0.06) 0px 2px 4px -1px", null],
  ];
  // Status lines and the finish button, brought about by the install sequence itself.
  const later = [
    ["success", ".status.success", "color", rgb("#10b981")],
    ["error", ".status.error", "color", rgb("#ef4444")],
    ["complete", ".install-btn.complete", "background-color", rgb("#10b981")],
  ];

  for (const scheme of ["light", "dark"]) {
    test(`computed styles in the ${scheme} scheme`, () =>
      withPage({ colorScheme: scheme, answers: { save_install_path: [{ error: "写入失败" }, { value: "ok" }] } }, async (view) => {
        // Transitions would have a changed colour still on its way.
        await view.page.addStyleTag({ content: "*,*::before,*::after{transition:none!important}" });
        const read = async (selector, property, hover) => {
          if (hover) await view.page.hover(selector);
          else await view.page.mouse.move(0, 599);
          return view.page.$eval(selector, (e, p) => getComputedStyle(e).getPropertyValue(p), property);
        };
        for (const [selector, property, light, dark, hover] of rows) {
          const expected = scheme === "light" ? light : (dark ?? light);
          assert.equal(await read(selector, property, hover), expected, `${selector} ${property}${hover ? " :hover" : ""}`);
        }
        const seen = {};
        await view.page.click(".install-btn");
        seen.success = await read(".status.success", "color");
        await view.advance(5000);
        seen.error = await read(".status.error", "color");
        await view.page.click(".install-btn");
        await view.advance(5000);
        seen.complete = await read(".install-btn.complete", "background-color");
        for (const [name, , , expected] of later) assert.equal(seen[name], expected, name);
      }));
  }

  // Full width below 640 px, then capped at each breakpoint; always centred in the content area.
  const widths = [
    [600, "none"],
    [700, "640px"],
    [800, "768px"],
    [1100, "1024px"],
  ];
  for (const [width, cap] of widths) {
    test(`the column is centred and capped at ${cap} in a ${width} px window`, () =>
      withPage({ viewport: { width, height: 600 } }, async (view) => {
        const box = await view.page.evaluate(() => {
          const outer = document.querySelector(".content").getBoundingClientRect();
          const inner = document.querySelector("main.container").getBoundingClientRect();
          const form = document.querySelector(".installer-form").getBoundingClientRect();
          return {
            cap: getComputedStyle(document.querySelector("main.container")).maxWidth,
            left: inner.left - outer.left,
            right: outer.right - inner.right,
            formLeft: form.left - inner.left,
            formRight: inner.right - form.right,
            formWidth: form.width,
          };
        });
        assert.equal(box.cap, cap);
        assert.ok(Math.abs(box.left - box.right) <= 1, JSON.stringify(box));
        assert.ok(Math.abs(box.formLeft - box.formRight) <= 1, JSON.stringify(box));
        assert.ok(box.formWidth <= 420, JSON.stringify(box));
      }));
  }
});

describe("screenshots", () => {
  // Kept for a person to look at; each is taken in the state its name gives.
  const shots = [
    ["ready", async () => {}],
    ["installing", async (view) => view.page.click(".install-btn")],
    [
      "unpacking",
      async (view) => {
        await view.page.click(".install-btn");
        await view.release("try_shutdown_app", { value: "ok" });
        await view.advance(300);
        await view.emit("unpack_progress", { share: 0.6 });
        // The width's 0.1 s transition runs on the real clock: until it has run out.
        await view.page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== "running"), null,
          { polling: 10, timeout: 300_000 });
      },
    ],
    [
      "failed",
      async (view) => {
        await view.page.click(".install-btn");
        await view.release("try_shutdown_app", { value: "ok" });
        await view.advance(300);
      },
    ],
    [
      "complete",
      async (view) => {
        await view.page.click(".install-btn");
        await view.release("try_shutdown_app", { value: "ok" });
        await view.advance(5000);
      },
    ],
  ];
  for (const scheme of ["light", "dark"]) {
    for (const [state, enter] of shots) {
      test(`${state} (${scheme})`, () =>
        withPage(
          {
            colorScheme: scheme,
            answers: {
              try_shutdown_app: [{ hold: true }],
              perform_install: [
                state === "failed"
                  ? { error: "无法创建安装目录: 拒绝访问。 (os error 5)" }
                  : state === "unpacking"
                    ? { hold: true }
                    : { value: "ok" },
              ],
            },
          },
          async (view) => {
            await enter(view);
            await view.page.mouse.move(0, 599);
            await view.page.screenshot({ path: await view.artifactPath(`${state}-${scheme}.png`), animations: "disabled" });
          },
        ));
    }
  }
});
