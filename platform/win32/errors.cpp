#include "platform/win32/errors.h"

#include <string>

#include "platform/platform.h"
#include "platform/win32/wide.h"

namespace ventrel {

std::string system_error_text(std::uint32_t code) {
  wchar_t buffer[2048];
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, buffer, sizeof buffer / sizeof buffer[0], nullptr);
  std::string message;
  if (length == 0) {
    DWORD lookup_error = GetLastError();
    message = "OS Error " + std::to_string(code) + " (FormatMessageW() returned error " +
              std::to_string(lookup_error) + ")";
  } else {
    message = from_wide(std::wstring_view(buffer, length));
    while (!message.empty() && (message.back() == ' ' || message.back() == '\t' ||
                                message.back() == '\r' || message.back() == '\n')) {
      message.pop_back();
    }
  }
  return message + " (os error " + std::to_string(code) + ")";
}

// On Windows "access denied" is also what a rename or delete meets while another process has the
// entry (or a file inside a folder) open without delete sharing, or has it mapped as a program.
Error win32_error(DWORD code) {
  bool held = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
  return Error{system_error_text(code), held};
}
Error last_error() { return win32_error(GetLastError()); }

}  // namespace ventrel
