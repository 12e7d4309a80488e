#pragma once

// Telling a link from the entry itself, on a handle opened without following a final link.
// `classify` is declared apart so that the platform's tests can run both kinds of system's answers
// on whichever system they run on.

#include <windows.h>

#include <functional>
#include <string>

#include "platform/result.h"

namespace ventrel::win32 {

class ResolvedFolder;

// What a handle opened without following a final link (FILE_FLAG_OPEN_REPARSE_POINT) holds: the
// entry itself, a link or junction the system opened as itself, or (under Wine) what a link of
// the Unix side points to.
enum class Opened { entry, link, through_link };

// Windows marks every symbolic link, junction and mount point with a name-surrogate reparse tag;
// Wine marks the folder links of the Unix side as reparse points without a tag (0), and a file
// system that cannot give the tag answers none either: both count as links.
bool is_link(DWORD attributes, DWORD reparse_tag);

// On Windows the tag read on the handle decides and no path is looked up (that lookup fails on
// RAM disks, some Dokan drives and DefineDosDevice letters). Wine has no tag for the links of the
// Unix side and opens what they point to: only there is `resolves_elsewhere` asked whether the
// handle's resolved path differs from the one the entry was named by. A lookup that fails proves
// nothing either way and is answered as the error it is.
Result<Opened> classify(const FILE_ATTRIBUTE_TAG_INFO& tag, bool wine,
                        const std::function<Result<bool>()>& resolves_elsewhere);

// The entry's attributes and reparse tag. A file system that cannot give the tag still gives the
// attributes, with a tag of 0.
Result<FILE_ATTRIBUTE_TAG_INFO> tag_of(HANDLE file);

// What `entry`, opened as `name` in `folder`, holds, and its attributes.
struct Classified {
  Opened what;
  DWORD attributes;
};
Result<Classified> classify_in_folder(HANDLE entry, ResolvedFolder& folder, const std::wstring& name);

// What `entry`, opened by its path, holds, given its tag. Under Wine its folder is opened by path
// too, to compare where both resolve to.
Result<Opened> classify_by_path(HANDLE entry, const FILE_ATTRIBUTE_TAG_INFO& tag, const std::wstring& path);

}  // namespace ventrel::win32
