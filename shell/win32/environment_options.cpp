/*
 * Supplies the options object that the WebView2 runtime reads while creating an environment, and
 * sets up a web view once it exists. The options travel by COM: the runtime calls the getters, and
 * each string it receives is its own copy to free. apply_web_view_settings() works later, on the
 * finished web view, and leaves the runtime's defaults where the settings cannot be had.
 */
#include "shell/win32/environment_options.h"

#include <string_view>
#include <utility>

namespace ventrel {
namespace {

// Read-only to its receiver: the values are settled at construction, so the setters answer
// E_NOTIMPL.
class EnvironmentOptions final : public ComObject<wv2::ICoreWebView2EnvironmentOptions> {
 public:
  explicit EnvironmentOptions(std::wstring additional_arguments)
      : additional_arguments_(std::move(additional_arguments)) {}

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return copy_out(additional_arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return copy_out(L"", value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return copy_out(L"86.0.616.0", value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (!allow) return E_POINTER;
    *allow = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return E_NOTIMPL; }

 private:
  // Hands out a fresh allocation even for empty text, which still takes one terminator, so a null
  // copy can only mean that memory ran out.
  static HRESULT copy_out(std::wstring_view text, LPWSTR* value) {
    if (!value) return E_POINTER;
    *value = co_task_copy(text);
    return *value ? S_OK : E_OUTOFMEMORY;
  }

  std::wstring additional_arguments_;
};

}  // namespace

ComPtr<wv2::ICoreWebView2EnvironmentOptions> make_environment_options(std::wstring additional_arguments) {
  // The new object already counts one reference. Storing it through put() takes that one over;
  // retain() would add a second and the object would never be deleted.
  ComPtr<wv2::ICoreWebView2EnvironmentOptions> options;
  *options.put() = new EnvironmentOptions(std::move(additional_arguments));
  return options;
}

void apply_web_view_settings(wv2::ICoreWebView2& web_view, bool zoom_hotkeys) {
  ComPtr<wv2::ICoreWebView2Settings> settings;
  if (FAILED(web_view.get_Settings(settings.put())) || !settings) return;
  settings->put_IsZoomControlEnabled(zoom_hotkeys ? TRUE : FALSE);
  settings->put_AreDevToolsEnabled(FALSE);
  settings->put_AreHostObjectsAllowed(FALSE);
  // Browser keys are switched off through a later interface, which an older runtime may lack;
  // there they keep working and the settings above still hold.
  ComPtr<wv2::ICoreWebView2Settings3> settings3;
  if (SUCCEEDED(settings->QueryInterface(wv2::ICoreWebView2Settings3::iid, reinterpret_cast<void**>(settings3.put()))) &&
      settings3) {
    settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  }
}

}  // namespace ventrel
