// The entry points over the constants linked into the program; kept apart so that the rest of
// the core builds and is tested without them.

#include "core/payload.h"
#include "payload/embedded.h"

namespace ventrel {

Status unpack_payload(Platform& platform, const std::string& destination, const UnpackProgress& progress) {
  return unpack_xz_tar(platform, embedded_payload(), destination, progress);
}

std::string app_version_label() { return version_label_from(embedded_manifest()); }

}  // namespace ventrel
