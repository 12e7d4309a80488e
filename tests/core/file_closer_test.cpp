#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "core/file_closer.h"

namespace ventrel {
namespace {

// A written file as far as closing goes: counts closes, fails when told to, and can hold its
// close until the test lets it go.
class CountedFile final : public OutputFile {
 public:
  CountedFile(std::atomic<int>& closed, bool fails, std::function<void()> on_close = {})
      : closed_(closed), fails_(fails), on_close_(std::move(on_close)) {}
  Status write(std::string_view) override { return {}; }
  Status set_modified_time(std::int64_t) override { return {}; }
  Status flush() override { return {}; }
  Status close() override {
    if (on_close_) on_close_();
    ++closed_;
    if (fails_) return Error{"No space left on device (os error 28)"};
    return {};
  }

 private:
  std::atomic<int>& closed_;
  bool fails_;
  std::function<void()> on_close_;
};

// Both forms keep the same contract: every file closed when finish() returns, the first failure
// answered with its entry's name, later files still closed.
TEST(FileCloser, ClosesEveryFileAndAnswersTheFirstFailure) {
  for (std::size_t workers : {std::size_t{0}, FileCloser::kWorkers}) {
    SCOPED_TRACE(workers);
    std::atomic<int> closed{0};
    FileCloser closer(workers, 4);
    for (int i = 0; i < 200; ++i) {
      closer.close(std::make_unique<CountedFile>(closed, i == 50), "cannot write the file for entry f" + std::to_string(i) + ": ");
    }
    Status finished = closer.finish();
    EXPECT_EQ(closed.load(), 200);
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().text, "cannot write the file for entry f50: No space left on device (os error 28)");
    ASSERT_TRUE(closer.failure());
    EXPECT_EQ(closer.failure()->text, finished.error().text);

    FileCloser clean(workers, 4);
    for (int i = 0; i < 20; ++i) clean.close(std::make_unique<CountedFile>(closed, false), "");
    EXPECT_TRUE(clean.finish());
    EXPECT_EQ(closed.load(), 220);
  }
}

// A close that cannot end before the next file is handed over: only a close on another thread
// lets the caller go on. The deadline is for a hang only.
TEST(FileCloser, TheCallerGoesOnWhileAFileIsClosing) {
  std::mutex mutex;
  std::condition_variable changed;
  bool second_handed_over = false;
  bool waited_too_long = false;
  std::atomic<int> closed{0};
  auto hold = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    waited_too_long = !changed.wait_for(lock, std::chrono::seconds(60), [&] { return second_handed_over; });
  };
  FileCloser closer(FileCloser::kWorkers, FileCloser::kQueueLimit);
  closer.close(std::make_unique<CountedFile>(closed, false, hold), "");
  closer.close(std::make_unique<CountedFile>(closed, false), "");
  {
    std::lock_guard<std::mutex> lock(mutex);
    second_handed_over = true;
  }
  changed.notify_all();
  EXPECT_TRUE(closer.finish());
  EXPECT_FALSE(waited_too_long);
  EXPECT_EQ(closed.load(), 2);
}

// Where closes are quick the caller closes them itself; the first close that waits moves every
// later one to the workers: here the second close can only end once the third file is handed over.
TEST(FileCloser, MovesToTheWorkersOnceACloseWaits) {
  std::mutex mutex;
  std::condition_variable changed;
  bool third_handed_over = false;
  bool waited_too_long = false;
  std::atomic<int> closed{0};
  std::thread::id first_closed_on;
  auto slow = [&] {
    first_closed_on = std::this_thread::get_id();
    // Longer than a slow close, whatever the machine: a lower bound only.
    std::this_thread::sleep_for(FileCloser::kSlowClose * 5);
  };
  auto hold = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    waited_too_long = !changed.wait_for(lock, std::chrono::seconds(60), [&] { return third_handed_over; });
  };
  FileCloser closer(FileCloser::kWorkers, FileCloser::kQueueLimit, FileCloser::Start::once_one_waits);
  closer.close(std::make_unique<CountedFile>(closed, false, slow), "");
  EXPECT_EQ(first_closed_on, std::this_thread::get_id());
  EXPECT_EQ(closed.load(), 1);
  closer.close(std::make_unique<CountedFile>(closed, false, hold), "");
  closer.close(std::make_unique<CountedFile>(closed, false), "");
  {
    std::lock_guard<std::mutex> lock(mutex);
    third_handed_over = true;
  }
  changed.notify_all();
  EXPECT_TRUE(closer.finish());
  EXPECT_FALSE(waited_too_long);
  EXPECT_EQ(closed.load(), 3);
}

// The system refuses threads: at once (every file is closed on the caller's thread, none left
// queued for a worker that never came), or after the first one (that one takes every file).
TEST(FileCloser, ThreadsTheSystemRefusesLeaveEveryFileClosed) {
  for (int threads_allowed : {0, 1}) {
    SCOPED_TRACE(threads_allowed);
    int started = 0;
    auto start_thread = [&](std::function<void()> body) {
      if (started == threads_allowed) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      ++started;
      return std::thread(std::move(body));
    };
    std::atomic<int> closed{0};
    std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> on_caller{0};
    {
      FileCloser closer(FileCloser::kWorkers, 4, FileCloser::Start::at_once, start_thread);
      for (int i = 0; i < 50; ++i) {
        closer.close(std::make_unique<CountedFile>(closed, i == 7, [&] { on_caller += std::this_thread::get_id() == caller; }),
                     "entry f" + std::to_string(i) + ": ");
      }
      Status finished = closer.finish();
      EXPECT_EQ(closed.load(), 50);
      ASSERT_FALSE(finished);
      EXPECT_EQ(finished.error().text, "entry f7: No space left on device (os error 28)");
    }
    EXPECT_EQ(started, threads_allowed);
    EXPECT_EQ(on_caller.load(), threads_allowed == 0 ? 50 : 0);
  }
}

}  // namespace
}  // namespace ventrel
