#include "core/run_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "core/dispatch.h"
#include "core/sha256.h"
#include "identity.h"
#include "installer_version.h"
#include "payload/embedded.h"
#include "platform/log_file.h"
#include "tests/support/sample_app.h"
#include "tests/support/test_platform.h"

#ifdef _WIN32
#include "platform/win32/wide.h"
#else
#include <unistd.h>
#endif

namespace ventrel {
namespace {

using nlohmann::json;

// A log file in memory, which can be made to fail as a full disk does.
class MemoryLogFile : public LogFile {
 public:
  explicit MemoryLogFile(std::string& bytes, int writes_before_failing = -1)
      : bytes_(bytes), writes_left_(writes_before_failing) {}
  const std::string& path() const override { return path_; }
  bool append(std::string_view bytes) override {
    if (writes_left_ == 0) return false;
    --writes_left_;
    bytes_ += bytes;
    return true;
  }
  bool rewrite(std::uint64_t offset, std::string_view bytes) override {
    if (writes_left_ == 0) return false;
    --writes_left_;
    bytes_.resize(static_cast<std::size_t>(offset));
    bytes_ += bytes;
    return true;
  }

 private:
  std::string& bytes_;
  int writes_left_;
  std::string path_ = "memory";
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The event of a log line, without its time and thread.
std::string event_of(const std::string& line) {
  static const std::regex columns(R"(^ *\d+ +\d+  (.*)$)");
  std::smatch match;
  return std::regex_match(line, match, columns) ? match[1].str() : "(not a log line: " + line + ")";
}

std::vector<std::string> events_of(const std::string& text) {
  std::vector<std::string> events;
  for (const std::string& line : lines_of(text)) events.push_back(event_of(line));
  return events;
}

TEST(RunLogLine, OneEventALineWithItsTimeAndThread) {
  struct Case {
    std::string event;
    std::string written;
  };
  const Case cases[] = {
      {"call perform_install installPath=\"D:\\Apps 测试\"", "call perform_install installPath=\"D:\\Apps 测试\""},
      {"two\nlines\r\n", "two\\nlines\\r\\n"},
      {std::string("nul\0 bell\x07 tab\t del\x7f", sizeof "nul\0 bell\x07 tab\t del\x7f" - 1),
       "nul\\x00 bell\\x07 tab\t del\\x7f"},
      {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run_log_line(1234, 4711, c.event), "   1234   4711  " + c.written + "\n") << c.event;
  }
  const std::string cut = run_log_line(0, 1, std::string(kRunLogLongestEvent, 'a') + std::string(100, 'b'));
  EXPECT_EQ(cut.size(), std::string("      0      1  ").size() + kRunLogLongestEvent + 22);
  EXPECT_NE(cut.find("a ... (100 more bytes)\n"), std::string::npos);
}

// Past the head, the last lines stay after one line that counts what was left out; the file never
// grows past its bound, however often it is flushed.
TEST(RunLogWriter, KeepsTheHeadAndTheLastLinesWithinItsBound) {
  constexpr std::size_t kMax = 4096;
  constexpr std::size_t kHead = 1024;
  constexpr int kLines = 2000;
  for (int flush_every : {1, 7, kLines}) {
    std::string bytes;
    RunLogWriter writer(std::make_unique<MemoryLogFile>(bytes), kMax, kHead);
    for (int i = 0; i < kLines; ++i) {
      writer.add(run_log_line(static_cast<std::uint64_t>(i), 1, "event " + std::to_string(i)));
      if ((i + 1) % flush_every == 0) {
        writer.flush();
        EXPECT_LE(bytes.size(), kMax);
      }
    }
    writer.flush();
    SCOPED_TRACE("flushed every " + std::to_string(flush_every) + " lines");
    const std::vector<std::string> lines = lines_of(bytes);
    ASSERT_GT(lines.size(), 3u);
    std::size_t head = 0;
    while (head < lines.size() && event_of(lines[head]) == "event " + std::to_string(head)) ++head;
    ASSERT_LT(head, lines.size());
    std::smatch count;
    ASSERT_TRUE(std::regex_match(lines[head], count, std::regex(R"(--- (\d+) lines left out here ---)")))
        << lines[head];
    const std::size_t left_out = std::stoul(count[1]);
    const std::size_t tail = lines.size() - head - 1;
    EXPECT_EQ(head + left_out + tail, static_cast<std::size_t>(kLines));
    for (std::size_t i = 0; i < tail; ++i) {
      EXPECT_EQ(event_of(lines[head + 1 + i]), "event " + std::to_string(head + left_out + i));
    }
    EXPECT_EQ(event_of(lines.back()), "event " + std::to_string(kLines - 1));
    EXPECT_LE(head * 18, kHead);
    EXPECT_GE(bytes.size(), kMax / 2);
  }
}

// A full disk: the account stops there; what was written stays, nothing more is tried.
TEST(RunLogWriter, StopsAtTheFirstFailedWrite) {
  std::string bytes;
  RunLogWriter writer(std::make_unique<MemoryLogFile>(bytes, 1));
  writer.add(run_log_line(0, 1, "first"));
  writer.flush();
  writer.add(run_log_line(1, 1, "second"));
  writer.flush();
  EXPECT_FALSE(writer.writing());
  writer.add(run_log_line(2, 1, "third"));
  writer.flush();
  EXPECT_EQ(events_of(bytes), std::vector<std::string>{"first"});
}

// The runs below write into a temp folder of the test's own, through the real platform.
class RunLogTest : public ::testing::Test {
 protected:
  RunLogTest() {
    platform_.folders[KnownFolder::local_app_data] = scratch_ / "local";
    (void)platform_.create_directories(scratch_ / "local");
    (void)platform_.create_directories(temp_);
  }

  std::string log(const std::string& name = "ventrel-setup.log") { return testing::read_all(temp_ + sep() + name); }
  char sep() const { return platform_.separator(); }

  std::optional<CommandResult> call(const std::string& name, const json& arguments) {
    return dispatch_command(name, arguments, platform_);
  }

  testing::ScratchDir scratch_;
  std::string temp_ = scratch_ / "temp";
  // Where a second installer, started by a test, finds its LocalAppData.
  testing::ScopedEnv data_home_{"XDG_DATA_HOME", (scratch_ / "local").c_str()};
#ifdef _WIN32
  testing::ScopedEnv tmp_{"TMP", temp_.c_str()};
#else
  testing::ScopedEnv tmp_{"TMPDIR", temp_.c_str()};
#endif
  testing::FolderPlatform platform_;
};

// (The install's own steps are told by install_test; this one keeps to commands that leave nothing
// outside the test's folders, which the tests running beside it share.)
TEST_F(RunLogTest, ARunIsToldFromTheVersionsToTheFinalAnswer) {
  run_log::start("ventrel-test");
  EXPECT_EQ(run_log::path(), temp_ + sep() + "ventrel-setup.log");
  const std::string install_path = scratch_ / "应用 apps";
  std::optional<CommandResult> installed = call("save_install_path", {{"installPath", install_path}});
  ASSERT_TRUE(installed && installed->ok()) << answer_text(*installed);
  call("no_such_command", json::object());
  run_log::finish(0);
  EXPECT_EQ(run_log::path(), "");

  const std::vector<std::string> events = events_of(log());
  const std::string payload = "payload: " + std::to_string(embedded_payload().size()) + " bytes, sha256 " +
                              sha256_hex(embedded_payload()) + ", version " + app_version_label();
  auto position = [&](const std::string& event) {
    return std::find(events.begin(), events.end(), event) - events.begin();
  };
  ASSERT_GE(events.size(), 9u);
  EXPECT_EQ(events[0],
            "ventrel-test " + std::string(kInstallerVersion) + ", process " + std::to_string(current_process_id()));
  EXPECT_EQ(events[2], "system: " + system_description());
  EXPECT_EQ(events[3], "log: " + temp_ + sep() + "ventrel-setup.log");
  EXPECT_LT(position(payload), static_cast<std::ptrdiff_t>(events.size())) << "no payload line";
  const auto call_line = position("call save_install_path installPath=\"" + install_path + "\"");
  const auto answer = std::find_if(events.begin(), events.end(), [&](const std::string& e) {
    return std::regex_match(e, std::regex("answer save_install_path ok after \\d+ ms: .*")) &&
           e.ends_with(": " + installed->value());
  });
  EXPECT_LT(call_line, answer - events.begin());
  EXPECT_NE(position("call no_such_command: no such command"), static_cast<std::ptrdiff_t>(events.size()));
  EXPECT_EQ(events[events.size() - 2], "final answer: save_install_path ok: " + installed->value());
  EXPECT_EQ(events.back(), "end, exit status 0");
}

// The answer's text as the page shows it, and the run before kept beside it.
TEST_F(RunLogTest, AFailureCarriesItsAnswerAndThePreviousRunIsKept) {
  run_log::start("first run");
  run_log::finish(0);
  run_log::start("second run");
  std::optional<CommandResult> failed = call("perform_install", {{"installPath", "relative\\apps"}});
  ASSERT_TRUE(failed && !failed->ok());
  run_log::finish(1);

  const std::string text = log();
  EXPECT_NE(text.find("answer perform_install failed after "), std::string::npos) << text;
  EXPECT_NE(text.find("final answer: perform_install failed: " + failed->error().text + "\n"), std::string::npos)
      << text;
  EXPECT_EQ(event_of(lines_of(text).back()), "end, exit status 1");
  EXPECT_EQ(event_of(lines_of(log("ventrel-setup.1.log")).front()).rfind("first run ", 0), 0u);
}

// Whatever stands at the log's name is moved aside, never written through: a link there keeps
// its target as it was.
TEST_F(RunLogTest, ALinkPlantedAtTheNameIsNeverFollowed) {
  const std::string outside = scratch_ / "outside.txt";
  testing::write_all(outside, "keep");
  const std::string name = temp_ + sep() + "ventrel-setup.log";
#ifdef _WIN32
  CreateSymbolicLinkW(to_wide(name).c_str(), to_wide(outside).c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
#else
  (void)::symlink(outside.c_str(), name.c_str());
#endif
  // Wine's CreateSymbolicLinkW says yes and makes nothing.
  if (platform_.entry_kind(name) != EntryKind::link) {
    GTEST_SKIP() << "links cannot be made here (Wine): wine_links_test plants one from the Linux side";
  }
  run_log::start("ventrel-test");
  run_log::finish(0);
  EXPECT_EQ(testing::read_all(outside), "keep");
  EXPECT_EQ(platform_.entry_kind(name), EntryKind::file);
  EXPECT_EQ(event_of(lines_of(log()).back()), "end, exit status 0");
}

// When the older account cannot be moved aside, nothing is lost: this run writes beside it.
TEST_F(RunLogTest, AnAccountThatCannotMoveAsideStays) {
  testing::write_all(temp_ + sep() + "ventrel-setup.log", "the previous run\n");
  ASSERT_TRUE(platform_.create_directories(temp_ + sep() + "ventrel-setup.1.log" + sep() + "something"));
  run_log::start("ventrel-test");
  const std::string own = "ventrel-setup-" + std::to_string(current_process_id()) + ".log";
  EXPECT_EQ(run_log::path(), temp_ + sep() + own);
  run_log::finish(0);
  EXPECT_EQ(log(), "the previous run\n");
  EXPECT_EQ(events_of(log(own)).back(), "end, exit status 0");
}

// A temp folder that cannot take the file: the run goes on without an account, and says nothing.
TEST_F(RunLogTest, WithoutAWritableTempFolderTheRunGoesOnWithoutALog) {
  const std::string file = scratch_ / "a file";
  testing::write_all(file, "");
  const std::string folders[] = {file, file + sep() + "below", scratch_ / "missing"};
  for (const std::string& folder : folders) {
#ifdef _WIN32
    testing::ScopedEnv tmp("TMP", folder.c_str());
#else
    testing::ScopedEnv tmp("TMPDIR", folder.c_str());
#endif
    run_log::start("ventrel-test");
    EXPECT_EQ(run_log::path(), "") << folder;
    std::optional<CommandResult> saved = call("save_install_path", {{"installPath", scratch_ / "apps"}});
    EXPECT_TRUE(saved && saved->ok()) << folder << ": " << answer_text(*saved);
    run_log::finish(0);
  }
  EXPECT_EQ(testing::read_all(file), "");
#ifndef _WIN32
  // Root writes through permission bits; only the immutable flag stops it.
  if (testing::set_immutable(temp_, true)) {
    run_log::start("ventrel-test");
    EXPECT_EQ(run_log::path(), "");
    run_log::finish(0);
    testing::set_immutable(temp_, false);
  }
#endif
}

// Two runs at once: the one started second writes a file named for its process, and neither
// file holds a line of the other.
TEST_F(RunLogTest, TwoRunsAtOnceKeepSeparateFiles) {
  run_log::start("first installer");
  testing::SampleApp second(VENTREL_CALL_EXE, {"get_default_install_path"});
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.exit_code(120000), 0);
  run_log::note("after the second");
  run_log::finish(0);

  const std::string own = log();
  EXPECT_EQ(own.find("ventrel-call"), std::string::npos) << own;
  EXPECT_NE(own.find("after the second"), std::string::npos);
  const std::string other = log("ventrel-setup-" + std::to_string(second.id()) + ".log");
  const std::vector<std::string> events = events_of(other);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(),
            "ventrel-call " + std::string(kInstallerVersion) + ", process " + std::to_string(second.id()));
  EXPECT_EQ(other.find("first installer"), std::string::npos);
  EXPECT_EQ(events.back(), "end, exit status 0");

  // Once the first is done, the name is free again: the next run takes it, the first's moves aside.
  testing::SampleApp third(VENTREL_CALL_EXE, {"get_default_install_path"});
  EXPECT_EQ(third.exit_code(120000), 0);
  EXPECT_EQ(events_of(log()).front(),
            "ventrel-call " + std::string(kInstallerVersion) + ", process " + std::to_string(third.id()));
  EXPECT_EQ(events_of(log("ventrel-setup.1.log")).front().rfind("first installer ", 0), 0u);
}

TEST_F(RunLogTest, StepsSayHowLongTheyTookAndWhyTheyFailed) {
  run_log::start("ventrel-test");
  {
    run_log::Step unpack("unpack");
    EXPECT_TRUE(unpack.end(Status()));
  }
  {
    run_log::Step swap("swap");
    EXPECT_FALSE(swap.end(Error{"拒绝访问。 (os error 5)", true}));
  }
  { run_log::Step left("settle"); }
  run_log::finish(0);
  std::vector<std::string> steps;
  for (const std::string& event : events_of(log())) {
    if (std::regex_match(event, std::regex("(unpack|swap|settle): .*"))) {
      steps.push_back(std::regex_replace(event, std::regex("\\d+ ms"), "N ms"));
    }
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"unpack: started", "unpack: done in N ms", "swap: started",
                                             "swap: failed after N ms: 拒绝访问。 (os error 5)", "settle: started",
                                             "settle: left after N ms"}));
}

// A run that says far more than the log may hold: the file never grows past 1 MiB, however often
// it is flushed. Its head (at most 256 KiB: the versions, the system, the first events) stays, then
// one line counting what was left out, then the run's last events up to its end.
TEST_F(RunLogTest, ALongRunKeepsItsHeadAndItsEndWithinOneMebibyte) {
  constexpr std::uint64_t kBound = 1 << 20;
  constexpr std::size_t kHead = 256 << 10;
  constexpr int kEvents = 12'000;  // about 2.7 MiB of lines
  const std::string filler(200, 'f');
  run_log::start("ventrel-test");
  const std::string path = run_log::path();
  std::uint64_t largest = 0;
  for (int i = 0; i < kEvents; ++i) {
    run_log::note("event " + std::to_string(i) + " " + filler);
    if (i % 97 == 0) {
      run_log::flush();
      Result<FileAttributes> file = platform_.attributes(path);
      ASSERT_TRUE(file) << file.error().text;
      largest = std::max(largest, file->size);
    }
  }
  run_log::finish(0);

  const std::string text = log();
  EXPECT_LE(largest, kBound);
  EXPECT_LE(text.size(), kBound);
  // The tail takes at least half the room the head leaves it.
  EXPECT_GE(text.size(), kHead + (kBound - kHead) / 2 - 1024);
  const std::string marker = " lines left out here ---\n";
  const std::size_t marker_end = text.find(marker);
  ASSERT_NE(marker_end, std::string::npos);
  const std::size_t head_end = text.rfind('\n', marker_end) + 1;
  EXPECT_LE(head_end, kHead);
  // Every line here is shorter than 512 bytes: a full head ends within that of its bound.
  EXPECT_GT(head_end, kHead - 512) << "the head was cut short";

  const std::vector<std::string> head = events_of(text.substr(0, head_end));
  const std::vector<std::string> tail = events_of(text.substr(text.find('\n', marker_end) + 1));
  ASSERT_FALSE(head.empty());
  ASSERT_GE(tail.size(), 2u);
  EXPECT_EQ(head.front().rfind("ventrel-test ", 0), 0u) << head.front();
  EXPECT_EQ(head[2], "system: " + system_description());
  EXPECT_EQ(tail.back(), "end, exit status 0");
  // The numbered events of each part follow on from one another: the head's from the first, the
  // tail's up to the last, and the count says how many lines were left out between them.
  auto numbered = [&](const std::vector<std::string>& events) {
    std::vector<int> numbers;
    for (const std::string& event : events) {
      if (event.rfind("event ", 0) == 0) numbers.push_back(std::stoi(event.substr(6)));
    }
    return numbers;
  };
  const std::vector<int> from_head = numbered(head), from_tail = numbered(tail);
  ASSERT_FALSE(from_head.empty());
  ASSERT_FALSE(from_tail.empty());
  for (std::size_t i = 0; i < from_head.size(); ++i) EXPECT_EQ(from_head[i], static_cast<int>(i));
  for (std::size_t i = 0; i < from_tail.size(); ++i) {
    EXPECT_EQ(from_tail[i], kEvents - static_cast<int>(from_tail.size() - i));
  }
  const std::uint64_t left_out = std::stoull(text.substr(text.rfind("--- ", marker_end) + 4));
  // The payload's line comes from a thread of its own, so it may be among the lines left out.
  const bool payload_kept = text.find("  payload: ") != std::string::npos;
  EXPECT_EQ(left_out, static_cast<std::uint64_t>(from_tail.front() - from_head.size()) + (payload_kept ? 0 : 1));
}

// Lines from several threads at once are each written whole.
TEST_F(RunLogTest, LinesFromManyThreadsStayWhole) {
  run_log::start("ventrel-test");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i) run_log::note("thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  }
  for (std::thread& thread : threads) thread.join();
  run_log::finish(0);
  int counted = 0;
  for (const std::string& event : events_of(log())) {
    if (event.rfind("thread ", 0) == 0) {
      EXPECT_TRUE(std::regex_match(event, std::regex("thread \\d line \\d+"))) << event;
      ++counted;
    }
  }
  EXPECT_EQ(counted, 2000);
}

}  // namespace
}  // namespace ventrel
