#pragma once

// A file being written, over its descriptor: what create_file and create_file_in answer, however
// each of them opened the file.

#include <memory>

#include "platform/platform.h"

namespace ventrel {

// Takes over `fd`, open for writing.
std::unique_ptr<OutputFile> make_output_file(int fd);

}  // namespace ventrel
