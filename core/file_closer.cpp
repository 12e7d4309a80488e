#include "core/file_closer.h"

#include <system_error>
#include <utility>

namespace ventrel {

FileCloser::FileCloser(std::size_t workers, std::size_t queue_limit, Start start, StartThread start_thread)
    : queue_limit_(queue_limit < 1 ? 1 : queue_limit),
      max_workers_(workers),
      start_thread_(std::move(start_thread)),
      on_caller_thread_(workers == 0 || start == Start::once_one_waits) {
  workers_.reserve(workers);
}

FileCloser::~FileCloser() {
  (void)finish();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void FileCloser::close(std::unique_ptr<OutputFile> file, std::string failure_prefix) {
  Job job{std::move(file), std::move(failure_prefix)};
  if (on_caller_thread_) {
    const auto started = std::chrono::steady_clock::now();
    close_now(std::move(job));
    if (max_workers_ > 0 && std::chrono::steady_clock::now() - started >= kSlowClose) on_caller_thread_ = false;
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  room_or_done_.wait(lock, [this] { return queue_.size() < queue_limit_; });
  queue_.push_back(std::move(job));
  if (idle_ < queue_.size() && workers_.size() < max_workers_) {
    try {
      workers_.push_back(start_thread_([this] { run_worker(); }));
    } catch (const std::system_error&) {
      // No more threads: the ones there are go on alone. With none at all, nobody would ever take
      // the file just queued, so it is closed here, and so is every later one.
      max_workers_ = workers_.size();
      if (workers_.empty()) {
        on_caller_thread_ = true;
        Job queued = std::move(queue_.back());
        queue_.pop_back();
        lock.unlock();
        close_now(std::move(queued));
        return;
      }
    }
  }
  lock.unlock();
  work_ready_.notify_one();
}

std::optional<Error> FileCloser::failure() {
  std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}

Status FileCloser::finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  room_or_done_.wait(lock, [this] { return queue_.empty() && in_progress_ == 0; });
  if (failure_) return *failure_;
  return {};
}

void FileCloser::run_worker() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_;
    work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    ++in_progress_;
    lock.unlock();
    // Room in the queue: the unpacking thread may go on.
    room_or_done_.notify_all();
    close_now(std::move(job));
    lock.lock();
    --in_progress_;
    if (queue_.empty() && in_progress_ == 0) room_or_done_.notify_all();
  }
}

void FileCloser::close_now(Job job) {
  Status closed = job.file->close();
  // Whatever the close answered, the handle is gone before the file counts as closed.
  job.file.reset();
  if (closed) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!failure_) failure_ = Error{job.failure_prefix + closed.error().text};
}

}  // namespace ventrel
