// libFuzzer target: any bytes through the tar reader and the entry path mapping. The reader must
// answer every input with entries or an error, in bounded memory, and the mapping must never
// hand out a component that could leave the destination.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/archive_path.h"
#include "core/paths.h"
#include "core/tar_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ventrel::MemorySource source(std::string_view(reinterpret_cast<const char*>(data), size));
  ventrel::TarReader reader(source);
  ventrel::TarEntry entry;
  for (;;) {
    ventrel::Result<bool> more = reader.next(entry);
    if (!more || !*more) break;
    if (auto components = ventrel::destination_components(entry.path)) {
      for (std::string_view component : *components) {
        if (component.empty() || component == "." || component == ".." ||
            component.find_first_of("/\\") != std::string_view::npos) {
          __builtin_trap();
        }
      }
      // Joined beneath a destination, the components stay beneath it by the rules of either
      // platform.
      std::string posix = "/home/u/dest";
      std::string windows = "C:\\Users\\u\\dest";
      for (std::string_view component : *components) {
        posix = ventrel::join_path(posix, component, '/');
        windows = ventrel::join_path(windows, component, '\\');
      }
      if (!ventrel::is_within(posix, "/home/u/dest", ventrel::kPosixPathRules) ||
          !ventrel::is_within(windows, "C:\\Users\\u\\dest", ventrel::kWindowsPathRules)) {
        __builtin_trap();
      }
    }
    std::uint64_t read = 0;
    bool failed = false;
    for (;;) {
      ventrel::Result<std::string_view> chunk = reader.read_data();
      if (!chunk) {
        failed = true;
        break;
      }
      if (chunk->empty()) break;
      read += chunk->size();
    }
    // Without an error the reader hands out exactly the entry's size.
    if (!failed && read != entry.size) __builtin_trap();
    if (failed) return 0;
  }
  (void)reader.drain();
  return 0;
}
