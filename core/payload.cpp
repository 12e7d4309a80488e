#include "core/payload.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/archive_path.h"
#include "core/paths.h"
#include "core/tar_reader.h"
#include "core/xz_stream.h"
#include "platform/utf8.h"

namespace ventrel {

namespace {

class Unpacker {
 public:
  Unpacker(Platform& platform, std::string destination)
      : platform_(platform),
        destination_(std::move(destination)),
        rules_(platform.path_rules()) {}

  Status open_destination() {
    if (Status made = platform_.create_directories(destination_); !made) {
      return Error{"cannot create the destination folder " + destination_ + ": " + made.error().text};
    }
    Result<std::string> resolved = platform_.final_path(destination_);
    if (!resolved) return Error{"cannot resolve the destination folder " + destination_ + ": " + resolved.error().text};
    resolved_destination_ = *resolved;
    return {};
  }

  Status place(TarReader& reader, const TarEntry& entry) {
    std::optional<std::vector<std::string_view>> components = destination_components(entry.path);
    // A ".." entry is passed over on purpose, and an entry naming only the destination itself
    // has nothing to write.
    if (!components || components->empty()) return {};
    std::string name = "entry " + utf8::sanitize(entry.path);
    std::size_t folders = entry.type == TarEntry::Type::directory ? components->size() : components->size() - 1;
    if (entry.type != TarEntry::Type::directory && entry.type != TarEntry::Type::file) return {};
    Result<std::string> parent = ensure_folders(*components, folders, name);
    if (!parent) return parent.error();
    if (entry.type == TarEntry::Type::directory) return {};
    return write_file(reader, entry, join_path(*parent, components->back(), rules_.separator), name);
  }

 private:
  // Creates the first `count` of `components` beneath the destination one folder at a time and
  // answers the path of the last. A folder that exists already must be a plain folder: creating
  // the rest through a link or junction would put them wherever it points, outside.
  Result<std::string> ensure_folders(const std::vector<std::string_view>& components, std::size_t count,
                                     const std::string& name) {
    // Entries of one folder follow each other; nothing this unpacker does turns a checked folder
    // into a link, so the folders checked for the previous entry need not be checked again.
    std::size_t kept = 0;
    while (kept < count && kept < verified_.size() && verified_[kept] == components[kept]) ++kept;
    verified_.resize(kept);
    std::string folder = destination_;
    for (std::size_t i = 0; i < count; ++i) {
      folder = join_path(folder, components[i], rules_.separator);
      if (i < kept) continue;
      if (Status checked = enter_folder(folder, name); !checked) return checked.error();
      verified_.emplace_back(components[i]);
    }
    return folder;
  }

  Status enter_folder(const std::string& folder, const std::string& name) {
    EntryKind kind = platform_.entry_kind(folder);
    if (kind == EntryKind::missing || kind == EntryKind::file || kind == EntryKind::other) {
      // Over a file this fails, and the system's own text says why.
      if (Status made = platform_.create_directory(folder); !made) {
        return Error{"cannot create the folder " + folder + " for " + name + ": " + made.error().text};
      }
      // Whatever stands there now is what the checks below look at.
      kind = platform_.entry_kind(folder);
    }
    if (kind == EntryKind::link) {
      return Error{"the folder " + folder + " for " + name + " is a link or junction; nothing is unpacked through it"};
    }
    if (kind != EntryKind::directory) {
      return Error{"cannot create the folder " + folder + " for " + name + ": it vanished while being created"};
    }
    // Every folder on the way is a plain folder, so this one lies inside the destination. The
    // resolved path is compared as well, so that a link the platform failed to recognise still
    // cannot carry files outside.
    Result<std::string> resolved = platform_.final_path(folder);
    if (!resolved) return Error{"cannot resolve the folder " + folder + " for " + name + ": " + resolved.error().text};
    if (!is_within(*resolved, resolved_destination_, rules_)) {
      return Error{"the folder " + folder + " for " + name + " resolves to " + *resolved +
                   ", outside the destination " + resolved_destination_};
    }
    return {};
  }

  Status write_file(TarReader& reader, const TarEntry& entry, const std::string& target, const std::string& name) {
    // Whatever holds the name is removed first rather than opened: opening would follow a
    // symbolic link or junction, or write through a hard link, to a file outside.
    EntryKind kind = platform_.entry_kind(target);
    if (kind == EntryKind::file || kind == EntryKind::link || kind == EntryKind::other) {
      if (Status removed = platform_.remove_entry(target); !removed) {
        return Error{"cannot replace " + target + " for " + name + ": " + removed.error().text};
      }
    }
    Result<std::unique_ptr<OutputFile>> file = platform_.create_file(target);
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
    if (Status closed = (*file)->close(); !closed) {
      return Error{"cannot write the file " + target + " for " + name + ": " + closed.error().text};
    }
    return {};
  }

  Platform& platform_;
  std::string destination_;
  PathRules rules_;
  std::string resolved_destination_;
  // The folders beneath the destination checked for the last entry, outermost first.
  std::vector<std::string> verified_;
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

}  // namespace

Status unpack_xz_tar(Platform& platform, std::string_view xz_bytes, const std::string& destination,
                     const UnpackProgress& progress) {
  XzDecoder decoder(xz_bytes);
  if (Status started = decoder.start(); !started) return started;
  Unpacker unpacker(platform, destination);
  if (Status opened = unpacker.open_destination(); !opened) return opened;
  if (progress) progress(0.0);
  ProgressSource source(decoder, progress);
  TarReader reader(source);
  TarEntry entry;
  for (;;) {
    Result<bool> more = reader.next(entry);
    if (!more) return more.error();
    if (!*more) break;
    if (Status placed = unpacker.place(reader, entry); !placed) return placed;
    source.report();
  }
  // The archive ends before the stream does; decoding the rest verifies the stream's integrity
  // check and notices a stream cut short.
  return reader.drain();
}

std::string version_label_from(std::string_view manifest) {
  std::size_t pos = 0;
  while (pos < manifest.size()) {
    std::size_t line_feed = manifest.find('\n', pos);
    std::string_view line = manifest.substr(pos, line_feed == std::string_view::npos ? std::string_view::npos : line_feed - pos);
    pos = line_feed == std::string_view::npos ? manifest.size() : line_feed + 1;
    if (line_feed != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = utf8::trim_white_space(line);
    if (line.substr(0, 8) != "version:") continue;
    std::string_view value = utf8::trim_white_space(line.substr(8));
    value = utf8::trim_white_space(value.substr(0, value.find('+')));
    // The label goes on into the registry; it must be valid text even if the manifest is not.
    if (!value.empty()) return "v" + utf8::sanitize(value);
  }
  return "v0.1.0";
}

}  // namespace ventrel
