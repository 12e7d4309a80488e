// try_shutdown_app against a real sample application: the real pipe and the real process query.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/command.h"
#include "identity.h"
#include "tests/support/sample_app.h"
#include "tests/support/test_platform.h"

#ifdef _WIN32
#include "platform/win32/wide.h"
#else
#include "platform/posix/pipe_path.h"
#endif

namespace ventrel {
namespace {

#ifndef _WIN32
// The socket listens, as the system's table of sockets says: its file is there a moment before,
// when a connection is still refused.
bool socket_listening(const std::string& path) {
  std::ifstream table("/proc/net/unix");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream columns(line);
    std::string number, references, protocol, flags, type, state, inode, socket_path;
    if (columns >> number >> references >> protocol >> flags >> type >> state >> inode >> socket_path &&
        socket_path == path && flags == "00010000") {
      return true;
    }
  }
  return false;
}
#endif

// The real platform, counting pauses and queries. Its process query sees only the application
// this test started: any other copy on the machine (another test, another run) is not this test's.
// Its pauses do not run on the clock: they last until that application has ended, or, with
// `skip_pauses`, take no time.
class CountingPlatform : public testing::NativePlatform {
 public:
  testing::SampleApp* app = nullptr;
  bool skip_pauses = false;
  int pauses = 0;
  int queries = 0;

  void sleep_ms(std::uint32_t) override {
    ++pauses;
    // A bound only a hang reaches; the query after the pause then tells what happened.
    if (!skip_pauses && app) app->exit_code(120'000);
  }
  Result<std::string> query_processes(const std::string& image_name) override {
    ++queries;
    Result<std::string> listing = testing::NativePlatform::query_processes(image_name);
    if (!listing || !app) return listing;
    return lines_of_process(*listing, app->id());
  }

 private:
  // The listing's lines for one process id (the second column), or the listing's "none" line.
  static std::string lines_of_process(const std::string& listing, unsigned long id) {
    std::istringstream lines(listing);
    std::string line, kept;
    while (std::getline(lines, line)) {
      std::istringstream columns(line);
      std::string image;
      unsigned long pid = 0;
      if (columns >> image >> pid && pid == id) kept += line + "\n";
    }
    return kept.empty() ? "INFO: No tasks are running which match the specified criteria.\n" : kept;
  }
};

class ShutdownAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    // Wine's own tasklist prints nothing: the query runs our stand-in from the system folder.
    wchar_t system_dir[MAX_PATH];
    UINT length = GetSystemDirectoryW(system_dir, MAX_PATH);
    std::wstring installed = std::wstring(system_dir, length) + L"\\tasklist.exe";
    ASSERT_TRUE(CopyFileW(to_wide(VENTREL_TASKLIST_EXE).c_str(), installed.c_str(), FALSE));
    // Wine prefers its builtin tasklist over a file of that name unless told otherwise.
    const wchar_t native[] = L"native";
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Wine\\DllOverrides", L"tasklist.exe", REG_SZ, native,
                              sizeof native),
              ERROR_SUCCESS);
#endif
  }

  // Waits until the application serves its pipe, without connecting to it; the bound is for a hang.
  bool wait_until_served() {
    for (int waited = 0; waited < 120'000; waited += 50) {
#ifdef _WIN32
      if (WaitNamedPipeW(to_wide(identity::kPipePath).c_str(), 0) || GetLastError() == ERROR_SEM_TIMEOUT) return true;
#else
      if (socket_listening(pipe_socket_path(identity::kPipePath))) return true;
#endif
      platform_.testing::NativePlatform::sleep_ms(50);
    }
    return false;
  }

#ifndef _WIN32
  testing::ScratchDir runtime_;
  testing::ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", runtime_.path().c_str()};
#endif
  CountingPlatform platform_;
};

TEST_F(ShutdownAppTest, NothingServesThePipe) {
  EXPECT_EQ(answer_text(try_shutdown_app(platform_)), "软件未在运行");
  EXPECT_EQ(platform_.pauses, 0);
  EXPECT_EQ(platform_.queries, 0);
}

TEST_F(ShutdownAppTest, ApplicationQuitsAfterOneRound) {
  testing::SampleApp app(VENTREL_QUILLO_EXE, {});
  ASSERT_TRUE(app.started());
  platform_.app = &app;
  ASSERT_TRUE(wait_until_served());
  EXPECT_EQ(answer_text(try_shutdown_app(platform_)), "软件已关闭");
  EXPECT_EQ(platform_.pauses, 1);
  EXPECT_EQ(platform_.queries, 1);
  EXPECT_EQ(app.exit_code(10'000), 0);
}

TEST_F(ShutdownAppTest, ApplicationThatIgnoresTheMessageIsStillListedAfterEveryRound) {
  testing::SampleApp app(VENTREL_QUILLO_EXE, {"--ignore-shutdown"});
  ASSERT_TRUE(app.started());
  platform_.app = &app;
  ASSERT_TRUE(wait_until_served());
  platform_.skip_pauses = true;
  EXPECT_EQ(answer_text(try_shutdown_app(platform_)), "已发送关闭信号，但软件可能仍在运行");
  EXPECT_EQ(platform_.queries, 15);
  EXPECT_EQ(app.exit_code(0), -1) << "never ended by force";
}

}  // namespace
}  // namespace ventrel
