#pragma once

// What a window backend (shell/gtk, shell/win32) offers the shared shell code, and what the
// shared code hands it at start-up. Every method runs on the UI thread, never on the command
// thread; the dialog methods are modal and return when the user has answered.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace ventrel {

struct AppConfig;
struct WindowConfig;
class Bridge;
class Platform;

struct OpenDialogOptions {
  bool directory = false;  // pick folders instead of files
  bool multiple = false;
  std::optional<std::string> default_path;  // start folder
  std::optional<std::string> title;
};

enum class MessageKind { info, warning, error };

struct MessageOptions {
  std::string message;
  std::string title;  // never empty: the bridge fills in the product name
  MessageKind kind = MessageKind::info;
};

// The native operations behind the built-in commands the page uses.
class NativeUi {
 public:
  virtual ~NativeUi() = default;

  virtual void close_window() = 0;
  virtual void minimize_window() = 0;
  // Begins a move of the window with the mouse button that is down right now.
  virtual void start_dragging() = 0;
  virtual void toggle_maximize() = 0;

  // The chosen path(s), or nothing when the user cancels.
  virtual std::optional<std::vector<std::string>> open_dialog(const OpenDialogOptions& options) = 0;
  virtual void message_dialog(const MessageOptions& options) = 0;
  // True for OK, false for Cancel or when closed.
  virtual bool confirm_dialog(const MessageOptions& options) = 0;
  // Hands the address to the system's default handler (browser, mail or phone program).
  virtual Status open_url(const std::string& url) = 0;
};

// What start-up gives the backend to run.
struct Launch {
  const AppConfig& config;
  Bridge& bridge;
  Platform& platform;  // what the backend asks of the system (known folders), as the commands do
};

class Backend : public NativeUi {
 public:
  // The origin the backend serves the page at, scheme://host without a trailing "/", e.g.
  // "ventrel://localhost". The bridge accepts calls only from documents of this origin.
  virtual std::string page_origin() const = 0;
  // Where the page starts, in its ready view: the window's url (WindowConfig::url) on this origin,
  // loaded at start-up and again after its process ended.
  std::string page_root(const WindowConfig& window) const;

  // Creates the main window of `launch.config` with its web view, serves the page's origin from
  // config.page_files (serve_page_file), injects page_init_script() for every load, hands every
  // page message to a CallQueue over launch.bridge and gives the page its replies and events,
  // refuses reloading and history navigation, loads page_root(config.window) and runs the event loop until the
  // window has closed. When the processes behind the page fail, it does what PageRecovery decides
  // (shell/page_recovery.h). A close asked for while a command body runs waits for its answer
  // (CallQueue::close_once_idle); the event loop ends only once no body runs.
  // Fails only when start-up fails (the window, web view or loop cannot be created), when a web
  // view that failed cannot be brought back, or when the window gave up on its page; the error
  // text then goes to stderr and the process exits with 101. Its message box (the Windows
  // backend, whose stderr goes nowhere, has one for start-up failures too) has been shown first.
  virtual Status run(const Launch& launch) = 0;
};

// Supplied by the backend linked into the program.
std::unique_ptr<Backend> make_backend();

}  // namespace ventrel
