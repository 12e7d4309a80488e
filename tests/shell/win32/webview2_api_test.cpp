// The interface identifiers and vtable slots of our WebView2 declarations that the backend calls
// or implements (and the test runtime relies on), against the published WebView2.h of the 1.0
// release line (Microsoft.Web.WebView2 1.0.2651.64; released interfaces never change). A slot
// declared out of place calls another method without any compiler noticing; this table does.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "shell/win32/webview2_api.h"

namespace ventrel {
namespace {

// The vtable index of a virtual member function. With the Itanium C++ ABI that mingw-w64 follows,
// a pointer to a virtual member holds 1 + the entry's byte offset in the vtable.
template <class F>
std::size_t slot_of(F method) {
  // The cast below depends on a pointer to member being two words: the function word and an
  // adjustment to `this`. Where the ABI lays it out in another way, the build stops here instead
  // of reading a meaningless slot.
  static_assert(sizeof(F) == 2 * sizeof(std::uintptr_t));
  std::uintptr_t words[2];
  // A pointer to member has no conversion to an integer, so its bytes are copied. Only the first
  // word is used; the adjustment in the second does not affect the slot.
  std::memcpy(words, &method, sizeof(words));
  // A non-virtual member holds its code address, which is even on x86-64, where this ABI marks a
  // virtual one with the low bit. SIZE_MAX equals no published slot, so a method that lost its
  // `virtual` fails its row in the table.
  if ((words[0] & 1) == 0) return SIZE_MAX;  // not virtual
  // With 8-byte pointers, slot 3 lies 24 bytes into the vtable and is held as 25: (25 - 1) / 8
  // gives 3 again.
  return (words[0] - 1) / sizeof(void*);
}

// Writes a GUID in the form used for the published identifiers, lower case and without braces. The
// comparison is one of exact text, so the zero padding and the letter case matter.
std::string iid_text(const GUID& id) {
  // The text takes 36 characters, 32 digits and 4 hyphens, and its terminator, so 40 is enough.
  char text[40];
  // The first three fields are printed as numbers and the last eight bytes one at a time, with the
  // fourth hyphen after the second of them. The cast gives %lx the type it requires.
  std::snprintf(text, sizeof(text), "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned long>(id.Data1), id.Data2, id.Data3, id.Data4[0], id.Data4[1], id.Data4[2],
                id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
  return text;
}

// One method's expected place. The two numbers come from independent sources, our declaration and
// the table, and a row passes only when they agree.
struct Slot {
  const char* method;
  // Worked out by slot_of from the declaration in webview2_api.h, so it moves when a method is
  // added, removed or reordered there.
  std::size_t declared;
  std::size_t published;  // counting IUnknown's three entries
};

// One interface with its identifier and the slots to check. The list may have gaps, as between 7
// and 25 in ICoreWebView2: an entry missing in a gap still shows, because it shifts the listed
// methods after it.
struct Interface {
  const char* name;
  GUID declared_iid;
  const char* published_iid;
  std::vector<Slot> slots;
};

// Taking the address of the named method makes a renamed or removed one a compile error instead of
// a skipped check. The method must not be overloaded, or slot_of could not deduce which one is
// meant. The slot number is written by hand and must come from the published header, never from
// what slot_of reports.
#define SLOT(Interface, method, published) Slot{#method, slot_of(&wv2::Interface::method), published}

// Compares each row's identifier and slots with the published values. A wrong identifier would
// make QueryInterface ask for something else, and a wrong slot would enter another method with the
// wrong arguments, so both are checked for each interface.
TEST(WebView2Declarations, MatchThePublishedHeader) {
  // When a call to another method is added to the backend, its slot belongs here too. For the
  // handler interfaces the direction is reversed: the caller enters our Invoke through slot 3, so
  // it has to be the first entry after IUnknown's.
  const Interface interfaces[] = {
      {"ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler",
       wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::iid,
       "4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d",
       {
           SLOT(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, Invoke, 3)}},
      {"ICoreWebView2CreateCoreWebView2ControllerCompletedHandler",
       wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler::iid,
       "6c4819f3-c9b7-4260-8127-c9f5bde7f68c",
       {
           SLOT(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, Invoke, 3)}},
      {"ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler",
       wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler::iid,
       "b99369f3-9b11-47b5-bc6f-8e7895fcea17",
       {
           SLOT(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, Invoke, 3)}},
      {"ICoreWebView2EnvironmentOptions",
       wv2::ICoreWebView2EnvironmentOptions::iid,
       "2fde08a8-1e9a-4766-8c05-95a9ceb9d1c5",
       {
           SLOT(ICoreWebView2EnvironmentOptions, get_AdditionalBrowserArguments, 3),
           SLOT(ICoreWebView2EnvironmentOptions, put_AdditionalBrowserArguments, 4),
           SLOT(ICoreWebView2EnvironmentOptions, get_Language, 5),
           SLOT(ICoreWebView2EnvironmentOptions, put_Language, 6),
           SLOT(ICoreWebView2EnvironmentOptions, get_TargetCompatibleBrowserVersion, 7),
           SLOT(ICoreWebView2EnvironmentOptions, put_TargetCompatibleBrowserVersion, 8),
           SLOT(ICoreWebView2EnvironmentOptions, get_AllowSingleSignOnUsingOSPrimaryAccount, 9),
           SLOT(ICoreWebView2EnvironmentOptions, put_AllowSingleSignOnUsingOSPrimaryAccount, 10)}},
      {"ICoreWebView2Environment",
       wv2::ICoreWebView2Environment::iid,
       "b96d755e-0319-4e92-a296-23436f46a1fc",
       {
           SLOT(ICoreWebView2Environment, CreateCoreWebView2Controller, 3),
           SLOT(ICoreWebView2Environment, CreateWebResourceResponse, 4)}},
      {"ICoreWebView2Environment5",
       wv2::ICoreWebView2Environment5::iid,
       "319e423d-e0d7-4b8d-9254-ae9475de9b17",
       {
           SLOT(ICoreWebView2Environment5, CreateWebResourceRequest, 8),
           SLOT(ICoreWebView2Environment5, CreateCoreWebView2CompositionController, 9),
           SLOT(ICoreWebView2Environment5, GetAutomationProviderForWindow, 11),
           SLOT(ICoreWebView2Environment5, add_BrowserProcessExited, 12),
           SLOT(ICoreWebView2Environment5, remove_BrowserProcessExited, 13)}},
      {"ICoreWebView2BrowserProcessExitedEventHandler",
       wv2::ICoreWebView2BrowserProcessExitedEventHandler::iid,
       "fa504257-a216-4911-a860-fe8825712861",
       {SLOT(ICoreWebView2BrowserProcessExitedEventHandler, Invoke, 3)}},
      {"ICoreWebView2BrowserProcessExitedEventArgs",
       wv2::ICoreWebView2BrowserProcessExitedEventArgs::iid,
       "1f00663f-af8c-4782-9cdd-dd01c52e34cb",
       {SLOT(ICoreWebView2BrowserProcessExitedEventArgs, get_BrowserProcessExitKind, 3)}},
      {"ICoreWebView2Controller",
       wv2::ICoreWebView2Controller::iid,
       "4d00c0d1-9434-4eb6-8078-8697a560334f",
       {
           SLOT(ICoreWebView2Controller, put_IsVisible, 4),
           SLOT(ICoreWebView2Controller, put_Bounds, 6),
           SLOT(ICoreWebView2Controller, MoveFocus, 12),
           SLOT(ICoreWebView2Controller, NotifyParentWindowPositionChanged, 23),
           SLOT(ICoreWebView2Controller, Close, 24),
           SLOT(ICoreWebView2Controller, get_CoreWebView2, 25)}},
      {"ICoreWebView2Settings",
       wv2::ICoreWebView2Settings::iid,
       "e562e4f0-d7fa-43ac-8d71-c05150499f00",
       {
           SLOT(ICoreWebView2Settings, put_AreDevToolsEnabled, 12),
           SLOT(ICoreWebView2Settings, put_AreHostObjectsAllowed, 16),
           SLOT(ICoreWebView2Settings, put_IsZoomControlEnabled, 18)}},
      {"ICoreWebView2WebResourceRequest",
       wv2::ICoreWebView2WebResourceRequest::iid,
       "97055cd4-512c-4264-8b5f-e3f446cea6a5",
       {
           SLOT(ICoreWebView2WebResourceRequest, get_Uri, 3)}},
      {"ICoreWebView2WebResourceResponse",
       wv2::ICoreWebView2WebResourceResponse::iid,
       "aafcc94f-fa27-48fd-97df-830ef75aaec9",
       {
           SLOT(ICoreWebView2WebResourceResponse, get_Content, 3),
           SLOT(ICoreWebView2WebResourceResponse, get_StatusCode, 6),
           SLOT(ICoreWebView2WebResourceResponse, get_ReasonPhrase, 8)}},
      {"ICoreWebView2WebResourceRequestedEventArgs",
       wv2::ICoreWebView2WebResourceRequestedEventArgs::iid,
       "453e667f-12c7-49d4-be6d-ddbe7956f57a",
       {
           SLOT(ICoreWebView2WebResourceRequestedEventArgs, get_Request, 3),
           SLOT(ICoreWebView2WebResourceRequestedEventArgs, put_Response, 5)}},
      {"ICoreWebView2WebResourceRequestedEventHandler",
       wv2::ICoreWebView2WebResourceRequestedEventHandler::iid,
       "ab00b74c-15f1-4646-80e8-e76341d25d71",
       {
           SLOT(ICoreWebView2WebResourceRequestedEventHandler, Invoke, 3)}},
      {"ICoreWebView2WebMessageReceivedEventArgs",
       wv2::ICoreWebView2WebMessageReceivedEventArgs::iid,
       "0f99a40c-e962-4207-9e92-e3d542eff849",
       {
           SLOT(ICoreWebView2WebMessageReceivedEventArgs, get_Source, 3),
           SLOT(ICoreWebView2WebMessageReceivedEventArgs, TryGetWebMessageAsString, 5)}},
      {"ICoreWebView2WebMessageReceivedEventHandler",
       wv2::ICoreWebView2WebMessageReceivedEventHandler::iid,
       "57213f19-00e6-49fa-8e07-898ea01ecbd2",
       {
           SLOT(ICoreWebView2WebMessageReceivedEventHandler, Invoke, 3)}},
      {"ICoreWebView2",
       wv2::ICoreWebView2::iid,
       "76eceacb-0462-4d94-ac83-423a6793775e",
       {
           SLOT(ICoreWebView2, get_Settings, 3),
           SLOT(ICoreWebView2, Navigate, 5),
           SLOT(ICoreWebView2, add_NavigationStarting, 7),
           SLOT(ICoreWebView2, add_ProcessFailed, 25),
           SLOT(ICoreWebView2, AddScriptToExecuteOnDocumentCreated, 27),
           SLOT(ICoreWebView2, PostWebMessageAsJson, 32),
           SLOT(ICoreWebView2, PostWebMessageAsString, 33),
           SLOT(ICoreWebView2, add_WebMessageReceived, 34),
           SLOT(ICoreWebView2, add_WebResourceRequested, 55),
           SLOT(ICoreWebView2, AddWebResourceRequestedFilter, 57)}},
      {"ICoreWebView2ProcessFailedEventArgs",
       wv2::ICoreWebView2ProcessFailedEventArgs::iid,
       "8155a9a4-1474-4a86-8cae-151b0fa6b8ca",
       {SLOT(ICoreWebView2ProcessFailedEventArgs, get_ProcessFailedKind, 3)}},
      {"ICoreWebView2ProcessFailedEventHandler",
       wv2::ICoreWebView2ProcessFailedEventHandler::iid,
       "79e0aea4-990b-42d9-aa1d-0fcc2e5bc7f1",
       {SLOT(ICoreWebView2ProcessFailedEventHandler, Invoke, 3)}},
      {"ICoreWebView2NavigationStartingEventArgs",
       wv2::ICoreWebView2NavigationStartingEventArgs::iid,
       "5b495469-e119-438a-9b18-7604f25f2e49",
       {SLOT(ICoreWebView2NavigationStartingEventArgs, get_Uri, 3),
        SLOT(ICoreWebView2NavigationStartingEventArgs, put_Cancel, 8)}},
  };
  // EXPECT lets the loop go on, so one run shows the whole extent of a shift. If an entry between
  // slots 7 and 25 of ICoreWebView2 were dropped, the rows up to add_NavigationStarting would pass
  // and each one from add_ProcessFailed on would be one too low.
  for (const Interface& i : interfaces) {
    EXPECT_EQ(iid_text(i.declared_iid), i.published_iid) << i.name;
    for (const Slot& slot : i.slots) EXPECT_EQ(slot.declared, slot.published) << i.name << "::" << slot.method;
  }
}

#undef SLOT

// Checks the layout that the slot numbers rest on: the base interface, the object's size and the
// size of the token. All but the first check are made at compile time.
TEST(WebView2Declarations, DeriveDirectlyFromIUnknown) {
  // QueryInterface, AddRef and Release take slots 0 to 2: a first declared method sits at 3.
  EXPECT_EQ(slot_of(&wv2::ICoreWebView2::get_Settings), 3u);
  // This is also true of an indirect base. Together with slot 3 above it shows that no interface
  // with methods of its own stands between the two.
  static_assert(std::is_base_of_v<IUnknown, wv2::ICoreWebView2>);
  // A COM interface pointer points at a vtable pointer and nothing else is agreed between the two
  // sides. A data member or a second polymorphic base would make the type larger.
  static_assert(sizeof(wv2::ICoreWebView2) == sizeof(void*), "one vtable pointer, no data");
  // The token is a 64-bit value that the add_ methods write through a pointer, so a smaller
  // declaration would let them write past it.
  static_assert(sizeof(wv2::EventRegistrationToken) == 8);
}

}  // namespace
}  // namespace ventrel
