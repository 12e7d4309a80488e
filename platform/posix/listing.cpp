#include <dirent.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/errors.h"
#include "platform/system_platform.h"

namespace ventrel {

Result<std::vector<std::string>> SystemPlatform::list_directory(const std::string& path) {
  DIR* folder = opendir(path.c_str());
  if (!folder) return errno_error();
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(folder);
    if (!entry) break;
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
  }
  int error = errno;
  closedir(folder);
  if (error) return errno_error(error);
  return names;
}

}  // namespace ventrel
