// Runs in the shell's window test: checks what the page sees of the shell, then paints the page
// green (all passed) or magenta, and wires the controls the test clicks.
import { spaced } from "/with%20space/a%20b.js";

const invoke = window.__VENTREL__.invoke;
const rejectsWith = (name, args, text) =>
  invoke(name, args).then(
    () => false,
    (error) => error === text,
  );

const checks = {
  module: spaced === true,
  acl: await rejectsWith("plugin:window|maximize", {}, "Command plugin:window|maximize not allowed by ACL"),
  aclOpener: await rejectsWith("plugin:opener|open_path", { path: "/" }, "Command plugin:opener|open_path not allowed by ACL"),
  notFound: await rejectsWith("no_such_command", {}, "Command no_such_command not found"),
  ownCommand: typeof (await invoke("get_default_install_path")) === "string",
  json: (await fetch("/_app/version.json")).headers.get("content-type") === "application/json",
  route: (await (await fetch("/some/route/")).text()).includes("data-ventrel-drag-region"),
  subFrame: (await window.frameReport).frameHasInterface === false,
};
const failed = Object.keys(checks).filter((name) => !checks[name]);
document.body.style.background = failed.length === 0 ? "#00ff00" : "#ff00ff";
document.body.dataset.failed = failed.join(" ");

document.getElementById("minimize").addEventListener("click", () => invoke("plugin:window|minimize", { label: "main" }));
document.getElementById("close").addEventListener("click", () => invoke("plugin:window|close", { label: "main" }));
document.getElementById("alert").addEventListener("click", () => alert("fixture alert"));
// Paints this page orange: a page loaded anew paints itself green again, a picture left behind does not.
document.getElementById("mark").addEventListener("click", () => {
  document.body.style.background = "#ffa500";
});
document.documentElement.dataset.ready = "true";
