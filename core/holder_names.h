#pragma once

// Naming who holds a file once a wait for it has run out: the one thing a user can act on (close
// that program) and the first thing support asks. The system's text stays as it is and the names
// follow it, so the message's own prefix and the system's wording are never touched:
//   无法清理旧版本: 拒绝访问。 (os error 5) [quillo-helper.exe 4242, MsMpEng.exe 3120]
// At most kHoldersNamed are named, then how many more there are ("+2"). The log hears of all.

#include <cstddef>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace ventrel {

inline constexpr std::size_t kHoldersNamed = 3;

// " [NAME ID, NAME ID +N]", or nothing for no holders.
std::string holders_text(const std::vector<FileHolder>& holders);

// `error` (a hold on `path` that outlasted its budget) with the processes holding `path` named
// after the system's text, as far as the system can tell; unchanged when it cannot.
Error with_holders_named(Platform& platform, const std::string& path, Error error);

}  // namespace ventrel
