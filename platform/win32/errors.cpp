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

namespace {

constexpr HoldRule<DWORD> kHoldRules[] = {
    // Another process has the entry open without the sharing the call asks for, or has locked a
    // range of it.
    {ERROR_SHARING_VIOLATION, kAnyOperation, kAnyTarget, true},
    {ERROR_LOCK_VIOLATION, kAnyOperation, kAnyTarget, true},
    // A folder is never replaced by a file, nor is a read-only file (the attribute refuses it):
    // Windows answers "access denied" as for a hold, but no wait mends it.
    {ERROR_ACCESS_DENIED, FileOperation::rename, TargetKind::folder, false},
    {ERROR_ACCESS_DENIED, FileOperation::rename, TargetKind::read_only_file, false},
    {ERROR_ACCESS_DENIED, FileOperation::create, TargetKind::folder, false},
    // Anywhere else "access denied" is also what a rename or delete meets while another process has
    // the entry (or a file inside a folder) open without delete sharing, has it mapped as a
    // program, or has an entry deleted while open ("delete pending").
    {ERROR_ACCESS_DENIED, kAnyOperation, kAnyTarget, true},
    // A folder emptied of everything it listed that is still not empty holds entries deleted while
    // other processes have them open: they leave when those let go (before POSIX semantics, and
    // under Wine).
    {ERROR_DIR_NOT_EMPTY, FileOperation::remove, TargetKind::emptied_folder, true},
};

}  // namespace

bool is_hold(DWORD code, FileOperation operation, TargetKind target) {
  return held_by_rules(kHoldRules, code, operation, target);
}

TargetKind target_kind(DWORD attributes) {
  if (attributes == INVALID_FILE_ATTRIBUTES) return TargetKind::unknown;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return TargetKind::folder;
  if (attributes & FILE_ATTRIBUTE_READONLY) return TargetKind::read_only_file;
  return TargetKind::file;
}

Error win32_error(DWORD code, FileOperation operation, TargetKind target) {
  return Error{system_error_text(code), is_hold(code, operation, target)};
}
Error last_error(FileOperation operation, TargetKind target) { return win32_error(GetLastError(), operation, target); }

}  // namespace ventrel
