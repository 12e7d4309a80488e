#pragma once

// Our writer of Windows shell links (.lnk, the MS-SHLLINK binary format), with the two operations
// the installer needs: prepare a link from a target, save it to a path. A link holds the target's
// item ID list, "./" plus the target's file name as the relative path, the target's folder as the
// working directory, and nothing else: no arguments, no icon location, a normal window.
//
// Every failure reads "io:" followed by the system error text (no blank after the colon).

#include <cstdint>
#include <string>

#include "core/held_retry.h"
#include "platform/platform.h"

namespace ventrel {

struct ShellLink {
  // The encoded items of the LinkTargetIDList, without the list's size and terminator.
  std::string target_items;
  // The target's size, lower 32 bits.
  std::uint32_t file_size = 0;
  std::string relative_path;
  std::string working_dir;
};

// Reads the target's attributes (following links) and its final path; the items are made from the
// target path as passed when it is absolute, otherwise from the final path.
Result<ShellLink> prepare_shell_link(Platform& platform, const std::string& target);

// The link file's bytes.
std::string shell_link_bytes(const ShellLink& link);

// Writes the link beside `link_path` and renames it over whatever is there (its folder is not
// created): a link file planted in its place is replaced, never written through. The rename waits
// within `retry`.
Status save_shell_link(Platform& platform, const ShellLink& link, const std::string& link_path, HeldRetry& retry);

}  // namespace ventrel
