// The Windows window backend: one Win32 window hosting a WebView2 controller.
//
// The page is served at http://ventrel.localhost from the embedded page files through the web
// view's web-resource-requested event, so nothing reaches a network. Page calls arrive as web
// messages from the top-level document; the call queue takes each one from the window procedure
// (CallQueue::deliver_later): running a built-in call (and its modal dialogs) inside a WebView2
// event handler would nest a message loop in the runtime's callback, which the runtime does not
// support. The queue runs command bodies on its command thread and posts their answers back here
// (through the same window message), so the window keeps answering while a body runs.

#include <windows.h>
#include <dwmapi.h>
#include <shellapi.h>
#include <shlwapi.h>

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
#include "shell/unresponsive_page.h"
#include "shell/win32/com.h"
#include "shell/win32/dialogs.h"
#include "shell/win32/missing_runtime_dialog.h"
#include "shell/win32/page_address.h"
#include "shell/win32/system_library.h"
#include "shell/win32/web_view_profile.h"
#include "shell/win32/webview2_api.h"
#include "shell/win32/webview2_runtime.h"
#include "shell/win32/window_icon.h"
#include "shell/win32/window_style.h"

namespace ventrel {
namespace {

constexpr wchar_t kWindowClass[] = L"ventrel.main";
constexpr char kOrigin[] = "http://ventrel.localhost";
constexpr UINT kUiTasksMessage = WM_APP + 1;
// How long the process stays, its window gone, for the runtime to say that its browser process
// has exited, so that the profile can go. That takes a moment when this was the last installer
// window; while another one still runs, the event comes only when that one is done too, and this
// process does not wait for it: the last window's end removes the profile.
constexpr UINT kBrowserExitPatienceMs = 10000;

// Replies come back as string web messages; the init script's settle() matches them to calls.
constexpr std::string_view kTransport =
    "((webview) => { let settle = null;"
    " webview.addEventListener(\"message\", (event) => {"
    " if (settle && typeof event.data === \"string\") settle(event.data); });"
    " return (text, s) => { settle = s; webview.postMessage(text); }; })(window.chrome.webview)";

std::wstring exe_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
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
  static ComPtr<wv2::ICoreWebView2EnvironmentOptions> make(std::wstring additional_arguments) {
    ComPtr<wv2::ICoreWebView2EnvironmentOptions> result;
    *result.put() = new EnvironmentOptions(std::move(additional_arguments));
    return result;
  }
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
  explicit EnvironmentOptions(std::wstring additional_arguments)
      : additional_arguments_(std::move(additional_arguments)) {}
  static HRESULT copy_out(std::wstring_view text, LPWSTR* value) {
    if (!value) return E_POINTER;
    *value = co_task_copy(text);
    return *value ? S_OK : E_OUTOFMEMORY;
  }

  std::wstring additional_arguments_;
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
  std::optional<std::vector<std::string>> open_dialog(const OpenDialogOptions& options) override {
    return show_open_dialog(window_, options);
  }
  void message_dialog(const MessageOptions& options) override { show_message_box(window_, options, MB_OK); }
  bool confirm_dialog(const MessageOptions& options) override {
    return show_message_box(window_, options, MB_OKCANCEL) == IDOK;
  }
  Status open_url(const std::string& url) override;

 private:
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  Status create_window();
  std::optional<StartFailure> load_runtime(const WebView2Runtime& runtime);
  HRESULT create_environment();
  void on_environment(HRESULT hr, wv2::ICoreWebView2Environment* environment);
  void on_controller(ComPtr<wv2::ICoreWebView2Controller> controller);
  void watch_browser_exit();
  void stop_watching_browser_exit();
  void on_process_failed(int kind);
  void on_browser_exited();
  // Once the window is gone: waits a while for the browser process to exit, then removes the
  // profile if it has.
  void leave_no_profile();
  // The page is gone, and another is to take its place (CallQueue::page_replaced).
  void page_gone();
  void reload_page();
  void recreate_web_view();
  HRESULT serve(wv2::ICoreWebView2WebResourceRequestedEventArgs* args);
  void queue_call(wv2::ICoreWebView2WebMessageReceivedEventArgs* args);
  void send_to_page(const std::string& text);
  void fit_web_view();
  // Ends the run with `failure`: the box of show_start_failure, from the window's own message
  // loop, then the window closes once no command body runs.
  void fail(StartFailure failure);
  void show_failure_and_close();

  const Launch* launch_ = nullptr;
  HWND window_ = nullptr;
  HICON icon_ = nullptr;
  bool decorated_ = false;
  bool maximizable_ = true;
  bool closable_ = true;
  std::optional<StartFailure> failure_;
  // What the runtime is started with, kept for starting it again after its browser process died.
  wv2::CreateEnvironmentInternal create_ = nullptr;
  int runtime_type_ = wv2::runtime_type_installed;
  WebViewProfile profile_;
  std::wstring additional_arguments_;
  ComPtr<wv2::ICoreWebView2Environment> environment_;
  // The same environment, on runtimes that report BrowserProcessExited (1.0.992.28 and later).
  ComPtr<wv2::ICoreWebView2Environment5> exit_reporter_;
  wv2::EventRegistrationToken exit_token_{};
  // The browser process behind environment_ exited (BrowserProcessExited) or failed (ProcessFailed):
  // the runtime raises both when it crashes, in no fixed order.
  bool browser_exited_ = false;
  bool browser_failed_ = false;
  UnresponsivePage unresponsive_;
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
  if (FAILED(com)) return Error{StartFailure{"cannot initialise COM", com}.line()};
  struct ComScope {
    ~ComScope() { CoUninitialize(); }
  } com_scope;

  const std::wstring exe = exe_path();
  const size_t slash = exe.find_last_of(L'\\');
  const std::wstring exe_name = slash == std::wstring::npos ? exe : exe.substr(slash + 1);
  const std::wstring exe_folder = slash == std::wstring::npos ? std::wstring() : exe.substr(0, slash);
  const RuntimeOverrides overrides = read_runtime_overrides(exe_name);
  std::optional<WebView2Runtime> runtime;
  if (overrides.browser_folder) {
    // A folder named on purpose is used as it is: when it holds no runtime, loading it fails and
    // says so, rather than claiming that no runtime is installed.
    runtime = fixed_webview2_runtime(*overrides.browser_folder, exe_folder);
    runtime_type_ = wv2::runtime_type_fixed_version;
  } else {
    runtime = find_webview2_runtime(edge_update_client_state, overrides.reverse_channel_search);
    if (!runtime) {
      show_missing_runtime_dialog();
      return Error{"the WebView2 runtime is not installed for this user"};
    }
  }
  Result<WebViewProfile> profile = web_view_profile(launch.platform, overrides, launch.config.identifier);
  if (!profile) return profile.error();
  profile_ = std::move(*profile);
  additional_arguments_ = overrides.additional_arguments.value_or(L"");

  std::optional<StartFailure> failed;
  if (Status created = create_window(); !created) {
    failed = StartFailure{created.error().text, last_error_code()};
  } else {
    task_window_ = window_;
    calls_ = std::make_unique<CallQueue>(
        launch.bridge, [this](std::function<void()> task) { ui_tasks_.post(std::move(task)); },
        [this](const std::string& text) { send_to_page(text); });
    failed = load_runtime(*runtime);
    if (!failed) {
      if (const HRESULT started = create_environment(); FAILED(started)) {
        failed = StartFailure{"cannot start the WebView2 runtime", started};
      }
    }
  }
  if (failed) {
    show_start_failure(window_, launch.config.window.title, *failed);
    if (window_) DestroyWindow(window_);
    calls_.reset();
    return Error{failed->line()};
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
  leave_no_profile();
  stop_watching_browser_exit();
  environment_.reset();
  if (failure_) return Error{failure_->line()};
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
    return Error{"cannot register the window class"};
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
  if (!window_) return Error{"cannot create the window"};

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

std::optional<StartFailure> Win32Backend::load_runtime(const WebView2Runtime& runtime) {
  // The DLLs the runtime loads by name come from its own folder, then System32; nothing is added to
  // the process's own search, which main() narrowed to System32.
  HMODULE client = LoadLibraryExW(runtime.client_dll.c_str(), nullptr,
                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (!client) return StartFailure{"cannot load the WebView2 runtime " + from_wide(runtime.client_dll), last_error_code()};
  create_ = reinterpret_cast<wv2::CreateEnvironmentInternal>(
      reinterpret_cast<void (*)()>(GetProcAddress(client, "CreateWebViewEnvironmentWithOptionsInternal")));
  if (!create_) {
    return StartFailure{"the WebView2 runtime " + from_wide(runtime.client_dll) + " has no environment entry point",
                        last_error_code()};
  }
  return std::nullopt;
}

HRESULT Win32Backend::create_environment() {
  auto on_created = Handler<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                            wv2::ICoreWebView2Environment*>::make([this](HRESULT hr, wv2::ICoreWebView2Environment* environment) {
    on_environment(hr, environment);
    return S_OK;
  });
  auto options = EnvironmentOptions::make(additional_arguments_);
  return create_(TRUE, runtime_type_, profile_.folder.c_str(), options.get(), on_created.get());
}

void Win32Backend::on_environment(HRESULT hr, wv2::ICoreWebView2Environment* environment) {
  if (!window_ || failure_) return;  // closed while the runtime started: nothing left to show
  if (FAILED(hr) || !environment) return fail({"cannot create the WebView2 environment", FAILED(hr) ? hr : E_POINTER});
  // Asked for by identifier, as the loader library does: the object may be a newer interface.
  if (const HRESULT asked = environment->QueryInterface(wv2::ICoreWebView2Environment::iid,
                                                        reinterpret_cast<void**>(environment_.put()));
      FAILED(asked) || !environment_) {
    return fail({"cannot create the WebView2 environment", FAILED(asked) ? asked : E_NOINTERFACE});
  }
  watch_browser_exit();
  auto on_created = Handler<wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                            wv2::ICoreWebView2Controller*>::make([this](HRESULT hr, wv2::ICoreWebView2Controller* controller) {
    if (hr == E_ABORT && !window_) {
      // The runtime's answer to the window being destroyed while the controller was made: the
      // user closed the window early, which is no failure.
    } else if (FAILED(hr) || !controller) {
      fail({"cannot create the web view", FAILED(hr) ? hr : E_POINTER});
    } else {
      on_controller(ComPtr<wv2::ICoreWebView2Controller>::retain(controller));
    }
    return S_OK;
  });
  if (const HRESULT started = environment_->CreateCoreWebView2Controller(window_, on_created.get()); FAILED(started)) {
    fail({"cannot create the web view", started});
  }
}

void Win32Backend::on_controller(ComPtr<wv2::ICoreWebView2Controller> controller) {
  if (!window_ || failure_) {
    controller->Close();
    return;
  }
  controller_ = std::move(controller);
  HRESULT hr = controller_->get_CoreWebView2(web_view_.put());
  if (FAILED(hr) || !web_view_) return fail({"cannot reach the web view", FAILED(hr) ? hr : E_POINTER});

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
  // The focus the window got when it was shown reached no web view yet: a keyboard or screen-reader
  // user starts in the page, so that the first Tab reaches its first field.
  if (GetActiveWindow() == window_) controller_->MoveFocus(wv2::move_focus_reason_programmatic);

  const std::wstring origin = to_wide(kOrigin);
  wv2::EventRegistrationToken token{};
  auto on_request = Handler<wv2::ICoreWebView2WebResourceRequestedEventHandler, wv2::ICoreWebView2*,
                            wv2::ICoreWebView2WebResourceRequestedEventArgs*>::make(
      [this](wv2::ICoreWebView2*, wv2::ICoreWebView2WebResourceRequestedEventArgs* args) { return serve(args); });
  hr = web_view_->AddWebResourceRequestedFilter((origin + L"/*").c_str(), wv2::web_resource_context_all);
  if (SUCCEEDED(hr)) hr = web_view_->add_WebResourceRequested(on_request.get(), &token);
  if (FAILED(hr)) return fail({"cannot serve the page", hr});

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

  auto on_failed = Handler<wv2::ICoreWebView2ProcessFailedEventHandler, wv2::ICoreWebView2*,
                           wv2::ICoreWebView2ProcessFailedEventArgs*>::make(
      [this](wv2::ICoreWebView2*, wv2::ICoreWebView2ProcessFailedEventArgs* args) {
        int kind = -1;
        if (args && SUCCEEDED(args->get_ProcessFailedKind(&kind))) on_process_failed(kind);
        return S_OK;
      });
  hr = web_view_->add_ProcessFailed(on_failed.get(), &token);
  if (FAILED(hr)) return fail({"cannot watch the web view's processes", hr});

  auto on_message = Handler<wv2::ICoreWebView2WebMessageReceivedEventHandler, wv2::ICoreWebView2*,
                            wv2::ICoreWebView2WebMessageReceivedEventArgs*>::make(
      [this](wv2::ICoreWebView2*, wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
        queue_call(args);
        return S_OK;
      });
  hr = web_view_->add_WebMessageReceived(on_message.get(), &token);
  if (FAILED(hr)) return fail({"cannot receive page calls", hr});

  // The page is loaded only once its script is in place, so the first document already has it.
  const std::string script = page_init_script(launch_->bridge.call_key(), kOrigin, kTransport);
  auto on_script = Handler<wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT,
                           LPCWSTR>::make([this, origin](HRESULT hr, LPCWSTR) {
    if (FAILED(hr)) {
      fail({"cannot add the page script", hr});
    } else if (web_view_) {
      if (const HRESULT navigated = web_view_->Navigate((origin + L"/").c_str()); FAILED(navigated)) {
        fail({"cannot load the page", navigated});
      }
    }
    return S_OK;
  });
  hr = web_view_->AddScriptToExecuteOnDocumentCreated(to_wide(script).c_str(), on_script.get());
  if (FAILED(hr)) return fail({"cannot add the page script", hr});
}

void Win32Backend::watch_browser_exit() {
  browser_exited_ = false;
  browser_failed_ = false;
  // Earlier runtimes do not report it: a failed browser process is then followed at ProcessFailed
  // alone, and the profile stays.
  if (FAILED(environment_->QueryInterface(wv2::ICoreWebView2Environment5::iid,
                                          reinterpret_cast<void**>(exit_reporter_.put()))) ||
      !exit_reporter_) {
    exit_reporter_.reset();
    return;
  }
  auto on_exited = Handler<wv2::ICoreWebView2BrowserProcessExitedEventHandler, wv2::ICoreWebView2Environment*,
                           wv2::ICoreWebView2BrowserProcessExitedEventArgs*>::make(
      [this](wv2::ICoreWebView2Environment*, wv2::ICoreWebView2BrowserProcessExitedEventArgs*) {
        on_browser_exited();
        return S_OK;
      });
  if (FAILED(exit_reporter_->add_BrowserProcessExited(on_exited.get(), &exit_token_))) exit_reporter_.reset();
}

void Win32Backend::stop_watching_browser_exit() {
  if (exit_reporter_) exit_reporter_->remove_BrowserProcessExited(exit_token_);
  exit_reporter_.reset();
}

// Microsoft's guidance for each kind (ICoreWebView2ProcessFailedEventHandler, "Handling
// process-related events in WebView2"): the main frame's render process exited: reload; it hangs:
// reload when it does not recover (UnresponsivePage says when); the browser process exited: the
// web view is closed, so make a new environment and controller, once the old browser process has
// let go of the profile (BrowserProcessExited). Other processes (later kinds) recover by
// themselves. A command body that runs meanwhile goes on; its answer had a page that is gone, so
// it goes nowhere.
void Win32Backend::on_process_failed(int kind) {
  if (!window_ || failure_) return;
  switch (kind) {
    case wv2::process_failed_kind_render_process_exited:
      reload_page();
      break;
    case wv2::process_failed_kind_render_process_unresponsive:
      if (unresponsive_.reported(UnresponsivePage::Clock::now(), calls_ && calls_->command_running())) reload_page();
      break;
    case wv2::process_failed_kind_browser_process_exited:
      page_gone();
      browser_failed_ = true;
      if (!exit_reporter_ || browser_exited_) recreate_web_view();
      break;
    default:
      break;
  }
}

void Win32Backend::on_browser_exited() {
  browser_exited_ = true;
  // With the window open, only a failure ends the browser process; the new web view waits for
  // ProcessFailed as well. With the window gone, leave_no_profile() takes it from here.
  if (window_ && !failure_ && browser_failed_) recreate_web_view();
}

void Win32Backend::leave_no_profile() {
  if (!exit_reporter_ || !profile_.own) return;
  if (!browser_exited_) {
    const UINT_PTR timer = SetTimer(nullptr, 0, kBrowserExitPatienceMs, nullptr);
    bool waited_out = false;
    MSG message;
    while (!browser_exited_ && !waited_out && GetMessageW(&message, nullptr, 0, 0) > 0) {
      waited_out = message.message == WM_TIMER && !message.hwnd && message.wParam == timer;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    KillTimer(nullptr, timer);
  }
  if (browser_exited_) remove_web_view_profile(launch_->platform, profile_);
}

void Win32Backend::page_gone() {
  if (calls_) calls_->page_replaced();
  unresponsive_.responded();
}

void Win32Backend::reload_page() {
  page_gone();
  // The page's root, as at start-up, so the page starts again in its ready view.
  page_navigated_ = false;
  const HRESULT hr = web_view_ ? web_view_->Navigate((to_wide(kOrigin) + L"/").c_str()) : E_POINTER;
  if (FAILED(hr)) fail({"cannot reload the page", hr});
}

void Win32Backend::recreate_web_view() {
  page_navigated_ = false;
  if (controller_) controller_->Close();
  web_view_.reset();
  controller_.reset();
  stop_watching_browser_exit();
  environment_.reset();
  if (const HRESULT hr = create_environment(); FAILED(hr)) fail({"cannot restart the WebView2 runtime", hr});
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
  // A page that sends anything runs its script: it is not hanging (any more).
  unresponsive_.responded();
  CoTaskString text, source;
  // Only string messages are calls; the source is what the runtime says sent it, never the page.
  if (FAILED(args->TryGetWebMessageAsString(text.put())) || FAILED(args->get_Source(source.put()))) return;
  if (!calls_) return;
  // The runtime delivers this event for the top-level document only; sub-frames have their own.
  calls_->deliver_later(from_wide(text.view()), CallSource{origin_of(from_wide(source.view())), true},
                        [this](std::optional<std::string> reply) {
                          if (reply && web_view_) web_view_->PostWebMessageAsString(to_wide(*reply).c_str());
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

void Win32Backend::fail(StartFailure failure) {
  if (failure_) return;
  failure_ = std::move(failure);
  // Not inside the runtime's callback, which must not run a modal loop.
  ui_tasks_.post([this] { show_failure_and_close(); });
}

void Win32Backend::show_failure_and_close() {
  if (!window_) return;
  show_start_failure(window_, launch_->config.window.title, *failure_);
  // A body that runs finishes first, and its answer is handed out, as for any close.
  if (calls_) {
    calls_->after_running_command([this] {
      if (window_) DestroyWindow(window_);
    });
  } else if (window_) {
    DestroyWindow(window_);
  }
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

Status Win32Backend::open_url(const std::string& url) {
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, nullptr, to_wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result > 32) return {};
  return Error{system_error_text(GetLastError())};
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
