// The Windows window backend: one Win32 window hosting a WebView2 controller.
//
// The page is served at http://ventrel.localhost from the embedded page files (page_server.h).
// Page calls arrive as web messages from the top-level document; the call queue takes each one
// from the window procedure (CallQueue::deliver_later): running a built-in call (and its modal
// dialogs) inside a WebView2 event handler would nest a message loop in the runtime's callback,
// which the runtime does not support. The queue runs command bodies on its command thread and
// posts their answers back here (through the same window message), so the window keeps answering
// while a body runs. What the window does when the runtime's processes fail is PageRecovery's to
// decide; this file carries it out, and watches the page with the window's ping besides the
// runtime's own ProcessFailed reports.
//
// This file is the window and the web view's events; what it starts from and ends with has rooms
// of its own: the runtime's choice (webview2_runtime.h), the profile's choice and end
// (web_view_profile.h), the environment's options and the web view's settings
// (environment_options.h).

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/run_log.h"
#include "platform/platform.h"
#include "platform/win32/system_function.h"
#include "platform/win32/wide.h"
#include "shell/app.h"
#include "shell/backend.h"
#include "shell/bridge.h"
#include "shell/call_queue.h"
#include "shell/page_address.h"
#include "shell/page_recovery.h"
#include "shell/scripts.h"
#include "shell/win32/browser_exit_event.h"
#include "shell/win32/com.h"
#include "shell/win32/dialogs.h"
#include "shell/win32/dpi.h"
#include "shell/win32/environment_options.h"
#include "shell/win32/main_window.h"
#include "shell/win32/missing_runtime_dialog.h"
#include "shell/win32/page_server.h"
#include "shell/win32/web_view_profile.h"
#include "shell/win32/webview2_api.h"
#include "shell/win32/webview2_runtime.h"

namespace ventrel {
namespace {

constexpr char kOrigin[] = "http://ventrel.localhost";
constexpr UINT kUiTasksMessage = WM_APP + 1;
// The window's timers: PageRecovery's wait for a failed browser process's exit, and its watch.
constexpr UINT_PTR kBrowserExitTimer = 1;
constexpr UINT_PTR kWatchTimer = 2;
constexpr auto kBrowserExitPatience =
    std::chrono::duration_cast<std::chrono::milliseconds>(PageRecovery::kBrowserExitPatience);
constexpr auto kPingEvery = std::chrono::duration_cast<std::chrono::milliseconds>(PageRecovery::kPingEvery);

// Replies, events and pings come as string web messages, from the start: the init script's
// settle() tells them apart and matches replies to calls.
constexpr std::string_view kTransport =
    "((webview) => (settle) => {"
    " webview.addEventListener(\"message\", (event) => {"
    " if (typeof event.data === \"string\") settle(event.data); });"
    " return (text) => webview.postMessage(text); })(window.chrome.webview)";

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
  std::optional<StartFailure> load_runtime(const WebView2Runtime& runtime);
  HRESULT create_environment();
  void on_environment(HRESULT hr, wv2::ICoreWebView2Environment* environment);
  void on_controller(ComPtr<wv2::ICoreWebView2Controller> controller);
  void on_process_failed(int kind);
  // The window's watch: a ping to the page, and what one left unanswered leads to.
  void on_watch();
  // Carries out what the page recovery decided.
  void follow(PageRecovery::Step step);
  void load_page();
  // Moves the keyboard focus into the page, saying why in the log.
  void give_focus(std::string_view why);
  void recreate_web_view();
  void queue_call(wv2::ICoreWebView2WebMessageReceivedEventArgs* args);
  void send_to_page(const std::string& text);
  void fit_web_view();
  void close_window_once_idle();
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
  BrowserExitEvent browser_exit_;  // environment_'s
  PageRecovery recovery_;
  ComPtr<wv2::ICoreWebView2Controller> controller_;
  ComPtr<wv2::ICoreWebView2> web_view_;
  // Where posted UI work is announced; read by the command thread, so kept apart from window_.
  std::atomic<HWND> task_window_{nullptr};
  UiTasks ui_tasks_;
  std::unique_ptr<CallQueue> calls_;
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

  const RuntimeChoice chosen = choose_webview2_runtime();
  if (!chosen.runtime) {
    show_missing_runtime_dialog();
    return Error{"the WebView2 runtime is not installed for this user"};
  }
  const WebView2Runtime& runtime = *chosen.runtime;
  runtime_type_ = runtime.fixed_version ? wv2::runtime_type_fixed_version : wv2::runtime_type_installed;
  Result<WebViewProfile> profile = web_view_profile(launch.platform, chosen.overrides, launch.config.identifier);
  if (!profile) return profile.error();
  profile_ = std::move(*profile);
  additional_arguments_ = chosen.overrides.additional_arguments.value_or(L"");

  std::optional<StartFailure> failed;
  decorated_ = launch.config.window.decorations;
  maximizable_ = launch.config.window.maximizable;
  closable_ = launch.config.window.closable;
  if (Result<MainWindow> made = create_main_window(launch.config.window, launch.config.icon_rgba, window_proc, this);
      !made) {
    failed = StartFailure{made.error().text, last_error_code()};
  } else {
    icon_ = made->icon;  // window_ came with WM_NCCREATE
    run_log::note("window: created");
    task_window_ = window_;
    calls_ = std::make_unique<CallQueue>(
        launch.bridge, [this](std::function<void()> task) { ui_tasks_.post(std::move(task)); },
        [this](const std::string& text) { send_to_page(text); });
    SetTimer(window_, kWatchTimer, static_cast<UINT>(kPingEvery.count()), nullptr);
    failed = load_runtime(runtime);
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
  end_web_view_profile(launch.platform, profile_, browser_exit_, [this] { return recovery_.browser_exited(); },
                       kBrowserExitPatience);
  browser_exit_.stop();
  environment_.reset();
  if (failure_) return Error{failure_->line()};
  if (recovery_.given_up()) return Error{gave_up_line()};
  return {};
}

std::optional<StartFailure> Win32Backend::load_runtime(const WebView2Runtime& runtime) {
  // The DLLs the runtime loads by name come from its own folder, then System32; nothing is added to
  // the process's own search, which main() narrowed to System32.
  HMODULE client = LoadLibraryExW(runtime.client_dll.c_str(), nullptr,
                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (!client) return StartFailure{"cannot load the WebView2 runtime " + from_wide(runtime.client_dll), last_error_code()};
  create_ = win32::module_function<wv2::CreateEnvironmentInternal>(client, "CreateWebViewEnvironmentWithOptionsInternal");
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
  auto options = make_environment_options(additional_arguments_);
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
  // A new browser process: the recovery follows its end.
  const bool reports_exit =
      browser_exit_.follow(*environment_.get(), [this] { follow(recovery_.browser_process_exited()); });
  recovery_.browser_started(reports_exit);
  run_log::note(std::string("window: WebView2 environment created; its browser process's exit ") +
                (reports_exit ? "is reported" : "is not reported by this runtime"));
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
  run_log::note("window: web view created");

  apply_web_view_settings(*web_view_.get(), launch_->config.window.zoom_hotkeys);
  fit_web_view();
  controller_->put_IsVisible(TRUE);
  // The focus the window got when it was shown reached no web view yet: a keyboard or screen-reader
  // user starts in the page, so that the first Tab reaches its first field.
  if (GetActiveWindow() == window_) give_focus("the web view is made in the active window");

  wv2::EventRegistrationToken token{};
  auto on_request = Handler<wv2::ICoreWebView2WebResourceRequestedEventHandler, wv2::ICoreWebView2*,
                            wv2::ICoreWebView2WebResourceRequestedEventArgs*>::make(
      [this](wv2::ICoreWebView2*, wv2::ICoreWebView2WebResourceRequestedEventArgs* args) {
        if (!environment_) return S_OK;
        return serve_page_request(args, *environment_.get(), launch_->config.page_files, kOrigin);
      });
  hr = web_view_->AddWebResourceRequestedFilter(to_wide(page_origin() + "/*").c_str(), wv2::web_resource_context_all);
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
                           LPCWSTR>::make([this](HRESULT hr, LPCWSTR) {
    if (FAILED(hr)) {
      fail({"cannot add the page script", hr});
    } else if (web_view_) {
      load_page();
    }
    return S_OK;
  });
  hr = web_view_->AddScriptToExecuteOnDocumentCreated(to_wide(script).c_str(), on_script.get());
  if (FAILED(hr)) return fail({"cannot add the page script", hr});
}

// Microsoft's guidance for each kind (ICoreWebView2ProcessFailedEventHandler, "Handling
// process-related events in WebView2"), as PageRecovery follows it: the main frame's render process
// exited, or hangs; the browser process exited, closing the web view. Other processes (later kinds)
// recover by themselves.
void Win32Backend::on_process_failed(int kind) {
  const auto now = PageRecovery::Clock::now();
  const char* name = wv2::process_failed_kind_name(kind);
  run_log::note("window: ProcessFailed " + std::string(name ? name : "of an unknown kind") + " (" +
                std::to_string(kind) + ")");
  switch (kind) {
    case wv2::process_failed_kind_render_process_exited:
      follow(recovery_.render_process_exited(now));
      break;
    case wv2::process_failed_kind_render_process_unresponsive:
      follow(recovery_.unresponsive(now, calls_ && calls_->command_running()));
      break;
    case wv2::process_failed_kind_browser_process_exited:
      follow(recovery_.browser_process_failed(now));
      break;
    default:
      break;
  }
}

void Win32Backend::on_watch() {
  if (!calls_) return;
  const PageRecovery::Watch watch = recovery_.watch(PageRecovery::Clock::now(), calls_->command_running());
  if (watch.ping) send_to_page(Bridge::ping_text());
  follow(watch.step);
}

void Win32Backend::follow(PageRecovery::Step step) {
  // Closing, or closing after a failure: nothing left to bring back. (The browser process's exit
  // still counts: the profile waits for it.)
  if (step == PageRecovery::Step::none || !window_ || failure_ || !calls_) return;
  // A command body that runs meanwhile goes on; its answer had a page that is gone, so it goes
  // nowhere.
  calls_->page_replaced();
  switch (step) {
    case PageRecovery::Step::reload:
      load_page();
      break;
    case PageRecovery::Step::wait:
      SetTimer(window_, kBrowserExitTimer, static_cast<UINT>(kBrowserExitPatience.count()), nullptr);
      break;
    case PageRecovery::Step::remake_web_view:
      KillTimer(window_, kBrowserExitTimer);
      recreate_web_view();
      break;
    case PageRecovery::Step::give_up:
      present_give_up(ui_tasks_, launch_->config.window.title,
                      {[this] { return window_ != nullptr; },
                       [this](const MessageOptions& box) { show_message_box(window_, box, MB_OK | MB_SETFOREGROUND); },
                       [this] { close_window_once_idle(); }});
      break;
    case PageRecovery::Step::none:
      break;
  }
}

void Win32Backend::give_focus(std::string_view why) {
  if (!controller_) return;
  const HRESULT hr = controller_->MoveFocus(wv2::move_focus_reason_programmatic);
  run_log::note("window: focus given to the page (" + std::string(why) + ")" +
                (FAILED(hr) ? ": refused, " + StartFailure{"", hr}.system_text() : std::string()));
}

void Win32Backend::load_page() {
  // The page's root, as at start-up, so the page starts again in its ready view.
  page_navigated_ = false;
  const std::string root = page_root(launch_->config.window);
  recovery_.page_loading(root, PageRecovery::Clock::now());
  const HRESULT hr = web_view_ ? web_view_->Navigate(to_wide(root).c_str()) : E_POINTER;
  if (FAILED(hr)) fail({"cannot load the page", hr});
}

void Win32Backend::recreate_web_view() {
  if (controller_) controller_->Close();
  web_view_.reset();
  controller_.reset();
  browser_exit_.stop();
  environment_.reset();
  if (const HRESULT hr = create_environment(); FAILED(hr)) fail({"cannot restart the WebView2 runtime", hr});
}

void Win32Backend::queue_call(wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
  // A page that sends anything runs its script: it is not hanging (any more).
  recovery_.page_answered(PageRecovery::Clock::now());
  CoTaskString text, source;
  // Only string messages are calls; the source is what the runtime says sent it, never the page.
  if (FAILED(args->TryGetWebMessageAsString(text.put())) || FAILED(args->get_Source(source.put()))) return;
  if (!calls_) return;
  std::string message = from_wide(text.view());
  // The runtime delivers this event for the top-level document only; sub-frames have their own.
  CallSource from{origin_of(from_wide(source.view())), true};
  if (launch_->bridge.is_pong(message, from)) return;
  calls_->deliver_later(std::move(message), std::move(from),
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
  run_log::note("window: failed: " + failure_->line());
  // Not inside the runtime's callback, which must not run a modal loop.
  ui_tasks_.post([this] { show_failure_and_close(); });
}

void Win32Backend::show_failure_and_close() {
  if (!window_) return;
  show_start_failure(window_, launch_->config.window.title, *failure_);
  close_window_once_idle();
}

// A body that runs finishes first, and its answer is handed out: nothing is left half done.
void Win32Backend::close_window_once_idle() {
  if (!calls_) {
    if (window_) DestroyWindow(window_);
    return;
  }
  calls_->close_once_idle([this] {
    if (window_) DestroyWindow(window_);
  });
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
        fit_page_to_window(window, *reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam));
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
      give_focus("the window got the focus");
      return 0;
    case kUiTasksMessage:
      ui_tasks_.run_posted();
      return 0;
    case WM_TIMER:
      if (wparam == kWatchTimer) {
        on_watch();
        return 0;
      }
      if (wparam != kBrowserExitTimer) break;
      KillTimer(window, kBrowserExitTimer);
      follow(recovery_.browser_exit_overdue());
      return 0;
    case WM_CLOSE:
      close_window_once_idle();
      return 0;
    case WM_DESTROY:
      if (calls_) calls_->window_gone();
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
