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

// Chosen from measurements on the ~64 MB, 2,922-file tree of sample-app/generate_tree.py
// (bench/unpack.sh with VENTREL_BENCH_BLOCK_SIZES, ventrel-call --unpack; one thread: the same
// run held to one processor with taskset, as the decoder takes one thread per processor it may
// use). Peak is the resident high-water mark, of which the mapped archive's pages were ~27 MiB
// whatever the setting; "own" is the process's anonymous memory. Wall seconds are medians of 3
// interleaved rounds on a 2-processor machine under a load of ~10 (other builds): they vary by
// +-40% run to run and show no difference between the settings.
//
// Since then the unpack gives back the archive's pages as the decoder passes them
// (XzDecoder::kReleaseStep): on Linux at most ~1 MiB of the archive is resident at once, and the
// peak for 4 MiB blocks on 2 threads is 36-37 MiB (bench/size.sh), 22 MiB below the table's,
// which still compares the settings. Wine 8 keeps the pages (VirtualUnlock gives nothing back
// there), so its figures stand.
//
//   block  payload bytes         threads  Linux peak (own)   Wine peak   seconds (Linux, Wine)
//   8 MiB  27,066,216            2        71-77 MiB (42)     91-97 MiB   2.73, 7.4-12.8
//   8 MiB                        1        53-54 MiB (28)                 3.69
//   6 MiB  27,167,216 (+0.37%)   2        71-76 MiB                      2.62
//   6 MiB                        1        55 MiB                         2.74
//   4 MiB  27,340,748 (+1.01%)   2        58-60 MiB (31)     77-82 MiB   2.60, 5.7-7.3
//   4 MiB                        1        43-48 MiB (17)                 3.00
//
// The other shape, ~16,000 files of 100 B to 6 KB (generate_tree.py --small-files, 32 MB;
// VENTREL_BENCH_SMALL_FILES=1 bench/unpack.sh), measured with the pages given back, 3 rounds
// under a load of ~2-3; its single-block xz -9 is 13,178,040 bytes:
//
//   block  payload bytes         threads  Linux peak   seconds
//   8 MiB  13,754,008            2        53 MiB       1.08
//   8 MiB                        1        26-34 MiB    1.68
//   4 MiB  14,196,068 (+3.2%)    2        33-35 MiB    1.19
//   4 MiB                        1        16-20 MiB    1.62
//   2 MiB  15,017,496 (+9.2%)    2        21 MiB       1.04
//   2 MiB                        1        12 MiB       1.61
//
// Small text files gain more from a long dictionary, so there each halving costs more bytes;
// 4 MiB stays the balance for a release of both kinds.
//
// 4 MiB blocks: each decoding thread holds a dictionary and an output buffer of one block, so
// halving the block takes 11-13 MiB off the peak, on Linux and under Wine alike, for 1% more
// bytes. Two threads stay: on a quiet machine they halve the decode, which is most of an unpack.
// 6 MiB saves nothing measurable over 8; smaller blocks than 4 MiB would cost more than the 2% of
// payload we allow for memory.
inline constexpr std::uint64_t kBlockSize = 4u << 20;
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
