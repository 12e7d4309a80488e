#pragma once

#include <string>
#include <string_view>

#include "core/held_retry.h"
#include "platform/platform.h"

namespace ventrel {

// Appended to a file's name for the name it is written under before the rename: a name no one
// else would give a file beside ours, so whatever is found under it is what an interrupted earlier
// write left.
inline constexpr char kReplacementSuffix[] = ".ventrel-tmp";

// Writes `bytes` beside `path` under a temporary name, pushes them to the disk and renames the
// result over `path`: the earlier file stays whole until the new one is complete (a full disk or a
// crash never leaves half of it), and a link in its place is replaced, never written through. The
// rename is retried while another process holds the file in its place, within `retry`'s budget.
Status replace_file(Platform& platform, const std::string& path, std::string_view bytes, HeldRetry& retry);

}  // namespace ventrel
