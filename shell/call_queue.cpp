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

struct CallQueue::Core : std::enable_shared_from_this<CallQueue::Core> {
  enum class State { waiting, running, answered };
  struct Entry {
    PageCall call;
    Reply reply;
    unsigned page;  // the page that sent it
    State state = State::waiting;
    std::string answer;
  };

  Core(Bridge& bridge, PostToUi post, SendToPage send)
      : bridge(bridge), post(std::move(post)), send(std::move(send)) {}

  bool anything_waiting() const {
    for (const Entry& entry : entries) {
      if (entry.state == State::waiting) return true;
    }
    return false;
  }

  // Hands out the answers that are next in line, each to the page that sent its call if that is
  // still there. Only the pump's own loop does this while it runs.
  void hand_out_answers() {
    while (!entries.empty() && entries.front().state == State::answered) {
      Entry entry = std::move(entries.front());
      entries.pop_front();
      if (entry.page == page) entry.reply(std::move(entry.answer));
    }
  }

  // Whether the body running now (always first in line) was called by the page shown now.
  bool running_for_this_page() const { return !entries.empty() && entries.front().page == page; }

  void deliver(std::string_view message, const CallSource& source, Reply reply) {
    std::optional<PageCall> call = bridge.accept(message, source);
    if (!call || closed) {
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
      entries.push_back(Entry{std::move(*call), std::move(reply), page, State::answered, std::move(text)});
      return;
    }
    entries.push_back(Entry{std::move(*call), std::move(reply), page, State::waiting, {}});
    pump();
  }

  // Starts the calls next in line, one at a time, until one is left running on the command thread
  // or nothing waits. A built-in call runs right here; if it opens a modal loop and more messages
  // arrive inside it, they only join the line (the guard keeps this loop from running twice).
  void pump() {
    if (pumping) return;
    pumping = true;
    while (!closed && !entries.empty()) {
      Entry& front = entries.front();
      if (front.state == State::answered) {
        hand_out_answers();
        continue;
      }
      if (front.state == State::running) break;
      front.state = State::running;
      if (!front.call.route.builtin) {
        start_command(front.call);
        break;
      }
      const PageCall call = front.call;
      ui_call_running = true;
      const Answer answer = bridge.call(call);
      ui_call_running = false;
      if (closed) break;
      entries.front().answer = Bridge::reply_text(call, answer);
      entries.front().state = State::answered;
    }
    pumping = false;
  }

  void start_command(const PageCall& call) {
    command_running = true;
    std::weak_ptr<Core> weak = weak_from_this();
    thread->post([weak, post = post, call, bridge = &bridge] {
      ProgressPacer pacer;
      CommandEvents events;
      events.unpack_progress = [&](double share) {
        if (!pacer.take(share, ProgressPacer::Clock::now())) return;
        post([weak, share] {
          if (auto core = weak.lock(); core && !core->closed && core->running_for_this_page()) {
            core->send(Bridge::event_text("unpack_progress", nlohmann::json{{"share", share}}));
          }
        });
      };
      const Answer answer = bridge->call(call, events);
      post([weak, text = Bridge::reply_text(call, answer)]() mutable {
        if (auto core = weak.lock()) core->finish_command(std::move(text));
      });
    });
  }

  void finish_command(std::string answer) {
    command_running = false;
    if (closed || entries.empty()) return;
    // The running command is always first in line: nothing after it has started.
    entries.front().answer = std::move(answer);
    entries.front().state = State::answered;
    if (!pumping) hand_out_answers();
    std::vector<std::function<void()>> actions = std::move(after_command);
    after_command.clear();
    for (auto& action : actions) action();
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
  bool closed = false;
  unsigned page = 0;  // counts the pages replaced so far
  std::vector<std::function<void()>> after_command;
};

CallQueue::CallQueue(Bridge& bridge, PostToUi post_to_ui, SendToPage send_to_page)
    : core_(std::make_shared<Core>(bridge, std::move(post_to_ui), std::move(send_to_page))),
      thread_(std::make_unique<CommandThread>()) {
  core_->thread = thread_.get();
}

CallQueue::~CallQueue() {
  close();
  thread_.reset();
  core_.reset();
}

void CallQueue::deliver(std::string_view message, const CallSource& source, Reply reply) {
  core_->deliver(message, source, std::move(reply));
}

void CallQueue::deliver_later(std::string message, CallSource source, Reply reply) {
  std::weak_ptr<Core> weak = core_;
  core_->post([weak, page = core_->page, message = std::move(message), source = std::move(source),
               reply = std::move(reply)]() mutable {
    if (auto core = weak.lock(); core && core->page == page) core->deliver(message, source, std::move(reply));
  });
}

void CallQueue::page_replaced() { ++core_->page; }

bool CallQueue::command_running() const { return core_->command_running; }

void CallQueue::after_running_command(std::function<void()> action) {
  if (!core_->command_running) {
    action();
    return;
  }
  core_->after_command.push_back(std::move(action));
}

void CallQueue::close() {
  core_->closed = true;
  core_->entries.clear();
  core_->after_command.clear();
}

}  // namespace ventrel
