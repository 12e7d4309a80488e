#include "platform/win32/output_file.h"

#include <cstdint>

#include "platform/win32/handle.h"

namespace ventrel::win32 {

namespace {

class Win32OutputFile : public OutputFile {
 public:
  explicit Win32OutputFile(HANDLE handle) : handle_(handle) {}
  Status write(std::string_view bytes) override { return write_all(handle_.get(), bytes); }
  Status set_modified_time(std::int64_t unix_seconds) override {
    // FILETIME counts 100 ns steps from 1601-01-01.
    // Times beyond what a FILETIME holds (and what the multiplication below can compute) are
    // clamped to its ends, as the Linux build's file system clamps them. The earliest is one tick
    // past the start: a time of 0 tells the system to leave the time unchanged.
    constexpr std::int64_t kEpochOffset = 11644473600LL;
    constexpr std::int64_t kTicksPerSecond = 10000000LL;
    constexpr std::int64_t kLatest = INT64_MAX / kTicksPerSecond - kEpochOffset;
    std::int64_t ticks = unix_seconds <= -kEpochOffset ? 1
                         : unix_seconds > kLatest     ? kLatest * kTicksPerSecond + kEpochOffset * kTicksPerSecond
                                                      : (unix_seconds + kEpochOffset) * kTicksPerSecond;
    FILETIME time{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
    if (!SetFileTime(handle_.get(), nullptr, nullptr, &time)) return last_error();
    return {};
  }
  Status flush() override {
    if (!FlushFileBuffers(handle_.get())) return last_error();
    return {};
  }
  Status close() override {
    if (!CloseHandle(handle_.release())) return last_error();
    return {};
  }

 private:
  Handle handle_;
};

}  // namespace

Status write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return last_error();
    if (written == 0) return win32_error(ERROR_WRITE_FAULT);
    bytes.remove_prefix(written);
  }
  return {};
}

std::unique_ptr<OutputFile> make_output_file(HANDLE file) { return std::make_unique<Win32OutputFile>(file); }

}  // namespace ventrel::win32
