/*
 * Answers where a known folder is and what an environment variable holds, both from the process
 * environment, and sleeps for a given time. A variable set to nothing counts as unset for the
 * folders, but as found, with an empty value, for the variable query.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/utf8.h"
#include "platform/posix/errors.h"
#include "platform/system_platform.h"

namespace ventrel {

namespace {

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

Result<std::string> SystemPlatform::known_folder(KnownFolder folder) {
  std::string path;
  const char* override_name = folder == KnownFolder::local_app_data ? "XDG_DATA_HOME" : "XDG_DESKTOP_DIR";
  path = env_or_empty(override_name);
  if (path.empty()) {
    std::string home = env_or_empty("HOME");
    if (home.empty()) return errno_error(ENOENT);
    path = home + (folder == KnownFolder::local_app_data ? "/.local/share" : "/Desktop");
  }
  // Like SHGetKnownFolderPath with flags 0: a folder that does not exist cannot be determined.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return errno_error();
  if (!S_ISDIR(info.st_mode)) return errno_error(ENOTDIR);
  return path;
}

EnvironmentValue SystemPlatform::environment_variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return {EnvironmentValue::State::not_found, {}};
  std::string_view bytes(value);
  if (utf8::is_valid(bytes)) return {EnvironmentValue::State::found, std::string(bytes)};
  // The raw bytes cannot be handed on as UTF-8 text, so the value carries a quoted rendering of
  // them instead.
  return {EnvironmentValue::State::not_unicode, utf8::debug_quoted(bytes)};
}

void SystemPlatform::sleep_ms(std::uint32_t milliseconds) {
  struct timespec left {
    static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L
  };
  // An interrupted nanosleep writes the time still to go into `left`, so the next round sleeps
  // only the rest: 1500 ms starts as 1 s and 500000000 ns.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace ventrel
