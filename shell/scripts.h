#pragma once

// The script the shell runs in the page before the page's own scripts, on every load of the top
// frame. It does nothing in a document of another origin or in a sub-frame, so the call key only
// ever reaches our own page.
//
// It defines window.__VENTREL__.invoke(name, args) -> Promise and
// window.__VENTREL__.listen(event, handler) -> unlisten, the drag region
// (data-ventrel-drag-region), link interception, alert/confirm as native dialogs; it answers the
// window's ping (bridge.h), and keeps keys and the context menu from reloading or leaving the page.

#include <string>
#include <string_view>

namespace ventrel {

// `origin`: our page origin ("ventrel://localhost"), compared with location.protocol + "//" +
// location.host.
// `transport`: a JavaScript expression evaluating to a function settle => send, called once as the
// script starts. send(text) posts the message `text` (a call, or the answer to the window's ping)
// to the native side; settle(replyText) is to be called with each reply (see bridge.h for both
// formats). settle() also takes event messages and pings, which may come before the page's first
// call; a backend that cannot post them evaluates window.__VENTREL_EVENT__(text) in the page
// instead. For example, WebKitGTK:
//   (settle) => (text) => window.webkit.messageHandlers.ventrel.postMessage(text).then(settle)
std::string page_init_script(std::string_view call_key, std::string_view origin, std::string_view transport);

// The script as shell/init_script.js holds it, placeholders and all; embedded by the build.
std::string_view init_script_source();

}  // namespace ventrel
