// A mapped file, and its pages given back: read again, they are the file's bytes still.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>

#include <fstream>
#include <sstream>
#endif

#include "platform/runtime.h"
#include "tests/support/test_platform.h"

namespace ventrel {
namespace {

std::size_t page_size() {
#ifdef _WIN32
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return info.dwPageSize;
#else
  return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
#endif
}

// Bytes that differ from page to page and within each, none of them zero.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(1 + (i * 7 + i / 4096) % 251);
  return bytes;
}

#ifndef _WIN32
// The resident KiB of the mapping that holds `address`, from /proc/self/smaps; -1 when not found.
long resident_kib(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  auto wanted = reinterpret_cast<std::uintptr_t>(address);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t begin = 0, end = 0;
    char dash = 0;
    std::istringstream fields(line);
    // A mapping's first line: "begin-end perms ...", in hexadecimal; its figures follow.
    if (fields >> std::hex >> begin >> dash >> end && dash == '-') {
      inside = begin <= wanted && wanted < end;
    } else if (inside && line.rfind("Rss:", 0) == 0) {
      return std::stol(line.substr(4));
    }
  }
  return -1;
}
#endif

TEST(MappedFile, PagesGivenBackReadAgainAsTheyWere) {
  testing::ScratchDir scratch;
  const std::size_t page = page_size();
  const std::string bytes = pattern(64 * page + 100);
  const std::string path = scratch / "archive.bin";
  testing::write_all(path, bytes);
  MappedFile file;
  Status opened = file.open(path);
  ASSERT_TRUE(opened) << opened.error().text;
  // Every page read, so every page resident.
  ASSERT_EQ(file.bytes(), bytes);
#ifndef _WIN32
  const long before = resident_kib(file.bytes().data());
  ASSERT_EQ(before, static_cast<long>(65 * page / 1024));
#endif
  // From inside the second page to inside the forty-second: only the 39 whole pages between go,
  // the two partly outside stay.
  file.release(file.bytes().substr(page + 100, 40 * page));
#ifndef _WIN32
  EXPECT_EQ(resident_kib(file.bytes().data()), static_cast<long>((65 - 39) * page / 1024));
#endif
  EXPECT_EQ(file.bytes(), bytes);

  // The whole file: the last page, partly past its end, stays.
  file.release(file.bytes());
#ifndef _WIN32
  EXPECT_EQ(resident_kib(file.bytes().data()), static_cast<long>(page / 1024));
#endif
  EXPECT_EQ(file.bytes(), bytes);
}

}  // namespace
}  // namespace ventrel
