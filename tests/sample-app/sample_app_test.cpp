// The sample application (the identity's executable) serves the shutdown pipe like the
// application: it exits with status 0 on "shutdown", keeps serving after any other message, and
// with --ignore-shutdown keeps running. The message goes through the platform's own pipe client, as the installer sends it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "identity.h"
#include "tests/support/sample_app.h"
#include "tests/support/test_platform.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32/wide.h"
#else
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#endif

namespace ventrel::testing {
namespace {

// Bounds for a slow start under Wine; a correct run never waits this long.
constexpr int kPatienceMs = 300'000;
// How long a process that should keep running is watched after a message.
constexpr int kWatchMs = 500;

// Sends `message` once the pipe is served; false when it never is.
bool send_when_served(const std::string& message) {
  for (int waited = 0; waited < kPatienceMs; waited += 50) {
    if (system_platform().send_to_pipe(identity::kPipePath, message)) return true;
    system_platform().sleep_ms(50);
  }
  return false;
}

class SampleAppTest : public ::testing::Test {
#ifndef _WIN32
  // A socket folder of the test's own, so no other copy of the pipe gets the messages.
  ScratchDir runtime;
  ScopedEnv runtime_env{"XDG_RUNTIME_DIR", runtime.path().c_str()};
#endif
};

TEST_F(SampleAppTest, ExitsWithStatusZeroOnShutdownOnly) {
  struct Case {
    std::vector<std::string> arguments;
    std::string first_message;
    bool exits;
  };
  const Case cases[] = {
      {{}, "shutdown", true},
      {{}, "shutdow", false},
      {{}, "hello, quillo", false},
      {{"--ignore-shutdown"}, "shutdown", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_message + (c.arguments.empty() ? "" : " " + c.arguments[0]));
    SampleApp app(VENTREL_QUILLO_EXE, c.arguments);
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(send_when_served(c.first_message));
    if (c.exits) {
      EXPECT_EQ(app.exit_code(kPatienceMs), 0);
      continue;
    }
    EXPECT_EQ(app.exit_code(kWatchMs), -1) << "still running";
    // Still serving: a proper shutdown now ends it, unless it ignores shutdowns.
    ASSERT_TRUE(send_when_served("shutdown"));
    if (c.arguments.empty()) {
      EXPECT_EQ(app.exit_code(kPatienceMs), 0);
    } else {
      EXPECT_EQ(app.exit_code(kWatchMs), -1) << "still running";
    }
  }
}

#ifndef _WIN32
TEST_F(SampleAppTest, ServesInPlaceOfAStaleSocketAndRemovesItsOwnOnExit) {
  std::string path = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/" + identity::kPipeName;
  int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(stale);

  SampleApp app(VENTREL_QUILLO_EXE, {});
  ASSERT_TRUE(send_when_served("shutdown"));
  EXPECT_EQ(app.exit_code(kPatienceMs), 0);
  EXPECT_EQ(system_platform().entry_kind(path), EntryKind::missing);
}
#endif

}  // namespace
}  // namespace ventrel::testing
