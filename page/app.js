import { mountFrame } from "/frame.js";

function mountError(content, status, message) {
  const heading = document.createElement("h1");
  heading.textContent = String(status);
  const text = document.createElement("p");
  text.textContent = message;
  content.replaceChildren(heading, text);
}

// The installer only ever opens its root, but the shell answers every unknown path with this
// document too, so anything else must say plainly that there is no such page.
async function mountRoute(content, path) {
  if (path !== "/" && path !== "/index.html") {
    mountError(content, 404, "Not Found");
    return;
  }
  try {
    const { mountInstaller } = await import("/installer.js");
    mountInstaller(content);
  } catch (error) {
    mountError(content, 500, error instanceof Error ? error.message : String(error));
  }
}

const content = mountFrame(document.body);
await mountRoute(content, location.pathname);
document.documentElement.dataset.ready = "true";
