#include "platform/win32/resolved_paths.h"

#include <vector>

#include "platform/system_platform.h"
#include "platform/win32/entry_paths.h"
#include "platform/win32/handle.h"
#include "platform/win32/opening.h"
#include "platform/win32/wide.h"

namespace ventrel {

namespace win32 {

namespace {

using NtQueryObjectFunction = NTSTATUS(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);

// The object's name, asked for directly: complete at any length, where Wine answers
// GetFinalPathNameByHandle from a buffer of its own of MAX_PATH characters and says "more data"
// however large the caller's is. Wine's "\??\C:\..." form is the DOS path (what the open file
// resolves to, every link followed); real Windows answers "\Device\..." here and never needs it.
Result<std::wstring> object_dos_name(HANDLE file) {
  static const auto query = ntdll_function<NtQueryObjectFunction>("NtQueryObject");
  if (!query) return nt_error(kNotImplemented);
  constexpr int kObjectNameInformation = 1;
  struct Name {
    USHORT length;
    USHORT maximum_length;
    PWSTR buffer;
  };
  // Most names fit the first buffer; a longer one is asked for again at the size the system gives.
  std::vector<ULONGLONG> buffer(64);
  for (;;) {
    ULONG used = 0;
    ULONG size = static_cast<ULONG>(buffer.size() * sizeof(ULONGLONG));
    NTSTATUS status = query(file, kObjectNameInformation, buffer.data(), size, &used);
    if (status < 0) {
      if (used > size && buffer.size() < 16384) {
        buffer.resize(used / sizeof(ULONGLONG) + 1);
        continue;
      }
      return nt_error(status);
    }
    const Name* name = reinterpret_cast<const Name*>(buffer.data());
    std::wstring_view text(name->buffer, name->length / sizeof(wchar_t));
    if (text.substr(0, 4) != L"\\??\\") return Error{"the system names this entry in a form without a drive"};
    return L"\\\\?\\" + std::wstring(text.substr(4));
  }
}

// The path of an open file with every link resolved, in "\\?\" form.
Result<std::wstring> final_path_of(HANDLE file) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()), VOLUME_NAME_DOS);
    if (length == 0) {
      DWORD error = GetLastError();
      if (error != ERROR_MORE_DATA && error != ERROR_NOT_ENOUGH_MEMORY) return win32_error(error);
      // Too small without saying how large it must be: grow up to the longest path there is.
      if (buffer.size() <= 32768) {
        buffer.resize(buffer.size() * 4);
        continue;
      }
      if (Result<std::wstring> name = object_dos_name(file)) return *name;
      return win32_error(error);
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(length + 1);
  }
}

bool same_path(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

}  // namespace

Result<bool> ResolvedFolder::resolves_elsewhere(HANDLE entry, const std::wstring& name) {
  if (!resolved_) {
    Result<std::wstring> folder = object_dos_name(folder_);
    if (!folder) return folder.error();
    if (!folder->empty() && folder->back() != L'\\') *folder += L'\\';
    resolved_ = std::move(*folder);
  }
  Result<std::wstring> resolved = object_dos_name(entry);
  if (!resolved) return resolved.error();
  return !same_path(*resolved, *resolved_ + name);
}

std::wstring listed_name(const std::wstring& path) {
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW(path.c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    FindClose(search);
    return entry.cFileName;
  }
  return last_name(path);
}

}  // namespace win32

Result<std::string> SystemPlatform::final_path(const std::string& path) {
  Handle file(CreateFileW(to_long_path(path).c_str(), 0, win32::kShareAll, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return last_error();
  Result<std::wstring> resolved = win32::final_path_of(file.get());
  if (!resolved) return resolved.error();
  // Callers compare and show the usual form; the long form is for the system calls only.
  return from_wide(without_long_prefix(*resolved));
}

}  // namespace ventrel
