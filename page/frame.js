import { windowCommand } from "/bridge.js";
import { displayName } from "/identity.js";

const minimizeIcon =
  '<svg width="10" height="1" viewBox="0 0 10 1" fill="currentColor" aria-hidden="true">' +
  '<rect width="10" height="1" rx="0.5"/></svg>';
const closeIcon =
  '<svg width="10" height="10" viewBox="0 0 10 10" fill="currentColor" aria-hidden="true">' +
  '<rect x="-1.36" y="4.5" width="12.73" height="1" rx="0.5" transform="rotate(45 5 5)"/>' +
  '<rect x="-1.36" y="4.5" width="12.73" height="1" rx="0.5" transform="rotate(-45 5 5)"/></svg>';

// The window has no system decorations, so the page draws its own title bar. Only the title and
// the spacer carry the drag marker: presses on the window buttons must stay clicks.
const frameHtml = `
<div class="titlebar">
  <div class="title" data-ventrel-drag-region>${displayName} 安装程序</div>
  <div class="spacer" data-ventrel-drag-region></div>
  <div class="window-controls">
    <button type="button" class="control-btn minimize" aria-label="Minimize">${minimizeIcon}</button>
    <button type="button" class="control-btn close" aria-label="Close">${closeIcon}</button>
  </div>
</div>
<div class="content"></div>`;

// Builds the frame into `parent` and returns its content area, where a view is mounted. The
// document's title is the frame's: both name the application of /identity.js, which the build
// generates.
export function mountFrame(parent) {
  document.title = `${displayName} 安装程序`;
  const layout = document.createElement("div");
  layout.className = "app-layout";
  layout.innerHTML = frameHtml;
  layout.querySelector(".minimize").addEventListener("click", () => windowCommand("minimize"));
  layout.querySelector(".close").addEventListener("click", () => windowCommand("close"));
  parent.append(layout);
  return layout.querySelector(".content");
}
