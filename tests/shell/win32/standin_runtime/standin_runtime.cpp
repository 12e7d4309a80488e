// A stand-in for the WebView2 runtime's EmbeddedBrowserWebView.dll, for tests under Wine, which
// has no WebView2 runtime. It offers the entry point and the interfaces of our own declarations
// (shell/win32/webview2_api.h) and, instead of rendering a page, plays a script:
//
//   VENTREL_STANDIN_SCRIPT names a JSON file:
//   { "record": "<file>",            every event, one JSON object a line, flushed as it happens
//     "bodies": "<folder>",          the bytes of each served response, body-<n>.bin
//     "document_script": "<file>",   the text of each script the shell adds to run in every
//                                    document, as it was handed over (the last one added stays)
//     "mode": "page" | "close_early" | "modal" | "refuse" | "environment_fails" | "controller_fails"
//             | "recovery_fails",
//     "requests": ["<uri>", ...],    asked for through the registered resource handler on navigation
//     "calls": [step, ...],
//     "environment5": true|false,     whether the environment offers ICoreWebView2Environment5
//                                     (BrowserProcessExited), as runtimes since 1.0.992.28 do
//     "timeout_ms": <n> }
//
//   A step is a page call { "source": "<document address>", "key": true|false, "message": {...},
//   "not_string": true|false, "answered": true|false, "wait": true|false, "watch_move_ms": <n> }
//   or an action { "action": "process_failed", "kind": <n>, "times": <n>, "reloads": true|false,
//   "exit_first": true|false, "exit_reported": true|false | "hang", "reloads": true|false |
//   "navigate", "uri": "<address>" | "close" | "touch", "file": "<path>" |
//   "await_file", "file": "<path>", "on": "now" | "progress" }, or { "await": <id> }, which pumps
//   messages until the call of that id has its answer.
//
// Each call goes out as the page's call interface sends it, with the key read from the document
// script the shell added ("key": false leaves it out); "not_string" sends it as a JSON object
// instead of a string. "wait" pumps messages until that call has its own answer (events such as
// unpack progress are no answers); "watch_move_ms" then watches that long for a window move loop,
// ending one if it starts. At the end every "answered" call's answer is awaited.
//
// Actions: "process_failed" raises ProcessFailed with that kind "times" times in a row (0 browser
// process exited: the web view closes, as the runtime's does, and the environment raises
// BrowserProcessExited too, after ProcessFailed from a task of its own or, with "exit_first",
// before it, or, with "exit_reported": false, never, as a runtime that fails to say so; 1 render
// process exited; 2 render process unresponsive, which also leaves the page hanging) and then,
// unless "reloads" is false, waits for the next document to load; "hang" leaves the page hanging
// without a word from the runtime, and waits for the next document as well; "navigate" starts a
// top-level navigation the page asked for (NavigationStarting, then the load unless cancelled);
// "close" sends the window WM_CLOSE; "touch" makes an empty file, and "await_file" pumps messages
// until a file exists (two installers running at once meet this way). With
// "on": "progress" the action happens at the moment the shell hands the page the first unpack
// progress event: a command body is running then, whatever the machine's speed.
//
// Every navigation raises NavigationStarting; one that goes ahead starts a new document (the
// record's "document" number), on which the script goes on where it was. A call's answer is
// recorded with the document it reached.
//
// The page answers the shell's ping ({"ping": true}) as the injected script does, with a message
// {"pong": true, "key"} from a task of its own, unless it hangs: from a "hang" action, or a report
// that it is unresponsive, until it sends a call again or another document takes its place. Both
// are recorded ("ping", with whether it is answered, and "pong").
//
// Modes: "close_early" closes the parent window while the controller is being made and completes
// the creation with E_ABORT once the window is gone, as the runtime does. "modal" closes every
// message box of the process half a second after it opened, recording it, so calls that open
// boxes finish without a person. "refuse" makes the entry point itself fail; "environment_fails"
// completes environment creation with E_ACCESSDENIED; "controller_fails" completes controller
// creation with HRESULT_FROM_WIN32(ERROR_INVALID_STATE); "recovery_fails" plays the script but
// fails every environment creation after the first with E_ACCESSDENIED.
//
// The browser process: the environment makes the user data folder it is given, with a profile file
// (Default\Preferences) and a lockfile held open without delete sharing while the browser process
// runs, so that nothing can remove the folder before it has exited. Every environment of one
// folder, in any process, shares one browser process: it exits once none of them has a controller
// left, and then each environment still there raises BrowserProcessExited (kind normal) and lets
// go of the lockfile; a browser process that fails does so at once (kind failed). Focus moved into
// the web view (MoveFocus) is recorded with its reason.
//
// The DLL imports standin_sibling.dll by name, so it loads only when the DLLs beside it are
// searched. Answers are awaited by pumping messages, never assumed to arrive inside the call that
// sent the message: the shell may answer later, from its own queue.

#include <windows.h>
#include <objidl.h>
#include <shlobj.h>

#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <deque>
#include <set>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/win32/com.h"
#include "shell/win32/webview2_api.h"
#include "tests/shell/win32/standin_runtime/sibling.h"

namespace standin {
namespace {

using nlohmann::json;
using ventrel::ComObject;
using ventrel::ComPtr;
using ventrel::co_task_copy;
namespace wv2 = ventrel::wv2;

std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                       nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// --- the script and the record ------------------------------------------------------------------

json script;
FILE* record_file = nullptr;
std::set<std::string> answered_ids;  // the ids of the calls answered so far, as JSON text
bool quit_seen = false;
int document = 0;             // the documents loaded so far
int hung_document = 0;        // the document that hangs, answering no ping; 0 for none
int environments_made = 0;
std::function<void()> on_progress;  // the action armed for the first unpack progress event
HWND parent_window = nullptr;
DWORD ui_thread = 0;  // the thread that created the environment; the runtime's objects live there

void record(json event) {
  if (!record_file) return;
  const std::string line = event.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  std::fwrite(line.data(), 1, line.size(), record_file);
  std::fflush(record_file);
}

bool load_script() {
  if (script.is_object()) return true;  // the runtime started again: same script, same record
  wchar_t path[MAX_PATH * 4];
  const DWORD length = GetEnvironmentVariableW(L"VENTREL_STANDIN_SCRIPT", path, static_cast<DWORD>(std::size(path)));
  if (length == 0 || length >= std::size(path)) return false;
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  script = json::parse(text.str(), nullptr, false);
  if (!script.is_object()) return false;
  record_file = _wfopen(wide(script.value("record", "")).c_str(), L"ab");
  return record_file != nullptr;
}

std::string mode() { return script.value("mode", "page"); }
DWORD timeout_ms() { return script.value("timeout_ms", 60000u); }

// --- work posted to the UI thread, as the runtime completes its operations -----------------------

constexpr wchar_t kTaskClass[] = L"ventrel.standin.tasks";
constexpr wchar_t kHostClass[] = L"ventrel.standin.host";
constexpr UINT kRunTask = WM_APP + 7;
constexpr UINT_PTR kBoxTimer = 1;
constexpr UINT_PTR kMoveSizeTimer = 2;
constexpr UINT_PTR kBrowserExitTimer = 3;
HWND task_window = nullptr;
std::deque<std::function<void()>> tasks;

void post_task(std::function<void()> task) {
  tasks.push_back(std::move(task));
  PostMessageW(task_window, kRunTask, 0, 0);
}

// Pumps the thread's messages until `done` or the timeout (the script's by default); false on a
// timeout or quit.
bool pump_until(const std::function<bool()>& done, DWORD timeout = 0) {
  const ULONGLONG deadline = GetTickCount64() + (timeout ? timeout : timeout_ms());
  while (!done()) {
    if (quit_seen || GetTickCount64() > deadline) return false;
    MSG message;
    if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        quit_seen = true;
        PostQuitMessage(static_cast<int>(message.wParam));  // for the shell's own loop
        return false;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    } else {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
  }
  return true;
}

BOOL CALLBACK collect_text(HWND child, LPARAM texts) {
  wchar_t text[512];
  if (GetWindowTextW(child, text, static_cast<int>(std::size(text))) > 0) {
    reinterpret_cast<std::vector<std::string>*>(texts)->push_back(utf8(text));
  }
  return TRUE;
}

BOOL CALLBACK collect_box(HWND window, LPARAM boxes) {
  wchar_t name[32];
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process == GetCurrentProcessId() && IsWindowVisible(window) &&
      GetClassNameW(window, name, static_cast<int>(std::size(name))) &&
      std::wstring_view(name) == L"#32770") {
    reinterpret_cast<std::vector<HWND>*>(boxes)->push_back(window);
  }
  return TRUE;
}

// Closes a message box of the process (whichever thread shows it) and notes how many were open at once.
void close_a_box() {
  std::vector<HWND> boxes;
  EnumWindows(collect_box, reinterpret_cast<LPARAM>(&boxes));
  if (boxes.empty()) return;
  HWND box = boxes.front();  // the topmost
  wchar_t title[256] = L"";
  GetWindowTextW(box, title, static_cast<int>(std::size(title)));
  std::vector<std::string> texts;
  EnumChildWindows(box, collect_text, reinterpret_cast<LPARAM>(&texts));
  record({{"event", "box"}, {"title", utf8(title)}, {"texts", texts}, {"open", boxes.size()}});
  PostMessageW(box, WM_COMMAND, IDOK, 0);
}

// A window move begun without a mouse button down runs the system's move loop until the next
// click; notes it and ends it as the Esc key would.
void end_move_size_loop() {
  GUITHREADINFO info{};
  info.cbSize = sizeof(info);
  if (GetGUIThreadInfo(ui_thread, &info) && (info.flags & GUI_INMOVESIZE)) {
    record({{"event", "move_size_loop"}});
    PostMessageW(info.hwndMoveSize ? info.hwndMoveSize : info.hwndCapture, WM_KEYDOWN, VK_ESCAPE, 0);
  }
}

void notice_browser_exit();

LRESULT CALLBACK task_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunTask && !tasks.empty()) {
    auto task = std::move(tasks.front());
    tasks.pop_front();
    task();
    return 0;
  }
  if (message == WM_TIMER && wparam == kBoxTimer) {
    close_a_box();
    return 0;
  }
  if (message == WM_TIMER && wparam == kMoveSizeTimer) {
    end_move_size_loop();
    return 0;
  }
  if (message == WM_TIMER && wparam == kBrowserExitTimer) {
    notice_browser_exit();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// --- response, request, event arguments ---------------------------------------------------------

class Response final : public ComObject<wv2::ICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* content, int status, std::wstring reason, std::wstring headers)
      : content_(ComPtr<IStream>::retain(content)), status_(status), reason_(std::move(reason)),
        headers_(std::move(headers)) {}
  const std::wstring& headers() const { return headers_; }

  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    if (!content) return E_POINTER;
    *content = content_.get();
    if (*content) (*content)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
    content_ = ComPtr<IStream>::retain(content);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(IUnknown**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
    if (!status) return E_POINTER;
    *status = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override {
    status_ = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override {
    if (!reason) return E_POINTER;
    *reason = co_task_copy(reason_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override {
    reason_ = reason ? reason : L"";
    return S_OK;
  }

 private:
  ComPtr<IStream> content_;
  int status_;
  std::wstring reason_;
  std::wstring headers_;
};

class Request final : public ComObject<wv2::ICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    if (!uri) return E_POINTER;
    *uri = co_task_copy(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
    if (!method) return E_POINTER;
    *method = co_task_copy(L"GET");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    if (!content) return E_POINTER;
    *content = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Headers(IUnknown**) override { return E_NOTIMPL; }

 private:
  std::wstring uri_;
};

class RequestedArgs final : public ComObject<wv2::ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit RequestedArgs(std::wstring uri) { *request_.put() = new Request(std::move(uri)); }
  Response* response() const { return response_; }

  HRESULT STDMETHODCALLTYPE get_Request(wv2::ICoreWebView2WebResourceRequest** request) override {
    if (!request) return E_POINTER;
    *request = request_.get();
    (*request)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(wv2::ICoreWebView2WebResourceResponse** response) override {
    if (!response) return E_POINTER;
    *response = response_;
    if (response_) response_->AddRef();
    return S_OK;
  }
  // Only responses made by this runtime's environment are accepted, as with the real one.
  HRESULT STDMETHODCALLTYPE put_Response(wv2::ICoreWebView2WebResourceResponse* response) override {
    auto* ours = static_cast<Response*>(response);
    if (ours) ours->AddRef();
    if (response_) response_->Release();
    response_ = ours;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(IUnknown**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(wv2::WebResourceContext* context) override {
    if (!context) return E_POINTER;
    *context = static_cast<wv2::WebResourceContext>(1);  // COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT
    return S_OK;
  }

 protected:
  ~RequestedArgs() override {
    if (response_) response_->Release();
  }

 private:
  ComPtr<wv2::ICoreWebView2WebResourceRequest> request_;
  Response* response_ = nullptr;
};

class MessageArgs final : public ComObject<wv2::ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::wstring source, std::wstring text, bool not_string)
      : source_(std::move(source)), text_(std::move(text)), not_string_(not_string) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    if (!source) return E_POINTER;
    *source = co_task_copy(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override {
    if (!value) return E_POINTER;
    *value = co_task_copy(not_string_ ? text_ : wide(json(utf8(text_)).dump()));
    return S_OK;
  }
  // As the runtime: a message the page posted as an object is no string.
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    if (!text) return E_POINTER;
    *text = nullptr;
    if (not_string_) return E_INVALIDARG;
    *text = co_task_copy(text_);
    return S_OK;
  }

 private:
  std::wstring source_;
  std::wstring text_;
  bool not_string_;
};

class NavigationArgs final : public ComObject<wv2::ICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit NavigationArgs(std::wstring uri) : uri_(std::move(uri)) {}
  bool cancelled() const { return cancel_; }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    if (!uri) return E_POINTER;
    *uri = co_task_copy(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override { return no(value); }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override { return no(value); }
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(IUnknown**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
    if (!cancel) return E_POINTER;
    *cancel = cancel_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancel_ = cancel;
    record({{"event", "navigation_cancel_set"}, {"uri", utf8(uri_)}, {"cancel", cancel != FALSE}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    if (!id) return E_POINTER;
    *id = static_cast<UINT64>(document) + 1;
    return S_OK;
  }

 private:
  static HRESULT no(BOOL* value) {
    if (!value) return E_POINTER;
    *value = FALSE;
    return S_OK;
  }
  std::wstring uri_;
  BOOL cancel_ = FALSE;
};

class ProcessFailedArgs final : public ComObject<wv2::ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(int kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(int* kind) override {
    if (!kind) return E_POINTER;
    *kind = kind_;
    return S_OK;
  }

 private:
  int kind_;
};

// --- settings, web view, controller, environment -------------------------------------------------

// Offers ICoreWebView2Settings3 as runtimes since 1.0.864.35 do: asked for by identifier.
class Settings final : public ComObject<wv2::ICoreWebView2Settings3> {
 public:
  json state() const {
    return {{"zoom_control", zoom_}, {"dev_tools", dev_tools_}, {"host_objects", host_objects_},
            {"accelerator_keys", accelerator_keys_}};
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object && (riid == wv2::ICoreWebView2Settings::iid || riid == wv2::ICoreWebView2Settings2::iid)) {
      *object = static_cast<wv2::ICoreWebView2Settings3*>(this);
      AddRef();
      return S_OK;
    }
    return ComObject::QueryInterface(riid, object);
  }
  HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR) override { return E_NOTIMPL; }

#define STANDIN_BOOL(Name, member)                                     \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override {         \
    if (!value) return E_POINTER;                                      \
    *value = member;                                                   \
    return S_OK;                                                       \
  }                                                                    \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {          \
    member = value;                                                    \
    return S_OK;                                                       \
  }
  STANDIN_BOOL(IsScriptEnabled, script_)
  STANDIN_BOOL(IsWebMessageEnabled, web_message_)
  STANDIN_BOOL(AreDefaultScriptDialogsEnabled, script_dialogs_)
  STANDIN_BOOL(IsStatusBarEnabled, status_bar_)
  STANDIN_BOOL(AreDevToolsEnabled, dev_tools_)
  STANDIN_BOOL(AreDefaultContextMenusEnabled, context_menus_)
  STANDIN_BOOL(AreHostObjectsAllowed, host_objects_)
  STANDIN_BOOL(IsZoomControlEnabled, zoom_)
  STANDIN_BOOL(IsBuiltInErrorPageEnabled, error_page_)
  STANDIN_BOOL(AreBrowserAcceleratorKeysEnabled, accelerator_keys_)
#undef STANDIN_BOOL

 private:
  BOOL script_ = TRUE, web_message_ = TRUE, script_dialogs_ = TRUE, status_bar_ = TRUE, dev_tools_ = TRUE,
       context_menus_ = TRUE, host_objects_ = TRUE, zoom_ = TRUE, error_page_ = TRUE, accelerator_keys_ = TRUE;
};

class Environment;

#define STANDIN_EVENT(Name)                                                                      \
  HRESULT STDMETHODCALLTYPE add_##Name(IUnknown*, wv2::EventRegistrationToken* token) override { \
    if (token) token->value = 0;                                                                 \
    return S_OK;                                                                                 \
  }                                                                                              \
  HRESULT STDMETHODCALLTYPE remove_##Name(wv2::EventRegistrationToken) override { return S_OK; }

class WebView final : public ComObject<wv2::ICoreWebView2> {
 public:
  explicit WebView(Environment* environment) : environment_(environment) { *settings_.put() = new Settings(); }
  void close() { closed_ = true; }

  HRESULT STDMETHODCALLTYPE get_Settings(wv2::ICoreWebView2Settings** settings) override {
    if (!settings) return E_POINTER;
    *settings = settings_.get();
    (*settings)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    if (!uri) return E_POINTER;
    *uri = co_task_copy(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    if (!uri) return E_INVALIDARG;
    if (closed_) return E_UNEXPECTED;
    record({{"event", "navigate"}, {"uri", utf8(uri)}});
    navigate(uri, "shell");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(IUnknown* handler, wv2::EventRegistrationToken* token) override {
    if (!handler || !token) return E_POINTER;
    on_navigation_.reset();
    const HRESULT hr = handler->QueryInterface(wv2::ICoreWebView2NavigationStartingEventHandler::iid,
                                               reinterpret_cast<void**>(on_navigation_.put()));
    token->value = 3;
    return hr;
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(wv2::EventRegistrationToken) override {
    on_navigation_.reset();
    return S_OK;
  }
  STANDIN_EVENT(ContentLoading)
  STANDIN_EVENT(SourceChanged)
  STANDIN_EVENT(HistoryChanged)
  STANDIN_EVENT(NavigationCompleted)
  STANDIN_EVENT(FrameNavigationStarting)
  STANDIN_EVENT(FrameNavigationCompleted)
  STANDIN_EVENT(ScriptDialogOpening)
  STANDIN_EVENT(PermissionRequested)
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(IUnknown* handler, wv2::EventRegistrationToken* token) override {
    if (!handler || !token) return E_POINTER;
    on_failed_.reset();
    const HRESULT hr = handler->QueryInterface(wv2::ICoreWebView2ProcessFailedEventHandler::iid,
                                               reinterpret_cast<void**>(on_failed_.put()));
    record({{"event", "process_failed_handler"}, {"added", SUCCEEDED(hr)}});
    token->value = 4;
    return hr;
  }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(wv2::EventRegistrationToken) override {
    on_failed_.reset();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR java_script, wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    if (!java_script) return E_INVALIDARG;
    document_scripts_.push_back(utf8(java_script));
    if (script.contains("document_script")) {
      if (FILE* file = _wfopen(wide(script.value("document_script", "")).c_str(), L"wb")) {
        std::fwrite(document_scripts_.back().data(), 1, document_scripts_.back().size(), file);
        std::fclose(file);
      }
    }
    auto done = ComPtr<wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::retain(handler);
    const std::wstring id = L"script-" + std::to_wstring(document_scripts_.size());
    post_task([done, id] {
      if (done) done->Invoke(S_OK, id.c_str());
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR, IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CapturePreview(wv2::CapturePreviewImageFormat, IStream*, IUnknown*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Reload() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR message) override {
    return answer(message, "json");
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR message) override {
    return answer(message, "string");
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(wv2::ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                   wv2::EventRegistrationToken* token) override {
    if (!handler || !token) return E_POINTER;
    on_message_ = ComPtr<wv2::ICoreWebView2WebMessageReceivedEventHandler>::retain(handler);
    token->value = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(wv2::EventRegistrationToken) override {
    on_message_.reset();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR, IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* value) override {
    if (!value) return E_POINTER;
    *value = GetCurrentProcessId();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoBack() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoForward() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR, IUnknown**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
  STANDIN_EVENT(NewWindowRequested)
  STANDIN_EVENT(DocumentTitleChanged)
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override { return E_NOTIMPL; }
  STANDIN_EVENT(ContainsFullScreenElementChanged)
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(wv2::ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                     wv2::EventRegistrationToken* token) override {
    if (!handler || !token) return E_POINTER;
    on_request_ = ComPtr<wv2::ICoreWebView2WebResourceRequestedEventHandler>::retain(handler);
    token->value = 2;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(wv2::EventRegistrationToken) override {
    on_request_.reset();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, wv2::WebResourceContext context) override {
    if (!uri) return E_INVALIDARG;
    filters_.push_back(uri);
    record({{"event", "filter"}, {"uri", utf8(uri)}, {"context", static_cast<int>(context)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR, wv2::WebResourceContext) override {
    return E_NOTIMPL;
  }
  STANDIN_EVENT(WindowCloseRequested)

 private:
  HRESULT answer(LPCWSTR message, const char* kind) {
    if (!message) return E_INVALIDARG;
    // The runtime's objects answer only on the thread that made them, whatever thread ran the call.
    if (GetCurrentThreadId() != ui_thread) {
      record({{"event", "wrong_thread"}, {"text", utf8(message)}});
      return RPC_E_WRONG_THREAD;
    }
    if (closed_) return E_UNEXPECTED;  // the real runtime refuses calls after Close as well
    const json posted = json::parse(utf8(message), nullptr, false);
    if (posted.is_object() && posted.contains("ping") && posted["ping"] == true) {
      record({{"event", "ping"}, {"kind", kind}, {"document", document}, {"answered", hung_document != document}});
      if (hung_document != document) pong();
      return S_OK;
    }
    json event{{"event", "answer"}, {"kind", kind}, {"text", utf8(message)}, {"document", document}};
    if (posted.is_object() && posted.contains("id")) {
      answered_ids.insert(posted["id"].dump());
    }
    record(event);
    if (on_progress && posted.is_object() && posted.value("event", "") == "unpack_progress") {
      auto action = std::move(on_progress);
      on_progress = nullptr;
      action();
    }
    return S_OK;
  }

  // The filters are wildcard patterns; the shell registers "<origin>/*".
  bool filtered(const std::wstring& uri) const {
    for (const std::wstring& filter : filters_) {
      if (!filter.empty() && filter.back() == L'*') {
        if (uri.compare(0, filter.size() - 1, filter, 0, filter.size() - 1) == 0) return true;
      } else if (uri == filter) {
        return true;
      }
    }
    return false;
  }

  void request(const std::wstring& uri, int number);
  void send(const json& call, const std::string& key);
  void pong();

 public:
  // A top-level navigation: NavigationStarting, then a new document unless the handler cancelled it.
  void navigate(const std::wstring& uri, const char* by) {
    bool cancelled = false;
    if (on_navigation_) {
      ComPtr<NavigationArgs> args;
      *args.put() = new NavigationArgs(uri);
      on_navigation_->Invoke(this, args.get());
      cancelled = args->cancelled();
    }
    record({{"event", "navigation_starting"}, {"uri", utf8(uri)}, {"by", by}, {"cancelled", cancelled},
            {"handler", static_cast<bool>(on_navigation_)}});
    if (cancelled) return;
    source_ = uri;
    ++document;
    record({{"event", "document"}, {"document", document}, {"uri", utf8(uri)}});
    ComPtr<WebView> self = ComPtr<WebView>::retain(this);
    post_task([self] { self->play(); });
  }
  // The process behind the page failed. A browser process that exits takes the web view with it.
  void fail_process(int kind, bool exit_first, bool exit_reported);
  void play();

 private:
  Environment* environment_;
  ComPtr<wv2::ICoreWebView2Settings> settings_;
  ComPtr<wv2::ICoreWebView2WebResourceRequestedEventHandler> on_request_;
  ComPtr<wv2::ICoreWebView2WebMessageReceivedEventHandler> on_message_;
  ComPtr<wv2::ICoreWebView2NavigationStartingEventHandler> on_navigation_;
  ComPtr<wv2::ICoreWebView2ProcessFailedEventHandler> on_failed_;
  std::vector<std::wstring> filters_;
  std::vector<std::string> document_scripts_;
  std::wstring source_;
  bool closed_ = false;
};

class Controller final : public ComObject<wv2::ICoreWebView2Controller> {
 public:
  // The environment counts the controllers it made until each one's window is gone.
  Controller(Environment* environment, HWND host);
  // Creation that the window's end interrupts: answered with E_ABORT from the host's WM_DESTROY.
  void await_abort(ComPtr<wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> handler) {
    pending_ = std::move(handler);
  }
  void host_destroyed();

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
    if (!visible) return E_POINTER;
    *visible = visible_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    visible_ = visible;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
    if (!bounds) return E_POINTER;
    *bounds = bounds_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    bounds_ = bounds;
    record({{"event", "bounds"}, {"rect", {bounds.left, bounds.top, bounds.right, bounds.bottom}}});
    if (host_) {
      MoveWindow(host_, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, FALSE);
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) override { return E_NOTIMPL; }
  STANDIN_EVENT(ZoomFactorChanged)
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double) override { return put_Bounds(bounds); }
  HRESULT STDMETHODCALLTYPE MoveFocus(wv2::MoveFocusReason reason) override {
    record({{"event", "move_focus"}, {"reason", static_cast<int>(reason)}});
    if (host_) SetFocus(host_);
    return S_OK;
  }
  STANDIN_EVENT(MoveFocusRequested)
  STANDIN_EVENT(GotFocus)
  STANDIN_EVENT(LostFocus)
  STANDIN_EVENT(AcceleratorKeyPressed)
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
    if (!parent) return E_POINTER;
    *parent = host_ ? GetParent(host_) : nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override {
    record({{"event", "controller_closed"}});
    static_cast<WebView*>(web_view_.get())->close();
    if (host_) DestroyWindow(host_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(wv2::ICoreWebView2** web_view) override {
    if (!web_view) return E_POINTER;
    *web_view = web_view_.get();
    (*web_view)->AddRef();
    return S_OK;
  }

 private:
  Environment* environment_;
  HWND host_;
  BOOL visible_ = FALSE;
  RECT bounds_{};
  ComPtr<wv2::ICoreWebView2> web_view_;
  ComPtr<wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> pending_;
};

LRESULT CALLBACK host_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DESTROY) {
    if (auto* controller = reinterpret_cast<Controller*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      controller->host_destroyed();
      controller->Release();
    }
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// --- the browser process -------------------------------------------------------------------------

// This process's view of the browser process of the one user data folder it uses: the folder's
// lockfile while it runs, and the count of environments using it (in any process), kept in named
// shared memory with a named event that the last one done sets.
struct Browser {
  HANDLE lockfile = INVALID_HANDLE_VALUE;
  HANDLE shared = nullptr;
  LONG* users = nullptr;
  HANDLE exited = nullptr;
  std::vector<ComPtr<Environment>> waiting;  // done with it, waiting for it to exit
};
Browser browser;

// Named after the folder, so that only environments of one folder share a browser process.
std::wstring browser_object_name(const std::wstring& folder, const wchar_t* what) {
  unsigned long long hash = 14695981039346656037ull;
  for (wchar_t c : folder) hash = (hash ^ static_cast<unsigned long long>(towlower(c))) * 1099511628211ull;
  wchar_t name[96];
  swprintf(name, std::size(name), L"Local\\ventrel-standin-browser-%016llx-%ls", hash, what);
  return name;
}

// A new environment uses the browser process of `folder`, which starts (and makes its profile)
// when it is not running.
void join_browser(const std::wstring& folder) {
  if (!browser.shared) {
    browser.shared = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LONG),
                                        browser_object_name(folder, L"users").c_str());
    browser.users = static_cast<LONG*>(MapViewOfFile(browser.shared, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(LONG)));
    browser.exited = CreateEventW(nullptr, TRUE, FALSE, browser_object_name(folder, L"exited").c_str());
  }
  if (InterlockedIncrement(browser.users) == 1) ResetEvent(browser.exited);
  SHCreateDirectoryExW(nullptr, (folder + L"\\Default").c_str(), nullptr);
  if (FILE* preferences = _wfopen((folder + L"\\Default\\Preferences").c_str(), L"ab")) std::fclose(preferences);
  if (browser.lockfile == INVALID_HANDLE_VALUE) {
    browser.lockfile = CreateFileW((folder + L"\\lockfile").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  record({{"event", "browser_joined"}, {"users", *browser.users}, {"held", browser.lockfile != INVALID_HANDLE_VALUE}});
}

class ExitedArgs final : public ComObject<wv2::ICoreWebView2BrowserProcessExitedEventArgs> {
 public:
  explicit ExitedArgs(int kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_BrowserProcessExitKind(int* kind) override {
    if (!kind) return E_POINTER;
    *kind = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) override {
    if (!id) return E_POINTER;
    *id = GetCurrentProcessId();
    return S_OK;
  }

 private:
  int kind_;
};

class Environment final : public ComObject<wv2::ICoreWebView2Environment5> {
 public:
  // Offers the later interfaces by identifier, as runtimes since 1.0.992.28 do, unless the script
  // plays an earlier runtime.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    const bool later = riid == wv2::ICoreWebView2Environment2::iid || riid == wv2::ICoreWebView2Environment3::iid ||
                       riid == wv2::ICoreWebView2Environment4::iid || riid == wv2::ICoreWebView2Environment5::iid;
    if (object && (riid == wv2::ICoreWebView2Environment::iid || (later && script.value("environment5", true)))) {
      *object = static_cast<wv2::ICoreWebView2Environment5*>(this);
      AddRef();
      return S_OK;
    }
    if (object && later) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    return ComObject::QueryInterface(riid, object);
  }

  void controller_made() { ++controllers_; }
  // The browser process is done with this environment once its last controller is gone.
  void controller_gone() {
    if (--controllers_ > 0 || done_) return;
    done_ = true;
    if (InterlockedDecrement(browser.users) == 0) SetEvent(browser.exited);
    browser.waiting.push_back(ComPtr<Environment>::retain(this));
    SetTimer(task_window, kBrowserExitTimer, 50, nullptr);
  }
  // The browser process failed: it is gone for this environment at once, said so unless
  // `reported` is false.
  void browser_failed(bool reported = true) {
    if (!done_) InterlockedDecrement(browser.users);
    done_ = true;
    if (!reported) {
      exit_raised_ = true;
      record({{"event", "browser_process_exit_unreported"}});
      return;
    }
    exited(wv2::browser_process_exit_kind_failed);
  }
  void exited(int kind) {
    if (exit_raised_) return;
    exit_raised_ = true;
    if (browser.lockfile != INVALID_HANDLE_VALUE) CloseHandle(std::exchange(browser.lockfile, INVALID_HANDLE_VALUE));
    record({{"event", "browser_process_exited"}, {"kind", kind}, {"handler", static_cast<bool>(on_exited_)}});
    if (on_exited_) {
      ComPtr<ExitedArgs> args;
      *args.put() = new ExitedArgs(kind);
      on_exited_->Invoke(this, args.get());
    }
  }

  HRESULT STDMETHODCALLTYPE CreateWebResourceRequest(LPCWSTR, LPCWSTR, IStream*, LPCWSTR, IUnknown**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2CompositionController(HWND, IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2PointerInfo(IUnknown**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetAutomationProviderForWindow(HWND, IUnknown**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(wv2::ICoreWebView2BrowserProcessExitedEventHandler* handler,
                                                     wv2::EventRegistrationToken* token) override {
    if (!handler || !token) return E_POINTER;
    on_exited_ = ComPtr<wv2::ICoreWebView2BrowserProcessExitedEventHandler>::retain(handler);
    token->value = 5;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(wv2::EventRegistrationToken) override {
    on_exited_.reset();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    if (!handler) return E_POINTER;
    if (!IsWindow(parent)) return HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
    // The runtime hosts its content in a child window of the parent; the stand-in's is empty.
    HWND host = CreateWindowExW(0, kHostClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    if (!host) return HRESULT_FROM_WIN32(GetLastError());
    auto* controller = new Controller(this, host);  // the host window holds this first reference
    auto done = ComPtr<wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::retain(handler);
    record({{"event", "create_controller"}});
    parent_window = parent;
    if (mode() == "controller_fails") {
      post_task([done, controller] {
        done->Invoke(HRESULT_FROM_WIN32(ERROR_INVALID_STATE), nullptr);
        controller->Close();
      });
      return S_OK;
    }
    if (mode() == "close_early") {
      controller->await_abort(done);
      PostMessageW(parent, WM_CLOSE, 0, 0);
      return S_OK;
    }
    ComPtr<wv2::ICoreWebView2Controller> made = ComPtr<wv2::ICoreWebView2Controller>::retain(controller);
    post_task([done, made] { done->Invoke(S_OK, made.get()); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      wv2::ICoreWebView2WebResourceResponse** response) override {
    if (!response) return E_POINTER;
    *response = new Response(content, status, reason ? reason : L"", headers ? headers : L"");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
    if (!version) return E_POINTER;
    *version = co_task_copy(L"120.0.2210.91");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(IUnknown*, wv2::EventRegistrationToken* token) override {
    if (token) token->value = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(wv2::EventRegistrationToken) override { return S_OK; }

 private:
  int controllers_ = 0;
  bool done_ = false;
  bool exit_raised_ = false;
  ComPtr<wv2::ICoreWebView2BrowserProcessExitedEventHandler> on_exited_;
};

// Each environment done with the browser process hears of its exit once every other one is done.
void notice_browser_exit() {
  if (!browser.exited || WaitForSingleObject(browser.exited, 0) != WAIT_OBJECT_0) return;
  KillTimer(task_window, kBrowserExitTimer);
  for (const ComPtr<Environment>& environment : std::exchange(browser.waiting, {})) {
    environment->exited(wv2::browser_process_exit_kind_normal);
  }
}

Controller::Controller(Environment* environment, HWND host) : environment_(environment), host_(host) {
  environment_->AddRef();
  environment_->controller_made();
  *web_view_.put() = new WebView(environment);
  SetWindowLongPtrW(host_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

void Controller::host_destroyed() {
  host_ = nullptr;
  if (auto pending = std::move(pending_)) {
    record({{"event", "controller_aborted"}, {"parent_alive", false}});
    pending->Invoke(E_ABORT, nullptr);
  }
  environment_->controller_gone();
  environment_->Release();
}

void WebView::fail_process(int kind, bool exit_first, bool exit_reported) {
  const bool browser_exited = kind == wv2::process_failed_kind_browser_process_exited;
  ComPtr<Environment> environment = ComPtr<Environment>::retain(environment_);
  if (browser_exited) {
    closed_ = true;
    if (exit_first) environment->browser_failed();
  }
  record({{"event", "process_failed"}, {"kind", kind}, {"document", document}});
  if (on_failed_) {
    ComPtr<ProcessFailedArgs> args;
    *args.put() = new ProcessFailedArgs(kind);
    on_failed_->Invoke(this, args.get());
  }
  if (browser_exited && !exit_first) {
    post_task([environment, exit_reported] { environment->browser_failed(exit_reported); });
  }
}

// --- the scripted page --------------------------------------------------------------------------

std::string read_stream(IStream* stream) {
  std::string bytes;
  if (!stream) return bytes;
  LARGE_INTEGER start{};
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  char buffer[16384];
  ULONG got = 0;
  while (SUCCEEDED(stream->Read(buffer, sizeof(buffer), &got)) && got > 0) bytes.append(buffer, got);
  return bytes;
}

void WebView::request(const std::wstring& uri, int number) {
  json event{{"event", "response"}, {"uri", utf8(uri)}, {"filtered", filtered(uri)}};
  if (on_request_ && filtered(uri)) {
    ComPtr<RequestedArgs> args;
    *args.put() = new RequestedArgs(uri);
    const HRESULT hr = on_request_->Invoke(this, args.get());
    event["handler_result"] = static_cast<long>(hr);
    if (Response* response = args->response()) {
      int status = 0;
      response->get_StatusCode(&status);
      LPWSTR reason = nullptr;
      response->get_ReasonPhrase(&reason);
      ComPtr<IStream> content;
      response->get_Content(content.put());
      const std::string bytes = read_stream(content.get());
      const std::string name = "body-" + std::to_string(number) + ".bin";
      if (FILE* file = _wfopen(wide(script.value("bodies", "") + "\\" + name).c_str(), L"wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
      }
      event["status"] = status;
      event["reason"] = utf8(reason ? reason : L"");
      event["headers"] = utf8(response->headers());
      event["body"] = name;
      CoTaskMemFree(reason);
    }
  }
  record(event);
}

void WebView::send(const json& call, const std::string& key) {
  // A page that calls runs its script.
  if (hung_document == document) hung_document = 0;
  json message = call.value("message", json::object());
  if (call.value("key", true)) message["key"] = key;
  const std::string text = message.dump();
  const bool not_string = call.value("not_string", false);
  record({{"event", "sent"}, {"source", call.value("source", "")}, {"message", message}, {"document", document},
          {"not_string", not_string}});
  auto args = ComPtr<wv2::ICoreWebView2WebMessageReceivedEventArgs>();
  *args.put() = new MessageArgs(wide(call.value("source", "")), wide(text), not_string);
  if (on_message_) on_message_->Invoke(this, args.get());
}

// The web view of the latest document, and that document's number: the script goes on there.
ComPtr<WebView> current_view;
int view_document = 0;
size_t next_step = 0;
bool playing = false;

std::string key_of(const std::vector<std::string>& document_scripts) {
  // The call key, as the page's first script holds it.
  std::string key;
  for (const std::string& text : document_scripts) {
    constexpr std::string_view marker = "const key = \"";
    if (const size_t at = text.find(marker); at != std::string::npos) {
      const size_t end = text.find('"', at + marker.size());
      if (end != std::string::npos) key = text.substr(at + marker.size(), end - at - marker.size());
    }
  }
  return key;
}

// Later, as the page's script would answer; to whichever document is there by then.
void WebView::pong() {
  ComPtr<WebView> self = ComPtr<WebView>::retain(this);
  post_task([self] {
    if (self->closed_ || !self->on_message_) return;
    const std::string text = json{{"pong", true}, {"key", key_of(self->document_scripts_)}}.dump();
    record({{"event", "pong"}, {"document", document}});
    auto args = ComPtr<wv2::ICoreWebView2WebMessageReceivedEventArgs>();
    *args.put() = new MessageArgs(self->source_, wide(text), false);
    self->on_message_->Invoke(self.get(), args.get());
  });
}

// One action of the script, on the current web view.
void act(const json& step) {
  const std::string action = step.value("action", "");
  record({{"event", "action"}, {"step", step}, {"document", document}});
  if (action == "process_failed" || action == "hang") {
    const int before = view_document;
    ComPtr<WebView> view = current_view;
    if (action == "hang" || step.value("kind", 1) == wv2::process_failed_kind_render_process_unresponsive) {
      hung_document = document;
    }
    for (int i = action == "hang" ? 0 : step.value("times", 1); i > 0; --i) {
      view->fail_process(step.value("kind", 1), step.value("exit_first", false), step.value("exit_reported", true));
    }
    // The shell reloads the page or makes a new web view: the script goes on in the new document.
    if (step.value("reloads", true) && !pump_until([before] { return view_document > before; })) {
      record({{"event", "timeout"}, {"waiting_for", "a new document"}});
    }
  } else if (action == "touch") {
    if (FILE* file = _wfopen(wide(step.value("file", "")).c_str(), L"ab")) std::fclose(file);
  } else if (action == "await_file") {
    const std::wstring file = wide(step.value("file", ""));
    if (!pump_until([&file] { return GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES; })) {
      record({{"event", "timeout"}, {"waiting_for", step.value("file", "")}});
    }
  } else if (action == "navigate") {
    current_view->navigate(wide(step.value("uri", "")), "page");
  } else if (action == "close") {
    record({{"event", "close_asked"}, {"document", document}});
    SendMessageW(parent_window, WM_CLOSE, 0, 0);
  }
}

void WebView::play() {
  current_view = ComPtr<WebView>::retain(this);
  view_document = document;
  const std::string key = key_of(document_scripts_);
  record({{"event", "settings"}, {"state", static_cast<Settings*>(settings_.get())->state()}, {"document", document}});
  record({{"event", "key"}, {"key", key}, {"scripts", document_scripts_.size()}, {"document", document}});
  if (playing) return;  // the script already runs; it goes on in this document
  playing = true;
  int number = 0;
  for (const json& uri : script.value("requests", json::array())) request(wide(uri.get<std::string>()), ++number);

  if (mode() == "modal") SetTimer(task_window, kBoxTimer, 500, nullptr);
  std::vector<std::string> expected;
  const json steps = script.value("calls", json::array());
  auto answered = [](const std::string& id) { return answered_ids.count(id) > 0; };
  auto all_answered = [&expected, &answered] {
    for (const std::string& id : expected) {
      if (!answered(id)) return false;
    }
    return true;
  };
  while (next_step < steps.size()) {
    if (quit_seen) break;
    const json& step = steps[next_step++];
    if (step.contains("await")) {
      const std::string id = step["await"].dump();
      if (!pump_until([&] { return answered(id); })) record({{"event", "timeout"}, {"waiting_for", id}});
      continue;
    }
    if (step.contains("action")) {
      if (step.value("on", "now") == "progress") {
        bool done = false;
        on_progress = [step, &done] {
          done = true;
          act(step);
        };
        if (!pump_until([&done] { return done; })) record({{"event", "timeout"}, {"waiting_for", "progress"}});
        on_progress = nullptr;
      } else {
        act(step);
      }
      continue;
    }
    WebView* view = static_cast<WebView*>(current_view.get());
    if (view->closed_) break;
    view->send(step, key_of(view->document_scripts_));
    const std::string id = step.value("message", json::object()).value("id", json()).dump();
    if (step.value("answered", true)) expected.push_back(id);
    if (step.value("answered", true) && step.value("wait", true) && !pump_until([&] { return answered(id); })) {
      record({{"event", "timeout"}, {"waiting_for", id}});
    }
    // Watches for a window move loop for a while after the call.
    if (const DWORD watch = step.value("watch_move_ms", 0u)) {
      SetTimer(task_window, kMoveSizeTimer, 100, nullptr);
      pump_until([] { return false; }, watch);
      KillTimer(task_window, kMoveSizeTimer);
    }
  }
  if (!quit_seen && !pump_until(all_answered)) record({{"event", "timeout"}, {"waiting_for", "every answer"}});
  if (mode() == "modal") KillTimer(task_window, kBoxTimer);
  record({{"event", "script_done"}});
  playing = false;
}

bool register_classes(HINSTANCE instance) {
  WNDCLASSEXW task_class{};
  task_class.cbSize = sizeof(task_class);
  task_class.lpfnWndProc = task_proc;
  task_class.hInstance = instance;
  task_class.lpszClassName = kTaskClass;
  WNDCLASSEXW host_class = task_class;
  host_class.lpfnWndProc = host_proc;
  host_class.lpszClassName = kHostClass;
  RegisterClassExW(&task_class);
  RegisterClassExW(&host_class);
  task_window = CreateWindowExW(0, kTaskClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
  return task_window != nullptr;
}

}  // namespace
}  // namespace standin

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    BOOL use_loader, int runtime_type, LPCWSTR user_data_folder, ventrel::wv2::ICoreWebView2EnvironmentOptions* options,
    ventrel::wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  using namespace standin;
  if (!handler) return E_POINTER;
  const bool again = script.is_object();
  if (!load_script()) return E_FAIL;
  if (!again && !register_classes(GetModuleHandleW(nullptr))) return E_FAIL;
  ui_thread = GetCurrentThreadId();
  LPWSTR target = nullptr;
  LPWSTR arguments = nullptr;
  if (options) {
    options->get_TargetCompatibleBrowserVersion(&target);
    options->get_AdditionalBrowserArguments(&arguments);
  }
  ++environments_made;
  HMODULE self = nullptr;
  wchar_t module[MAX_PATH * 2] = L"";
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&load_script), &self);
  GetModuleFileNameW(self, module, static_cast<DWORD>(std::size(module)));
  record({{"event", "environment"},
          {"module", utf8(module)},
          {"count", environments_made},
          {"use_loader", use_loader != FALSE},
          {"runtime_type", runtime_type},
          {"user_data_folder", utf8(user_data_folder ? user_data_folder : L"")},
          {"target_version", utf8(target ? target : L"")},
          {"additional_arguments", utf8(arguments ? arguments : L"")},
          {"sibling", standin_sibling_mark()}});
  CoTaskMemFree(target);
  CoTaskMemFree(arguments);
  if (mode() == "refuse") return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
  const bool fails = mode() == "environment_fails" || (mode() == "recovery_fails" && environments_made > 1);
  auto done = ComPtr<ventrel::wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::retain(handler);
  const std::wstring folder = user_data_folder ? user_data_folder : L"";
  post_task([done, fails, folder] {
    if (fails) {
      done->Invoke(E_ACCESSDENIED, nullptr);
      return;
    }
    join_browser(folder);
    ComPtr<ventrel::wv2::ICoreWebView2Environment> environment;
    *environment.put() = new Environment();
    done->Invoke(S_OK, environment.get());
  });
  return S_OK;
}
