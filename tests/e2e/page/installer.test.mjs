// The installer view's behaviour: what it calls, in which order, after which pauses, and what it
// shows in each state. The clock is fake and paused: a pause passes only when a test moves it.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { browserSuite, defaultPath, installedExe } from "../lib/harness.mjs";
import { identity } from "../lib/server.mjs";

const withPage = browserSuite();

const ready = {
  field: true,
  browse: true,
  checkbox: true,
  button: { text: "立即安装", className: "install-btn", enabled: true },
  buttons: 1,
};
const installing = {
  field: false,
  browse: false,
  checkbox: false,
  button: { text: "安装中...", className: "install-btn", enabled: false },
  buttons: 1,
};
const complete = {
  field: false,
  browse: false,
  checkbox: false,
  button: { text: "完成安装", className: "install-btn complete", enabled: true },
  buttons: 1,
};
const success = (text) => ({ text, className: "status success" });
const failure = (text) => ({ text, className: "status error" });

describe("load", () => {
  test("fills the field with the proposed folder and shows no status", () =>
    withPage({}, async (view) => {
      assert.equal(await view.field(), defaultPath);
      assert.deepEqual(await view.calls(), [{ name: "get_default_install_path", args: {} }]);
      assert.equal(await view.status(), null);
      assert.deepEqual(await view.controls(), ready);
    }));

  test("a failure keeps the field and says so in the success style", () =>
    withPage({ answers: { get_default_install_path: [{ error: "无法读取安装记录" }] } }, async (view) => {
      assert.equal(await view.field(), "");
      assert.deepEqual(await view.status(), success("无法获取默认路径"));
      assert.ok(view.consoleLines.includes("Failed to get default path: 无法读取安装记录"), view.consoleLines.join("\n"));
      assert.deepEqual(await view.controls(), ready);
    }));

  test("a late answer replaces what the user typed meanwhile", () =>
    withPage({ answers: { get_default_install_path: [{ hold: true }] } }, async (view) => {
      await view.page.fill("#install-path", "D:\\typed");
      await view.release("get_default_install_path", { value: defaultPath });
      assert.equal(await view.field(), defaultPath);
    }));
});

describe("browse", () => {
  const cases = [
    { name: "starts in the folder in the field", field: defaultPath, answer: "D:\\Apps", expect: "D:\\Apps" },
    { name: "gives no start folder for an empty field", field: "", answer: "E:\\", expect: "E:\\" },
    { name: "cancel changes nothing", field: defaultPath, answer: null, expect: defaultPath },
    { name: "an empty answer changes nothing", field: "F:\\kept", answer: "", expect: "F:\\kept" },
    { name: "an answer that is not a text changes nothing", field: "F:\\kept", answer: ["G:\\"], expect: "F:\\kept" },
  ];
  for (const c of cases) {
    test(c.name, () =>
      withPage({ answers: { "plugin:dialog|open": [{ value: c.answer }] } }, async (view) => {
        if (c.field !== defaultPath) await view.page.fill("#install-path", c.field);
        await view.page.click(".browse-btn");
        const options = { directory: true, multiple: false };
        if (c.field !== "") options.defaultPath = c.field;
        assert.deepEqual((await view.calls()).at(-1), { name: "plugin:dialog|open", args: { options } });
        assert.equal(await view.field(), c.expect);
        assert.equal(await view.status(), null);
      }));
  }

  test("a dialog that fails to open is reported in the success style", () =>
    withPage({ answers: { "plugin:dialog|open": [{ error: "dialog unavailable" }] } }, async (view) => {
      await view.page.click(".browse-btn");
      assert.deepEqual(await view.status(), success("无法打开选择对话框"));
      assert.ok(view.consoleLines.includes("Failed to open dialog: dialog unavailable"), view.consoleLines.join("\n"));
      assert.equal(await view.field(), defaultPath);
    }));
});

describe("install", () => {
  test("an empty path asks for one and calls nothing", () =>
    withPage({}, async (view) => {
      await view.page.fill("#install-path", "");
      await view.page.click(".install-btn");
      await view.advance(5000);
      assert.deepEqual(await view.status(), success("请选择安装路径"));
      assert.deepEqual(await view.callNames(), ["get_default_install_path"]);
      assert.deepEqual(await view.controls(), ready);
    }));

  test("a path of blanks is taken as typed", () =>
    withPage({}, async (view) => {
      await view.page.fill("#install-path", "  ");
      await view.page.click(".install-btn");
      await view.advance(300);
      assert.deepEqual((await view.calls()).at(-1), { name: "perform_install", args: { installPath: "  " } });
    }));

  // Each step: the status it shows, how long it waits, then the call it makes.
  const steps = (shortcut) => [
    { status: "正在安装...", pause: 300, call: { name: "perform_install", args: { installPath: defaultPath } } },
    ...(shortcut
      ? [
          {
            status: "正在创建桌面快捷方式...",
            pause: 500,
            call: { name: "create_shortcut", args: { targetPath: installedExe, shortcutName: identity.linkName } },
          },
        ]
      : []),
    { status: "正在保存安装信息...", pause: 500, call: { name: "save_install_path", args: { installPath: defaultPath } } },
    { status: "正在保存安装信息...", pause: 300, call: null },
  ];

  for (const shortcut of [true, false]) {
    test(`runs every step in order with its pauses (desktop shortcut ${shortcut ? "ticked" : "cleared"})`, () =>
      withPage({ answers: { try_shutdown_app: [{ hold: true }] } }, async (view) => {
        if (!shortcut) await view.page.click(".checkbox-label");
        assert.equal(await view.page.isChecked("#create-shortcut"), shortcut);
        await view.page.click(".install-btn");
        assert.deepEqual(await view.status(), success("正在尝试关闭运行中的软件..."));
        assert.deepEqual((await view.calls()).at(-1), { name: "try_shutdown_app", args: {} });
        assert.deepEqual(await view.controls(), installing);
        // Its answer is only a note for the log; the view never shows it.
        await view.release("try_shutdown_app", { value: "软件未在运行" });

        for (const step of steps(shortcut)) {
          assert.deepEqual(await view.status(), success(step.status));
          assert.deepEqual(await view.controls(), installing);
          const before = (await view.calls()).length;
          await view.advance(step.pause - 1);
          assert.equal((await view.calls()).length, before, `called before ${step.pause} ms passed`);
          assert.deepEqual(await view.status(), success(step.status));
          await view.advance(1);
          if (step.call) assert.deepEqual((await view.calls()).slice(before), [step.call]);
        }
        assert.deepEqual(await view.status(), success("安装完成！"));
        assert.deepEqual(await view.controls(), complete);
        const names = await view.callNames();
        assert.equal(names.includes("create_shortcut"), shortcut);

        // Once complete only the finish button responds: the checkbox label no longer toggles.
        await view.page.click(".checkbox-label", { force: true });
        assert.equal(await view.page.isChecked("#create-shortcut"), shortcut);
        await view.page.click(".install-btn");
        assert.deepEqual((await view.calls()).at(-1), { name: "plugin:window|close", args: { label: "main" } });
        assert.deepEqual(await view.controls(), complete);
      }));
  }

  const order = ["try_shutdown_app", "perform_install", "create_shortcut", "save_install_path"];
  for (const failing of order) {
    test(`a failure of ${failing} stops the sequence, shows its message and allows a new try`, () =>
      withPage({ answers: { [failing]: [{ error: `${failing} 出错 (os error 5)` }, { value: "ok" }] } }, async (view) => {
        await view.page.click(".install-btn");
        await view.advance(5000);
        const made = order.slice(0, order.indexOf(failing) + 1);
        assert.deepEqual(await view.callNames(), ["get_default_install_path", ...made]);
        assert.deepEqual(await view.status(), failure(`安装失败: ${failing} 出错 (os error 5)`));
        assert.deepEqual(await view.controls(), ready);
        assert.ok(view.consoleLines.includes(`Installation failed: ${failing} 出错 (os error 5)`), view.consoleLines.join("\n"));

        // Nothing is resumed: a new press starts again with the shutdown request.
        await view.page.click(".install-btn");
        await view.advance(5000);
        assert.deepEqual((await view.callNames()).slice(1 + made.length), order);
        assert.deepEqual(await view.status(), success("安装完成！"));
      }));
  }
});

describe("unpack progress", () => {
  test("a bar under the status line follows the progress events while perform_install runs, then goes", () =>
    withPage({ answers: { perform_install: [{ hold: true }] } }, async (view) => {
      await view.page.click(".install-btn");
      assert.equal(await view.progress(), null, "no bar while the running copy is asked to quit");
      await view.advance(300);
      assert.deepEqual((await view.calls()).at(-1).name, "perform_install");
      const start = await view.progress();
      assert.deepEqual(
        { ...start, fillShare: undefined },
        { value: 0, afterStatus: true, track: "rgb(229, 231, 235)", fill: "rgb(59, 130, 246)", fillShare: undefined },
      );
      for (const share of [0.25, 0.42, 0.9]) {
        await view.emit("unpack_progress", { share });
        // The width's 0.1 s transition runs on the real clock: until it has run out.
        await view.page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== "running"), null,
          { polling: 10, timeout: 300_000 });
        const shown = await view.progress();
        assert.equal(shown.value, share * 100);
        assert.ok(Math.abs(shown.fillShare - share) < 0.02, `fill ${shown.fillShare} for ${share}`);
        // The status line keeps its text; the bar only adds to it.
        assert.deepEqual(await view.status(), success("正在安装..."));
      }
      // Late or stray values never move it back or past the end.
      await view.emit("unpack_progress", { share: 0.5 });
      await view.emit("unpack_progress", { share: "x" });
      assert.equal((await view.progress()).value, 90);
      await view.release("perform_install", { value: installedExe });
      assert.equal(await view.progress(), null);
      assert.deepEqual(await view.status(), success("正在创建桌面快捷方式..."));
      await view.emit("unpack_progress", { share: 1 });
      assert.equal(await view.progress(), null, "an event after the answer shows nothing");
    }));

  test("a failed unpack hides the bar and a new try starts it from zero", () =>
    withPage(
      { answers: { perform_install: [{ error: "解压安装文件失败: 磁盘已满", progress: [0, 0.6] }, { hold: true }] } },
      async (view) => {
        await view.page.click(".install-btn");
        await view.advance(300);
        assert.deepEqual(await view.status(), failure("安装失败: 解压安装文件失败: 磁盘已满"));
        assert.equal(await view.progress(), null);
        await view.page.click(".install-btn");
        await view.advance(300);
        assert.equal((await view.progress()).value, 0);
      },
    ));
});

describe("title bar", () => {
  // Brings a fresh view into each state; the window buttons must answer in all of them.
  const states = {
    ready: async () => {},
    installing: async (view) => view.page.click(".install-btn"),
    failed: async (view) => {
      await view.page.click(".install-btn");
      await view.release("try_shutdown_app", { error: "管道写入失败" });
    },
    complete: async (view) => {
      await view.page.click(".install-btn");
      await view.release("try_shutdown_app", { value: "ok" });
      await view.advance(5000);
    },
  };
  for (const [name, enter] of Object.entries(states)) {
    test(`minimize and close work while ${name}`, () =>
      withPage({ answers: { try_shutdown_app: [{ hold: true }] } }, async (view) => {
        await enter(view);
        const status = await view.status();
        const controls = await view.controls();
        for (const command of ["minimize", "close"]) {
          await view.page.click(`.control-btn.${command}`);
          assert.deepEqual((await view.calls()).at(-1), { name: `plugin:window|${command}`, args: { label: "main" } });
        }
        assert.deepEqual(await view.status(), status);
        assert.deepEqual(await view.controls(), controls);
      }));
  }

  test("a failing window operation is not reported", () =>
    withPage(
      { answers: { "plugin:window|close": [{ error: "denied" }], "plugin:window|minimize": [{ error: "denied" }] } },
      async (view) => {
        await view.page.click(".control-btn.minimize");
        await view.page.click(".control-btn.close");
        assert.equal(await view.status(), null);
        assert.deepEqual(view.consoleLines, []);
      },
    ));
});
