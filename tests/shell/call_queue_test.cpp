// The call queue with stand-in commands: this test's own thread plays the UI thread and runs what
// the queue posts to it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/call_queue.h"

namespace ventrel {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr char kOrigin[] = "ventrel://localhost";
constexpr char kKey[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class Log {
 public:
  void add(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class ScriptedUi : public NativeUi {
 public:
  explicit ScriptedUi(Log& log) : log_(log) {}
  std::function<void()> during_dialog;

  void close_window() override { log_.add("ui close"); }
  void minimize_window() override { log_.add("ui minimize"); }
  void start_dragging() override { log_.add("ui start_dragging"); }
  void toggle_maximize() override { log_.add("ui toggle_maximize"); }
  std::optional<std::vector<std::string>> open_dialog(const OpenDialogOptions&) override { return std::nullopt; }
  void message_dialog(const MessageOptions& options) override {
    log_.add("dialog " + options.message + " opens");
    if (during_dialog) std::exchange(during_dialog, nullptr)();
    log_.add("dialog " + options.message + " closes");
  }
  bool confirm_dialog(const MessageOptions&) override { return false; }
  Status open_url(const std::string&) override { return {}; }

 private:
  Log& log_;
};

class CallQueueTest : public ::testing::Test {
 protected:
  CallQueueTest()
      : ui(log),
        bridge(ui, kKey, kOrigin, "ventrel",
               [this](std::string_view name, const json& arguments, const CommandEvents& events) {
                 return command(name, arguments, events);
               }),
        tasks([this] { woken.notify_all(); }),
        queue(std::make_unique<CallQueue>(
            bridge, [this](std::function<void()> task) { tasks.post(std::move(task)); },
            [this](const std::string& text) { sent.push_back({std::chrono::steady_clock::now(), json::parse(text)}); })) {}

  // Stand-ins for the five commands: "slow" runs for as long as `hold_slow` holds it, "fast" does
  // not wait, "unpack" reports progress as it goes.
  std::optional<CommandResult> command(std::string_view name, const json& arguments, const CommandEvents& events) {
    const std::string label = std::string(name) + " " + arguments.value("n", "");
    if (name != "slow" && name != "fast" && name != "unpack") return std::nullopt;
    log.add("start " + label);
    if (std::this_thread::get_id() == ui_thread) log.add("body on the UI thread");
    // Held only off the UI thread: a body run on it is a fault the log shows, not a hang.
    while (name == "slow" && hold_slow && std::this_thread::get_id() != ui_thread) std::this_thread::sleep_for(1ms);
    if (name == "unpack") {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i <= 4000; ++i) {
        events.unpack_progress(i / 4000.0);
        if (i % 10 == 0) std::this_thread::sleep_for(1ms);
      }
      unpack_time = std::chrono::steady_clock::now() - start;
    }
    log.add("end " + label);
    return CommandResult(label);
  }

  std::string message(const std::string& name, int id, const std::string& n = "") {
    json arguments = json::object();
    if (!n.empty()) arguments["n"] = n;
    if (name == "plugin:dialog|message") arguments["message"] = n;
    return json{{"id", id}, {"cmd", name}, {"args", arguments}, {"key", kKey}}.dump();
  }

  void deliver(const std::string& name, int id, const std::string& n = "") {
    queue->deliver(message(name, id, n), {kOrigin, true}, [this, id](std::optional<std::string> text) {
      log.add("reply " + std::to_string(id));
      replies.push_back(text ? json::parse(*text) : json());
    });
  }

  // Waits (without playing the UI thread) until the command thread has begun its body.
  void wait_for_start() {
    while (log.lines().empty() || log.lines().back().rfind("start ", 0) != 0) std::this_thread::sleep_for(1ms);
  }

  // Plays the UI thread's loop until `done` holds; false at a bound only a hang reaches.
  template <class Done>
  bool run_ui_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + 300s;
    while (!done()) {
      tasks.run_posted();
      if (done()) break;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::unique_lock<std::mutex> lock(wake_mutex);
      woken.wait_for(lock, 5ms);
    }
    return true;
  }

  struct Sent {
    std::chrono::steady_clock::time_point at;
    json message;
  };

  const std::thread::id ui_thread = std::this_thread::get_id();
  std::atomic<bool> hold_slow{false};
  Log log;
  ScriptedUi ui;
  Bridge bridge;
  std::mutex wake_mutex;
  std::condition_variable woken;
  UiTasks tasks;
  std::unique_ptr<CallQueue> queue;
  std::vector<json> replies;
  std::vector<Sent> sent;
  std::chrono::steady_clock::duration unpack_time{};
};

TEST_F(CallQueueTest, BodiesRunOffTheUiThreadOneAtATimeInOrder) {
  hold_slow = true;
  deliver("slow", 1, "a");
  deliver("fast", 2, "b");
  deliver("slow", 3, "c");
  // Delivering hands the body over and returns: the UI thread is free while it runs.
  EXPECT_TRUE(queue->command_running());
  hold_slow = false;
  ASSERT_TRUE(run_ui_until([&] { return replies.size() == 3; }));
  EXPECT_FALSE(queue->command_running());
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"start slow a", "end slow a", "reply 1", "start fast b",
                                                   "end fast b", "reply 2", "start slow c", "end slow c",
                                                   "reply 3"}));
  EXPECT_EQ(replies[0], (json{{"id", 1}, {"ok", true}, {"value", "slow a"}}));
  EXPECT_EQ(replies[2], (json{{"id", 3}, {"ok", true}, {"value", "slow c"}}));
}

TEST_F(CallQueueTest, RefusedAndUnknownCalls) {
  queue->deliver(message("slow", 1), {"https://example.com", true}, [&](std::optional<std::string> text) {
    EXPECT_FALSE(text.has_value());
    log.add("refused");
  });
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"refused"}));
  EXPECT_FALSE(queue->command_running());

  deliver("no_such_command", 2);
  ASSERT_TRUE(run_ui_until([&] { return replies.size() == 1; }));
  EXPECT_EQ(replies[0], (json{{"id", 2}, {"ok", false}, {"value", "Command no_such_command not found"}}));
}

TEST_F(CallQueueTest, WindowGesturesActAtOnceButAnswerInTurn) {
  hold_slow = true;
  deliver("slow", 1, "a");
  wait_for_start();
  deliver("plugin:window|minimize", 2);
  deliver("plugin:window|start_dragging", 3);
  // The window has acted while the body runs; the dialog and the close wait their turn.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"start slow a", "ui minimize", "ui start_dragging"}));
  deliver("plugin:dialog|message", 4, "m");
  deliver("plugin:window|close", 5);
  EXPECT_TRUE(replies.empty());
  hold_slow = false;
  ASSERT_TRUE(run_ui_until([&] { return replies.size() == 5; }));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"start slow a", "ui minimize", "ui start_dragging", "end slow a",
                                                   "reply 1", "reply 2", "reply 3", "dialog m opens",
                                                   "dialog m closes", "reply 4", "ui close", "reply 5"}));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(replies[i]["id"], i + 1);
}

TEST_F(CallQueueTest, NothingStartsInsideAModalLoop) {
  // While the first box is open, its modal loop keeps taking page messages and running posted
  // work; none of the calls that arrive meanwhile may start inside it.
  ui.during_dialog = [&] {
    deliver("plugin:dialog|message", 2, "second");
    deliver("fast", 3, "b");
    deliver("plugin:window|minimize", 4);
    const auto until = std::chrono::steady_clock::now() + 200ms;
    run_ui_until([&] { return std::chrono::steady_clock::now() > until; });
  };
  deliver("plugin:dialog|message", 1, "first");
  ASSERT_TRUE(run_ui_until([&] { return replies.size() == 4; }));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"dialog first opens", "dialog first closes", "reply 1",
                                                   "dialog second opens", "dialog second closes", "reply 2",
                                                   "start fast b", "end fast b", "reply 3", "ui minimize",
                                                   "reply 4"}));
}

TEST_F(CallQueueTest, ACloseAskedForWhileABodyRunsWaitsForItsAnswerAndClosesOnce) {
  queue->close_once_idle([&] { log.add("nothing running: at once"); });
  hold_slow = true;
  deliver("slow", 1, "a");
  deliver("fast", 2, "b");
  wait_for_start();
  const auto close = [&] {
    log.add("close");
    queue->window_gone();
  };
  // The page's close button, then Alt+F4: one close.
  queue->close_once_idle(close);
  queue->close_once_idle(close);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"nothing running: at once", "start slow a"}));
  hold_slow = false;
  ASSERT_TRUE(run_ui_until([&] { return !queue->command_running(); }));
  tasks.run_posted();
  // Nothing is to start here: the time the call behind is given to start all the same.
  std::this_thread::sleep_for(50ms);
  tasks.run_posted();
  // The page has its answer before the window goes; the call behind it never starts.
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"nothing running: at once", "start slow a", "end slow a", "reply 1", "close"}));
}

TEST_F(CallQueueTest, ClosingWaitsForARunningBodyAndDropsItsAnswer) {
  hold_slow = true;
  deliver("slow", 1, "a");
  deliver("fast", 2, "b");
  wait_for_start();
  // The body goes on for a while after the close begins (at least that long: on a loaded machine
  // the close may only begin later, which the checks below allow).
  std::thread releaser([&] {
    std::this_thread::sleep_for(100ms);
    hold_slow = false;
  });
  queue.reset();
  releaser.join();
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"start slow a", "end slow a"}));
  tasks.run_posted();
  EXPECT_TRUE(replies.empty());
}

TEST_F(CallQueueTest, ProgressReachesThePageBeforeTheAnswerAtMostTwentyTimesASecond) {
  deliver("unpack", 1);
  ASSERT_TRUE(run_ui_until([&] { return replies.size() == 1; }));
  ASSERT_GE(sent.size(), 2u);
  double last = -1;
  for (const Sent& event : sent) {
    EXPECT_EQ(event.message["event"], "unpack_progress");
    const double share = event.message["payload"]["share"];
    EXPECT_GT(share, last);
    last = share;
  }
  EXPECT_EQ(sent.front().message["payload"]["share"], 0.0);
  EXPECT_EQ(sent.back().message["payload"]["share"], 1.0);
  // 4001 reports; one per 50 ms gets through, plus the final one.
  const auto allowed = static_cast<std::size_t>(unpack_time / 50ms) + 2;
  EXPECT_LE(sent.size(), allowed) << "over " << std::chrono::duration<double>(unpack_time).count() << " s";
}

TEST_F(CallQueueTest, AReplacedPagesCallsRunButTheirAnswersAndEventsGoNowhere) {
  hold_slow = true;
  deliver("slow", 1, "a");
  deliver("unpack", 2);
  wait_for_start();
  queue->page_replaced();
  deliver("fast", 3, "b");
  hold_slow = false;
  ASSERT_TRUE(run_ui_until([&] { return replies.size() == 1; }));
  // Every body ran, in order; only the page shown now has an answer, and no event reached it.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"start slow a", "end slow a", "start unpack ", "end unpack ",
                                                   "start fast b", "end fast b", "reply 3"}));
  EXPECT_EQ(replies[0], (json{{"id", 3}, {"ok", true}, {"value", "fast b"}}));
  EXPECT_TRUE(sent.empty());

  // The next page's own body reports to it as usual.
  deliver("unpack", 4);
  ASSERT_TRUE(run_ui_until([&] { return replies.size() == 2; }));
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front().message["payload"]["share"], 0.0);
  EXPECT_EQ(sent.back().message["payload"]["share"], 1.0);
}

TEST_F(CallQueueTest, DeliveredLaterFromTheUiLoopUnlessThePageIsReplacedFirst) {
  const auto later = [&](const std::string& name, int id, const std::string& n) {
    queue->deliver_later(message(name, id, n), {kOrigin, true}, [this, id](std::optional<std::string> text) {
      log.add("reply " + std::to_string(id));
      replies.push_back(text ? json::parse(*text) : json());
    });
  };
  later("fast", 1, "a");
  queue->page_replaced();
  later("fast", 2, "b");
  // Nothing is delivered inside the caller (a web view's callback): only from the UI loop.
  EXPECT_TRUE(log.lines().empty());
  ASSERT_TRUE(run_ui_until([&] { return replies.size() == 1; }));
  tasks.run_posted();
  // The replaced page's message asked for nothing: it never ran, and nothing answered it.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"start fast b", "end fast b", "reply 2"}));
}

TEST(ProgressPacer, FirstThenOncePerIntervalAndTheEnd) {
  using Clock = ProgressPacer::Clock;
  ProgressPacer pacer(50ms);
  const Clock::time_point t0{};
  EXPECT_TRUE(pacer.take(0.0, t0));
  EXPECT_FALSE(pacer.take(0.1, t0 + 10ms));
  EXPECT_FALSE(pacer.take(0.2, t0 + 49ms));
  EXPECT_TRUE(pacer.take(0.3, t0 + 50ms));
  EXPECT_FALSE(pacer.take(0.4, t0 + 60ms));
  EXPECT_FALSE(pacer.take(0.3, t0 + 200ms));  // nothing new to show
  EXPECT_TRUE(pacer.take(0.4, t0 + 200ms));   // a share held back shows when repeated later
  EXPECT_TRUE(pacer.take(1.0, t0 + 61ms));  // the end always shows
  EXPECT_FALSE(pacer.take(1.0, t0 + 500ms));
}

}  // namespace
}  // namespace ventrel
