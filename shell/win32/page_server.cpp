/*
 * Answers the web view's requests for the page's own origin from memory. The address is split into
 * origin and path: the origin decides whether to answer at all, the path which file is sent. The
 * body, status and headers then become a response object set on the event's arguments.
 */
#include "shell/win32/page_server.h"

#include <shlwapi.h>

#include <string>

#include "platform/win32/wide.h"
#include "shell/page_address.h"
#include "shell/win32/com.h"

namespace ventrel {

HRESULT serve_page_request(wv2::ICoreWebView2WebResourceRequestedEventArgs* args,
                           wv2::ICoreWebView2Environment& environment, std::span<const PageFile> files,
                           std::string_view origin) {
  ComPtr<wv2::ICoreWebView2WebResourceRequest> request;
  CoTaskString uri;
  // S_OK without a response set lets the web view handle the request itself.
  if (FAILED(args->get_Request(request.put())) || !request || FAILED(request->get_Uri(uri.put()))) return S_OK;
  const std::string address = from_wide(uri.view());
  if (origin_of(address) != origin) return S_OK;  // not ours: left to the web view

  Result<ServedFile> served = serve_page_file(files, path_of(address));
  const std::string& body = served ? served->body : served.error().text;
  const int status = served ? 200 : 404;
  const wchar_t* reason = served ? L"OK" : L"Not Found";
  const std::wstring headers = L"Content-Type: " + to_wide(served ? served->content_type : "text/plain; charset=utf-8");

  // SHCreateMemStream copies the bytes, so the stream does not depend on the local body; it
  // returns one reference, which put() stores without adding another.
  ComPtr<IStream> stream;
  *stream.put() = SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size()));
  if (!stream) return E_OUTOFMEMORY;
  ComPtr<wv2::ICoreWebView2WebResourceResponse> response;
  HRESULT hr = environment.CreateWebResourceResponse(stream.get(), status, reason, headers.c_str(), response.put());
  if (SUCCEEDED(hr)) hr = args->put_Response(response.get());
  return hr;
}

}  // namespace ventrel
