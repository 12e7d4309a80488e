/*
 * Opens an entry, reads its attributes and reparse tag, and classifies it by handle and path
 * together. The handle is passed on only if no link was followed to reach it; otherwise the
 * caller's `refusal` supplies the error, so the message fits the operation attempted.
 */
#include "platform/win32/checked_open.h"

#include <utility>

#include "platform/win32/opening.h"

namespace ventrel::win32 {

Error link_refused() { return Error{"it is a link or junction, which is never followed here"}; }

Error followed_link_removal_error() {
  return Error{"the system follows this link rather than opening it, so removing it would remove what it points to"};
}

Error followed_link_move_error() {
  return Error{"the system follows this link rather than opening it, so moving it would move what it points to"};
}

Result<OpenedEntry> checked_entry(Handle file, const std::wstring& path, Error (*refusal)()) {
  Result<FILE_ATTRIBUTE_TAG_INFO> tag = tag_of(file.get());
  if (!tag) return tag.error();
  Result<Opened> what = classify_by_path(file.get(), *tag, path);
  if (!what) return what.error();
  if (*what == Opened::through_link) return refusal();
  // Ownership leaves this function only here; an earlier return gives the caller an error and no
  // handle.
  return OpenedEntry{std::move(file), *what, tag->FileAttributes};
}

Result<OpenedEntry> open_checked_entry(const std::wstring& path, DWORD access, Error (*refusal)()) {
  Handle file(open_entry(path, access));
  if (!file.valid()) return last_error();
  return checked_entry(std::move(file), path, refusal);
}

}  // namespace ventrel::win32
