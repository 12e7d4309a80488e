#pragma once

// A file being written, over its Windows handle: what create_file and create_file_in answer.

#include <windows.h>

#include <memory>
#include <string_view>

#include "platform/platform.h"

namespace ventrel::win32 {

// Writes all of `bytes`, in pieces that WriteFile takes.
Status write_all(HANDLE file, std::string_view bytes);

// Takes over `file`, open for writing.
std::unique_ptr<OutputFile> make_output_file(HANDLE file);

}  // namespace ventrel::win32
