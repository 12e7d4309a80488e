#pragma once

// Decodes one .xz stream held in memory, handing out the decoded bytes on demand.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/byte_source.h"
#include "platform/result.h"

namespace ventrel {

class XzDecoder : public ByteSource {
 public:
  // The compressed bytes reach the decoder through a window of this size, so the decoder's view
  // of the input is the same however the bytes are held.
  static constexpr std::size_t kInputWindow = 8192;

  // `compressed` must outlive the decoder.
  explicit XzDecoder(std::string_view compressed);
  ~XzDecoder() override;
  XzDecoder(const XzDecoder&) = delete;
  XzDecoder& operator=(const XzDecoder&) = delete;

  // Sets up liblzma's single-stream decoder, without a memory limit and without flags: it
  // decodes exactly one stream and verifies its integrity check at the end.
  Status start();

  // Fills as much of `buffer` as the stream allows; 0 once the stream has ended and its check
  // has been verified.
  Result<std::size_t> read(char* buffer, std::size_t capacity) override;

  // Compressed bytes the decoder has taken in so far: how far through the stream it is.
  std::uint64_t compressed_consumed() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ventrel
