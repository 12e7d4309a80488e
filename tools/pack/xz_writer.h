#pragma once

// The payload's compression: one .xz stream of LZMA2 blocks with a CRC64 check.
//
// The release form cuts the tar into blocks of kBlockSize bytes, each compressed on its own with
// a dictionary as large as the block, so the installer decodes the blocks on several threads at
// once. The stream's bytes depend on the block size and the input only, never on the number of
// threads that made them. Block size 0 gives the earlier form: one block, a 64 MiB dictionary.

#include <lzma.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/xz_memory_limit.h"

namespace ventrel::pack {

// Chosen with bench/unpack.sh on the 64 MB tree of sample-app/generate_tree.py: two 8 MiB blocks
// decode side by side within the installer's 48 MiB threading limit (71 MiB peak in all), for
// 1.8% more bytes than one block. Larger blocks cost less (12 MiB +1.2%, 16 MiB +1.1%) but two of
// them no longer fit in 80 MiB; smaller ones cost more (6 MiB +2.2%).
inline constexpr std::uint64_t kBlockSize = 8u << 20;
inline constexpr std::uint32_t kSingleBlockDictionarySize = 64u << 20;

struct XzOptions {
  // Uncompressed bytes per block; 0: one block.
  std::uint64_t block_size = kBlockSize;
  // Encoder threads for a multi-block stream; they change how fast, not what is written.
  std::uint32_t threads = 1;
  // The number of bytes that will be written, when known: a dictionary larger than the whole
  // input gains nothing and costs the installer memory, so the dictionary is cut to fit.
  std::uint64_t input_size = 0;
};

// The dictionary size the stream is written with.
std::uint32_t dictionary_size(const XzOptions& options);

// Compresses what it is given into one .xz stream written to `path`. Throws std::runtime_error.
class XzWriter {
 public:
  XzWriter(const std::string& path, const XzOptions& options);
  ~XzWriter();
  XzWriter(const XzWriter&) = delete;
  XzWriter& operator=(const XzWriter&) = delete;

  void write(std::string_view bytes);
  // Ends the stream and closes the file.
  void finish();

  std::uint64_t bytes_in() const { return stream_.total_in; }
  std::uint64_t bytes_out() const { return stream_.total_out; }

 private:
  void run(lzma_action action);

  std::string path_;
  std::FILE* file_ = nullptr;
  lzma_stream stream_ = LZMA_STREAM_INIT;
  std::string out_;
};

// Checks that the file at `path` is exactly one complete, intact .xz stream that the installer's
// decoder takes: decodes it (discarding the output) within the decoder's memory limit, and fails
// on damage, on a second stream or on any byte after the first. Answers the decoded size. Throws
// std::runtime_error.
std::uint64_t verify_single_xz_stream(const std::string& path);

// liblzma's return code as a short text.
std::string lzma_error_text(lzma_ret code);

}  // namespace ventrel::pack
