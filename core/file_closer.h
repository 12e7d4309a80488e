#pragma once

// Closing written files off the unpacking thread.
//
// Where the time goes: on Windows an on-access scanner (Defender is on by default) scans a newly
// written file when its handle is closed, and CloseHandle waits for it: milliseconds a file. A
// network drive waits at close too, for the data to reach the server. Decoding and writing are
// not slowed by either; only the close is. Closed on the thread that also feeds the decoder,
// 3,000 files at 2 ms each add 6 s to an unpack that takes well under one.
//
// So the unpacking thread can hand each written file over and go on decoding, while a few worker
// threads close them. More workers than processors pay: a worker waiting at close uses no
// processor of ours (rustup's disk writer, src/diskio/, found the same; where the scanner
// itself is short of processors, more workers bring nothing but cost nothing either). The queue
// is bounded, so open handles and memory stay bounded however fast the decoder runs ahead.
//
// Handing over costs something too: where closes are quick, a thread switch per file is more than
// the close itself (under Wine, whose closes all queue up in its one server process, the workers
// made an unpack of 3,000 files 15% slower). So the unpacker's closer starts on the calling thread
// and moves to the workers for good once one close has been seen to wait: with a scanner, that is
// the first file.
//
// Only the close moves; the data is written on the unpacking thread. Handing the data of small
// files (up to 64 KiB, nearly all of a release's files) to the workers to write as well was
// measured on 2 processors and made the unpack slower: by 4% without a close delay and by 6% with
// 2 ms, since decoding already keeps every processor busy and the hand-over adds a copy.
//
// The two ways, on the caller's thread and on workers, are two implementations of one contract
// (FileCloser), and the unpacker's closer is made of both.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace ventrel {

// Correctness does not loosen with the way: a failed close can be lost data (a network drive
// reports a failed write only then), so the first failure is kept, with the entry's name, and the
// unpack ends on it; finish() (and the destructor) waits until every file handed over is closed,
// success or not, so nothing is still open when the caller looks at the files, rolls back or
// answers. Every call is made from one thread, the caller's.
class FileCloser {
 public:
  // Waits for every close, as finish() does.
  virtual ~FileCloser() = default;

  // Hands `file` over to be closed. Should its close fail, the failure reads `failure_prefix`
  // followed by the system's text.
  virtual void close(std::unique_ptr<OutputFile> file, std::string failure_prefix) = 0;
  // The first close that failed so far, if any.
  virtual std::optional<Error> failure() = 0;
  // Waits until every file handed over is closed; answers the first failure.
  virtual Status finish() = 0;
};

// Closes each file at once, on the caller's thread: close() returns once the file is closed.
class CallerThreadCloser final : public FileCloser {
 public:
  void close(std::unique_ptr<OutputFile> file, std::string failure_prefix) override;
  std::optional<Error> failure() override { return failure_; }
  Status finish() override;

 private:
  std::optional<Error> failure_;
};

// Closes on up to `workers` threads, with at most `queue_limit` files waiting: close() waits while
// the queue is full. A thread is started only when a file is handed over while every one is busy:
// where closes are quick few are started; where they wait, as many as it takes. Where the system
// gives no thread at all (or `workers` is 0), files are closed on the caller's thread.
class WorkerThreadCloser final : public FileCloser {
 public:
  // Starts a worker thread running `body`; throws std::system_error when the system cannot make
  // one (out of memory, a process limit). Tests pass one that fails.
  using StartThread = std::function<std::thread(std::function<void()> body)>;
  static std::thread start_std_thread(std::function<void()> body) { return std::thread(std::move(body)); }

  WorkerThreadCloser(std::size_t workers, std::size_t queue_limit, StartThread start_thread = start_std_thread);
  ~WorkerThreadCloser() override;
  WorkerThreadCloser(const WorkerThreadCloser&) = delete;
  WorkerThreadCloser& operator=(const WorkerThreadCloser&) = delete;

  void close(std::unique_ptr<OutputFile> file, std::string failure_prefix) override;
  std::optional<Error> failure() override;
  Status finish() override;

  // The threads and queue the unpacker uses, chosen by measurement (bench/closes.sh, about 3,000
  // files on 2 processors): 8 workers hid a 2 ms close but not a 4 ms one (1.8x the time without
  // delay); 16 hide both (1.0x and 1.2x) at no cost without delay.
  static constexpr std::size_t kWorkers = 16;
  static constexpr std::size_t kQueueLimit = 64;

 private:
  struct Job {
    std::unique_ptr<OutputFile> file;
    std::string failure_prefix;
  };
  void run_worker();

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable room_or_done_;
  std::deque<Job> queue_;
  std::size_t queue_limit_;
  std::size_t max_workers_;
  StartThread start_thread_;
  // Set, by the calling thread, once no worker can be had: from then on every file goes there.
  std::optional<CallerThreadCloser> without_workers_;
  // Guarded by mutex_: changed by the workers as they wait for and close files.
  std::size_t idle_ = 0;
  std::size_t in_progress_ = 0;
  bool stopping_ = false;
  std::optional<Error> failure_;
  std::vector<std::thread> workers_;
};

// The unpacker's: closes on the caller's thread while closes are quick, and on workers for good
// once one close has taken kSlowClose.
class SwitchingCloser final : public FileCloser {
 public:
  SwitchingCloser(std::size_t workers, std::size_t queue_limit,
                  WorkerThreadCloser::StartThread start_thread = WorkerThreadCloser::start_std_thread);

  void close(std::unique_ptr<OutputFile> file, std::string failure_prefix) override;
  std::optional<Error> failure() override;
  Status finish() override;

  // A close this long waited for something (a scanner, a server); an undisturbed one takes tens of
  // microseconds. Seen once on a busy machine for another reason, it only costs the thread switches.
  static constexpr std::chrono::microseconds kSlowClose{1000};

 private:
  CallerThreadCloser on_caller_thread_;
  WorkerThreadCloser on_workers_;
  bool moved_to_workers_ = false;
};

}  // namespace ventrel
