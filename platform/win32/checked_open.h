#pragma once

// An entry opened by its path as itself and looked at once: what it holds decides whether the
// call goes on, and a link the system followed is refused before anything acts on the handle.

#include <windows.h>

#include <string>

#include "platform/result.h"
#include "platform/win32/handle.h"
#include "platform/win32/links.h"

namespace ventrel::win32 {

struct OpenedEntry {
  Handle handle;
  Opened what = Opened::entry;
  DWORD attributes = 0;
};

// What is answered where a link stands: made or opened through (a folder), removed or moved
// through (what Wine opened as the link's target).
Error link_refused();
Error followed_link_removal_error();
Error followed_link_move_error();

// Takes an entry opened by open_entry and says what it holds; what Wine opened through a link of
// the Unix side is refused with `refusal`: acting on the handle would act on what the link points to.
Result<OpenedEntry> checked_entry(Handle file, const std::wstring& path, Error (*refusal)());

// open_entry with `access`, then checked_entry.
Result<OpenedEntry> open_checked_entry(const std::wstring& path, DWORD access, Error (*refusal)());

}  // namespace ventrel::win32
