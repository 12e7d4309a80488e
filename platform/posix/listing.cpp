// Listing folders: by path for callers that name one, and by the descriptor of one held open for
// the handle-relative calls, so that what is listed is the folder opened, whatever its path names
// meanwhile.

#include "platform/posix/listing.h"

#include <dirent.h>
#include <unistd.h>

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

Result<std::vector<std::string>> list_folder(int folder) {
  int copy = ::dup(folder);
  if (copy < 0) return errno_error();
  DIR* listing = ::fdopendir(copy);
  if (!listing) {
    Error error = errno_error();
    ::close(copy);
    return error;
  }
  // The copy shares the folder's reading position with the original: start from the beginning.
  ::rewinddir(listing);
  std::vector<std::string> names;
  errno = 0;
  while (struct dirent* entry = ::readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
  }
  int error = errno;
  ::closedir(listing);
  if (error != 0) return errno_error(error);
  return names;
}

}  // namespace ventrel
