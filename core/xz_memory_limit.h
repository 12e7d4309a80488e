#pragma once

// The most memory one xz stream may take to decode. The installer's decoder (core/xz_stream.cpp)
// refuses a stream that needs more, and the packer (tools/pack/) checks every payload it makes
// against the same figure, so a payload the build accepts is one the installer can unpack. No
// includes of ours: the packer, built on its own with the host compiler, includes it too.

#include <cstdint>

namespace ventrel {

// Our payloads need 65 MiB (one block, 64 MiB dictionary) or less; a damaged or hostile header may
// ask for up to 4 GiB, which the decoder then refuses instead of allocating.
inline constexpr std::uint64_t kXzMemoryLimit = 256u << 20;

}  // namespace ventrel
