// A small stand-in for the application the installer ships: it does nothing but serve the
// application's shutdown pipe, and exits with status 0 when a client writes "shutdown" to it.
//
//   <the executable of identity.h> [--ignore-shutdown] [--ready FILE]
//
// --ignore-shutdown reads the message and keeps running, like an application that does not
// answer, for the installer's shutdown tests. --ready (Windows) creates FILE once the pipe
// accepts clients, so that a test waits for exactly that rather than for a while. It prints
// nothing.

#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "identity.h"

namespace {

constexpr std::string_view kShutdownMessage = "shutdown";

bool is_shutdown(std::string_view received) { return received == kShutdownMessage; }

}  // namespace

#ifdef _WIN32

#include <windows.h>
#include <cwchar>
#include <shellapi.h>

namespace {

HANDLE create_instance() {
  // The pipe name is ASCII (cmake/identity.cmake allows letters, digits, _ - . only).
  const std::wstring path(std::begin(ventrel::identity::kPipePath), std::end(ventrel::identity::kPipePath) - 1);
  return CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                          PIPE_UNLIMITED_INSTANCES, 512, 512, 0, nullptr);
}

// The client's message: up to its first eight bytes, or less when it closes sooner.
std::string read_message(HANDLE pipe) {
  std::string received;
  char buffer[kShutdownMessage.size()];
  while (received.size() < kShutdownMessage.size()) {
    DWORD got = 0;
    if (!ReadFile(pipe, buffer, static_cast<DWORD>(kShutdownMessage.size() - received.size()), &got, nullptr) ||
        got == 0) {
      break;
    }
    received.append(buffer, got);
  }
  return received;
}

struct Options {
  bool ignore_shutdown = false;
  std::wstring ready_file;
};

Options options_of_command_line() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  Options options;
  for (int i = 1; argv && i < argc; ++i) {
    if (std::wcscmp(argv[i], L"--ignore-shutdown") == 0) options.ignore_shutdown = true;
    if (std::wcscmp(argv[i], L"--ready") == 0 && i + 1 < argc) options.ready_file = argv[++i];
  }
  LocalFree(argv);
  return options;
}

bool create_empty_file(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const Options options = options_of_command_line();
  const bool ignore = options.ignore_shutdown;
  HANDLE listening = create_instance();
  if (listening == INVALID_HANDLE_VALUE) return 1;
  // A client can connect from here on: the instance exists, and ConnectNamedPipe below only
  // waits for one.
  if (!options.ready_file.empty() && !create_empty_file(options.ready_file)) return 1;
  for (;;) {
    if (!ConnectNamedPipe(listening, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
      CloseHandle(listening);
      listening = create_instance();
      if (listening == INVALID_HANDLE_VALUE) return 1;
      continue;
    }
    // The next instance is up before this client is served, so the pipe never disappears
    // between two clients.
    HANDLE connected = listening;
    listening = create_instance();
    bool shutdown = is_shutdown(read_message(connected));
    DisconnectNamedPipe(connected);
    CloseHandle(connected);
    if (shutdown && !ignore) return 0;
    if (listening == INVALID_HANDLE_VALUE) return 1;
  }
}

#else

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/pipe_path.h"

namespace {

std::string read_message(int connection) {
  std::string received;
  char buffer[kShutdownMessage.size()];
  while (received.size() < kShutdownMessage.size()) {
    ssize_t got = ::read(connection, buffer, kShutdownMessage.size() - received.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    received.append(buffer, static_cast<std::size_t>(got));
  }
  return received;
}

}  // namespace

int main(int argc, char** argv) {
  bool ignore = false;
  for (int i = 1; i < argc; ++i) ignore = ignore || std::strcmp(argv[i], "--ignore-shutdown") == 0;

  std::string path = ventrel::pipe_socket_path(ventrel::identity::kPipePath);
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) return 1;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  // A socket file left by a copy that was killed would make bind fail; only a socket is removed.
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) ::unlink(path.c_str());

  int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listening < 0) return 1;
  if (::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listening, 8) != 0) {
    return 1;
  }
  for (;;) {
    int connection = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;
    }
    bool shutdown = is_shutdown(read_message(connection));
    ::close(connection);
    if (shutdown && !ignore) {
      ::unlink(path.c_str());
      ::close(listening);
      return 0;
    }
  }
  ::unlink(path.c_str());
  return 1;
}

#endif
