/*
 * Launches a program as a child process, reports its exit code once it ends, and kills it on
 * destruction if it is still running. exit_code() caches the result, because the process can be
 * collected only once on POSIX and its handle is closed on Windows.
 */
#include "tests/support/sample_app.h"

#ifdef _WIN32
#include "platform/win32/wide.h"
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace ventrel::testing {

SampleApp::SampleApp(const std::string& executable, const std::vector<std::string>& arguments) {
#ifdef _WIN32
  std::wstring command = L"\"" + to_wide(executable) + L"\"";
  for (const std::string& argument : arguments) command += L" " + to_wide(argument);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // CreateProcessW may modify the command line, so it gets a writable buffer.
  if (CreateProcessW(to_wide(executable).c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                     &startup, &info)) {
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    id_ = info.dwProcessId;
  }
#else
  std::vector<std::string> argv_strings = {executable};
  argv_strings.insert(argv_strings.end(), arguments.begin(), arguments.end());
  pid_ = ::fork();
  // If execv fails, the child leaves with 127 instead of running on as a second copy of the test;
  // started() is still true then.
  if (pid_ == 0) {
    std::vector<char*> argv;
    for (std::string& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (pid_ > 0) id_ = static_cast<unsigned long>(pid_);
#endif
}

SampleApp::~SampleApp() {
  // This call also collects a child that has already ended, leaving nothing to kill.
  if (!started() || exit_code(0) >= 0) return;
#ifdef _WIN32
  TerminateProcess(process_, 9);
  WaitForSingleObject(process_, INFINITE);
  CloseHandle(process_);
#else
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
#endif
}

bool SampleApp::started() const {
#ifdef _WIN32
  return process_ != nullptr;
#else
  return pid_ > 0;
#endif
}

int SampleApp::exit_code(int wait_ms) {
  if (code_ >= 0 || !started()) return code_;
#ifdef _WIN32
  if (WaitForSingleObject(process_, static_cast<DWORD>(wait_ms)) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  CloseHandle(process_);
  process_ = nullptr;
  code_ = static_cast<int>(code);
#else
  // Polls at least once, even for a wait of 0. A wait of 50 polls at 0, 20, 40 and 60 before
  // giving up.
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

}  // namespace ventrel::testing
