#include "core/file_closer.h"

#include <system_error>
#include <utility>

namespace ventrel {

namespace {

// Closes `file` and answers its failure, if any, as the entry's. Whatever the close answered, the
// handle is gone before the file counts as closed.
std::optional<Error> close_file(std::unique_ptr<OutputFile> file, const std::string& failure_prefix) {
  Status closed = file->close();
  file.reset();
  if (closed) return std::nullopt;
  return Error{failure_prefix + closed.error().text};
}

}  // namespace

// --- on the caller's thread ----------------------------------------------------------------------

void CallerThreadCloser::close(std::unique_ptr<OutputFile> file, std::string failure_prefix) {
  std::optional<Error> failed = close_file(std::move(file), failure_prefix);
  if (failed && !failure_) failure_ = std::move(failed);
}

Status CallerThreadCloser::finish() {
  if (failure_) return *failure_;
  return {};
}

// --- on worker threads ---------------------------------------------------------------------------

WorkerThreadCloser::WorkerThreadCloser(std::size_t workers, std::size_t queue_limit, StartThread start_thread)
    : queue_limit_(queue_limit < 1 ? 1 : queue_limit), max_workers_(workers), start_thread_(std::move(start_thread)) {
  if (workers == 0) without_workers_.emplace();
  workers_.reserve(workers);
}

WorkerThreadCloser::~WorkerThreadCloser() {
  (void)finish();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void WorkerThreadCloser::close(std::unique_ptr<OutputFile> file, std::string failure_prefix) {
  if (without_workers_) return without_workers_->close(std::move(file), std::move(failure_prefix));
  std::unique_lock<std::mutex> lock(mutex_);
  room_or_done_.wait(lock, [this] { return queue_.size() < queue_limit_; });
  queue_.push_back(Job{std::move(file), std::move(failure_prefix)});
  if (idle_ < queue_.size() && workers_.size() < max_workers_) {
    try {
      workers_.push_back(start_thread_([this] { run_worker(); }));
    } catch (const std::system_error&) {
      // No more threads: the ones there are go on alone. With none at all, nobody would ever take
      // the file just queued, so it is closed here, and so is every later one.
      max_workers_ = workers_.size();
      if (workers_.empty()) {
        Job queued = std::move(queue_.back());
        queue_.pop_back();
        lock.unlock();
        without_workers_.emplace();
        without_workers_->close(std::move(queued.file), std::move(queued.failure_prefix));
        return;
      }
    }
  }
  lock.unlock();
  work_ready_.notify_one();
}

std::optional<Error> WorkerThreadCloser::failure() {
  // No worker ever ran where none could be had: every failure is the caller's thread's.
  if (without_workers_) return without_workers_->failure();
  std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}

Status WorkerThreadCloser::finish() {
  if (without_workers_) return without_workers_->finish();
  std::unique_lock<std::mutex> lock(mutex_);
  room_or_done_.wait(lock, [this] { return queue_.empty() && in_progress_ == 0; });
  if (failure_) return *failure_;
  return {};
}

void WorkerThreadCloser::run_worker() {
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
    std::optional<Error> failed = close_file(std::move(job.file), job.failure_prefix);
    lock.lock();
    if (failed && !failure_) failure_ = std::move(failed);
    --in_progress_;
    if (queue_.empty() && in_progress_ == 0) room_or_done_.notify_all();
  }
}

// --- the caller's thread, then workers -----------------------------------------------------------

SwitchingCloser::SwitchingCloser(std::size_t workers, std::size_t queue_limit, WorkerThreadCloser::StartThread start_thread)
    : on_workers_(workers, queue_limit, std::move(start_thread)) {}

void SwitchingCloser::close(std::unique_ptr<OutputFile> file, std::string failure_prefix) {
  if (moved_to_workers_) return on_workers_.close(std::move(file), std::move(failure_prefix));
  const auto started = std::chrono::steady_clock::now();
  on_caller_thread_.close(std::move(file), std::move(failure_prefix));
  if (std::chrono::steady_clock::now() - started >= kSlowClose) moved_to_workers_ = true;
}

// The files closed on the caller's thread were all handed over before any of the workers': a
// failure among them is the first.
std::optional<Error> SwitchingCloser::failure() {
  if (std::optional<Error> failed = on_caller_thread_.failure()) return failed;
  return on_workers_.failure();
}

Status SwitchingCloser::finish() {
  Status workers = on_workers_.finish();
  if (std::optional<Error> failed = on_caller_thread_.failure()) return *failed;
  return workers;
}

}  // namespace ventrel
