#include "platform/runtime.h"

#include <windows.h>
// RtlGenRandom lives in advapi32 (a KnownDLL), which the program loads anyway; bcrypt is not one.
#include <ntsecapi.h>

#include "platform/platform.h"
#include "platform/win32/handle.h"
#include "platform/win32/system_function.h"
#include "platform/win32/wide.h"

namespace ventrel {

namespace {

DWORD WINAPI run_body(void* body) {
  (*static_cast<const std::function<void()>*>(body))();
  return 0;
}

Error cannot_read(const std::string& path) {
  return Error{"cannot read " + path + ": " + system_error_text(GetLastError())};
}

}  // namespace

std::uint32_t run_on_own_thread(std::size_t stack_size, const char* name, const std::function<void()>& body) {
  Handle thread(CreateThread(nullptr, stack_size, run_body, const_cast<std::function<void()>*>(&body),
                             STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!thread.valid()) return GetLastError();
  // SetThreadDescription is there from Windows 10 1607 on.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  if (auto set_description = win32::system_function<SetDescription>(L"kernel32.dll", "SetThreadDescription")) {
    set_description(thread.get(), to_wide(name).c_str());
  }
  WaitForSingleObject(thread.get(), INFINITE);
  return 0;
}

bool fill_random(unsigned char* bytes, std::size_t size) {
  return RtlGenRandom(bytes, static_cast<ULONG>(size)) != FALSE;
}

void release_file_pages(std::string_view bytes) {
  static const std::uintptr_t page = [] {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return static_cast<std::uintptr_t>(info.dwPageSize);
  }();
  auto begin = reinterpret_cast<std::uintptr_t>(bytes.data());
  std::uintptr_t end = begin + bytes.size();
  begin = (begin + page - 1) & ~(page - 1);
  end &= ~(page - 1);
  if (begin >= end) return;
  // Unlocking pages that were never locked takes them out of the working set, the documented way
  // to give them back: they stay backed by the file (or the image) and are read again if touched.
  // The call then fails with ERROR_NOT_LOCKED by design. Not MEM_RESET or DiscardVirtualMemory:
  // they let the system drop the contents, and Wine, which reads an image into anonymous memory,
  // zeros the payload's constants. Under Wine 8 this gives nothing back; the pages merely stay.
  VirtualUnlock(reinterpret_cast<void*>(begin), end - begin);
}

MappedFile::~MappedFile() {
  if (view_) UnmapViewOfFile(view_);
}

Status MappedFile::open(const std::string& path) {
  Handle file(CreateFileW(to_wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.valid()) return cannot_read(path);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) return cannot_read(path);
  size_ = static_cast<std::size_t>(size.QuadPart);
  // An empty file cannot be mapped; it is an empty archive. The view keeps the file mapped
  // after both handles are closed.
  if (size_ > 0) {
    Handle mapping(CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (mapping.valid()) view_ = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0);
  }
  return size_ > 0 && !view_ ? Status(cannot_read(path)) : Status{};
}

}  // namespace ventrel
