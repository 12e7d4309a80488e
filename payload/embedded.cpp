#include "payload/embedded.h"

#include <cstddef>
#include <cstdint>

// Defined by the generated embedded_data.S.
extern "C" {
extern const char ventrel_payload_data[];
extern const char ventrel_payload_data_end[];
extern const char ventrel_manifest_data[];
extern const char ventrel_manifest_data_end[];
}

namespace ventrel {
namespace {

std::string_view between(const char* begin, const char* end) {
  // The two symbols name different arrays as far as C++ knows; their distance is taken as numbers.
  auto size = reinterpret_cast<std::uintptr_t>(end) - reinterpret_cast<std::uintptr_t>(begin);
  return std::string_view(begin, static_cast<std::size_t>(size));
}

}  // namespace

std::string_view embedded_payload() { return between(ventrel_payload_data, ventrel_payload_data_end); }

std::string_view embedded_manifest() { return between(ventrel_manifest_data, ventrel_manifest_data_end); }

}  // namespace ventrel
