#include <thread>

#include "platform/win32/wide.h"
#include "platform/system_platform.h"
#include "platform/win32/handle.h"

namespace ventrel {

bool SystemPlatform::send_to_pipe(const std::string& pipe_name, std::string_view message) {
  Handle pipe(CreateFileW(to_wide(pipe_name).c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!pipe.valid()) return false;
  while (!message.empty()) {
    DWORD written = 0;
    if (!WriteFile(pipe.get(), message.data(), static_cast<DWORD>(message.size()), &written, nullptr) ||
        written == 0) {
      break;
    }
    message.remove_prefix(written);
  }
  return true;
}

namespace {

// An anonymous pipe, both ends owned.
bool make_pipe(Handle& read_end, Handle& write_end, SECURITY_ATTRIBUTES& attributes) {
  HANDLE read_handle = nullptr, write_handle = nullptr;
  if (!CreatePipe(&read_handle, &write_handle, &attributes, 0)) return false;
  read_end = Handle(read_handle);
  write_end = Handle(write_handle);
  return true;
}

std::string read_to_end(HANDLE pipe) {
  std::string bytes;
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
  return bytes;
}

}  // namespace

Result<std::string> SystemPlatform::query_processes(const std::string& image_name) {
  // tasklist is run from the system folder by its full path, never looked up by bare name: the
  // installer usually starts from a Downloads folder, where a planted tasklist.exe would be found
  // first.
  wchar_t system_dir[MAX_PATH];
  UINT length = GetSystemDirectoryW(system_dir, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return last_error();
  std::wstring program = std::wstring(system_dir, length) + L"\\tasklist.exe";
  std::wstring command = L"\"" + program + L"\" /FI \"IMAGENAME eq " + to_wide(image_name) + L"\" /NH";

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle out_read, out_write, err_read, err_write;
  if (!make_pipe(out_read, out_write, inherit)) return last_error();
  if (!make_pipe(err_read, err_write, inherit)) return last_error();
  SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0);
  Handle null_input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                nullptr));

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_input.valid() ? null_input.get() : INVALID_HANDLE_VALUE;
  startup.hStdOutput = out_write.get();
  startup.hStdError = err_write.get();
  PROCESS_INFORMATION process{};
  BOOL started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                                CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &process);
  DWORD start_error = started ? 0 : GetLastError();
  // Only the child holds the write ends now, so the reads below end when it does.
  out_write.reset();
  err_write.reset();
  null_input.reset();
  if (!started) return win32_error(start_error);
  Handle child(process.hProcess);
  Handle child_thread(process.hThread);

  // Both pipes are drained at once so that a child filling one of them never blocks.
  std::string errors;
  std::thread error_reader([&] { errors = read_to_end(err_read.get()); });
  std::string output = read_to_end(out_read.get());
  error_reader.join();
  DWORD waited = WaitForSingleObject(child.get(), INFINITE);
  if (waited == WAIT_FAILED) return last_error();
  return output;
}

}  // namespace ventrel
