// The one way to the native side: the shell defines `window.__VENTREL__` before any page script
// runs, and tests define a substitute under the same name. Nothing else in the page names it.
export function invoke(name, args = {}) {
  const bridge = globalThis.__VENTREL__;
  if (!bridge || typeof bridge.invoke !== "function") {
    return Promise.reject(new Error("call interface unavailable"));
  }
  try {
    return Promise.resolve(bridge.invoke(name, args));
  } catch (error) {
    return Promise.reject(error);
  }
}

// Events the shell sends outside any call (unpack progress). Returns a function that stops
// listening. Without a native side that sends events, nothing arrives and nothing fails.
export function listen(event, handler) {
  const bridge = globalThis.__VENTREL__;
  if (!bridge || typeof bridge.listen !== "function") return () => {};
  try {
    const stop = bridge.listen(event, handler);
    return typeof stop === "function" ? stop : () => {};
  } catch {
    return () => {};
  }
}

// The page's window is always the one labelled "main". Window operations are fire-and-forget:
// a failure has nowhere useful to be shown, and must not surface as an unhandled rejection.
export function windowCommand(command) {
  invoke(`plugin:window|${command}`, { label: "main" }).catch(() => {});
}
