#pragma once

// What the build checks in a release's manifest beyond the installer's own rule
// (core/version_label.h), which stays as it is: the installer takes the first usable version: line,
// indented or not, wherever it stands. A release build (ventrel-pack --version-label --strict)
// refuses a manifest on which that rule would register another version than the release's own,
// naming the lines; the packer and the embedded manifest both go without a leading byte-order mark.

#include <string>
#include <string_view>

#include "core/version_label.h"

namespace ventrel::pack {

// The manifest without a leading UTF-8 byte-order mark, which editors on Windows write and which
// would hide a version: line at the top from the installer's rule.
std::string_view without_byte_order_mark(std::string_view manifest);

// Why `line`, the first usable version: line of `manifest`, is not the release's version: it lies
// inside a block scalar (the text after "key: |" or "key: >"), or it is indented (a nested key)
// while a top-level version: line gives another label. The lines are named; empty when neither.
std::string misplaced_version_line(std::string_view manifest, const VersionLine& line);

// The lines the installer's rule passed over, for a manifest that gives no label: version: lines
// with no value, and lines that look like one but are not written "version:" (another case, a
// space before the colon, a quoted key). Text such as "line 2 (version:) gives no value; line 4
// (Version: 4.2.0) is not written version: ...", or one saying that no line begins with version:.
std::string passed_over_lines(std::string_view manifest);

}  // namespace ventrel::pack
