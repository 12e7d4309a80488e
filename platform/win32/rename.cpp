#include "platform/win32/wide.h"
#include "platform/system_platform.h"
#include "platform/win32/handle.h"

namespace ventrel {

// MoveFileExW renames the directory entry itself: a link at either end is moved or replaced, never
// followed. Without MOVEFILE_COPY_ALLOWED it never falls back to copying across volumes.
Status SystemPlatform::rename_entry(const std::string& from, const std::string& to) {
  if (!MoveFileExW(to_wide(from).c_str(), to_wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return last_error();
  return {};
}

}  // namespace ventrel
