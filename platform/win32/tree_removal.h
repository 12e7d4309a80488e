#pragma once

// Removing a folder and everything in it (SystemPlatform::remove_tree), declared apart so that
// the platform's tests can play another process that removes entries between a folder's listing
// and their opening.

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "platform/win32/listing.h"

namespace ventrel::win32 {

using FolderLister = std::function<Result<std::vector<ListedEntry>>(HANDLE folder)>;

// Removes the entry at `path` (entry_path's form) and, where it is a folder, all it holds, each
// folder listed by `list`: list_folder, or a test's.
Status remove_tree(const std::wstring& path, const FolderLister& list);

}  // namespace ventrel::win32
