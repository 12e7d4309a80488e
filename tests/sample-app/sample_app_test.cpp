// The sample quillo.exe serves the shutdown pipe like the application: it exits with status 0 on
// "shutdown", keeps serving after any other message, and with --ignore-shutdown keeps running.
// The message goes through the platform's own pipe client, as the installer sends it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

const std::string kPipe = "\\\\.\\pipe\\quillo_shutdown_signal";
// Bounds for a slow start under Wine; a correct run never waits this long.
constexpr int kPatienceMs = 20'000;
// How long a process that should keep running is watched after a message.
constexpr int kWatchMs = 500;

// quillo.exe started with `arguments`; killed on destruction if it still runs.
class SampleApp {
 public:
  explicit SampleApp(const std::vector<std::string>& arguments) {
#ifdef _WIN32
    std::wstring command = L"\"" + to_wide(VENTREL_QUILLO_EXE) + L"\"";
    for (const std::string& argument : arguments) command += L" " + to_wide(argument);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (CreateProcessW(to_wide(VENTREL_QUILLO_EXE).c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       nullptr, &startup, &info)) {
      CloseHandle(info.hThread);
      process_ = info.hProcess;
    }
#else
    std::vector<std::string> argv_strings = {VENTREL_QUILLO_EXE};
    argv_strings.insert(argv_strings.end(), arguments.begin(), arguments.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (std::string& s : argv_strings) argv.push_back(s.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
#endif
  }

  ~SampleApp() {
    if (!started() || exit_code(0) >= 0) return;
#ifdef _WIN32
    TerminateProcess(process_, 9);
    WaitForSingleObject(process_, INFINITE);
#else
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
#endif
  }

  bool started() const {
#ifdef _WIN32
    return process_ != nullptr;
#else
    return pid_ > 0;
#endif
  }

  // The exit status once the process has ended within `wait_ms`, else -1.
  int exit_code(int wait_ms) {
    if (code_ >= 0 || !started()) return code_;
#ifdef _WIN32
    if (WaitForSingleObject(process_, static_cast<DWORD>(wait_ms)) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    CloseHandle(process_);
    code_ = static_cast<int>(code);
#else
    for (int waited = 0;; waited += 20) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (waited >= wait_ms) return -1;
      ::usleep(20'000);
    }
#endif
    return code_;
  }

 private:
#ifdef _WIN32
  HANDLE process_ = nullptr;
#else
  pid_t pid_ = -1;
#endif
  int code_ = -1;
};

// Sends `message` once the pipe is served; false when it never is.
bool send_when_served(const std::string& message) {
  for (int waited = 0; waited < kPatienceMs; waited += 50) {
    if (system_platform().send_to_pipe(kPipe, message)) return true;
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
    SampleApp app(c.arguments);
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
  std::string path = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/quillo_shutdown_signal";
  int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(stale);

  SampleApp app({});
  ASSERT_TRUE(send_when_served("shutdown"));
  EXPECT_EQ(app.exit_code(kPatienceMs), 0);
  EXPECT_EQ(system_platform().entry_kind(path), EntryKind::missing);
}
#endif

}  // namespace
}  // namespace ventrel::testing
