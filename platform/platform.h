#pragma once

// Everything the installer core asks of the operating system. The core never includes an OS
// header: it talks to a Platform. system_platform() is the real one for the target being built
// (the Windows API, or the Linux stand-in); tests derive from it to inject failures.
//
// All texts and paths are UTF-8. Paths are passed through unchanged: nothing here normalises them.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace ventrel {

enum class KnownFolder { local_app_data, desktop };

struct EnvironmentValue {
  enum class State { found, not_found, not_unicode };
  State state = State::not_found;
  // found: the value. not_unicode: the value in quotes, with the invalid parts escaped for display.
  std::string text;
};

struct FileAttributes {
  bool is_directory = false;
  std::uint64_t size = 0;
};

// How the platform's file system spells and compares paths.
struct PathRules {
  // The separator written between components. Where it is '\\', '/' separates as well.
  char separator;
  // A leading "X:" names a drive.
  bool drive_letters;
  // Names that differ only in the case of ASCII letters name the same entry.
  bool fold_case;
};

inline constexpr PathRules kWindowsPathRules{'\\', true, true};
inline constexpr PathRules kPosixPathRules{'/', false, false};

// What a path names, looked at without following a final symbolic link or junction.
enum class EntryKind { missing, file, directory, link, other };

// An exclusive lock this process has taken; released on destruction. ("Held" in this code
// always means held by another process: Error::held, HeldRetry.)
class ExclusiveLock {
 public:
  virtual ~ExclusiveLock() = default;
};

// A file being written: made by Platform::create_file or create_file_in, closed on destruction.
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  // Writes all of `bytes`, repeating interrupted and partial writes.
  virtual Status write(std::string_view bytes) = 0;
  // Seconds since 1970-01-01 UTC.
  virtual Status set_modified_time(std::int64_t unix_seconds) = 0;
  // Pushes what was written to the disk. Costly: for small files that must survive a crash, not
  // for every unpacked file.
  virtual Status flush() = 0;
  // Closes the file; errors that the system reports only at close are reported here.
  virtual Status close() = 0;
};

// A folder kept open, so that entries are made in it by name relative to the folder itself:
// whatever later becomes of the path it was opened by (renamed, swapped for a link or junction)
// cannot send what is made in it anywhere else. Closed on destruction. Only the platform that
// opened it takes it back.
class Directory {
 public:
  virtual ~Directory() = default;
  // The path it was reached by, for messages only.
  virtual const std::string& path() const = 0;
};

// An open key under HKEY_CURRENT_USER; the handle is closed on destruction.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  virtual Status set_string(const std::string& name, const std::string& value) = 0;
  virtual Status set_dword(const std::string& name, std::uint32_t value) = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // kWindowsPathRules on Windows, kPosixPathRules on the stand-in.
  virtual PathRules path_rules() const = 0;
  // '\\' on Windows, '/' on the stand-in.
  char separator() const { return path_rules().separator; }

  // --- environment -------------------------------------------------------------------------
  // Looked up afresh on every call; fails when the folder cannot be determined or is missing.
  virtual Result<std::string> known_folder(KnownFolder folder) = 0;
  virtual EnvironmentValue environment_variable(const std::string& name) = 0;

  // --- files and folders -------------------------------------------------------------------
  // Follows links. A path exists when this succeeds.
  virtual Result<FileAttributes> attributes(const std::string& path) = 0;
  virtual EntryKind entry_kind(const std::string& path) = 0;
  // Reads a whole regular file (following links); anything else (a folder, a FIFO, a device) is
  // refused without waiting on it or reading from it.
  virtual Result<std::string> read_file(const std::string& path) = 0;
  // Creates or truncates, writes everything, closes.
  virtual Status write_file(const std::string& path, std::string_view bytes) = 0;
  virtual Result<std::unique_ptr<OutputFile>> create_file(const std::string& path) = 0;
  // One folder; succeeds when a folder of that name exists already.
  virtual Status create_directory(const std::string& path) = 0;
  // With all missing parents; succeeds when the folder exists already.
  virtual Status create_directories(const std::string& path) = 0;
  // Opens an existing folder for the calls below. Links on the way are followed: the caller
  // chose this path.
  virtual Result<std::unique_ptr<Directory>> open_directory(const std::string& path) = 0;
  // Opens the folder `name` (one name, no separators) inside `parent`, creating it when missing.
  // Never follows a link or junction: one of that name is an error, as is a file.
  virtual Result<std::unique_ptr<Directory>> open_or_create_directory(Directory& parent, const std::string& name) = 0;
  // Creates the file `name` inside `parent`. A file, link or other entry of that name is removed
  // first, never opened: writing through it would change a file outside. A folder is an error.
  virtual Result<std::unique_ptr<OutputFile>> create_file_in(Directory& parent, const std::string& name) = 0;
  // Removes a folder and everything in it, however deep (a file, link or junction given is removed
  // itself). A link or junction inside it is removed itself; what it points to is left alone.
  // Each folder is listed once; an entry that has gone since is no error. An entry that cannot go
  // (another process holds it, or it is protected) is passed over and the removal carries on, so
  // that everything else goes; the error answered then is the first that trying again would not
  // mend, else the first held one.
  // On Windows a file that another process has open with delete sharing leaves its folder at once
  // where the system deletes with POSIX semantics (Windows 10 1809 and later, on NTFS); elsewhere
  // it stays listed until that process lets go, and so does its folder, whose error is held.
  virtual Status remove_tree(const std::string& path) = 0;
  // Removes one file, one link or junction without touching its target, or one empty folder. A
  // folder with anything in it is refused and left as it is.
  virtual Status remove_entry(const std::string& path) = 0;
  // The names in a folder (not "." or ".."), in no particular order. A link to a folder is listed,
  // not entered.
  virtual Result<std::vector<std::string>> list_directory(const std::string& path) = 0;
  // The path with every link, junction and short name resolved, in the usual form (never "\\?\").
  virtual Result<std::string> final_path(const std::string& path) = 0;
  // Renames a file, folder or link within one volume. A file or link already at `to` is replaced
  // in one step (on Windows with POSIX semantics where the system has them, so also while another
  // process has it open with delete sharing); a link at either end is renamed itself, never followed.
  // A folder at `to` is never replaced, nor on Windows a read-only file: that error is not held.
  virtual Status rename_entry(const std::string& from, const std::string& to) = 0;

  // --- locks -------------------------------------------------------------------------------
  // Takes the current user's lock named `name` without waiting. Answers a null lock when another
  // thread or process has it; an error when the lock cannot be made at all. A thread that has
  // the lock does not ask for it again (on Windows it would be granted a second time).
  virtual Result<std::unique_ptr<ExclusiveLock>> try_lock(const std::string& name) = 0;

  // --- registry (HKEY_CURRENT_USER) --------------------------------------------------------
  // Creates the key or opens an existing one with full access.
  virtual Result<std::unique_ptr<RegistryKey>> create_registry_key(const std::string& subkey) = 0;

  // --- processes ---------------------------------------------------------------------------
  // Opens the named pipe once (read and write access, full sharing), writes `message`, closes it.
  // Answers whether the pipe could be opened; write errors are not reported.
  virtual bool send_to_pipe(const std::string& pipe_name, std::string_view message) = 0;
  // Lists running processes with the image name `image_name`, in the form of
  // `tasklist /FI "IMAGENAME eq NAME" /NH`: the raw standard output of the query.
  // Fails when the query cannot be run.
  virtual Result<std::string> query_processes(const std::string& image_name) = 0;
  virtual void sleep_ms(std::uint32_t milliseconds) = 0;
};

Platform& system_platform();

// The system error text for an operating-system error code of the target:
// "<system message> (os error N)".
std::string system_error_text(std::uint32_t code);

}  // namespace ventrel
