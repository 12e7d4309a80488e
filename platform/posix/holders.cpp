// The stand-in for the Restart Manager: the processes whose open files (/proc/PID/fd) are the
// file asked about or lie beneath the folder asked about. Processes of other users cannot be
// looked into and are passed over, as the Restart Manager passes over what it may not see.

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>

#include "platform/posix/proc.h"
#include "platform/system_platform.h"

namespace ventrel {

namespace {

std::string resolved(const std::string& path) {
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) ? std::string(buffer) : path;
}

bool names_or_lies_beneath(const std::string& open, const std::string& target) {
  if (open.compare(0, target.size(), target) != 0) return false;
  return open.size() == target.size() || open[target.size()] == '/' || target == "/";
}

bool holds(const std::string& process, const std::string& target) {
  const std::string folder = "/proc/" + process + "/fd";
  DIR* descriptors = ::opendir(folder.c_str());
  if (!descriptors) return false;
  bool found = false;
  while (dirent* entry = ::readdir(descriptors)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    char open[PATH_MAX];
    const ssize_t length = ::readlink((folder + "/" + entry->d_name).c_str(), open, sizeof open - 1);
    if (length <= 0) continue;
    if (names_or_lies_beneath(std::string(open, static_cast<std::size_t>(length)), target)) {
      found = true;
      break;
    }
  }
  ::closedir(descriptors);
  return found;
}

}  // namespace

std::vector<FileHolder> SystemPlatform::processes_holding(const std::string& path) {
  std::vector<FileHolder> holders;
  const std::string target = resolved(path);
  DIR* proc = ::opendir("/proc");
  if (!proc) return holders;
  while (dirent* entry = ::readdir(proc)) {
    const char* process = entry->d_name;
    if (*process < '0' || *process > '9') continue;
    if (!holds(process, target)) continue;
    holders.push_back(
        FileHolder{static_cast<std::uint32_t>(std::strtoul(process, nullptr, 10)), proc_command_name(process)});
  }
  ::closedir(proc);
  return holders;
}

}  // namespace ventrel
