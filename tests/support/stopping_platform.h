#pragma once

// A platform for sweeping an operation over every instant it could be stopped at. It counts every
// call that changes the file system (or the registry, or takes the lock) and, from a chosen call
// on, turns each such call into a failure that changes nothing. Two ways to stop:
//
//   killed:    every change fails, as if the process had been killed before that call: on disk
//              this leaves exactly what a kill leaves (a file being written keeps what reached it).
//   disk_full: creating and writing fail with the system's disk-full error while removing and
//              renaming still work, as on a disk that has filled up; the run goes on and must say
//              that it failed.
//
// Calls come from any thread (files may be closed on worker threads), so the count is atomic.
// Every overriding member asks alive() first: wrapping a new file-changing call is one line.

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "tests/support/test_platform.h"

namespace ventrel::testing {

class StoppingPlatform : public FolderPlatform {
 public:
  enum class Stop { killed, disk_full };
  static constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

  // Calls counted from 0 again; from call number `first_failing` on, changes fail.
  void stop_at(std::uint64_t first_failing, Stop how = Stop::killed);
  // Changes fail as killed from the first rename onto an entry called `name` on (that rename
  // included): a stop at a step named by what it makes rather than by its number.
  void stop_at_rename_to(const std::string& name);
  // The changes counted since the last stop_at, including those that failed.
  std::uint64_t calls() const { return calls_; }

  Status write_file(const std::string& path, std::string_view bytes) override;
  Result<std::unique_ptr<OutputFile>> create_file(const std::string& path) override;
  Status create_directory(const std::string& path) override;
  Status create_directories(const std::string& path) override;
  Result<std::unique_ptr<Directory>> open_or_create_directory(Directory& parent, const std::string& name) override;
  Result<std::unique_ptr<OutputFile>> create_file_in(Directory& parent, const std::string& name) override;
  Status remove_tree(const std::string& path) override;
  Status remove_entry(const std::string& path) override;
  Status rename_entry(const std::string& from, const std::string& to) override;
  Result<std::unique_ptr<ExclusiveLock>> try_lock(const std::string& name) override;
  Result<std::unique_ptr<RegistryKey>> create_registry_key(const std::string& subkey) override;

  // The one check: counts a change about to be made and answers why it may not be, if it may not.
  // `removes` marks a removal or rename, which a full disk still allows.
  Status alive(bool removes = false);

 private:
  std::atomic<std::uint64_t> calls_{0};
  std::atomic<std::uint64_t> first_failing_{kNever};
  std::atomic<Stop> how_{Stop::killed};
  std::string stop_at_rename_to_;
};

}  // namespace ventrel::testing
