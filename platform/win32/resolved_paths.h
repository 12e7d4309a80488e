#pragma once

// Where an open entry resolves to, every link followed: final_path's answer, and under Wine the
// one way to tell a link of the Unix side, which Wine has no tag for and opens as what it points
// to: the entry resolves to another path than the one it was named by.

#include <windows.h>

#include <optional>
#include <string>

#include "platform/result.h"

namespace ventrel::win32 {

// An open folder whose resolved path is asked for once, at the first entry that needs it.
class ResolvedFolder {
 public:
  // `folder` stays the caller's, open for as long as this is used.
  explicit ResolvedFolder(HANDLE folder) : folder_(folder) {}

  // Whether `entry`, opened as `name` in this folder, resolves to some other path.
  Result<bool> resolves_elsewhere(HANDLE entry, const std::wstring& name);

 private:
  HANDLE folder_;
  // The folder's resolved path, with a separator to append names to.
  std::optional<std::wstring> resolved_;
};

// The entry's name as its folder lists it (the long name, whatever spelling the path used).
std::wstring listed_name(const std::wstring& path);

}  // namespace ventrel::win32
