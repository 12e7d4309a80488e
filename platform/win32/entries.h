#pragma once

// The decisions the Windows file code (files.cpp) takes about an entry it has open: whether it is
// a link, and which calls delete and replace it. Declared apart so that the platform's tests can
// run both kinds of system's answers on whichever system they run on.

#include <windows.h>

#include <functional>

#include "platform/result.h"

namespace ventrel::win32 {

// Wine answers the Windows API from Linux; its ntdll exports wine_get_version, Windows' does not.
bool running_on_wine();

// What a handle opened without following a final link (FILE_FLAG_OPEN_REPARSE_POINT) holds: the
// entry itself, a link or junction the system opened as itself, or (under Wine) what a link of
// the Unix side points to.
enum class Opened { entry, link, through_link };

// Windows marks every symbolic link, junction and mount point with a name-surrogate reparse tag
// and opens it as itself, so the tag read on the handle decides and no path is looked up (that
// lookup fails on RAM disks, some Dokan drives and DefineDosDevice letters). Wine has no tag for
// the links of the Unix side and opens what they point to: only there is `resolves_elsewhere`
// asked whether the handle's resolved path differs from the one the entry was named by. A lookup
// that fails proves nothing either way and is answered as the error it is.
// Wine lists a folder link as a reparse point without a tag: that counts as a link too.
Result<Opened> classify(const FILE_ATTRIBUTE_TAG_INFO& tag, bool wine,
                        const std::function<Result<bool>()>& resolves_elsewhere);

// Deletes and replaces ask for POSIX semantics (FileDispositionInfoEx, FileRenameInfoEx: a deleted
// file leaves its folder's listing at once even while another process holds it with delete
// sharing, and a replace succeeds over such a file) and fall back to the older calls where the
// system refuses those classes (before Windows 10 1809, file systems other than NTFS, Wine 8).
// Tests choose `older_calls` to run the fallback on a system that has both.
enum class FileSemantics { posix_where_supported, older_calls };
void set_file_semantics(FileSemantics semantics);

}  // namespace ventrel::win32
