// try_shutdown_app against a real sample application: the real pipe and the real process query.

#include <gtest/gtest.h>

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

// The real platform, counting pauses; with `skip_pauses` the pauses take no time.
class CountingPlatform : public testing::NativePlatform {
 public:
  bool skip_pauses = false;
  int pauses = 0;
  int queries = 0;

  void sleep_ms(std::uint32_t ms) override {
    ++pauses;
    if (!skip_pauses) testing::NativePlatform::sleep_ms(ms);
  }
  Result<std::string> query_processes(const std::string& image_name) override {
    ++queries;
    return testing::NativePlatform::query_processes(image_name);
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

  // Waits until the application serves its pipe, without connecting to it.
  bool wait_until_served() {
    for (int waited = 0; waited < 20'000; waited += 50) {
#ifdef _WIN32
      if (WaitNamedPipeW(to_wide(identity::kPipePath).c_str(), 0) || GetLastError() == ERROR_SEM_TIMEOUT) return true;
#else
      if (platform_.entry_kind(pipe_socket_path(identity::kPipePath)) != EntryKind::missing) return true;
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
  ASSERT_TRUE(wait_until_served());
  EXPECT_EQ(answer_text(try_shutdown_app(platform_)), "软件已关闭");
  EXPECT_EQ(platform_.pauses, 1);
  EXPECT_EQ(platform_.queries, 1);
  EXPECT_EQ(app.exit_code(10'000), 0);
}

TEST_F(ShutdownAppTest, ApplicationThatIgnoresTheMessageIsStillListedAfterEveryRound) {
  testing::SampleApp app(VENTREL_QUILLO_EXE, {"--ignore-shutdown"});
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(wait_until_served());
  platform_.skip_pauses = true;
  EXPECT_EQ(answer_text(try_shutdown_app(platform_)), "已发送关闭信号，但软件可能仍在运行");
  EXPECT_EQ(platform_.queries, 15);
  EXPECT_EQ(app.exit_code(0), -1) << "never ended by force";
}

}  // namespace
}  // namespace ventrel
