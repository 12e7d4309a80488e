#pragma once

// The application payload: unpacking its xz-compressed tar beneath a folder, and the version
// label taken from the application's manifest.

#include <functional>
#include <string>
#include <string_view>

#include "core/byte_source.h"
#include "core/version_label.h"
#include "platform/platform.h"

namespace ventrel {

// Called on the unpacking thread with the share (0 to 1) of the archive decoded and handed to the
// unpacker so far: 0 before the first byte, then whenever the share grows and after every entry
// (perhaps unchanged), as often as that happens. Whoever shows it decides how often that is worth showing.
using UnpackProgress = std::function<void(double share)>;

// Decodes one .xz stream holding a tar archive and makes its folders and writes its regular files
// beneath `destination` (created with its missing parents), streaming from `xz_bytes` straight
// into the files; other entries (links, devices) are passed over, as are entries with a ".."
// component. A folder entry where a file is (one the archive wrote before, say), or a file entry
// where a folder is, fails with the entry's name. Every folder and file beneath the destination is made relative to
// the open handle of the folder above it, never through a link or junction: one on an entry's
// way, even one swapped in while unpacking, ends the unpack with the entry's name. The first
// error ends unpacking; what was written stays. `release`, given by an owner of `xz_bytes` that can
// give back their memory, is told of the compressed bytes decoded and done with (XzDecoder).
Status unpack_xz_tar(Platform& platform, std::string_view xz_bytes, const std::string& destination,
                     const UnpackProgress& progress = {}, const ReleaseInput& release = {});

// unpack_xz_tar over the payload linked into the program.
Status unpack_payload(Platform& platform, const std::string& destination, const UnpackProgress& progress = {});

// version_label_from over the manifest linked into the program.
std::string app_version_label();

// The payload linked into the program, in one line for the run's log: its size, its SHA-256 (of
// the bytes this copy of the program carries, so a damaged download shows) and the version label.
// Reads the whole payload.
std::string payload_description();

}  // namespace ventrel
