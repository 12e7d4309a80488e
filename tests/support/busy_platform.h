#pragma once

// A platform that plays what other processes do to a Windows disk: a scanner that opens each file
// just written, a program that keeps a DLL of the old version open, the indexer reading a link.
// On top of the real file system it keeps a list of holds and applies Windows' rules to them:
//
//   - renaming a held entry, or any folder above it, fails with "access denied" (Error::held);
//     so does renaming over (replacing) a held file;
//   - removing a held file fails the same way, unless it is held with delete sharing: then the
//     removal "succeeds" but the file stays listed, delete pending, until the hold ends, so the
//     folder holding it cannot be removed yet (remove_tree carries on past it and reports it);
//   - a hold ends after so many refused calls, or never; a hold on a path follows the entry when
//     a folder above it is renamed.
//
// Pauses (sleep_ms) are counted, not slept: a test can say how long an install would have waited.
// Beneath the holds it is a StoppingPlatform, so that a test can kill a run where holds meet it;
// a call refused for a hold changes nothing and is not counted as a change.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/stopping_platform.h"

namespace ventrel::testing {

class BusyPlatform : public StoppingPlatform {
 public:
  static constexpr int kForever = -1;
  enum class Sharing { exclusive, delete_shared };

  // Holds `path` (which need not exist yet) for `refusals` refused calls, or for ever. Without
  // `blocks_folder_renames` the folders above it can still be renamed, as Wine allows (and as the
  // stand-in allows around a file it cannot remove).
  void hold(const std::string& path, int refusals = kForever, Sharing sharing = Sharing::exclusive,
            bool blocks_folder_renames = true);
  // Holds each file created under the name `name` as soon as it is created, as a scanner does.
  void hold_when_created(const std::string& name, int refusals);
  // Every hold ends; pending deletes happen.
  void release_all();
  std::uint64_t slept_ms() const { return slept_ms_; }
  // Calls refused because of a hold so far.
  int refused() const { return refused_; }

  Result<std::unique_ptr<OutputFile>> create_file_in(Directory& parent, const std::string& name) override;
  Status remove_tree(const std::string& path) override;
  Status remove_entry(const std::string& path) override;
  Status rename_entry(const std::string& from, const std::string& to) override;
  void sleep_ms(std::uint32_t milliseconds) override { slept_ms_ += milliseconds; }

 private:
  struct Hold {
    std::string path;
    int refusals;
    Sharing sharing;
    bool blocks_folder_renames = true;
    bool pending_delete = false;
  };

  // The live hold at `path` or below it (below: only with `below` set), counted as one refusal.
  Hold* refusing_hold(const std::string& path, bool below);
  Error refusal(Hold& hold);
  void end(std::size_t index);
  bool within(const std::string& path, const std::string& folder) const;

  std::mutex mutex_;  // files are created on the unpacking thread
  std::vector<Hold> holds_;
  std::vector<std::pair<std::string, int>> on_create_;
  std::uint64_t slept_ms_ = 0;
  int refused_ = 0;
};

}  // namespace ventrel::testing
