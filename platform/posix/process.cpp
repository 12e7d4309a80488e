/*
 * Sends messages to local sockets that take the place of named pipes, and lists running processes
 * by command name from /proc. The process query reads each numbered folder there, keeps the live
 * matches and prints them as table rows in one text.
 */
#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/posix/errors.h"
#include "platform/posix/pipe_path.h"
#include "platform/posix/proc.h"
#include "platform/system_platform.h"

namespace ventrel {

std::string pipe_socket_path(const std::string& pipe_name) {
  // Keeps what follows the last backslash; without one, rfind gives npos, and adding 1 wraps to 0,
  // which keeps the whole name.
  std::string name = pipe_name.substr(pipe_name.rfind('\\') + 1);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) return std::string(runtime) + "/" + name;
  // /tmp is shared, so the user id keeps the sockets of different users apart.
  return "/tmp/" + name + "-" + std::to_string(::getuid());
}

bool SystemPlatform::send_to_pipe(const std::string& pipe_name, std::string_view message) {
  std::string path = pipe_socket_path(pipe_name);
  sockaddr_un address{};
  // The terminating NUL must fit too, so a path exactly as long as sun_path is refused.
  if (path.size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return false;
  }
  while (!message.empty()) {
    // A peer that has closed its end gives an error here instead of a SIGPIPE, which would end the
    // process. A send may take only part of the message; the loop goes on with the rest.
    ssize_t sent = ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) break;
    message.remove_prefix(static_cast<std::size_t>(sent));
  }
  ::close(fd);
  return true;
}

std::string proc_command_name(const std::string& pid) {
  FILE* comm = std::fopen(("/proc/" + pid + "/comm").c_str(), "r");
  if (!comm) return {};
  char name[256] = {};
  const bool read = std::fgets(name, sizeof name, comm) != nullptr;
  std::fclose(comm);
  if (!read) return {};
  name[std::strcspn(name, "\n")] = '\0';
  return name;
}

namespace {

// True for a live process whose command name is `image_name`; a zombie has already exited.
bool process_matches(const char* pid, const std::string& image_name) {
  if (image_name.empty() || proc_command_name(pid) != image_name) return false;
  FILE* stat = std::fopen((std::string("/proc/") + pid + "/stat").c_str(), "r");
  if (!stat) return false;
  char line[512] = {};
  const bool read = std::fgets(line, sizeof line, stat) != nullptr;
  std::fclose(stat);
  // The command name stands in parentheses and may itself hold spaces or ")", so the state is
  // looked for after the last one: "42 (a) b) S 1" gives S.
  const char* state = read ? std::strrchr(line, ')') : nullptr;
  return state && state[1] == ' ' && state[2] != 'Z' && state[2] != 'X';
}

}  // namespace

Result<std::string> SystemPlatform::query_processes(const std::string& image_name) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return errno_error();
  std::string output;
  while (dirent* entry = ::readdir(proc)) {
    const char* pid = entry->d_name;
    if (*pid < '0' || *pid > '9') continue;
    if (!process_matches(pid, image_name)) continue;
    char line[128];
    std::snprintf(line, sizeof line, "%-25s %8s Console                    1      1,024 K\n",
                  image_name.c_str(), pid);
    output += line;
  }
  ::closedir(proc);
  // Finding nothing is still a successful answer, told by this line; only an unreadable /proc is
  // an error.
  if (output.empty()) output = "INFO: No tasks are running which match the specified criteria.\n";
  return output;
}

}  // namespace ventrel
