#pragma once

// Helpers shared by the unit tests: scratch folders, and a platform whose known folders point
// into them (everything else is the real platform of the target).

#include <cerrno>
#include <cstdint>
#include <map>
#include <string>

#include "platform/platform.h"

#include "platform/system_platform.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace ventrel::testing {

using NativePlatform = SystemPlatform;

// The system's code for a full disk, for tests that play one.
#ifdef _WIN32
inline constexpr std::uint32_t kDiskFull = ERROR_DISK_FULL;
#else
inline constexpr std::uint32_t kDiskFull = ENOSPC;
#endif

// A fresh, empty folder under the system's temporary folder, removed with its content on
// destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // `path()` joined with `relative` (which uses '/'; converted to the platform separator).
  std::string operator/(const std::string& relative) const;

 private:
  std::string path_;
};

class FolderPlatform : public NativePlatform {
 public:
  // Known folders the test has set; any other is "cannot be determined".
  std::map<KnownFolder, std::string> folders;

  Result<std::string> known_folder(KnownFolder folder) override;
};

// Sets (or with `value` null, removes) an environment variable for the test's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, const char* value);
  ~ScopedEnv();

 private:
  std::string name_;
  bool had_value_ = false;
  std::string old_value_;
};

#ifndef _WIN32
// Sets or clears the file system's immutable flag on a file or folder: running as root,
// permission bits do not stop a write, the flag does. False where the file system has no such flag.
bool set_immutable(const std::string& path, bool on);
#endif

// Makes `link` a symbolic link to the folder `target`; false where the system cannot (Wine's
// programs cannot).
bool make_folder_link(const std::string& link, const std::string& target);

std::string read_all(const std::string& path);
void write_all(const std::string& path, const std::string& bytes);

}  // namespace ventrel::testing
