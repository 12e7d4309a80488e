#pragma once

// Runs the page's calls in the order they were delivered, command bodies on one command thread of
// their own, so that the UI thread stays free to paint and move the window while a body runs.
//
// The rules the page and the command bodies rely on:
// - calls are answered one at a time, in the order delivered; a call starts only once every call
//   before it has been answered, so there is never more than one body running, and a built-in
//   call that opens a modal loop (a dialog) never has another call started inside that loop;
// - the one exception is a window gesture (minimise, drag, maximise) arriving while a command body
//   runs: the window acts on it at once, so the window can be moved while it unpacks; its answer
//   still waits its turn;
// - while a body runs, it may report events (unpack progress), sent to the page before its answer;
// - a call belongs to the page that sent it: once that page is replaced (loaded again after its
//   process ended, or shown in a new web view), the answers and events of its calls go nowhere,
//   though their bodies run and end as usual, and the next page's calls are answered after them,
//   in turn.
//
// Every method is called on the UI thread. The backend supplies how work reaches the UI thread and
// how texts reach the page.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/bridge.h"

namespace ventrel {

// Lets a stream of progress reports through at most once per `interval`, and only when the share
// differs from the one last let through; the first report and the first report of completion
// always go through. A report held back shows with the next one let through, so reporters repeat
// their share now and then.
class ProgressPacer {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ProgressPacer(Clock::duration interval = std::chrono::milliseconds(50)) : interval_(interval) {}

  bool take(double share, Clock::time_point now);

 private:
  Clock::duration interval_;
  std::optional<Clock::time_point> last_;
  double last_share_ = -1;
  bool finished_ = false;
};

// Work handed to the UI thread from any thread, run there in the order posted. `wake` (called on
// the posting thread) must arrange for run_posted() to be called on the UI thread soon; it is
// called when a task arrives and none was pending.
class UiTasks {
 public:
  explicit UiTasks(std::function<void()> wake) : wake_(std::move(wake)) {}

  void post(std::function<void()> task);
  // UI thread: runs what has been posted, oldest first, until none is left.
  void run_posted();

 private:
  std::function<void()> wake_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

class CallQueue {
 public:
  // Runs `task` on the UI thread soon, in the order posted; callable from any thread. Tasks
  // posted after the queue is gone must still be safe to run or drop: the queue's own tasks check
  // that it still exists.
  using PostToUi = std::function<void(std::function<void()> task)>;
  // Hands a native-to-page message (an event) to the page.
  using SendToPage = std::function<void(const std::string& text)>;
  // Answers one delivered message, at most once: the reply text, or nothing when it was refused.
  // Never called when the message's page was replaced or the window closed before its answer.
  using Reply = std::function<void(std::optional<std::string> text)>;

  CallQueue(Bridge& bridge, PostToUi post_to_ui, SendToPage send_to_page);
  // Drops the calls still waiting (their replies are never sent) and waits for a running body to
  // finish: a body is never cut off halfway through.
  ~CallQueue();
  CallQueue(const CallQueue&) = delete;
  CallQueue& operator=(const CallQueue&) = delete;

  // A message from the page.
  void deliver(std::string_view message, const CallSource& source, Reply reply);
  // The same, from inside a web view's own callback: delivered from the UI thread's loop instead
  // (a built-in call's dialog must not run a modal loop inside the web view's callback), unless
  // the page that sent it is replaced before then, which asked for nothing any page still waits for.
  void deliver_later(std::string message, CallSource source, Reply reply);

  // The page is gone and another takes its place (see the rules above).
  void page_replaced();

  // True while a command body runs on the command thread.
  bool command_running() const;

  // Closes the window through `close` once no command body runs: now, or right after the running
  // body's answer has been handed to the page, before any later call starts, so that nothing is
  // left half done. Asked again meanwhile (the close button, then Alt+F4), it still closes once.
  void close_once_idle(std::function<void()> close);

  // Told by the window once it is gone (it closes itself, through close_once_idle's `close`):
  // drops every call still waiting and starts no other, and forgets a close still waiting; a
  // running body still finishes, but its answer goes nowhere.
  void window_gone();

 private:
  // Pages are numbered by the pages replaced before them; a call belongs to the number it was sent
  // from.
  using PageNumber = unsigned;
  struct SharedState;
  class CommandThread;

  std::shared_ptr<SharedState> state_;
  std::unique_ptr<CommandThread> thread_;
};

}  // namespace ventrel
