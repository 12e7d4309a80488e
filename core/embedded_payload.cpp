// The entry points over the constants linked into the program; kept apart so that the rest of
// the core builds and is tested without them.

#include "core/payload.h"
#include "core/sha256.h"
#include "payload/embedded.h"
#include "platform/runtime.h"

namespace ventrel {

Status unpack_payload(Platform& platform, const std::string& destination, const UnpackProgress& progress) {
  // The payload lies in the image's read-only data, mapped from the program's file and never
  // written: the pages the decoder has passed are given back as it goes, rather than staying
  // resident, a whole archive's worth by the end.
  return unpack_xz_tar(platform, embedded_payload(), destination, progress, release_file_pages);
}

std::string app_version_label() { return version_label_from(embedded_manifest()); }

std::string payload_description() {
  const std::string_view payload = embedded_payload();
  return "payload: " + std::to_string(payload.size()) + " bytes, sha256 " + sha256_hex(payload) + ", version " +
         app_version_label();
}

}  // namespace ventrel
