#include "core/replace_file.h"

#include <memory>


namespace ventrel {

Status replace_file(Platform& platform, const std::string& path, std::string_view bytes, HeldRetry& retry) {
  // Whatever an interrupted earlier write left under the temporary name, a link included, goes
  // first, so the write below never lands anywhere else.
  const std::string temporary = path + kReplacementSuffix;
  if (platform.entry_kind(temporary) != EntryKind::missing) (void)platform.remove_entry(temporary);
  Status written = [&]() -> Status {
    Result<std::unique_ptr<OutputFile>> file = platform.create_file(temporary);
    if (!file) return file.error();
    Status step = (*file)->write(bytes);
    if (step) step = (*file)->flush();
    if (step) step = (*file)->close();
    return step;
  }();
  // The indexer or Explorer may have the file in its place open for a moment.
  if (written) written = retry.run([&] { return platform.rename_entry(temporary, path); });
  if (!written) (void)platform.remove_entry(temporary);
  return written;
}

}  // namespace ventrel
