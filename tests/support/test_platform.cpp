/*
 * Gives tests scratch folders, temporary environment changes and file helpers that throw instead
 * of returning an error. ScratchDir and ScopedEnv make their change in the constructor and undo it
 * in the destructor, so it lasts as long as the object. FolderPlatform answers for known folders
 * only from the map the test fills, which keeps the real user's folders out of reach of that call.
 */
#include "tests/support/test_platform.h"

#include <atomic>
#include <cstdlib>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>

#include "platform/win32/wide.h"
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace ventrel::testing {

namespace {

std::string temp_root() {
#ifdef _WIN32
  wchar_t buffer[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  // The path comes with a backslash at its end, which is dropped below because ScratchDir adds its
  // own separator.
  std::string root = from_wide(std::wstring_view(buffer, length));
  while (!root.empty() && root.back() == '\\') root.pop_back();
  return root;
#else
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the scratch folder would land directly under the
  // root.
  return tmp && *tmp ? tmp : "/tmp";
#endif
}

long process_id() {
#ifdef _WIN32
  return static_cast<long>(GetCurrentProcessId());
#else
  return static_cast<long>(getpid());
#endif
}

}  // namespace

ScratchDir::ScratchDir() {
  static std::atomic<int> counter{0};
  Platform& platform = system_platform();
  // The process id keeps test programs running side by side apart, the counter the folders within
  // one process.
  path_ = temp_root() + platform.separator() + "ventrel-test-" + std::to_string(process_id()) + "-" +
          std::to_string(counter++);
  // Process ids come round again, so a folder left by an earlier run may have this name; it is
  // removed so that the test starts empty.
  if (platform.entry_kind(path_) != EntryKind::missing) (void)platform.remove_tree(path_);
  Status made = platform.create_directories(path_);
  if (!made) throw std::runtime_error("cannot create scratch folder: " + made.error().text);
}

ScratchDir::~ScratchDir() { (void)system_platform().remove_tree(path_); }

std::string ScratchDir::operator/(const std::string& relative) const {
  std::string converted = relative;
  for (char& c : converted) {
    if (c == '/') c = system_platform().separator();
  }
  return path_ + system_platform().separator() + converted;
}

Result<std::string> FolderPlatform::known_folder(KnownFolder folder) {
  auto found = folders.find(folder);
  if (found == folders.end()) return Error{"folder not set by the test"};
  return found->second;
}

ScopedEnv::ScopedEnv(const std::string& name, const char* value) : name_(name) {
#ifdef _WIN32
  std::wstring wide_name = to_wide(name);
  wchar_t buffer[32768];
  DWORD length = GetEnvironmentVariableW(wide_name.c_str(), buffer, 32768);
  had_value_ = length > 0;
  if (had_value_) old_value_ = from_wide(std::wstring_view(buffer, length));
  // A null value deletes the variable. The temporary wide string lives until the call has
  // returned.
  SetEnvironmentVariableW(wide_name.c_str(), value ? to_wide(value).c_str() : nullptr);
#else
  const char* old = std::getenv(name.c_str());
  had_value_ = old != nullptr;
  // Copied before the change, as setenv may invalidate the pointer getenv gave.
  if (old) old_value_ = old;
  if (value) {
    setenv(name.c_str(), value, 1);
  } else {
    unsetenv(name.c_str());
  }
#endif
}

// Objects for the same variable must go in reverse order of their making, as nested scopes do, or
// an outer value is not what remains.
ScopedEnv::~ScopedEnv() {
#ifdef _WIN32
  SetEnvironmentVariableW(to_wide(name_).c_str(), had_value_ ? to_wide(old_value_).c_str() : nullptr);
#else
  if (had_value_) {
    setenv(name_.c_str(), old_value_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
#endif
}

std::string read_all(const std::string& path) {
  Result<std::string> bytes = system_platform().read_file(path);
  if (!bytes) throw std::runtime_error("cannot read " + path + ": " + bytes.error().text);
  return *bytes;
}

void write_all(const std::string& path, const std::string& bytes) {
  Status written = system_platform().write_file(path, bytes);
  if (!written) throw std::runtime_error("cannot write " + path + ": " + written.error().text);
}

#ifndef _WIN32
// A test has to clear the flag again before its ScratchDir goes, since an immutable entry cannot
// be removed.
bool set_immutable(const std::string& path, bool on) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  // Only the one bit changes; the other flags read above are written back as they were. If reading
  // failed, the && below skips the write.
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}
#endif

bool make_folder_link(const std::string& link, const std::string& target) {
#ifdef _WIN32
  return CreateSymbolicLinkW(to_wide(link).c_str(), to_wide(target).c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
#else
  // symlink takes the target first, the reverse of this function's order, and does not check that
  // the target exists.
  return ::symlink(target.c_str(), link.c_str()) == 0;
#endif
}

}  // namespace ventrel::testing
