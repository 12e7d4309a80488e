#include "shell/call_queue.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace ventrel {

bool ProgressPacer::take(double share, Clock::time_point now) {
  if (finished_) return false;
  if (share >= 1.0) {
    finished_ = true;
    last_ = now;
    last_share_ = share;
    return true;
  }
  if (share == last_share_ || (last_ && now - *last_ < interval_)) return false;
  last_ = now;
  last_share_ = share;
  return true;
}

void UiTasks::post(std::function<void()> task) {
  bool was_empty;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    was_empty = tasks_.empty();
    tasks_.push_back(std::move(task));
  }
  if (was_empty) wake_();
}

void UiTasks::run_posted() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

// One thread that runs jobs one after the other, in the order posted.
class CallQueue::CommandThread {
 public:
  CommandThread() : thread_([this] { loop(); }) {}

  // Jobs not yet begun are dropped; the running one is waited for.
  ~CommandThread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      jobs_.clear();
    }
    wake_.notify_all();
    thread_.join();
  }

  void post(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
  }

 private:
  void loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;  // last: it starts running loop() as soon as it exists
};

// What the queue's own posted tasks reach too, through a weak pointer: they may run after the
// queue is gone.
struct CallQueue::SharedState : std::enable_shared_from_this<CallQueue::SharedState> {
  enum class Stage { waiting, running, answered };
  struct Entry {
    PageCall call;
    Reply reply;
    PageNumber sender_page;
    Stage stage = Stage::waiting;
    std::string answer;
  };

  SharedState(Bridge& bridge, PostToUi post, SendToPage send)
      : bridge(bridge), post(std::move(post)), send(std::move(send)) {}

  bool anything_waiting() const {
    for (const Entry& entry : entries) {
      if (entry.stage == Stage::waiting) return true;
    }
    return false;
  }

  // Hands out the answers that are next in line, each to the page that sent its call if that is
  // still there. Only the pump's own loop does this while it runs.
  void hand_out_answers() {
    while (!entries.empty() && entries.front().stage == Stage::answered) {
      Entry entry = std::move(entries.front());
      entries.pop_front();
      if (entry.sender_page == page_shown) entry.reply(std::move(entry.answer));
    }
  }

  // Whether the body running now (always first in line) was called by the page shown now.
  bool running_for_this_page() const { return !entries.empty() && entries.front().sender_page == page_shown; }

  void deliver(std::string_view message, const CallSource& source, Reply reply) {
    std::optional<PageCall> call = bridge.accept(message, source);
    if (!call || window_is_gone) {
      reply(std::nullopt);
      return;
    }
    // The UI thread is free and nothing but a running body is ahead: the window acts now.
    if (call->route.window_gesture && !ui_call_running && !anything_waiting()) {
      const Answer answer = bridge.call(*call);
      std::string text = Bridge::reply_text(*call, answer);
      if (entries.empty()) {
        reply(std::move(text));
        return;
      }
      entries.push_back(Entry{std::move(*call), std::move(reply), page_shown, Stage::answered, std::move(text)});
      return;
    }
    entries.push_back(Entry{std::move(*call), std::move(reply), page_shown, Stage::waiting, {}});
    pump();
  }

  // Starts the calls next in line, one at a time, until one is left running on the command thread
  // or nothing waits. A built-in call runs right here; if it opens a modal loop and more messages
  // arrive inside it, they only join the line (the guard keeps this loop from running twice).
  void pump() {
    if (pumping) return;
    pumping = true;
    while (!window_is_gone && !entries.empty()) {
      Entry& front = entries.front();
      if (front.stage == Stage::answered) {
        hand_out_answers();
        continue;
      }
      if (front.stage == Stage::running) break;
      front.stage = Stage::running;
      if (!front.call.route.builtin) {
        start_command(front.call);
        break;
      }
      const PageCall call = front.call;
      ui_call_running = true;
      const Answer answer = bridge.call(call);
      ui_call_running = false;
      if (window_is_gone) break;
      entries.front().answer = Bridge::reply_text(call, answer);
      entries.front().stage = Stage::answered;
    }
    pumping = false;
  }

  void start_command(const PageCall& call) {
    command_running = true;
    std::weak_ptr<SharedState> weak = weak_from_this();
    thread->post([weak, post = post, call, bridge = &bridge] {
      ProgressPacer pacer;
      CommandEvents events;
      events.unpack_progress = [&](double share) {
        if (!pacer.take(share, ProgressPacer::Clock::now())) return;
        post([weak, share] {
          if (auto state = weak.lock(); state && !state->window_is_gone && state->running_for_this_page()) {
            state->send(Bridge::event_text("unpack_progress", nlohmann::json{{"share", share}}));
          }
        });
      };
      const Answer answer = bridge->call(call, events);
      post([weak, text = Bridge::reply_text(call, answer)]() mutable {
        if (auto state = weak.lock()) state->finish_command(std::move(text));
      });
    });
  }

  void finish_command(std::string answer) {
    command_running = false;
    if (window_is_gone || entries.empty()) return;
    // The running command is always first in line: nothing after it has started.
    entries.front().answer = std::move(answer);
    entries.front().stage = Stage::answered;
    if (!pumping) hand_out_answers();
    if (auto close = std::exchange(close_when_idle, nullptr)) {
      close();
      return;
    }
    pump();
  }

  Bridge& bridge;
  PostToUi post;
  SendToPage send;
  CommandThread* thread = nullptr;
  std::deque<Entry> entries;  // in the order delivered
  bool pumping = false;
  bool ui_call_running = false;
  bool command_running = false;
  bool window_is_gone = false;
  // The page shown now, numbered by the pages replaced before it.
  PageNumber page_shown = 0;
  std::function<void()> close_when_idle;  // asked for while a body ran
};

CallQueue::CallQueue(Bridge& bridge, PostToUi post_to_ui, SendToPage send_to_page)
    : state_(std::make_shared<SharedState>(bridge, std::move(post_to_ui), std::move(send_to_page))),
      thread_(std::make_unique<CommandThread>()) {
  state_->thread = thread_.get();
}

CallQueue::~CallQueue() {
  window_gone();
  thread_.reset();
  state_.reset();
}

void CallQueue::deliver(std::string_view message, const CallSource& source, Reply reply) {
  state_->deliver(message, source, std::move(reply));
}

void CallQueue::deliver_later(std::string message, CallSource source, Reply reply) {
  std::weak_ptr<SharedState> weak = state_;
  state_->post([weak, sender_page = state_->page_shown, message = std::move(message), source = std::move(source),
                reply = std::move(reply)]() mutable {
    if (auto state = weak.lock(); state && state->page_shown == sender_page) {
      state->deliver(message, source, std::move(reply));
    }
  });
}

void CallQueue::page_replaced() { ++state_->page_shown; }

bool CallQueue::command_running() const { return state_->command_running; }

void CallQueue::close_once_idle(std::function<void()> close) {
  if (!state_->command_running) {
    close();
    return;
  }
  // The first close asked for is the one that runs; any later one would only close it again.
  if (!state_->close_when_idle) state_->close_when_idle = std::move(close);
}

void CallQueue::window_gone() {
  state_->window_is_gone = true;
  state_->entries.clear();
  state_->close_when_idle = nullptr;
}

}  // namespace ventrel
