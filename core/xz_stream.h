#pragma once

// Decodes one .xz stream held in memory, handing out the decoded bytes on demand. A stream of
// several blocks is decoded by liblzma's worker threads while the caller handles what it was
// given; a stream of one block is decoded on the calling thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/byte_source.h"
#include "core/xz_memory_limit.h"
#include "platform/result.h"

namespace ventrel {

class XzDecoder : public ByteSource {
 public:
  // The compressed bytes reach the decoder in pieces of at most this size, so the decoder's view
  // of the input is the same however the bytes are held.
  static constexpr std::size_t kInputWindow = 1 << 16;
  // What the worker threads may hold together (dictionaries, their blocks' input and output).
  // Beyond it liblzma runs fewer threads, down to decoding on the calling thread; it never fails
  // for this limit. The packer's 4 MiB blocks need about 10 MiB each (dictionary, output
  // buffer, compressed block): two are decoded at once (tools/pack/xz_writer.h has the figures).
  static constexpr std::uint64_t kThreadingMemoryLimit = 48u << 20;

  // The consumed input is handed to the release in pieces of at least this size (the last may be
  // smaller): a system call each, a few dozen for a payload, while no more than about a MiB of
  // input already passed stays resident.
  static constexpr std::size_t kReleaseStep = 1 << 20;

  // `compressed` must outlive the decoder. `release`, when given, is told of the compressed bytes
  // liblzma has consumed, which it never reads again (its worker threads copy each block's bytes
  // into buffers of their own), so that their owner may give back their memory.
  explicit XzDecoder(std::string_view compressed, ReleaseInput release = {});
  ~XzDecoder() override;
  XzDecoder(const XzDecoder&) = delete;
  XzDecoder& operator=(const XzDecoder&) = delete;

  // Sets up liblzma's multi-threaded stream decoder, without flags: it decodes exactly one
  // stream, verifies its integrity check at the end, and is held to kXzMemoryLimit
  // (core/xz_memory_limit.h) and the threading limit above.
  // It runs as many threads as the process has processors, and no more than the stream has blocks.
  Status start();

  // Fills as much of `buffer` as the stream allows; 0 once the stream has ended, its check has
  // been verified and it was found to end exactly where the compressed bytes end. Bytes after
  // the stream's end are the error of the read after its last decoded bytes, and of every one after.
  Result<std::size_t> read(char* buffer, std::size_t capacity) override;

  // Bytes of the compressed input that liblzma has consumed so far.
  std::uint64_t compressed_consumed() const;

  // How far through the stream the decoder has handed out decoded bytes, from 0 to 1.
  double share_decoded() const;

  // The threads the decoder was set up with (after start()).
  std::uint32_t threads() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ventrel
