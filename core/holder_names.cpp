/*
 * Turns the processes holding a path into text of two lengths: the error names at most
 * kHoldersNamed, the log all of them. with_holders_named asks the platform once and builds both
 * from that list.
 */
#include "core/holder_names.h"

#include "core/run_log.h"

namespace ventrel {

namespace {

std::string named(const FileHolder& holder) {
  const std::string id = std::to_string(holder.process_id);
  return holder.name.empty() ? id : holder.name + " " + id;
}

}  // namespace

std::string holders_text(const std::vector<FileHolder>& holders) {
  if (holders.empty()) return {};
  std::string text = " [";
  for (std::size_t i = 0; i < holders.size() && i < kHoldersNamed; ++i) text += (i ? ", " : "") + named(holders[i]);
  // With five holders and kHoldersNamed at 3, three are named and " +2" follows.
  if (holders.size() > kHoldersNamed) text += " +" + std::to_string(holders.size() - kHoldersNamed);
  return text + "]";
}

Error with_holders_named(Platform& platform, const std::string& path, Error error) {
  const std::vector<FileHolder> holders = platform.processes_holding(path);
  std::string all;
  for (const FileHolder& holder : holders) all += (all.empty() ? "" : ", ") + named(holder);
  // Logged before the names are appended, so error.text is still as it was passed in.
  run_log::note("hold outlasted the budget: \"" + path + "\": " + error.text + "; held by " +
                (holders.empty() ? std::string("no process the system can name") : all));
  error.text += holders_text(holders);
  return error;
}

}  // namespace ventrel
