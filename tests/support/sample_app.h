#pragma once

// A real quillo.exe of the sample application, started by a test and killed at the end if it
// still runs.

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/types.h>
#endif

namespace ventrel::testing {

class SampleApp {
 public:
  SampleApp(const std::string& executable, const std::vector<std::string>& arguments);
  ~SampleApp();
  SampleApp(const SampleApp&) = delete;
  SampleApp& operator=(const SampleApp&) = delete;

  bool started() const;
  // The process id, as the system's process listing shows it.
  unsigned long id() const { return id_; }
  // The exit status once the process has ended within `wait_ms`, else -1.
  int exit_code(int wait_ms);

 private:
#ifdef _WIN32
  HANDLE process_ = nullptr;
#else
  pid_t pid_ = -1;
#endif
  int code_ = -1;
  unsigned long id_ = 0;
};

}  // namespace ventrel::testing
