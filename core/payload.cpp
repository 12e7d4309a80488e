#include "core/payload.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/archive_path.h"
#include "core/file_closer.h"
#include "core/paths.h"
#include "core/tar_reader.h"
#include "core/xz_stream.h"
#include "platform/utf8.h"

namespace ventrel {

namespace {

class Unpacker {
 public:
  Unpacker(Platform& platform, std::string destination, FileCloser& closer)
      : platform_(platform),
        closer_(closer),
        destination_(std::move(destination)),
        rules_(platform.path_rules()) {}

  Status open_destination() {
    if (Status made = platform_.create_directories(destination_); !made) {
      return Error{"cannot create the destination folder " + destination_ + ": " + made.error().text};
    }
    Result<std::unique_ptr<Directory>> opened = platform_.open_directory(destination_);
    if (!opened) return Error{"cannot open the destination folder " + destination_ + ": " + opened.error().text};
    root_ = std::move(*opened);
    return {};
  }

  Status place(TarReader& reader, const TarEntry& entry) {
    std::optional<std::vector<std::string_view>> components = destination_components(entry.path);
    // A ".." entry is passed over on purpose, and an entry naming only the destination itself
    // has nothing to write.
    if (!components || components->empty()) return {};
    if (entry.type != TarEntry::Type::directory && entry.type != TarEntry::Type::file) return {};
    std::string name = "entry " + utf8::sanitize(entry.path);
    std::size_t folders = entry.type == TarEntry::Type::directory ? components->size() : components->size() - 1;
    Result<Directory*> parent = enter_folders(*components, folders, name);
    if (!parent) return parent.error();
    if (entry.type == TarEntry::Type::directory) return {};
    return write_file(reader, entry, **parent, std::string(components->back()), name);
  }

 private:
  // A folder beneath the destination on the way to the current entry, and its handle while
  // that is kept open.
  struct Level {
    std::string name;
    std::unique_ptr<Directory> folder;
  };

  // A tree can be deeper than a process may hold handles open: only the deepest folders keep
  // theirs, and one closed is opened again from the nearest open one above it when an entry
  // needs it (in archive order, seldom).
  static constexpr std::size_t kOpenFoldersAtMost = 64;

  // Opens (creating where missing) the first `count` of `components` beneath the destination,
  // each relative to the handle of the one above it and never through a link or junction, and
  // answers the last. Entries of one folder follow each other: the folders opened for the
  // previous entry are kept, so each folder is looked at once when it is made, not per entry.
  Result<Directory*> enter_folders(const std::vector<std::string_view>& components, std::size_t count,
                                   const std::string& name) {
    std::size_t kept = 0;
    while (kept < count && kept < levels_.size() && levels_[kept].name == components[kept]) ++kept;
    levels_.resize(kept);
    for (std::size_t i = kept; i < count; ++i) levels_.push_back({std::string(components[i]), nullptr});
    return folder_at(count, name);
  }

  // The folder `depth` levels beneath the destination (0: the destination), opened when needed.
  Result<Directory*> folder_at(std::size_t depth, const std::string& name) {
    std::size_t open = depth;
    while (open > 0 && !levels_[open - 1].folder) --open;
    for (std::size_t i = open; i < depth; ++i) {
      Directory& parent = i == 0 ? *root_ : *levels_[i - 1].folder;
      Result<std::unique_ptr<Directory>> opened = platform_.open_or_create_directory(parent, levels_[i].name);
      if (!opened) {
        return Error{"cannot create the folder " + join_path(parent.path(), levels_[i].name, rules_.separator) +
                     " for " + name + ": " + opened.error().text};
      }
      levels_[i].folder = std::move(*opened);
      if (i >= kOpenFoldersAtMost) levels_[i - kOpenFoldersAtMost].folder.reset();
    }
    return depth == 0 ? root_.get() : levels_[depth - 1].folder.get();
  }

  Status write_file(TarReader& reader, const TarEntry& entry, Directory& parent, const std::string& file_name,
                    const std::string& name) {
    std::string target = join_path(parent.path(), file_name, rules_.separator);
    Result<std::unique_ptr<OutputFile>> file = platform_.create_file_in(parent, file_name);
    if (!file) return Error{"cannot create the file " + target + " for " + name + ": " + file.error().text};
    for (;;) {
      Result<std::string_view> data = reader.read_data();
      if (!data) return data.error();
      if (data->empty()) break;
      if (Status written = (*file)->write(*data); !written) {
        return Error{"cannot write the file " + target + " for " + name + ": " + written.error().text};
      }
    }
    if (Status timed = (*file)->set_modified_time(entry.modified_time); !timed) {
      return Error{"cannot set the modification time of " + target + ": " + timed.error().text};
    }
    closer_.close(std::move(*file), "cannot write the file " + target + " for " + name + ": ");
    return {};
  }

  Platform& platform_;
  FileCloser& closer_;
  std::string destination_;
  PathRules rules_;
  std::unique_ptr<Directory> root_;
  // The folders beneath the destination on the way to the last entry, outermost first.
  std::vector<Level> levels_;
};

// Passes the decoder's bytes on and reports how far through the stream the unpack is.
class ProgressSource final : public ByteSource {
 public:
  ProgressSource(XzDecoder& decoder, const UnpackProgress& progress) : decoder_(decoder), progress_(progress) {}

  Result<std::size_t> read(char* buffer, std::size_t capacity) override {
    Result<std::size_t> got = decoder_.read(buffer, capacity);
    if (got && progress_ && decoder_.share_decoded() != reported_) report();
    return got;
  }

  // Also called between entries: writing a large file can take longer than decoding it, and
  // whoever shows the share may have let an earlier report pass unshown.
  void report() {
    if (!progress_) return;
    reported_ = decoder_.share_decoded();
    progress_(reported_);
  }

 private:
  XzDecoder& decoder_;
  const UnpackProgress& progress_;
  double reported_ = 0;
};

Status unpack_entries(TarReader& reader, Unpacker& unpacker, ProgressSource& source, FileCloser& closer) {
  TarEntry entry;
  for (;;) {
    Result<bool> more = reader.next(entry);
    if (!more) return more.error();
    if (!*more) break;
    if (Status placed = unpacker.place(reader, entry); !placed) return placed;
    // A close that failed on a worker ends the unpack as soon as it is known.
    if (std::optional<Error> failed = closer.failure()) return *failed;
    source.report();
  }
  // The archive ends before the stream does; decoding the rest verifies the stream's integrity
  // check and notices a stream cut short.
  return reader.drain();
}

}  // namespace

Status unpack_xz_tar(Platform& platform, std::string_view xz_bytes, const std::string& destination,
                     const UnpackProgress& progress, const ReleaseInput& release) {
  XzDecoder decoder(xz_bytes, release);
  if (Status started = decoder.start(); !started) return started;
  SwitchingCloser closer(WorkerThreadCloser::kWorkers, WorkerThreadCloser::kQueueLimit);
  Unpacker unpacker(platform, destination, closer);
  if (Status opened = unpacker.open_destination(); !opened) return opened;
  if (progress) progress(0.0);
  ProgressSource source(decoder, progress);
  TarReader reader(source);
  Status unpacked = unpack_entries(reader, unpacker, source, closer);
  // Every file is closed before the caller looks at them, rolls back or answers, whether or not
  // the unpack went through.
  Status closed = closer.finish();
  if (!unpacked) return unpacked;
  return closed;
}

}  // namespace ventrel
