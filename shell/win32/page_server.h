#pragma once

// Serving the page from the files inside the exe through the web view's WebResourceRequested
// event, so that nothing of the page's origin reaches a network.

#include <span>
#include <string_view>

#include "shell/page_files.h"
#include "shell/win32/webview2_api.h"

namespace ventrel {

// Answers one request for an address of `origin` with the file serve_page_file() finds in `files`
// (200), or its error text (404); a request for anything else is left to the web view.
// `environment` makes the response.
HRESULT serve_page_request(wv2::ICoreWebView2WebResourceRequestedEventArgs* args,
                           wv2::ICoreWebView2Environment& environment, std::span<const PageFile> files,
                           std::string_view origin);

}  // namespace ventrel
