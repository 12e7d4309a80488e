#pragma once

// What the run's account (core/run_log.h) needs of the system: where temporary files go, who is
// writing (process and thread as the system numbers them, so that a line can be matched with a
// crash dump or a process list), one line about the system itself, and a file made afresh for the
// account. Defined in platform/win32/log_file.cpp and platform/posix/log_file.cpp.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace ventrel {

// The user's folder for temporary files, without a trailing separator: on Windows GetTempPath2W
// where the system has it (Windows 11 and the later updates of 10; it gives SYSTEM's processes a
// folder of their own), else GetTempPathW, both resolved from TMP, TEMP and the profile; on the
// stand-in $TMPDIR, else /tmp. Empty when the system names none.
std::string temp_folder();

std::uint32_t current_process_id();
// The calling thread's id as the system's own tools show it (GetCurrentThreadId, gettid).
std::uint64_t current_thread_id();

// One line: on Windows the version with its build and update numbers, the processor the system
// runs on and the user's UI language, and Wine's version when it is Wine; on the stand-in, uname's
// system, release, version and machine, and the locale the environment names. Nothing else about
// the machine or its user.
std::string system_description();

// Takes, without waiting, the lock that says whose the log's name in `folder` is: null when another
// process has it, or when it cannot be had. It ends with its holder, however that ends. On Windows
// a mutex of the session named for the folder (the folder's own text, case folded); on the
// stand-in flock(2) on the folder itself. Neither leaves anything behind.
std::unique_ptr<ExclusiveLock> lock_log_folder(const std::string& folder);

// A file this process writes a log into. Closed on destruction.
class LogFile {
 public:
  virtual ~LogFile() = default;
  virtual const std::string& path() const = 0;
  // Writes `bytes` at the end; false when not all of them could be written.
  virtual bool append(std::string_view bytes) = 0;
  // Writes `bytes` at `offset`, and the file ends after them.
  virtual bool rewrite(std::uint64_t offset, std::string_view bytes) = 0;
};

// Makes the file `path`, which must not exist yet: whatever is there already (a file, a link
// planted at the name, dangling or not, a folder) is never opened, written or followed; nothing
// is made then. On Windows others may read the file while it is open, but not write, rename or
// remove it. Null when it cannot be made.
std::unique_ptr<LogFile> create_log_file(const std::string& path);

}  // namespace ventrel
