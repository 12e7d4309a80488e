#include "core/file_closer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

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

// Each way of closing, made with a queue of `queue_limit`, and what the first close of a run does.
struct Way {
  const char* name;
  std::function<std::unique_ptr<FileCloser>(std::size_t queue_limit)> make;
  std::function<void()> first_close;
};

const Way kWays[] = {
    {"CallerThread", [](std::size_t) { return std::make_unique<CallerThreadCloser>(); }, nullptr},
    {"WorkerThreads",
     [](std::size_t queue_limit) { return std::make_unique<WorkerThreadCloser>(WorkerThreadCloser::kWorkers, queue_limit); },
     nullptr},
    // The first close waits, as for a scanner: one file on the caller's thread, the rest on the
    // workers.
    {"SwitchingOnceACloseWaits",
     [](std::size_t queue_limit) { return std::make_unique<SwitchingCloser>(WorkerThreadCloser::kWorkers, queue_limit); },
     [] { std::this_thread::sleep_for(SwitchingCloser::kSlowClose * 2); }},
};

class EachWayOfClosing : public ::testing::TestWithParam<Way> {
 protected:
  // The file of entry `i`, whose close fails where `fails`.
  std::unique_ptr<OutputFile> file(int i, bool fails) {
    return std::make_unique<CountedFile>(closed_, fails, i == 0 ? GetParam().first_close : nullptr);
  }
  std::atomic<int> closed_{0};
};

// The contract of every way: every file closed when finish() returns, or when the closer goes;
// the first failure answered with its entry's name; later files still closed.
TEST_P(EachWayOfClosing, ClosesEveryFileAndAnswersTheFirstFailure) {
  std::unique_ptr<FileCloser> closer = GetParam().make(4);
  for (int i = 0; i < 200; ++i) closer->close(file(i, i == 50), "cannot write the file for entry f" + std::to_string(i) + ": ");
  Status finished = closer->finish();
  EXPECT_EQ(closed_.load(), 200);
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().text, "cannot write the file for entry f50: No space left on device (os error 28)");
  ASSERT_TRUE(closer->failure());
  EXPECT_EQ(closer->failure()->text, finished.error().text);

  std::unique_ptr<FileCloser> clean = GetParam().make(4);
  for (int i = 0; i < 20; ++i) clean->close(file(i, false), "");
  EXPECT_FALSE(clean->failure());
  clean.reset();
  EXPECT_EQ(closed_.load(), 220);
}

INSTANTIATE_TEST_SUITE_P(Ways, EachWayOfClosing, ::testing::ValuesIn(kWays),
                         [](const ::testing::TestParamInfo<Way>& info) { return std::string(info.param.name); });

TEST(CallerThreadCloser, ClosesBeforeHandingBack) {
  std::atomic<int> closed{0};
  std::thread::id closed_on;
  CallerThreadCloser closer;
  closer.close(std::make_unique<CountedFile>(closed, false, [&] { closed_on = std::this_thread::get_id(); }), "");
  EXPECT_EQ(closed.load(), 1);
  EXPECT_EQ(closed_on, std::this_thread::get_id());
}

// A close that cannot end before the next file is handed over: only a close on another thread
// lets the caller go on. The deadline is for a hang only.
TEST(WorkerThreadCloser, TheCallerGoesOnWhileAFileIsClosing) {
  std::mutex mutex;
  std::condition_variable changed;
  bool second_handed_over = false;
  bool waited_too_long = false;
  std::atomic<int> closed{0};
  auto hold = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    waited_too_long = !changed.wait_for(lock, std::chrono::seconds(60), [&] { return second_handed_over; });
  };
  WorkerThreadCloser closer(WorkerThreadCloser::kWorkers, WorkerThreadCloser::kQueueLimit);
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

// The system refuses threads: at once (every file is closed on the caller's thread, none left
// queued for a worker that never came), or after the first one (that one takes every file).
TEST(WorkerThreadCloser, ThreadsTheSystemRefusesLeaveEveryFileClosed) {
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
      WorkerThreadCloser closer(WorkerThreadCloser::kWorkers, 4, start_thread);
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

// Where closes are quick the caller closes them itself; the first close that waits moves every
// later one to the workers: here the second close can only end once the third file is handed over.
TEST(SwitchingCloser, MovesToTheWorkersOnceACloseWaits) {
  std::mutex mutex;
  std::condition_variable changed;
  bool third_handed_over = false;
  bool waited_too_long = false;
  std::atomic<int> closed{0};
  std::thread::id first_closed_on;
  auto slow = [&] {
    first_closed_on = std::this_thread::get_id();
    // Longer than a slow close, whatever the machine: a lower bound only.
    std::this_thread::sleep_for(SwitchingCloser::kSlowClose * 5);
  };
  auto hold = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    waited_too_long = !changed.wait_for(lock, std::chrono::seconds(60), [&] { return third_handed_over; });
  };
  SwitchingCloser closer(WorkerThreadCloser::kWorkers, WorkerThreadCloser::kQueueLimit);
  closer.close(std::make_unique<CountedFile>(closed, false), "");
  closer.close(std::make_unique<CountedFile>(closed, false, slow), "");
  EXPECT_EQ(first_closed_on, std::this_thread::get_id());
  EXPECT_EQ(closed.load(), 2);
  closer.close(std::make_unique<CountedFile>(closed, false, hold), "");
  closer.close(std::make_unique<CountedFile>(closed, false), "");
  {
    std::lock_guard<std::mutex> lock(mutex);
    third_handed_over = true;
  }
  changed.notify_all();
  EXPECT_TRUE(closer.finish());
  EXPECT_FALSE(waited_too_long);
  EXPECT_EQ(closed.load(), 4);
}

}  // namespace
}  // namespace ventrel
