// The script the shell runs in the top frame of our own page before the page's own scripts
// (shell/scripts.h), embedded in the program as written here. The three names in capitals between
// double underscores below are placeholders the shell fills in with JavaScript expressions when it
// starts (the origin, the call key and the transport); each appears once, and nowhere in a
// comment. Until then they read as plain names, so this file parses as it is.
// Each part after the call interface uses only invoke(), so the page-side contract stays one
// function.
(function () {
  "use strict";
  if (window.top !== window) return;
  if (window.location.protocol + "//" + window.location.host !== __ORIGIN__) return;
  const key = __KEY__;
  const pending = new Map();
  let nextId = 1;
  const ignore = () => {};

  function finish(id, ok, value) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    (ok ? call.resolve : call.reject)(value);
  }
  // Events the shell sends outside any call: {event, payload}.
  const listeners = new Map();
  function emit(name, payload) {
    for (const handler of [...(listeners.get(name) || [])]) {
      try {
        handler(payload);
      } catch (e) {
        setTimeout(() => {
          throw e;
        });
      }
    }
  }
  function listen(name, handler) {
    const key = String(name);
    if (typeof handler !== "function") throw new TypeError("listen needs a function");
    if (!listeners.has(key)) listeners.set(key, new Set());
    const entry = (payload) => handler(payload);
    listeners.get(key).add(entry);
    return () => listeners.get(key).delete(entry);
  }
  function parse(text) {
    try {
      return typeof text === "string" ? JSON.parse(text) : text;
    } catch (e) {
      return null;
    }
  }
  // The window's ping asks whether the page's script runs: the answer goes at once, and no
  // further into the page.
  function pong() {
    try {
      Promise.resolve(send(JSON.stringify({ pong: true, key }))).catch(ignore);
    } catch (e) {}
  }
  // A message from the shell that is no reply: a ping or an event. False for anything else.
  function fromShell(message) {
    if (message.ping === true) pong();
    else if (typeof message.event === "string") emit(message.event, message.payload);
    else return false;
    return true;
  }
  function receiveEvent(text) {
    const message = parse(text);
    if (message && typeof message === "object") fromShell(message);
  }
  // Every message from the shell, on transports that carry replies, events and pings alike.
  function settle(replyText) {
    const reply = parse(replyText);
    if (!reply || typeof reply !== "object") return;
    if (!fromShell(reply)) finish(reply.id, reply.ok === true, reply.value);
  }
  // Set up before anything else can run: messages may come before the page's first call.
  const send = (__TRANSPORT__)(settle);
  // Maps travel as objects and byte arrays as arrays of numbers.
  function encode(k, value) {
    if (value instanceof Map) return Object.fromEntries(value);
    if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value));
    if (ArrayBuffer.isView(value)) return Array.from(new Uint8Array(value.buffer, value.byteOffset, value.byteLength));
    return value;
  }
  function invoke(name, args) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      try {
        const text = JSON.stringify({ id, cmd: String(name), args: args === undefined ? {} : args, key }, encode);
        Promise.resolve(send(text)).catch(() => finish(id, false, "call refused"));
      } catch (e) {
        finish(id, false, String(e));
      }
    });
  }
  window.__VENTREL__ = Object.freeze({ invoke, listen });
  // Where a backend that evaluates script (rather than posting messages) hands events and pings
  // in. It cannot settle calls: replies stay with the transport.
  Object.defineProperty(window, "__VENTREL_EVENT__", { value: receiveEvent });

  // The page is one document for the whole run: no reload, back or forward from keys or menus.
  // Editable fields keep their own menu (cut, copy, paste); elsewhere there is none.
  document.addEventListener(
    "keydown",
    (event) => {
      const key = event.key;
      const control = event.ctrlKey || event.metaKey;
      const navigation =
        key === "F5" ||
        key === "BrowserBack" ||
        key === "BrowserForward" ||
        key === "BrowserRefresh" ||
        (control && (key === "r" || key === "R")) ||
        (event.altKey && (key === "ArrowLeft" || key === "ArrowRight")) ||
        (key === "Backspace" && !isEditable(event.target));
      if (navigation) event.preventDefault();
    },
    true,
  );
  document.addEventListener(
    "contextmenu",
    (event) => {
      if (!isEditable(event.target)) event.preventDefault();
    },
    true,
  );
  function isEditable(target) {
    if (!(target instanceof Element)) return false;
    if (target.isContentEditable) return true;
    if (target instanceof HTMLTextAreaElement) return !target.disabled;
    if (!(target instanceof HTMLInputElement) || target.disabled) return false;
    return !["checkbox", "radio", "button", "submit", "reset", "file", "image", "range", "color"].includes(target.type);
  }

  // Drag region: only the marked element itself counts, not its children.
  document.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    const marker = event.target.getAttribute("data-ventrel-drag-region");
    if (marker === null || marker === "false") return;
    event.preventDefault();
    event.stopPropagation();
    invoke(event.detail === 2 ? "plugin:window|internal_toggle_maximize" : "plugin:window|start_dragging").catch(ignore);
  });

  // Links meant for a new window (target _blank, or Ctrl/Shift held) go to the default program.
  document.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    if (!(event.target instanceof Element)) return;
    const link = event.target.closest("a[href]");
    if (!link) return;
    if (link.getAttribute("target") !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(link.getAttribute("href"), document.baseURI);
    } catch (e) {
      return;
    }
    if (!["http:", "https:", "mailto:", "tel:"].includes(url.protocol)) return;
    event.preventDefault();
    invoke("plugin:opener|open_url", { url: url.href }).catch(ignore);
  });

  // Native message boxes; alert does not wait, confirm answers a promise.
  const text = (message) => (message === undefined ? "" : String(message));
  window.alert = function (message) {
    invoke("plugin:dialog|message", { message: text(message) }).catch(ignore);
  };
  window.confirm = function (message) {
    return invoke("plugin:dialog|confirm", { message: text(message) });
  };
})();
