import { invoke, listen, windowCommand } from "/bridge.js";
import { displayName, linkName } from "/identity.js";

const viewHtml = `
<main class="container">
  <div class="main-content">
    <header class="header">
      <div class="icon-placeholder">
        <svg width="64" height="64" viewBox="0 0 24 24" fill="none" stroke="#3b82f6" stroke-width="2"
             stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">
          <circle cx="12" cy="12" r="10"/><path d="M8 12l3 3 5-6"/>
        </svg>
      </div>
      <h1>安装 ${displayName}</h1>
      <p class="subtitle">欢迎使用 ${displayName} 安装向导</p>
    </header>
    <div class="installer-form">
      <div class="form-group">
        <label for="install-path">安装路径</label>
        <div class="input-group">
          <input type="text" id="install-path" placeholder="C:\\..." />
          <button type="button" class="browse-btn">浏览</button>
        </div>
      </div>
      <div class="form-group checkbox-group">
        <label class="checkbox-label"><input type="checkbox" id="create-shortcut" />创建桌面快捷方式</label>
      </div>
      <div class="actions"><button type="button" class="install-btn"></button></div>
    </div>
  </div>
  <footer class="footer"><p>继续操作即视为您同意服务条款。</p></footer>
</main>`;

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Command errors arrive as their message string; anything else is shown by its message.
const errorText = (error) => (error instanceof Error ? error.message : String(error));

// The status style is read off the text alone, so prompts such as "请选择安装路径" are not errors.
const statusClass = (message) => (message.includes("失败") ? "error" : "success");

export function mountInstaller(content) {
  const state = {
    installPath: "",
    createShortcut: true,
    statusMessage: "",
    isInstalling: false,
    isComplete: false,
    // Share of the payload unpacked, 0 to 1, while perform_install runs; null otherwise.
    unpackProgress: null,
  };

  content.innerHTML = viewHtml;
  const form = content.querySelector(".installer-form");
  const pathField = content.querySelector("#install-path");
  const browseButton = content.querySelector(".browse-btn");
  const shortcutBox = content.querySelector("#create-shortcut");
  const actionButton = content.querySelector(".install-btn");
  let statusLine = null;
  let progressBar = null;

  function render() {
    if (pathField.value !== state.installPath) pathField.value = state.installPath;
    shortcutBox.checked = state.createShortcut;
    const locked = state.isInstalling || state.isComplete;
    pathField.disabled = locked;
    browseButton.disabled = locked;
    shortcutBox.disabled = locked;
    if (state.isComplete) {
      actionButton.className = "install-btn complete";
      actionButton.textContent = "完成安装";
      actionButton.disabled = false;
    } else {
      actionButton.className = "install-btn";
      actionButton.textContent = state.isInstalling ? "安装中..." : "立即安装";
      actionButton.disabled = state.isInstalling;
    }
    if (state.statusMessage !== "") {
      if (!statusLine) {
        // A polite live region: a screen reader speaks each step and each failure as it appears.
        statusLine = form.appendChild(document.createElement("p"));
        statusLine.setAttribute("role", "status");
        statusLine.setAttribute("aria-live", "polite");
      }
      statusLine.className = `status ${statusClass(state.statusMessage)}`;
      statusLine.textContent = state.statusMessage;
    }
    renderProgress();
  }

  // A determinate bar under the status line, there only while the payload unpacks.
  function renderProgress() {
    if (state.unpackProgress === null) {
      if (progressBar) progressBar.hidden = true;
      return;
    }
    if (!progressBar) {
      progressBar = document.createElement("div");
      progressBar.className = "progress-bar";
      progressBar.setAttribute("role", "progressbar");
      progressBar.setAttribute("aria-valuemin", "0");
      progressBar.setAttribute("aria-valuemax", "100");
      progressBar.append(document.createElement("div"));
      progressBar.firstChild.className = "progress-fill";
    }
    // Always right after the status line, which may have appeared later.
    if (statusLine && progressBar.previousElementSibling !== statusLine) statusLine.after(progressBar);
    else if (!progressBar.isConnected) form.append(progressBar);
    const percent = Math.round(state.unpackProgress * 1000) / 10;
    progressBar.hidden = false;
    progressBar.setAttribute("aria-valuenow", String(percent));
    progressBar.firstChild.style.width = `${percent}%`;
  }

  function set(changes) {
    Object.assign(state, changes);
    render();
  }

  // The action button was disabled while the sequence ran, which drops the keyboard focus; hand it
  // back so that Enter finishes (or tries again) without a mouse. Focus the user moved to the title
  // bar meanwhile stays where it is.
  function returnFocus() {
    const focused = document.activeElement;
    if (!focused || focused === document.body || focused.disabled || form.contains(focused)) actionButton.focus();
  }

  async function browse() {
    const options = { directory: true, multiple: false };
    if (state.installPath !== "") options.defaultPath = state.installPath;
    let answer;
    try {
      answer = await invoke("plugin:dialog|open", { options });
    } catch (error) {
      console.error("Failed to open dialog:", error);
      set({ statusMessage: "无法打开选择对话框" });
      return;
    }
    // null means the user cancelled; that is not worth a status line.
    if (typeof answer === "string" && answer !== "") set({ installPath: answer });
  }

  async function install() {
    // Taken as typed: a path of blanks is the user's choice and the native side will judge it.
    if (state.installPath === "") {
      set({ statusMessage: "请选择安装路径" });
      return;
    }
    set({ isInstalling: true });
    try {
      set({ statusMessage: "正在尝试关闭运行中的软件..." });
      await invoke("try_shutdown_app");

      set({ statusMessage: "正在安装..." });
      await pause(300);
      set({ unpackProgress: 0 });
      const stopListening = listen("unpack_progress", (payload) => {
        const share = Number(payload?.share);
        if (state.unpackProgress !== null && Number.isFinite(share)) {
          set({ unpackProgress: Math.min(1, Math.max(state.unpackProgress, share)) });
        }
      });
      let targetPath;
      try {
        targetPath = await invoke("perform_install", { installPath: state.installPath });
      } finally {
        stopListening();
        set({ unpackProgress: null });
      }

      if (state.createShortcut) {
        set({ statusMessage: "正在创建桌面快捷方式..." });
        await pause(500);
        await invoke("create_shortcut", { targetPath, shortcutName: linkName });
      }

      set({ statusMessage: "正在保存安装信息..." });
      await pause(500);
      await invoke("save_install_path", { installPath: state.installPath });

      await pause(300);
      set({ statusMessage: "安装完成！", isComplete: true });
    } catch (error) {
      // Nothing is rolled back: pressing the button again redoes every step.
      console.error("Installation failed:", error);
      set({ statusMessage: `安装失败: ${errorText(error)}` });
    } finally {
      set({ isInstalling: false });
      returnFocus();
    }
  }

  pathField.addEventListener("input", () => set({ installPath: pathField.value }));
  shortcutBox.addEventListener("change", () => set({ createShortcut: shortcutBox.checked }));
  browseButton.addEventListener("click", browse);
  actionButton.addEventListener("click", () => (state.isComplete ? windowCommand("close") : install()));

  render();

  // Its answer wins over whatever the field holds by then: it is the folder to propose.
  invoke("get_default_install_path").then(
    (path) => {
      if (typeof path === "string") set({ installPath: path });
    },
    (error) => {
      console.error("Failed to get default path:", error);
      set({ statusMessage: "无法获取默认路径" });
    },
  );
}
