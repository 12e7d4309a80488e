#include "core/run_log.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>

#include "core/paths.h"
#include "core/payload.h"
#include "installer_version.h"
#include "platform/platform.h"
#include "platform/utf8.h"

namespace ventrel {

namespace {

constexpr char kLogName[] = "ventrel-setup";
// Room kept for the line that counts what was left out.
constexpr std::size_t kLeftOutLineRoom = 64;

std::string left_out_line(std::uint64_t lines) {
  return "--- " + std::to_string(lines) + (lines == 1 ? " line" : " lines") + " left out here ---\n";
}

// The event as one line's worth of UTF-8: invalid bytes replaced, line breaks and other control
// characters written out, a very long text cut.
std::string one_line(std::string_view event) {
  std::string text = utf8::sanitize(event);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (out.size() >= kRunLogLongestEvent) {
      out += " ... (" + std::to_string(text.size() - pos) + " more bytes)";
      break;
    }
    const std::size_t start = pos;
    const std::int32_t c = utf8::decode(text, pos);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if ((c >= 0 && c < 0x20 && c != '\t') || c == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out.append(text, start, pos - start);
    }
  }
  return out;
}

// This run's file: `ventrel-setup.log` when the name is ours (the previous run's moved aside to
// `.1.log` first), else `ventrel-setup-<pid>.log`. Every failure on the way only leads to the
// next choice, and in the end to no file at all.
std::unique_ptr<LogFile> open_log(Platform& platform, std::unique_ptr<ExclusiveLock>& lock) {
  const std::string folder = temp_folder();
  if (folder.empty()) return nullptr;
  const char separator = platform.separator();
  lock = lock_log_folder(folder);
  if (lock) {
    const std::string main = join_path(folder, std::string(kLogName) + ".log", separator);
    // A rename moves whatever is at the name, a link itself and never what it points to. One that
    // fails (the older log held open by a viewer, a link Wine cannot move) leaves the name taken,
    // and the previous run's account stays where it is.
    (void)platform.rename_entry(main, join_path(folder, std::string(kLogName) + ".1.log", separator));
    if (std::unique_ptr<LogFile> file = create_log_file(main)) return file;
    lock.reset();
  }
  // The name of a process that ended long ago, if it is there, is no one's.
  const std::string own =
      join_path(folder, std::string(kLogName) + "-" + std::to_string(current_process_id()) + ".log", separator);
  (void)platform.remove_entry(own);
  return create_log_file(own);
}

class RunLog {
 public:
  // A program that ends without finish() still leaves what it said.
  ~RunLog() {
    end_payload_line();
    flush();
  }

  void start(std::string_view program) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (running_) return;
      running_ = true;
      started_ = std::chrono::steady_clock::now();
      last_answer_.clear();
      std::unique_ptr<LogFile> file = open_log(system_platform(), lock_);
      if (!file) return;
      path_ = file->path();
      writer_ = std::make_unique<RunLogWriter>(std::move(file));
      active_ = true;
    }
    note(std::string(program) + " " + kInstallerVersion + ", process " + std::to_string(current_process_id()));
    note("columns: milliseconds since the start, thread, event");
    note("system: " + system_description());
    note("log: " + path());
    flush();
    payload_line_ = std::thread([this] {
      note(payload_description());
      flush();
    });
  }

  void note(std::string_view event) {
    if (!active_) return;
    const std::uint64_t thread = current_thread_id();
    std::lock_guard<std::mutex> guard(mutex_);
    if (!writer_) return;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
    writer_->add(run_log_line(static_cast<std::uint64_t>(elapsed.count()), thread, event));
  }

  void flush() {
    if (!active_) return;
    std::lock_guard<std::mutex> guard(mutex_);
    if (writer_) writer_->flush();
  }

  void remember(std::string answer) {
    std::lock_guard<std::mutex> guard(mutex_);
    last_answer_ = std::move(answer);
  }

  void finish(int exit_status) {
    end_payload_line();
    if (active_) {
      std::string final_answer;
      {
        std::lock_guard<std::mutex> guard(mutex_);
        final_answer = last_answer_;
      }
      if (!final_answer.empty()) note("final answer: " + final_answer);
      note("end, exit status " + std::to_string(exit_status));
      flush();
    }
    active_ = false;
    std::lock_guard<std::mutex> guard(mutex_);
    writer_.reset();
    lock_.reset();
    path_.clear();
    running_ = false;
  }

  std::string path() {
    std::lock_guard<std::mutex> guard(mutex_);
    return path_;
  }

 private:
  void end_payload_line() {
    if (payload_line_.joinable()) payload_line_.join();
  }

  std::atomic<bool> active_{false};
  std::mutex mutex_;
  bool running_ = false;
  std::chrono::steady_clock::time_point started_;
  std::unique_ptr<ExclusiveLock> lock_;
  std::unique_ptr<RunLogWriter> writer_;
  std::string path_;
  std::string last_answer_;
  std::thread payload_line_;
};

RunLog& the_log() {
  static RunLog log;
  return log;
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The log is never a reason for anything to fail: whatever goes wrong in it (memory, a thread
// that cannot be made) ends there.
template <class Body>
void quietly(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

}  // namespace

std::string run_log_line(std::uint64_t milliseconds, std::uint64_t thread, std::string_view event) {
  char columns[48];
  std::snprintf(columns, sizeof columns, "%7llu %6llu  ", static_cast<unsigned long long>(milliseconds),
                static_cast<unsigned long long>(thread));
  return columns + one_line(event) + "\n";
}

RunLogWriter::RunLogWriter(std::unique_ptr<LogFile> file, std::size_t max_bytes, std::size_t head_bytes)
    : file_(std::move(file)), max_bytes_(max_bytes), head_bytes_(head_bytes) {}

void RunLogWriter::write(bool ok) {
  if (!ok) {
    failed_ = true;
    head_pending_.clear();
    tail_.clear();
  }
}

void RunLogWriter::add(std::string line) {
  if (!writing()) return;
  if (!head_full_ && head_size_ + line.size() <= head_bytes_) {
    head_size_ += line.size();
    head_pending_ += line;
    return;
  }
  head_full_ = true;
  tail_size_ += line.size();
  tail_.push_back(std::move(line));
  const std::size_t room = max_bytes_ - head_size_ - kLeftOutLineRoom;
  if (tail_size_ <= room) return;
  // The newest half of the room stays: the next rewrite is that far off.
  while (!tail_.empty() && tail_size_ > room / 2) {
    tail_size_ -= tail_.front().size();
    tail_.pop_front();
    ++left_out_;
  }
  tail_written_ = 0;
  rewrite_tail_ = true;
}

void RunLogWriter::flush() {
  if (!writing()) return;
  if (!head_pending_.empty()) {
    write(file_->append(head_pending_));
    head_pending_.clear();
  }
  if (!writing() || (!rewrite_tail_ && tail_written_ == tail_.size())) return;
  std::string text = rewrite_tail_ ? left_out_line(left_out_) : std::string();
  for (std::size_t i = tail_written_; i < tail_.size(); ++i) text += tail_[i];
  write(rewrite_tail_ ? file_->rewrite(head_size_, text) : file_->append(text));
  tail_written_ = tail_.size();
  rewrite_tail_ = false;
}

namespace run_log {

void start(std::string_view program) {
  quietly([&] { the_log().start(program); });
}

void note(std::string_view event) {
  quietly([&] { the_log().note(event); });
}

void step(std::string_view event) {
  quietly([&] {
    the_log().note(event);
    the_log().flush();
  });
}

void flush() {
  quietly([] { the_log().flush(); });
}

void answer(std::string_view command, const CommandResult& result, std::uint64_t milliseconds) {
  quietly([&] {
    const std::string outcome = result.ok() ? " ok" : " failed";
    step("answer " + std::string(command) + outcome + " after " + std::to_string(milliseconds) +
         " ms: " + answer_text(result));
    the_log().remember(std::string(command) + outcome + ": " + answer_text(result));
  });
}

void finish(int exit_status) {
  quietly([&] { the_log().finish(exit_status); });
}

std::string path() {
  std::string path;
  quietly([&] { path = the_log().path(); });
  return path;
}

void held_retry(std::string_view operation, const Error& error, std::uint32_t pause_ms, std::uint32_t budget_left_ms) {
  quietly([&] {
    note("held: " + std::string(operation) + ": " + error.text + "; again in " + std::to_string(pause_ms) + " ms, " +
         std::to_string(budget_left_ms) + " ms of the budget left then");
  });
}

void leftover(std::string_view path, const Error& error) {
  quietly([&] { note("left for a later run: " + quoted(path) + ": " + error.text); });
}

namespace {

std::string milliseconds_since(std::chrono::steady_clock::time_point start) {
  return std::to_string(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

Step::Step(std::string name) : name_(std::move(name)), started_(std::chrono::steady_clock::now()) {
  quietly([&] { note(name_ + ": started"); });
}

Step::~Step() {
  if (!ended_) quietly([&] { step(name_ + ": left after " + milliseconds_since(started_) + " ms"); });
}

Status Step::end(Status outcome) {
  ended_ = true;
  quietly([&] {
    step(name_ + (outcome ? ": done in " : ": failed after ") + milliseconds_since(started_) + " ms" +
         (outcome ? std::string() : ": " + outcome.error().text));
  });
  return outcome;
}

}  // namespace run_log

}  // namespace ventrel
