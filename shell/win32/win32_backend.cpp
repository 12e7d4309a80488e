// The Windows window backend: one Win32 window hosting a WebView2 controller.
//
// The page is served at http://ventrel.localhost from the embedded page files through the web
// view's web-resource-requested event, so nothing reaches a network. Page calls arrive as web
// messages from the top-level document; each is posted to the window and handed to the call queue
// from the window procedure: running a built-in call (and its modal dialogs) inside a WebView2
// event handler would nest a message loop in the runtime's callback, which the runtime does not
// support. The queue runs command bodies on its command thread and posts their answers back here
// (through the same window message), so the window keeps answering while a body runs.

#include <windows.h>
#include <dwmapi.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <shobjidl.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/wide.h"
#include "shell/app.h"
#include "shell/backend.h"
#include "shell/bridge.h"
#include "shell/call_queue.h"
#include "shell/page_files.h"
#include "shell/scripts.h"
#include "shell/win32/com.h"
#include "shell/win32/missing_runtime_dialog.h"
#include "shell/win32/page_address.h"
#include "shell/win32/system_library.h"
#include "shell/win32/webview2_api.h"
#include "shell/win32/webview2_runtime.h"
#include "shell/win32/window_icon.h"
#include "shell/win32/window_style.h"

namespace ventrel {
namespace {

constexpr wchar_t kWindowClass[] = L"ventrel.main";
constexpr char kOrigin[] = "http://ventrel.localhost";
constexpr UINT kUiTasksMessage = WM_APP + 1;

// Replies come back as string web messages; the init script's settle() matches them to calls.
constexpr std::string_view kTransport =
    "((webview) => { let settle = null;"
    " webview.addEventListener(\"message\", (event) => {"
    " if (settle && typeof event.data === \"string\") settle(event.data); });"
    " return (text, s) => { settle = s; webview.postMessage(text); }; })(window.chrome.webview)";

std::string hresult_text(const char* what, HRESULT hr) {
  return std::string(what) + ": " + system_error_text(static_cast<std::uint32_t>(hr));
}

void set_dpi_awareness() {
  using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  if (auto set_context = system_function<SetContext>(L"user32.dll", "SetProcessDpiAwarenessContext")) {
    if (set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) || set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE)) {
      return;
    }
  }
  SetProcessDPIAware();
}

// The frame around `rect` at the window's own DPI: in a per-monitor-aware process the system DPI
// that AdjustWindowRectEx uses is that of the primary monitor, not of the one the window is on.
// Both functions arrived with Windows 10 1607; before that the system DPI is all there is.
void adjust_for_window_dpi(HWND window, RECT& rect, DWORD style) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  using AdjustForDpiFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  static const auto get_dpi = system_function<GetDpiForWindowFn>(L"user32.dll", "GetDpiForWindow");
  static const auto adjust = system_function<AdjustForDpiFn>(L"user32.dll", "AdjustWindowRectExForDpi");
  if (get_dpi && adjust) {
    if (const UINT dpi = get_dpi(window); dpi > 0 && adjust(&rect, style, FALSE, 0, dpi)) return;
  }
  AdjustWindowRectEx(&rect, style, FALSE, 0);
}

UINT dpi_of_monitor(HMONITOR monitor) {
  using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  if (auto get_dpi = system_function<GetDpiForMonitorFn>(L"shcore.dll", "GetDpiForMonitor")) {
    UINT x = 0, y = 0;
    if (SUCCEEDED(get_dpi(monitor, 0 /* MDT_EFFECTIVE_DPI */, &x, &y)) && x > 0) return x;
  }
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

// The environment options the runtime asks for; TargetCompatibleBrowserVersion names the
// interface baseline this backend was written against.
class EnvironmentOptions final : public ComObject<wv2::ICoreWebView2EnvironmentOptions> {
 public:
  static ComPtr<wv2::ICoreWebView2EnvironmentOptions> make() {
    ComPtr<wv2::ICoreWebView2EnvironmentOptions> result;
    *result.put() = new EnvironmentOptions();
    return result;
  }
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return copy_out(L"", value); }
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
  EnvironmentOptions() = default;
  static HRESULT copy_out(std::wstring_view text, LPWSTR* value) {
    if (!value) return E_POINTER;
    *value = co_task_copy(text);
    return *value ? S_OK : E_OUTOFMEMORY;
  }
};

class Win32Backend final : public Backend {
 public:
  Win32Backend()
      : ui_tasks_([this] {
          if (HWND window = task_window_.load()) PostMessageW(window, kUiTasksMessage, 0, 0);
        }) {}
  ~Win32Backend() override {
    if (icon_) DestroyIcon(icon_);
  }

  std::string page_origin() const override { return kOrigin; }
  Status run(const Launch& launch) override;

  void close_window() override {
    if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
  }
  void minimize_window() override {
    if (window_) ShowWindow(window_, SW_MINIMIZE);
  }
  void start_dragging() override;
  void toggle_maximize() override {
    if (!window_) return;
    if (IsZoomed(window_)) {
      ShowWindow(window_, SW_RESTORE);
    } else if (maximizable_) {
      ShowWindow(window_, SW_MAXIMIZE);
    }
  }
  std::optional<std::vector<std::string>> open_dialog(const OpenDialogOptions& options) override;
  void message_dialog(const MessageOptions& options) override { show_message(options, MB_OK); }
  bool confirm_dialog(const MessageOptions& options) override { return show_message(options, MB_OKCANCEL) == IDOK; }
  Status open_url(const std::string& url) override;

 private:
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  Status create_window();
  Status start_web_view(const WebView2Runtime& runtime);
  void on_controller(ComPtr<wv2::ICoreWebView2Controller> controller);
  HRESULT serve(wv2::ICoreWebView2WebResourceRequestedEventArgs* args);
  void queue_call(wv2::ICoreWebView2WebMessageReceivedEventArgs* args);
  void send_to_page(const std::string& text);
  void fit_web_view();
  // Ends start-up: the failure is what run() reports once the window is gone.
  void fail(std::string text);
  int show_message(const MessageOptions& options, UINT buttons);

  const Launch* launch_ = nullptr;
  HWND window_ = nullptr;
  HICON icon_ = nullptr;
  bool decorated_ = false;
  bool maximizable_ = true;
  bool closable_ = true;
  std::optional<std::string> failure_;
  ComPtr<wv2::ICoreWebView2Environment> environment_;
  ComPtr<wv2::ICoreWebView2Controller> controller_;
  ComPtr<wv2::ICoreWebView2> web_view_;
  // Where posted UI work is announced; read by the command thread, so kept apart from window_.
  std::atomic<HWND> task_window_{nullptr};
  UiTasks ui_tasks_;
  std::unique_ptr<CallQueue> calls_;
  bool close_pending_ = false;
  bool page_navigated_ = false;
};

Status Win32Backend::run(const Launch& launch) {
  launch_ = &launch;
  set_dpi_awareness();

  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) return Error{hresult_text("cannot initialise COM", com)};
  struct ComScope {
    ~ComScope() { CoUninitialize(); }
  } com_scope;

  const std::optional<WebView2Runtime> runtime = find_webview2_runtime();
  if (!runtime) {
    show_missing_runtime_dialog();
    return Error{"the WebView2 runtime is not installed for this user"};
  }

  if (Status created = create_window(); !created) return created;
  task_window_ = window_;
  calls_ = std::make_unique<CallQueue>(
      launch.bridge, [this](std::function<void()> task) { ui_tasks_.post(std::move(task)); },
      [this](const std::string& text) { send_to_page(text); });
  if (Status started = start_web_view(*runtime); !started) {
    DestroyWindow(window_);
    return started;
  }

  MSG message;
  BOOL got;
  while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // Waits for a body that is still running: the process never ends in the middle of one.
  calls_.reset();
  task_window_ = nullptr;
  if (got < 0) return Error{"the event loop failed: " + system_error_text(GetLastError())};
  web_view_.reset();
  controller_.reset();
  environment_.reset();
  if (failure_) return Error{*failure_};
  return {};
}

Status Win32Backend::create_window() {
  const WindowConfig& config = launch_->config.window;
  HINSTANCE instance = GetModuleHandleW(nullptr);

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // Outside the page's rounded frame the window's and the web view's own backgrounds show, both
  // white by default. In the dark scheme (the one the web view's pages follow) both take the frame's
  // dark colour instead, still opaque; the web view reads its default from the environment when the
  // runtime starts.
  DWORD apps_use_light_theme = 1;
  DWORD value_size = sizeof(apps_use_light_theme);
  const bool dark = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                 L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &apps_use_light_theme,
                                 &value_size) == ERROR_SUCCESS &&
                    apps_use_light_theme == 0;
  if (dark) SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", L"FF1F1F1F");
  window_class.hbrBackground =
      dark ? CreateSolidBrush(RGB(0x1f, 0x1f, 0x1f)) : reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = kWindowClass;
  if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return Error{"cannot register the window class: " + system_error_text(GetLastError())};
  }

  decorated_ = config.decorations;
  const DWORD style = window_style(config);
  maximizable_ = config.maximizable;
  closable_ = config.closable;

  // Centred on the primary monitor's work area, sized in device-independent pixels for its DPI.
  HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO monitor_info{};
  monitor_info.cbSize = sizeof(monitor_info);
  GetMonitorInfoW(monitor, &monitor_info);
  const UINT dpi = dpi_of_monitor(monitor);
  RECT frame{0, 0, MulDiv(config.width, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
             MulDiv(config.height, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
  if (decorated_) AdjustWindowRectEx(&frame, style, FALSE, 0);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  const RECT& work = monitor_info.rcWork;
  const int x = config.centered ? work.left + (work.right - work.left - width) / 2 : CW_USEDEFAULT;
  const int y = config.centered ? work.top + (work.bottom - work.top - height) / 2 : CW_USEDEFAULT;

  window_ = CreateWindowExW(0, kWindowClass, to_wide(config.title).c_str(), style, x, y, width, height, nullptr,
                            nullptr, instance, this);
  if (!window_) return Error{"cannot create the window: " + system_error_text(GetLastError())};

  if (!decorated_ && launch_->config.window.shadow) {
    using ExtendFrame = HRESULT(WINAPI*)(HWND, const MARGINS*);
    if (auto extend = system_function<ExtendFrame>(L"dwmapi.dll", "DwmExtendFrameIntoClientArea")) {
      const MARGINS margins{1, 1, 1, 1};
      extend(window_, &margins);
    }
  }
  // Recompute the frame now that the window procedure can answer WM_NCCALCSIZE for it.
  SetWindowPos(window_, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);

  if (!closable_) {
    // Greys the caption's close button and takes Alt+F4 from the system menu, as a window that
    // cannot be deleted does on GTK; the page's own close call still closes it.
    if (HMENU menu = GetSystemMenu(window_, FALSE)) EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  }
  icon_ = icon_from_rgba(launch_->config.icon_rgba, 32);
  if (icon_) {
    SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
    SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
  }
  if (config.visible) {
    ShowWindow(window_, config.focus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE);
    UpdateWindow(window_);
  }
  return {};
}

Status Win32Backend::start_web_view(const WebView2Runtime& runtime) {
  Result<std::string> local_app_data = system_platform().known_folder(KnownFolder::local_app_data);
  if (!local_app_data) return Error{"cannot find the local application-data folder: " + local_app_data.error().text};
  // The profile stays under the user's application data, never beside the exe.
  const std::wstring user_data =
      to_wide(*local_app_data) + L"\\" + to_wide(launch_->config.identifier) + L"\\EBWebView";

  // The runtime's own folder is trusted like System32 for the DLLs it loads by name.
  const std::wstring dll_folder = runtime.client_dll.substr(0, runtime.client_dll.find_last_of(L'\\'));
  AddDllDirectory(dll_folder.c_str());
  HMODULE client = LoadLibraryExW(runtime.client_dll.c_str(), nullptr,
                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!client) return Error{"cannot load the WebView2 runtime: " + system_error_text(GetLastError())};
  const auto create = reinterpret_cast<wv2::CreateEnvironmentInternal>(
      reinterpret_cast<void (*)()>(GetProcAddress(client, "CreateWebViewEnvironmentWithOptionsInternal")));
  if (!create) return Error{"the WebView2 runtime has no environment entry point: " + system_error_text(GetLastError())};

  auto on_environment = Handler<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                wv2::ICoreWebView2Environment*>::make([this](HRESULT hr, wv2::ICoreWebView2Environment* environment) {
    if (!window_) return S_OK;  // closed while the runtime started: nothing left to show
    if (FAILED(hr) || !environment) {
      fail(hresult_text("cannot create the WebView2 environment", FAILED(hr) ? hr : E_POINTER));
      return S_OK;
    }
    // Asked for by identifier, as the loader library does: the object may be a newer interface.
    if (const HRESULT asked = environment->QueryInterface(wv2::ICoreWebView2Environment::iid,
                                                          reinterpret_cast<void**>(environment_.put()));
        FAILED(asked) || !environment_) {
      fail(hresult_text("cannot create the WebView2 environment", FAILED(asked) ? asked : E_NOINTERFACE));
      return S_OK;
    }
    auto on_created = Handler<wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                              wv2::ICoreWebView2Controller*>::make([this](HRESULT hr, wv2::ICoreWebView2Controller* controller) {
      if (hr == E_ABORT && !window_) {
        // The runtime's answer to the window being destroyed while the controller was made: the
        // user closed the window early, which is no failure.
      } else if (FAILED(hr) || !controller) {
        fail(hresult_text("cannot create the web view", FAILED(hr) ? hr : E_POINTER));
      } else {
        on_controller(ComPtr<wv2::ICoreWebView2Controller>::retain(controller));
      }
      return S_OK;
    });
    if (const HRESULT started = environment_->CreateCoreWebView2Controller(window_, on_created.get()); FAILED(started)) {
      fail(hresult_text("cannot create the web view", started));
    }
    return S_OK;
  });
  auto options = EnvironmentOptions::make();
  const HRESULT hr =
      create(TRUE, wv2::runtime_type_installed, user_data.c_str(), options.get(), on_environment.get());
  if (FAILED(hr)) return Error{hresult_text("cannot start the WebView2 runtime", hr)};
  return {};
}

void Win32Backend::on_controller(ComPtr<wv2::ICoreWebView2Controller> controller) {
  if (!window_) {
    controller->Close();
    return;
  }
  controller_ = std::move(controller);
  HRESULT hr = controller_->get_CoreWebView2(web_view_.put());
  if (FAILED(hr) || !web_view_) return fail(hresult_text("cannot reach the web view", FAILED(hr) ? hr : E_POINTER));

  ComPtr<wv2::ICoreWebView2Settings> settings;
  if (SUCCEEDED(web_view_->get_Settings(settings.put())) && settings) {
    settings->put_IsZoomControlEnabled(launch_->config.window.zoom_hotkeys ? TRUE : FALSE);
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    // F5, Ctrl+R, Alt+Left/Right and the browser keys would reload the page or leave it; editing
    // keys (cut, copy, paste) stay.
    ComPtr<wv2::ICoreWebView2Settings3> settings3;
    if (SUCCEEDED(settings->QueryInterface(wv2::ICoreWebView2Settings3::iid, reinterpret_cast<void**>(settings3.put()))) &&
        settings3) {
      settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    }
  }
  fit_web_view();
  controller_->put_IsVisible(TRUE);

  const std::wstring origin = to_wide(kOrigin);
  wv2::EventRegistrationToken token{};
  auto on_request = Handler<wv2::ICoreWebView2WebResourceRequestedEventHandler, wv2::ICoreWebView2*,
                            wv2::ICoreWebView2WebResourceRequestedEventArgs*>::make(
      [this](wv2::ICoreWebView2*, wv2::ICoreWebView2WebResourceRequestedEventArgs* args) { return serve(args); });
  hr = web_view_->AddWebResourceRequestedFilter((origin + L"/*").c_str(), wv2::web_resource_context_all);
  if (SUCCEEDED(hr)) hr = web_view_->add_WebResourceRequested(on_request.get(), &token);
  if (FAILED(hr)) return fail(hresult_text("cannot serve the page", hr));

  // The page is one document for the whole run: once it has begun loading, another top-level
  // navigation (a reload, back or forward, from a menu, a key or a mouse button) would take a
  // finished installer back to its start. Not fatal when refused: keys and menus are off anyway.
  auto on_navigation = Handler<wv2::ICoreWebView2NavigationStartingEventHandler, wv2::ICoreWebView2*,
                               wv2::ICoreWebView2NavigationStartingEventArgs*>::make(
      [this](wv2::ICoreWebView2*, wv2::ICoreWebView2NavigationStartingEventArgs* args) {
        if (page_navigated_) return args->put_Cancel(TRUE);
        page_navigated_ = true;
        return S_OK;
      });
  web_view_->add_NavigationStarting(on_navigation.get(), &token);

  auto on_message = Handler<wv2::ICoreWebView2WebMessageReceivedEventHandler, wv2::ICoreWebView2*,
                            wv2::ICoreWebView2WebMessageReceivedEventArgs*>::make(
      [this](wv2::ICoreWebView2*, wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
        queue_call(args);
        return S_OK;
      });
  hr = web_view_->add_WebMessageReceived(on_message.get(), &token);
  if (FAILED(hr)) return fail(hresult_text("cannot receive page calls", hr));

  // The page is loaded only once its script is in place, so the first document already has it.
  const std::string script = page_init_script(launch_->bridge.call_key(), kOrigin, kTransport);
  auto on_script = Handler<wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT,
                           LPCWSTR>::make([this, origin](HRESULT hr, LPCWSTR) {
    if (FAILED(hr)) {
      fail(hresult_text("cannot add the page script", hr));
    } else if (web_view_) {
      if (const HRESULT navigated = web_view_->Navigate((origin + L"/").c_str()); FAILED(navigated)) {
        fail(hresult_text("cannot load the page", navigated));
      }
    }
    return S_OK;
  });
  hr = web_view_->AddScriptToExecuteOnDocumentCreated(to_wide(script).c_str(), on_script.get());
  if (FAILED(hr)) return fail(hresult_text("cannot add the page script", hr));
}

HRESULT Win32Backend::serve(wv2::ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<wv2::ICoreWebView2WebResourceRequest> request;
  CoTaskString uri;
  if (FAILED(args->get_Request(request.put())) || !request || FAILED(request->get_Uri(uri.put()))) return S_OK;
  const std::string address = from_wide(uri.view());
  if (origin_of(address) != kOrigin) return S_OK;  // not ours: left to the web view

  Result<ServedFile> served = serve_page_file(launch_->config.page_files, path_of(address));
  const std::string& body = served ? served->body : served.error().text;
  const int status = served ? 200 : 404;
  const wchar_t* reason = served ? L"OK" : L"Not Found";
  const std::wstring headers = L"Content-Type: " + to_wide(served ? served->content_type : "text/plain; charset=utf-8");

  ComPtr<IStream> stream;
  *stream.put() = SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size()));
  if (!stream) return E_OUTOFMEMORY;
  ComPtr<wv2::ICoreWebView2WebResourceResponse> response;
  HRESULT hr = environment_->CreateWebResourceResponse(stream.get(), status, reason, headers.c_str(), response.put());
  if (SUCCEEDED(hr)) hr = args->put_Response(response.get());
  return hr;
}

void Win32Backend::queue_call(wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
  CoTaskString text, source;
  // Only string messages are calls; the source is what the runtime says sent it, never the page.
  if (FAILED(args->TryGetWebMessageAsString(text.put())) || FAILED(args->get_Source(source.put()))) return;
  // The runtime delivers this event for the top-level document only; sub-frames have their own.
  ui_tasks_.post([this, message = from_wide(text.view()), origin = origin_of(from_wide(source.view()))] {
    if (!calls_) return;
    calls_->deliver(message, CallSource{origin, true}, [this](std::optional<std::string> reply) {
      if (reply && web_view_) web_view_->PostWebMessageAsString(to_wide(*reply).c_str());
    });
  });
}

void Win32Backend::send_to_page(const std::string& text) {
  if (web_view_) web_view_->PostWebMessageAsString(to_wide(text).c_str());
}

void Win32Backend::fit_web_view() {
  if (!controller_) return;
  RECT bounds;
  GetClientRect(window_, &bounds);
  controller_->put_Bounds(bounds);
}

void Win32Backend::fail(std::string text) {
  if (!failure_) failure_ = std::move(text);
  if (window_) DestroyWindow(window_);
}

void Win32Backend::start_dragging() {
  if (!window_) return;
  // The call arrives after the press. When the button is already up again (a quick click), the
  // system's move loop would start without a button to end it and follow the mouse until the next
  // click. The primary button is the right one when the user has swapped them.
  const int primary = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  if (!(GetAsyncKeyState(primary) & 0x8000)) return;
  POINT cursor;
  GetCursorPos(&cursor);
  ReleaseCapture();
  // Posted, so that the system's move loop starts after the current call has been answered.
  PostMessageW(window_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y));
}

int Win32Backend::show_message(const MessageOptions& options, UINT buttons) {
  UINT icon = MB_ICONINFORMATION;
  if (options.kind == MessageKind::warning) icon = MB_ICONWARNING;
  if (options.kind == MessageKind::error) icon = MB_ICONERROR;
  return MessageBoxW(window_, to_wide(options.message).c_str(), to_wide(options.title).c_str(), buttons | icon);
}

Status Win32Backend::open_url(const std::string& url) {
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, nullptr, to_wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result > 32) return {};
  return Error{system_error_text(GetLastError())};
}

std::optional<std::vector<std::string>> Win32Backend::open_dialog(const OpenDialogOptions& options) {
  ComPtr<IFileOpenDialog> dialog;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                              reinterpret_cast<void**>(dialog.put())))) {
    return std::nullopt;
  }
  FILEOPENDIALOGOPTIONS flags = 0;
  dialog->GetOptions(&flags);
  flags |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR;
  if (options.directory) flags |= FOS_PICKFOLDERS;
  if (options.multiple) flags |= FOS_ALLOWMULTISELECT;
  dialog->SetOptions(flags);
  if (options.title) dialog->SetTitle(to_wide(*options.title).c_str());
  if (options.default_path && !options.default_path->empty()) {
    ComPtr<IShellItem> folder;
    if (SUCCEEDED(SHCreateItemFromParsingName(to_wide(*options.default_path).c_str(), nullptr, IID_IShellItem,
                                              reinterpret_cast<void**>(folder.put())))) {
      dialog->SetFolder(folder.get());
    }
  }
  if (FAILED(dialog->Show(window_))) return std::nullopt;  // cancelled, or the dialog could not open

  std::vector<std::string> chosen;
  const auto add = [&](IShellItem* item) {
    LPWSTR path = nullptr;
    if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path) {
      chosen.push_back(from_wide(path));
      CoTaskMemFree(path);
    }
  };
  ComPtr<IShellItemArray> items;
  if (SUCCEEDED(dialog->GetResults(items.put())) && items) {
    DWORD count = 0;
    items->GetCount(&count);
    for (DWORD i = 0; i < count; ++i) {
      ComPtr<IShellItem> item;
      if (SUCCEEDED(items->GetItemAt(i, item.put())) && item) add(item.get());
    }
  } else if (ComPtr<IShellItem> item; SUCCEEDED(dialog->GetResult(item.put())) && item) {
    add(item.get());
  }
  if (chosen.empty()) return std::nullopt;
  return chosen;
}

LRESULT CALLBACK Win32Backend::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* backend = static_cast<Win32Backend*>(create->lpCreateParams);
    backend->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(backend));
  }
  auto* backend = reinterpret_cast<Win32Backend*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!backend) return DefWindowProcW(window, message, wparam, lparam);
  return backend->handle(window, message, wparam, lparam);
}

LRESULT Win32Backend::handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCCALCSIZE:
      if (!decorated_ && wparam) {
        // The page covers the whole window. A maximised window reaches past the monitor by its
        // frame's width; keep the page inside the monitor then.
        if (IsZoomed(window)) {
          auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam);
          RECT frame{0, 0, 0, 0};
          adjust_for_window_dpi(window, frame, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)) & ~WS_CAPTION);
          params->rgrc[0].left -= frame.left;
          params->rgrc[0].top -= frame.top;
          params->rgrc[0].right -= frame.right;
          params->rgrc[0].bottom -= frame.bottom;
        }
        return 0;
      }
      break;
    case WM_SIZE:
      fit_web_view();
      return 0;
    case WM_MOVE:
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      return 0;
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SYSCOMMAND:
      if ((wparam & 0xFFF0) == SC_CLOSE && !closable_) return 0;
      if ((wparam & 0xFFF0) == SC_MAXIMIZE && !maximizable_) return 0;
      break;
    case WM_SETFOCUS:
      if (controller_) controller_->MoveFocus(wv2::move_focus_reason_programmatic);
      return 0;
    case kUiTasksMessage:
      ui_tasks_.run_posted();
      return 0;
    case WM_CLOSE:
      // The body runs on; the window closes once its answer is out, so nothing is left half done.
      if (calls_ && calls_->command_running()) {
        if (!close_pending_) {
          close_pending_ = true;
          calls_->after_running_command([this] {
            if (window_) DestroyWindow(window_);
          });
        }
        return 0;
      }
      break;
    case WM_DESTROY:
      if (calls_) calls_->close();
      if (controller_) controller_->Close();
      web_view_.reset();
      controller_.reset();
      window_ = nullptr;
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

std::unique_ptr<Backend> make_backend() { return std::make_unique<Win32Backend>(); }

}  // namespace ventrel
