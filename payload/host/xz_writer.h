#pragma once

// The payload's compression: one .xz stream, LZMA2 with a 64 MiB dictionary, CRC64 check.

#include <lzma.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace ventrel::pack {

inline constexpr std::uint32_t kDictionarySize = 64u << 20;

struct XzOptions {
  // 0: one block, the single-threaded encoder (the release form). N > 0: liblzma's multi-threaded
  // encoder with N threads, which cuts the stream into independent blocks: faster, a little larger.
  std::uint32_t threads = 0;
  // Block size of the multi-threaded encoder.
  std::uint64_t block_size = 16u << 20;
};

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

// Checks that the file at `path` is exactly one complete, intact .xz stream, the only form the
// installer's decoder takes in full: decodes it (discarding the output) and fails on damage, on a
// second stream or on any byte after the first. Answers the decoded size. Throws std::runtime_error.
std::uint64_t verify_single_xz_stream(const std::string& path);

// liblzma's return code as a short text.
std::string lzma_error_text(lzma_ret code);

}  // namespace ventrel::pack
