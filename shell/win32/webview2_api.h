/*
 * Declares the COM contracts between this backend and the WebView2 runtime; apart from one small
 * name lookup there is no code that runs. Control starts at CreateEnvironmentInternal, whose
 * handler receives an environment; the environment creates a controller for a window, again
 * through a handler, and the controller gives out the web view with its settings and events. The
 * host implements the interfaces with an Invoke method and the environment options, and the
 * runtime implements the rest. Strings the runtime returns through an LPWSTR* belong to the
 * caller, who frees them with CoTaskMemFree; interface pointers returned through an out parameter
 * are released by the caller.
 */
#pragma once

// The part of the WebView2 COM interface this backend uses, declared here because the SDK is not
// part of the build. Identifiers and method order follow WebView2.h of the 1.0 release (runtime
// 86.0.616.0 and later); a vtable entry that is declared out of order calls the wrong method, so
// every interface lists all its methods up to the last one used, exactly as published.

#include <windows.h>
#include <objidl.h>
#include <oaidl.h>

namespace ventrel::wv2 {

// Filled in by an add_ method and handed back by value to the matching remove_ method. It means
// something only to the object and event that issued it, so one token is kept for each
// subscription.
struct EventRegistrationToken {
  __int64 value;
};

// Only the zero member of these three enumerations is declared. The types are still needed because
// they are passed by value through the vtable; another member must be added with its published
// number, not simply the next one.
enum WebResourceContext { web_resource_context_all = 0 };
enum CapturePreviewImageFormat { capture_preview_image_format_png = 0 };
enum MoveFocusReason { move_focus_reason_programmatic = 0 };

// Runtime type argument of CreateWebViewEnvironmentWithOptionsInternal: an installed (Evergreen)
// runtime, or a Fixed Version one named by folder.
constexpr int runtime_type_installed = 0;
constexpr int runtime_type_fixed_version = 1;

// The handlers below name these types before they are defined, and the environment in turn names
// its handler. Pointers to incomplete types are enough to break that circle.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2WebResourceResponse;

// Environment creation is asynchronous, and its outcome arrives here on the thread that asked,
// which has to run its message loop. The host implements this, so its QueryInterface has to answer
// for `iid` as well as for IUnknown.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  // A static member takes no room in the object and no slot in the vtable, so keeping the
  // identifier inside the interface leaves its binary layout as published.
  static constexpr GUID iid{0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
  // `result` is usable only when `error_code` is a success code. By the COM rule for in parameters
  // it is borrowed for the length of the call: AddRef it to keep the environment afterwards.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error_code, ICoreWebView2Environment* result) = 0;
};

struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  static constexpr GUID iid{0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
  // The same contract as for the environment: test `error_code` first, then AddRef `result`.
  // Releasing the last reference to the controller takes the web view down with it.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error_code, ICoreWebView2Controller* result) = 0;
};

struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
  static constexpr GUID iid{0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
  // `id` names the registered script and is what RemoveScriptToExecuteOnDocumentCreated expects.
  // Copy the text if it is needed later, as the pointer belongs to the caller.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error_code, LPCWSTR id) = 0;
};

// Here the roles are turned round: the host implements the object and the runtime reads it through
// the get_ methods. A string they hand out must therefore be allocated with CoTaskMemAlloc, since
// the runtime frees it with CoTaskMemFree; a literal or a std::wstring buffer would corrupt the
// heap.
struct ICoreWebView2EnvironmentOptions : IUnknown {
  static constexpr GUID iid{0x2fde08a8, 0x1e9a, 0x4766, {0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5}};
  virtual HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) = 0;
  // BOOL is a four-byte int, unlike the one-byte C++ bool. Pointing a BOOL* at a bool would let
  // the callee write past it.
  virtual HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) = 0;
};

struct ICoreWebView2Environment : IUnknown {
  static constexpr GUID iid{0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
  // Returns before the controller exists; a success code only means that the work has begun.
  // `parent_window` has to stay alive until the handler has been called, because the web view
  // becomes its child.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent_window, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
  // Builds the answer that a WebResourceRequested handler passes to put_Response. `headers` is one
  // text with a line for each header, and `content` may be null for a response without a body.
  virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status_code, LPCWSTR reason_phrase,
                                                              LPCWSTR headers,
                                                              ICoreWebView2WebResourceResponse** response) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version_info) = 0;
  // Handlers of events whose own interface is not declared here are typed as IUnknown*, which
  // keeps the slot's signature the same size. The compiler then accepts any COM object, so a real
  // subscription needs the published handler interface.
  virtual HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(IUnknown* handler,
                                                                   EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken token) = 0;
};

// Runtime 1.0.992.28 and later; asked for, not required. The interfaces between it and
// ICoreWebView2Environment are declared only for their vtable slots.
struct ICoreWebView2Environment2 : ICoreWebView2Environment {
  // Each numbered interface derives from the one before it, so its methods are appended to the
  // same vtable and the older slots keep their positions.
  static constexpr GUID iid{0x41f3632b, 0x5ef4, 0x404f, {0xad, 0x82, 0x2d, 0x60, 0x6c, 0x5a, 0x9a, 0x21}};
  virtual HRESULT STDMETHODCALLTYPE CreateWebResourceRequest(LPCWSTR uri, LPCWSTR method, IStream* post_data,
                                                             LPCWSTR headers, IUnknown** request) = 0;
};

struct ICoreWebView2Environment3 : ICoreWebView2Environment2 {
  static constexpr GUID iid{0x80a22ae3, 0xbe7c, 0x4ce2, {0xaf, 0xe1, 0x5a, 0x50, 0x05, 0x6c, 0xde, 0xeb}};
  // Nothing but a placeholder for its slot: the handler is reduced to IUnknown*, as its real type
  // is not declared.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2CompositionController(HWND parent_window, IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2PointerInfo(IUnknown** pointer_info) = 0;
};

struct ICoreWebView2Environment4 : ICoreWebView2Environment3 {
  static constexpr GUID iid{0x20944379, 0x6dcf, 0x41d6, {0xa0, 0xa0, 0xab, 0xc0, 0xfc, 0x50, 0xde, 0x0d}};
  virtual HRESULT STDMETHODCALLTYPE GetAutomationProviderForWindow(HWND hwnd, IUnknown** provider) = 0;
};

// Tells how the browser process ended, not whether the user data folder is free: the event comes
// after the folder has been released in both cases.
enum BrowserProcessExitKind {
  browser_process_exit_kind_normal = 0,
  browser_process_exit_kind_failed = 1,
};

struct ICoreWebView2BrowserProcessExitedEventArgs : IUnknown {
  static constexpr GUID iid{0x1f00663f, 0xaf8c, 0x4782, {0x9c, 0xdd, 0xdd, 0x01, 0xc5, 0x2e, 0x34, 0xcb}};
  // Takes a plain int, of the same size as the enumeration, so that a number with no enumerator
  // here can still be received and compared.
  virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessExitKind(int* kind) = 0;
  // The same process id that ICoreWebView2::get_BrowserProcessId gives while the web view is
  // alive, so an exit can be matched to the process that was in use.
  virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) = 0;
};

// The sender is the environment and not a web view, because by the time the browser process exits
// its web views are gone. The call comes through the message loop of the environment's thread, so
// a thread that waits without running messages would never see it.
struct ICoreWebView2BrowserProcessExitedEventHandler : IUnknown {
  static constexpr GUID iid{0xfa504257, 0xa216, 0x4911, {0xa8, 0x60, 0xfe, 0x88, 0x25, 0x71, 0x28, 0x61}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Environment* sender,
                                           ICoreWebView2BrowserProcessExitedEventArgs* args) = 0;
};

// Raises BrowserProcessExited once every process of the environment's browser process has ended
// and let go of the user data folder, normally or by a failure.
struct ICoreWebView2Environment5 : ICoreWebView2Environment4 {
  // Obtained by QueryInterface from the plain environment. An older runtime answers E_NOINTERFACE,
  // and then there is no exit event to follow.
  static constexpr GUID iid{0x319e423d, 0xe0d7, 0x4b8d, {0x92, 0x54, 0xae, 0x94, 0x75, 0xde, 0x9b, 0x17}};
  // Counting shows why the interfaces in between are declared: IUnknown takes slots 0 to 2, the
  // first environment 3 to 7, the second 8, the third 9 and 10, the fourth 11, which puts this
  // method in slot 12. Leaving out one method above would send the call to another function.
  virtual HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(EventRegistrationToken token) = 0;
};

// The window side of a web view: place, visibility, focus and lifetime. What is shown in it is
// driven through the ICoreWebView2 that get_CoreWebView2 returns.
struct ICoreWebView2Controller : IUnknown {
  static constexpr GUID iid{0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
  virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* is_visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL is_visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;
  // The rectangle is in client coordinates of the parent window and holds edges, not a size: a
  // view of 800 by 600 at (10, 20) is {10, 20, 810, 620}. The web view does not follow its
  // parent's size by itself, so this is called again on each resize.
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoom_factor) = 0;
  // A factor and not a percentage: 1.0 is the normal size and 1.5 is 150 %.
  virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoom_factor) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken token) = 0;
  // Changes both values in one step, which avoids a layout with the new bounds and the old zoom in
  // between.
  virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoom_factor) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason reason) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_GotFocus(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_LostFocus(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent_window) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent_window) = 0;
  // To be called when the parent window moves: the web view keeps its place inside the parent and
  // gets no word of the move, yet it needs the screen position for its popups and for
  // accessibility.
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
  // Shuts the web view down, after which calls on its ICoreWebView2 fail. It has to come before
  // any wait for BrowserProcessExited, since an open web view keeps the browser process running.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** core_web_view) = 0;
};

// Changes take effect with the next navigation and not on the page already loaded, so settings
// meant for the first page are put before Navigate.
struct ICoreWebView2Settings : IUnknown {
  static constexpr GUID iid{0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
  virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* enabled) = 0;
  // Governs messages between page and host in both directions; with FALSE, WebMessageReceived is
  // not raised.
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* enabled) = 0;
  // With FALSE, alert, confirm and prompt show no dialog of their own, and ScriptDialogOpening is
  // raised for the host to deal with them.
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* allowed) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL allowed) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* enabled) = 0;
  // Concerns only the user's zooming by keyboard and mouse wheel; put_ZoomFactor on the controller
  // works either way.
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL enabled) = 0;
};

// Also holds slots 21 and 22 for the interface after it: the nine pairs of the first settings
// interface fill 3 to 20, so the accelerator key pair below lands in 23 and 24.
struct ICoreWebView2Settings2 : ICoreWebView2Settings {
  static constexpr GUID iid{0xee9a0f68, 0xf46c, 0x4e32, {0xac, 0x23, 0xef, 0x8c, 0xac, 0x22, 0x4d, 0x2a}};
  virtual HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* user_agent) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR user_agent) = 0;
};

// Runtime 1.0.864.35 and later; asked for, not required.
struct ICoreWebView2Settings3 : ICoreWebView2Settings2 {
  static constexpr GUID iid{0xfdb5ab74, 0xaf33, 0x4854, {0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba}};
  virtual HRESULT STDMETHODCALLTYPE get_AreBrowserAcceleratorKeysEnabled(BOOL* enabled) = 0;
  // Covers the browser's own shortcuts, such as F5 to reload and Ctrl+P to print. Keys for editing
  // and moving in text, such as Ctrl+C, keep working with FALSE.
  virtual HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL enabled) = 0;
};

struct ICoreWebView2WebResourceRequest : IUnknown {
  static constexpr GUID iid{0x97055cd4, 0x512c, 0x4264, {0x8b, 0x5f, 0xe3, 0xf4, 0x46, 0xce, 0xa6, 0xa5}};
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR method) = 0;
  // Gives a null stream when the request has no body, as with an ordinary GET, so test the pointer
  // as well as the HRESULT.
  virtual HRESULT STDMETHODCALLTYPE get_Content(IStream** content) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Content(IStream* content) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Headers(IUnknown** headers) = 0;
};

struct ICoreWebView2WebResourceResponse : IUnknown {
  static constexpr GUID iid{0xaafcc94f, 0xfa27, 0x48fd, {0x97, 0xdf, 0x83, 0x0e, 0xf7, 0x5a, 0xae, 0xc9}};
  virtual HRESULT STDMETHODCALLTYPE get_Content(IStream** content) = 0;
  // The runtime may read the stream after the handler has returned, so its data must outlive the
  // call.
  virtual HRESULT STDMETHODCALLTYPE put_Content(IStream* content) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Headers(IUnknown** headers) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_StatusCode(int* status_code) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_StatusCode(int status_code) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason_phrase) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason_phrase) = 0;
};

struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
  static constexpr GUID iid{0x453e667f, 0x12c7, 0x49d4, {0xbe, 0x6d, 0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a}};
  virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) = 0;
  // Setting a response answers the request without the network. When none is set, the request goes
  // on as if there were no handler.
  virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
  // Lets the response be set after Invoke has returned. The request then hangs until the deferral
  // is completed, which needs the published deferral interface, as IUnknown has no method for it.
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(IUnknown** deferral) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ResourceContext(WebResourceContext* context) = 0;
};

struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
  static constexpr GUID iid{0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
  // Runs on the thread of the web view, so slow work here holds up the window as well as the page.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  static constexpr GUID iid{0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};
  // The URI of the document that posted the message, by which a host can tell its own page from
  // another one.
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) = 0;
  // Succeeds only for a message that is itself a string; an object or number gives an error code.
  // For a page posting the string ok, this returns ok, while get_WebMessageAsJson returns it with
  // its JSON quotes.
  virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) = 0;
};

struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
  static constexpr GUID iid{0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

// Describes one navigation of the top-level document; navigations inside frames are reported by
// FrameNavigationStarting.
struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
  static constexpr GUID iid{0x5b495469, 0xe119, 0x438a, {0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49}};
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user_initiated) = 0;
  // A redirect raises the event again under the same navigation id, so a check of the address also
  // sees where the redirect leads.
  virtual HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RequestHeaders(IUnknown** headers) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;
  // TRUE stops the navigation. There is no deferral among these methods, so the decision has to be
  // made before Invoke returns.
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) = 0;
};

struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
  static constexpr GUID iid{0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

// The kinds of the 1.0 release; later runtimes add kinds for other processes (3 and up).
enum ProcessFailedKind {
  // The kinds differ in what can be done next. After a browser process exit the web view is closed
  // and must be created anew; after a render process exit the web view remains and can be
  // reloaded; an unresponsive render process may recover, and the event can repeat while it does
  // not.
  process_failed_kind_browser_process_exited = 0,
  process_failed_kind_render_process_exited = 1,
  process_failed_kind_render_process_unresponsive = 2,
};

// A kind's name as WebView2.h spells it (COREWEBVIEW2_PROCESS_FAILED_KIND, in its order), for the
// run's log; null for a kind newer than these.
inline const char* process_failed_kind_name(int kind) {
  // Indexed by the number of the kind, so the order of the entries is the mapping: kind 6 gives
  // GPU_PROCESS_EXITED. A new name may only be added at the end.
  static constexpr const char* names[] = {"BROWSER_PROCESS_EXITED", "RENDER_PROCESS_EXITED",
                                          "RENDER_PROCESS_UNRESPONSIVE", "FRAME_RENDER_PROCESS_EXITED",
                                          "UTILITY_PROCESS_EXITED", "SANDBOX_HELPER_PROCESS_EXITED",
                                          "GPU_PROCESS_EXITED", "PPAPI_PLUGIN_PROCESS_EXITED",
                                          "PPAPI_BROKER_PROCESS_EXITED", "UNKNOWN_PROCESS_EXITED"};
  // Ten entries make 0 to 9 valid, while -1 and 10 give null, which a caller has to test before
  // using the result as text. The element count is cast to int so that `kind` is compared as a
  // signed number.
  return kind >= 0 && kind < static_cast<int>(sizeof names / sizeof names[0]) ? names[kind] : nullptr;
}

struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
  static constexpr GUID iid{0x8155a9a4, 0x1474, 0x4a86, {0x8c, 0xae, 0x15, 0x1b, 0x0f, 0xa6, 0xb8, 0xca}};
  // An int rather than ProcessFailedKind, as the value can lie beyond the three enumerators above;
  // it goes to process_failed_kind_name as it is.
  virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(int* kind) = 0;
};

struct ICoreWebView2ProcessFailedEventHandler : IUnknown {
  static constexpr GUID iid{0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) = 0;
};

// The page side of the web view: navigation, scripts, messages and events. Its add_ and remove_
// methods come in pairs, and an event stays subscribed until its token is passed to the remove_
// method or the web view is closed.
struct ICoreWebView2 : IUnknown {
  static constexpr GUID iid{0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
  // Needs a full URI with its scheme; a bare host name is refused with an error code. Success only
  // means that the navigation was started, and its outcome comes with NavigationCompleted.
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html_content) = 0;
  // Takes IUnknown* although the handler interface is declared above. An object with several COM
  // bases has to pass its ICoreWebView2NavigationStartingEventHandler base, since the runtime
  // calls Invoke through the very pointer it is given.
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_SourceChanged(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_HistoryChanged(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) = 0;
  // Takes IUnknown* as well, so the same care applies: the pointer has to be that of the
  // ICoreWebView2ProcessFailedEventHandler base.
  virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) = 0;
  // The script runs in every document created later, before the page's own scripts, and not in the
  // one already loaded. Registration is asynchronous, so the first Navigate waits for the handler
  // if that page depends on the script.
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR java_script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) = 0;
  // Runs in the current document only. The result reaches the handler as JSON text, so a string
  // comes back in quotes and undefined as null.
  virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR java_script, IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE CapturePreview(CapturePreviewImageFormat format, IStream* image_stream,
                                                   IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
  // The text must be valid JSON, and the page receives the parsed value; PostWebMessageAsString
  // below delivers its text unparsed.
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR web_message_as_json) = 0;
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR web_message_as_string) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR method_name, LPCWSTR parameters_as_json,
                                                               IUnknown* handler) = 0;
  // Read this while the web view is open if the exit event is to be matched later, as the call
  // fails once it is closed.
  virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* can_go_back) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* can_go_forward) = 0;
  virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;
  virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR event_name, IUnknown** receiver) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) = 0;
  // The VARIANT is the reason for including oaidl.h; objidl.h supplies IStream.
  virtual HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR name, VARIANT* object) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR name) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(IUnknown* handler,
                                                                         EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* contains_full_screen_element) = 0;
  // Subscribing is not enough: the event is raised only for requests that match a filter set with
  // AddWebResourceRequestedFilter.
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, WebResourceContext context) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR uri, WebResourceContext context) = 0;
  // Raised when script calls window.close(). The runtime leaves the parent window alone, so
  // closing it is up to the host.
  virtual HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken token) = 0;
};

// CreateWebViewEnvironmentWithOptionsInternal, exported by the runtime's EmbeddedBrowserWebView.dll;
// the loader library calls it with use_loader = TRUE.
using CreateEnvironmentInternal = HRESULT(STDMETHODCALLTYPE*)(BOOL use_loader, int runtime_type,
                                                              LPCWSTR user_data_folder,
                                                              ICoreWebView2EnvironmentOptions* options,
                                                              ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*
                                                                  handler);

}  // namespace ventrel::wv2
