/*
 * Decides whether an open handle holds an entry itself, a link, or what a link points to. tag_of
 * reads the attributes and reparse tag, and classify judges them. The two callers differ in the
 * lookup they hand to classify: one uses a folder already resolved, the other opens the parent
 * named by the path.
 */
#include "platform/win32/links.h"

#include <optional>

#include "platform/win32/entry_paths.h"
#include "platform/win32/handle.h"
#include "platform/win32/opening.h"
#include "platform/win32/resolved_paths.h"
#include "platform/win32/system_function.h"

namespace ventrel::win32 {

bool is_link(DWORD attributes, DWORD reparse_tag) {
  // Reparse points whose tag lacks the name-surrogate bit stay ordinary entries: a symbolic link's
  // 0xA000000C has that bit (0x20000000), a deduplicated file's 0x80000013 does not.
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && (reparse_tag == 0 || IsReparseTagNameSurrogate(reparse_tag));
}

Result<Opened> classify(const FILE_ATTRIBUTE_TAG_INFO& tag, bool wine,
                        const std::function<Result<bool>()>& resolves_elsewhere) {
  if (is_link(tag.FileAttributes, tag.ReparseTag)) return Opened::link;
  if (!wine) return Opened::entry;
  Result<bool> elsewhere = resolves_elsewhere();
  if (!elsewhere) return elsewhere.error();
  return *elsewhere ? Opened::through_link : Opened::entry;
}

// Where the system refuses the tag query, plain attributes stand in with tag 0, so is_link then
// takes every reparse point for a link. Other errors are returned.
Result<FILE_ATTRIBUTE_TAG_INFO> tag_of(HANDLE file) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag)) return tag;
  DWORD error = GetLastError();
  if (error != ERROR_INVALID_PARAMETER && error != ERROR_INVALID_FUNCTION && error != ERROR_NOT_SUPPORTED) {
    return win32_error(error);
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return last_error();
  return FILE_ATTRIBUTE_TAG_INFO{info.dwFileAttributes, 0};
}

// The attributes are those of what the handle holds, so for through_link they describe the link's
// target.
Result<Classified> classify_in_folder(HANDLE entry, ResolvedFolder& folder, const std::wstring& name) {
  Result<FILE_ATTRIBUTE_TAG_INFO> tag = tag_of(entry);
  if (!tag) return tag.error();
  Result<Opened> what = classify(*tag, running_on_wine(), [&] { return folder.resolves_elsewhere(entry, name); });
  if (!what) return what.error();
  return Classified{*what, tag->FileAttributes};
}

Result<Opened> classify_by_path(HANDLE entry, const FILE_ATTRIBUTE_TAG_INFO& tag, const std::wstring& path) {
  return classify(tag, running_on_wine(), [&]() -> Result<bool> {
    std::optional<std::wstring> parent = parent_folder(path);
    if (!parent) return false;  // a root is no link
    // The folder as `path` names it, up to and with its separator.
    if (parent->back() != L'\\') *parent += L'\\';
    // Opening a folder needs FILE_FLAG_BACKUP_SEMANTICS. The handle stays open until the
    // comparison below is done.
    Handle opened(CreateFileW(parent->c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!opened.valid()) return last_error();
    return ResolvedFolder(opened.get()).resolves_elsewhere(entry, listed_name(path));
  });
}

}  // namespace ventrel::win32
