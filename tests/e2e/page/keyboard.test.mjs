// The installer from the keyboard alone (Tab, Space, Enter) and what assistive technology is told:
// the status line is a polite live region, the bar a progressbar with its value.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { browserSuite } from "../lib/harness.mjs";

const withPage = browserSuite();

// What has the keyboard focus, named by its class or id.
const focused = (view) =>
  view.page.evaluate(() => {
    const element = document.activeElement;
    if (!element || element === document.body) return "body";
    return element.id ? `#${element.id}` : `.${[...element.classList].join(".")}`;
  });

// Tabs from the top of the document to the install button, checking the order on the way.
async function tabToInstallButton(view) {
  const order = [];
  for (let i = 0; i < 6; i++) {
    await view.page.keyboard.press("Tab");
    order.push(await focused(view));
  }
  assert.deepEqual(order, [
    ".control-btn.minimize",
    ".control-btn.close",
    "#install-path",
    ".browse-btn",
    "#create-shortcut",
    ".install-btn",
  ]);
}

describe("keyboard", () => {
  test("Tab, Space and Enter install to the end; the finish button takes the focus and Enter finishes", () =>
    withPage({ answers: { try_shutdown_app: [{ hold: true }] } }, async (view) => {
      await tabToInstallButton(view);
      // Space on the checkbox clears it; Shift+Tab goes back to it and Tab returns.
      await view.page.keyboard.press("Shift+Tab");
      await view.page.keyboard.press("Space");
      assert.equal(await view.page.isChecked("#create-shortcut"), false);
      await view.page.keyboard.press("Tab");
      await view.page.keyboard.press("Enter");
      assert.equal((await view.calls()).at(-1).name, "try_shutdown_app");
      await view.release("try_shutdown_app", { value: "软件未在运行" });
      await view.advance(5000);
      assert.deepEqual(await view.status(), { text: "安装完成！", className: "status success" });
      assert.equal(await focused(view), ".install-btn.complete");
      assert.ok(!(await view.callNames()).includes("create_shortcut"));

      await view.page.keyboard.press("Enter");
      assert.deepEqual((await view.calls()).at(-1), { name: "plugin:window|close", args: { label: "main" } });
    }));

  test("after a failure the focus is back on the install button and Enter tries again", () =>
    withPage({ answers: { perform_install: [{ error: "解压安装文件失败: 磁盘已满" }, { value: "C:\\x\\quillo.exe" }] } }, async (view) => {
      await tabToInstallButton(view);
      await view.page.keyboard.press("Enter");
      await view.advance(300);
      assert.deepEqual(await view.status(), { text: "安装失败: 解压安装文件失败: 磁盘已满", className: "status error" });
      assert.equal(await focused(view), ".install-btn");

      await view.page.keyboard.press("Enter");
      await view.advance(5000);
      assert.equal(await focused(view), ".install-btn.complete");
    }));

  test("focus the user moved to the title bar during the install stays there", () =>
    withPage({ answers: { try_shutdown_app: [{ hold: true }] } }, async (view) => {
      await view.page.click(".install-btn");
      await view.page.focus(".control-btn.minimize");
      await view.release("try_shutdown_app", { error: "管道写入失败" });
      assert.equal(await focused(view), ".control-btn.minimize");
    }));
});

describe("announcements", () => {
  test("each step and failure lands in one polite status region; the bar is a progressbar with its value", () =>
    withPage({ answers: { try_shutdown_app: [{ hold: true }], perform_install: [{ hold: true }] } }, async (view) => {
      assert.equal(await view.page.getByRole("status").count(), 0, "no region before there is a message");
      await view.page.click(".install-btn");
      const region = view.page.getByRole("status");
      assert.equal(await region.getAttribute("aria-live"), "polite");
      assert.equal(await region.textContent(), "正在尝试关闭运行中的软件...");
      await view.release("try_shutdown_app", { value: "软件未在运行" });
      await view.advance(300);
      assert.equal(await region.textContent(), "正在安装...");

      const bar = view.page.getByRole("progressbar");
      await view.emit("unpack_progress", { share: 0.4 });
      assert.deepEqual(
        await Promise.all(["aria-valuemin", "aria-valuemax", "aria-valuenow"].map((name) => bar.getAttribute(name))),
        ["0", "100", "40"],
      );

      await view.release("perform_install", { error: "无法清理旧版本: 拒绝访问" });
      // The same element carries every message, so a screen reader hears the change in place.
      assert.equal(await view.page.getByRole("status").count(), 1);
      assert.equal(await region.textContent(), "安装失败: 无法清理旧版本: 拒绝访问");
      assert.equal(await view.page.getByRole("progressbar").count(), 0);
    }));
});
