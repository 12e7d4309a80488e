#pragma once

#include <windows.h>

#include <string_view>

namespace ventrel {

// An icon of `size` x `size` pixels from 8-bit RGBA rows, top to bottom, with its alpha channel
// kept; nullptr when `rgba` has the wrong length or the system refuses. Free with DestroyIcon.
HICON icon_from_rgba(std::string_view rgba, int size);

}  // namespace ventrel
