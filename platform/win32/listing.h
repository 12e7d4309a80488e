#pragma once

// The listing of a folder open as a handle (SystemPlatform::list_directory lists one by its path).

#include <windows.h>

#include <string>
#include <vector>

#include "platform/result.h"

namespace ventrel::win32 {

struct ListedEntry {
  std::wstring name;
  DWORD attributes;
};

// Every entry of the open folder but "." and "..", read once from the folder's handle.
Result<std::vector<ListedEntry>> list_folder(HANDLE folder);

}  // namespace ventrel::win32
