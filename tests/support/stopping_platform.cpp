/*
 * Puts a gate in front of each overridden call: it first asks alive(), and only a successful
 * Status lets it go on to FolderPlatform. Files and registry keys handed out come back wrapped, so
 * their later writes draw numbers from the same counter as the platform's own calls. A test arms
 * the platform with stop_at or stop_at_rename_to before the operation starts, and can read calls()
 * afterwards to learn how many instants there were to stop at.
 */
#include "tests/support/stopping_platform.h"

#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

namespace ventrel::testing {

namespace {

class StoppingFile : public OutputFile {
 public:
  StoppingFile(StoppingPlatform& platform, std::unique_ptr<OutputFile> file)
      : platform_(platform), file_(std::move(file)) {}
  Status write(std::string_view bytes) override { return step([&] { return file_->write(bytes); }); }
  Status set_modified_time(std::int64_t seconds) override {
    return step([&] { return file_->set_modified_time(seconds); });
  }
  Status flush() override { return step([&] { return file_->flush(); }); }
  // A stopped close still lets the handle go (the destructor of the wrapped file closes it), as the
  // system closes a killed process's files: what was written stays, nothing more.
  Status close() override { return step([&] { return file_->close(); }); }

 private:
  // Takes the real call as a callable so that nothing runs until alive() has agreed; a refused
  // step leaves the wrapped file untouched.
  template <typename Call>
  Status step(Call call) {
    if (Status allowed = platform_.alive(); !allowed) return allowed;
    return call();
  }

  // Not owned: the platform must outlive each file it has handed out, as every step goes back to
  // it.
  StoppingPlatform& platform_;
  std::unique_ptr<OutputFile> file_;
};

// Each value set draws a number of its own, so a stop can fall between two values of the same key.
class StoppingKey : public RegistryKey {
 public:
  StoppingKey(StoppingPlatform& platform, std::unique_ptr<RegistryKey> key) : platform_(platform), key_(std::move(key)) {}
  Status set_string(const std::string& name, const std::string& value) override {
    if (Status allowed = platform_.alive(); !allowed) return allowed;
    return key_->set_string(name, value);
  }
  Status set_dword(const std::string& name, std::uint32_t value) override {
    if (Status allowed = platform_.alive(); !allowed) return allowed;
    return key_->set_dword(name, value);
  }

 private:
  StoppingPlatform& platform_;
  std::unique_ptr<RegistryKey> key_;
};

}  // namespace

// Also drops a rename target armed earlier, so that one sweep does not carry into the next. The
// members are stored one after another, not as a unit, so call this while no other thread is using
// the platform.
void StoppingPlatform::stop_at(std::uint64_t first_failing, Stop how) {
  how_ = how;
  first_failing_ = first_failing;
  calls_ = 0;
  stop_at_rename_to_.clear();
}

void StoppingPlatform::stop_at_rename_to(const std::string& name) {
  // Must come before the name is stored, because stop_at clears it. With kNever the calls pass
  // until rename_entry meets the name.
  stop_at(kNever);
  stop_at_rename_to_ = name;
}

Status StoppingPlatform::alive(bool removes) {
  // The atomic increment gives each caller its own number, counted from 0, and refused calls use
  // one up too. With first_failing_ at 2, calls 0 and 1 pass and call 2 is the first to fail.
  std::uint64_t call = calls_++;
  if (call < first_failing_) return {};
  if (how_ == Stop::disk_full) {
    // An allowed removal has still used a number, and it does not end the full-disk state: the
    // next write fails as before.
    if (removes) return {};
    return Error{system_error_text(kDiskFull)};
  }
  return Error{"stopped before this change, as a killed process would have"};
}

Status StoppingPlatform::write_file(const std::string& path, std::string_view bytes) {
  if (Status allowed = alive(); !allowed) return allowed;
  return FolderPlatform::write_file(path, bytes);
}

Result<std::unique_ptr<OutputFile>> StoppingPlatform::create_file(const std::string& path) {
  if (Status allowed = alive(); !allowed) return allowed.error();
  Result<std::unique_ptr<OutputFile>> file = FolderPlatform::create_file(path);
  // A real failure is passed on as it is; there is no file to wrap, but the attempt has been
  // counted.
  if (!file) return file;
  return std::unique_ptr<OutputFile>(std::make_unique<StoppingFile>(*this, std::move(*file)));
}

Status StoppingPlatform::create_directory(const std::string& path) {
  if (Status allowed = alive(); !allowed) return allowed;
  return FolderPlatform::create_directory(path);
}

Status StoppingPlatform::create_directories(const std::string& path) {
  if (Status allowed = alive(); !allowed) return allowed;
  return FolderPlatform::create_directories(path);
}

// Opening a folder that is there already changes nothing, but which of the two it will be is not
// known before the call: it counts as a change either way.
Result<std::unique_ptr<Directory>> StoppingPlatform::open_or_create_directory(Directory& parent,
                                                                             const std::string& name) {
  if (Status allowed = alive(); !allowed) return allowed.error();
  return FolderPlatform::open_or_create_directory(parent, name);
}

Result<std::unique_ptr<OutputFile>> StoppingPlatform::create_file_in(Directory& parent, const std::string& name) {
  if (Status allowed = alive(); !allowed) return allowed.error();
  Result<std::unique_ptr<OutputFile>> file = FolderPlatform::create_file_in(parent, name);
  if (!file) return file;
  return std::unique_ptr<OutputFile>(std::make_unique<StoppingFile>(*this, std::move(*file)));
}

Status StoppingPlatform::remove_tree(const std::string& path) {
  // Passing true lets the removal through on a full disk, so cleaning up after a failed write can
  // be tested.
  if (Status allowed = alive(true); !allowed) return allowed;
  return FolderPlatform::remove_tree(path);
}

Status StoppingPlatform::remove_entry(const std::string& path) {
  if (Status allowed = alive(true); !allowed) return allowed;
  return FolderPlatform::remove_entry(path);
}

Status StoppingPlatform::rename_entry(const std::string& from, const std::string& to) {
  // Matches only whole names at the end of the path. For the name "app", "x/app" matches, while
  // "x/myapp" does not, since 'y' is no separator. The size test comes first because it keeps the
  // subtractions below from wrapping around.
  if (!stop_at_rename_to_.empty() && to.size() > stop_at_rename_to_.size() &&
      to.compare(to.size() - stop_at_rename_to_.size(), std::string::npos, stop_at_rename_to_) == 0 &&
      (to[to.size() - stop_at_rename_to_.size() - 1] == '/' || to[to.size() - stop_at_rename_to_.size() - 1] == separator())) {
    how_ = Stop::killed;
    // The current count is the number alive() is about to draw below, so this rename is itself the
    // first call refused. Should another thread draw it first, the rename gets a higher number and
    // fails all the same.
    first_failing_ = calls_.load();
  }
  if (Status allowed = alive(true); !allowed) return allowed;
  return FolderPlatform::rename_entry(from, to);
}

// Under disk_full this is refused as well, since alive() is not told of a removal here.
Result<std::unique_ptr<ExclusiveLock>> StoppingPlatform::try_lock(const std::string& name) {
  if (Status allowed = alive(); !allowed) return allowed.error();
  return FolderPlatform::try_lock(name);
}

Result<std::unique_ptr<RegistryKey>> StoppingPlatform::create_registry_key(const std::string& subkey) {
  if (Status allowed = alive(); !allowed) return allowed.error();
  Result<std::unique_ptr<RegistryKey>> key = FolderPlatform::create_registry_key(subkey);
  if (!key) return key;
  return std::unique_ptr<RegistryKey>(std::make_unique<StoppingKey>(*this, std::move(*key)));
}

}  // namespace ventrel::testing
