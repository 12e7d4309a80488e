#include <thread>

#include "platform/win32/wide.h"
#include "platform/win32/win32_platform.h"

namespace ventrel {

bool Win32Platform::send_to_pipe(const std::string& pipe_name, std::string_view message) {
  HANDLE pipe = CreateFileW(to_wide(pipe_name).c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return false;
  while (!message.empty()) {
    DWORD written = 0;
    if (!WriteFile(pipe, message.data(), static_cast<DWORD>(message.size()), &written, nullptr) || written == 0) {
      break;
    }
    message.remove_prefix(written);
  }
  CloseHandle(pipe);
  return true;
}

namespace {

std::string read_to_end(HANDLE pipe) {
  std::string bytes;
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
  return bytes;
}

}  // namespace

Result<std::string> Win32Platform::query_processes(const std::string& image_name) {
  // tasklist is run from the system folder by its full path, never looked up by bare name: the
  // installer usually starts from a Downloads folder, where a planted tasklist.exe would be found
  // first.
  wchar_t system_dir[MAX_PATH];
  UINT length = GetSystemDirectoryW(system_dir, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return last_error();
  std::wstring program = std::wstring(system_dir, length) + L"\\tasklist.exe";
  std::wstring command = L"\"" + program + L"\" /FI \"IMAGENAME eq " + to_wide(image_name) + L"\" /NH";

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_read, out_write, err_read, err_write;
  if (!CreatePipe(&out_read, &out_write, &inherit, 0)) return last_error();
  if (!CreatePipe(&err_read, &err_write, &inherit, 0)) {
    Error error = last_error();
    CloseHandle(out_read);
    CloseHandle(out_write);
    return error;
  }
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  HANDLE null_input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                  OPEN_EXISTING, 0, nullptr);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_input;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION process{};
  BOOL started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                                CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &process);
  DWORD start_error = started ? 0 : GetLastError();
  CloseHandle(out_write);
  CloseHandle(err_write);
  if (null_input != INVALID_HANDLE_VALUE) CloseHandle(null_input);
  if (!started) {
    CloseHandle(out_read);
    CloseHandle(err_read);
    return win32_error(start_error);
  }
  CloseHandle(process.hThread);

  // Both pipes are drained at once so that a child filling one of them never blocks.
  std::string errors;
  std::thread error_reader([&] { errors = read_to_end(err_read); });
  std::string output = read_to_end(out_read);
  error_reader.join();
  CloseHandle(out_read);
  CloseHandle(err_read);
  DWORD waited = WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hProcess);
  if (waited == WAIT_FAILED) return last_error();
  return output;
}

}  // namespace ventrel
