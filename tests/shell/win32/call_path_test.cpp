// The Windows backend's call path without WebView2 (Wine has no runtime): a real window whose
// procedure runs the posted UI work on a window message, as the backend's does, the call queue
// with stand-in commands, and page calls posted from outside the window procedure, as the
// backend's web-message handler posts them.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/call_queue.h"

namespace ventrel {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr char kOrigin[] = "http://ventrel.localhost";
constexpr char kKey[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr UINT kUiTasksMessage = WM_APP + 1;

std::mutex log_mutex;
std::vector<std::string> log_lines;
void note(std::string line) {
  std::lock_guard<std::mutex> lock(log_mutex);
  log_lines.push_back(std::move(line));
}

bool logged(const std::string& line) {
  std::lock_guard<std::mutex> lock(log_mutex);
  for (const std::string& logged_line : log_lines) {
    if (logged_line == line) return true;
  }
  return false;
}

// Bounds on waiting, for a hang only: a correct run never comes near them.
constexpr auto kPatience = 300s;

// Waits (on any thread but the window's) until `line` is in the log; false at the bound.
bool wait_for_line(const std::string& line) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!logged(line)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The stand-in dialogs stay open, and the "slow" body runs, until a test lets them go.
std::atomic<bool> released{true};

// Pumps the thread's messages the way a modal dialog's loop does, until `done` holds; what was
// posted before `done` came true is still dispatched inside the loop.
void modal_loop_until(const std::function<bool()>& done) {
  for (;;) {
    const bool last_round = done();
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (last_round) return;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

class ModalUi : public NativeUi {
 public:
  void close_window() override {}
  void minimize_window() override { note("ui minimize"); }
  void start_dragging() override {}
  void toggle_maximize() override {}
  std::optional<std::vector<std::string>> open_dialog(const OpenDialogOptions&) override { return std::nullopt; }
  void message_dialog(const MessageOptions& options) override {
    note("dialog " + options.message + " opens");
    modal_loop_until([] { return released.load(); });
    note("dialog " + options.message + " closes");
  }
  bool confirm_dialog(const MessageOptions&) override { return false; }
  Status open_url(const std::string&) override { return {}; }
};

std::optional<CommandResult> stand_in_command(std::string_view name, const json&, const CommandEvents&) {
  if (name != "slow" && name != "fast") return std::nullopt;
  note("start " + std::string(name));
  while (name == "slow" && !released) std::this_thread::sleep_for(1ms);
  note("end " + std::string(name));
  return CommandResult(std::string(name));
}

UiTasks* window_tasks = nullptr;

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kUiTasksMessage) {
    window_tasks->run_posted();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

class Win32CallPath : public ::testing::Test {
 protected:
  void SetUp() override {
    log_lines.clear();
    released = true;
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = window_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"ventrel.test.calls";
    if (!GetClassInfoExW(window_class.hInstance, window_class.lpszClassName, &window_class)) {
      RegisterClassExW(&window_class);
    }
    // Message-only: the loop and the procedure are what matter here, and Wine makes these without
    // a display.
    window = CreateWindowExW(0, window_class.lpszClassName, L"calls", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             window_class.hInstance, nullptr);
    ASSERT_NE(window, nullptr) << GetLastError();
    window_tasks = &tasks;
  }
  void TearDown() override {
    queue.reset();
    if (window) DestroyWindow(window);
    window_tasks = nullptr;
  }

  // As the backend's web-message handler does: the call reaches the queue from the window
  // procedure, never from inside the runtime's callback.
  void post_call(const std::string& name, int id, json arguments = json::object()) {
    std::string message = json{{"id", id}, {"cmd", name}, {"args", arguments}, {"key", kKey}}.dump();
    tasks.post([this, message, id] {
      queue->deliver(message, {kOrigin, true}, [id](std::optional<std::string> reply) {
        note("reply " + std::to_string(id) + (reply ? "" : " refused"));
      });
    });
  }

  // The window's own message loop until `count` replies have gone out; false at the bound.
  bool run_until_replies(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(log_mutex);
        std::size_t replies = 0;
        for (const std::string& line : log_lines) replies += line.rfind("reply ", 0) == 0;
        if (replies >= count) return true;
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      const auto slice_end = std::chrono::steady_clock::now() + 20ms;
      modal_loop_until([&] { return std::chrono::steady_clock::now() >= slice_end; });
    }
  }

  HWND window = nullptr;
  ModalUi ui;
  Bridge bridge{ui, kKey, kOrigin, "ventrel", stand_in_command};
  UiTasks tasks{[this] { PostMessageW(window, kUiTasksMessage, 0, 0); }};
  std::unique_ptr<CallQueue> queue = std::make_unique<CallQueue>(
      bridge, [this](std::function<void()> task) { tasks.post(std::move(task)); }, [](const std::string&) {});
};

TEST_F(Win32CallPath, TheWindowAnswersWhileABodyRuns) {
  released = false;
  post_call("slow", 1);
  std::atomic<bool> answered{false};
  std::atomic<long long> took_ms{-1};
  std::thread prober([&] {
    // Asked once the body runs, which goes on until the answer is in: the window answered while
    // the body ran, or not at all.
    if (wait_for_line("start slow")) {
      const auto start = std::chrono::steady_clock::now();
      DWORD_PTR result = 0;
      const UINT patience_ms = std::chrono::duration_cast<std::chrono::milliseconds>(kPatience).count();
      answered = SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, patience_ms, &result) != 0;
      took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    }
    released = true;
  });
  ASSERT_TRUE(run_until_replies(1));
  prober.join();
  EXPECT_TRUE(answered) << "no answer to WM_NULL while the body ran";
  EXPECT_EQ(log_lines, (std::vector<std::string>{"start slow", "end slow", "reply 1"}));
  std::printf("WM_NULL answered in %lld ms while a body ran\n", took_ms.load());
}

TEST_F(Win32CallPath, CallsStayInOrderAcrossAModalLoop) {
  // Sent without waiting, as a page may: the calls after the first arrive while its box is open,
  // through that box's own message loop. The second box must not open inside the first one's
  // loop, and the command after them waits for both.
  released = false;
  post_call("plugin:dialog|message", 1, {{"message", "first"}});
  std::thread page([&] {
    wait_for_line("dialog first opens");
    post_call("plugin:dialog|message", 2, {{"message", "second"}});
    post_call("fast", 3);
    post_call("plugin:window|minimize", 4);
    released = true;
  });
  ASSERT_TRUE(run_until_replies(4));
  page.join();
  EXPECT_EQ(log_lines,
            (std::vector<std::string>{"dialog first opens", "dialog first closes", "reply 1", "dialog second opens",
                                      "dialog second closes", "reply 2", "start fast", "end fast", "reply 3",
                                      "ui minimize", "reply 4"}));
}

}  // namespace
}  // namespace ventrel
