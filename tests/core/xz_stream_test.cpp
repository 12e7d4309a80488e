// The payload's xz decoder: streams of one block and of several (decoded on worker threads), what
// follows the end of the stream, the memory a stream may ask for, and the input it tells its owner
// it has done with.

#include <gtest/gtest.h>
#include <lzma.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/payload.h"
#include "core/xz_stream.h"
#include "tests/support/tar_builder.h"
#include "tests/support/test_platform.h"

namespace ventrel::testing {
namespace {

constexpr std::uint64_t kBlockSize = 64 << 10;

// Bytes that compress a little, so that every block holds real LZMA2 data.
std::string sample_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 1013;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 1664525u + 1013904223u;
    bytes[i] = static_cast<char>(i % 3 == 0 ? (state >> 24) : 'a' + i % 17);
  }
  return bytes;
}

// One stream of `block_size` blocks written by liblzma's multi-threaded encoder, as the packer
// writes the payload (each block header carries the block's sizes).
std::string xz_compress_blocks(std::string_view bytes, std::uint64_t block_size) {
  lzma_options_lzma lzma{};
  EXPECT_FALSE(lzma_lzma_preset(&lzma, 1));
  lzma.dict_size = static_cast<std::uint32_t>(block_size);
  lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &lzma}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_mt mt{};
  mt.threads = 2;
  mt.block_size = block_size;
  mt.filters = filters;
  mt.check = LZMA_CHECK_CRC64;
  lzma_stream stream = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_stream_encoder_mt(&stream, &mt), LZMA_OK);
  std::string out(lzma_stream_buffer_bound(bytes.size()) + 4096, '\0');
  stream.next_in = reinterpret_cast<const std::uint8_t*>(bytes.data());
  stream.avail_in = bytes.size();
  stream.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  stream.avail_out = out.size();
  lzma_ret ret;
  while ((ret = lzma_code(&stream, LZMA_FINISH)) == LZMA_OK) {
  }
  EXPECT_EQ(ret, LZMA_STREAM_END);
  out.resize(stream.total_out);
  lzma_end(&stream);
  return out;
}

// Rewrites the first block's header to declare a dictionary of `dictionary_size` bytes: a small
// stream that asks its decoder for as much memory as a hostile one would.
std::string with_first_dictionary(std::string stream, std::uint32_t dictionary_size) {
  auto* data = reinterpret_cast<std::uint8_t*>(stream.data());
  lzma_stream_flags flags;
  EXPECT_EQ(lzma_stream_header_decode(&flags, data), LZMA_OK);
  std::uint8_t* header = data + LZMA_STREAM_HEADER_SIZE;
  lzma_filter filters[LZMA_FILTERS_MAX + 1];
  lzma_block block{};
  block.version = 0;
  block.check = flags.check;
  block.filters = filters;
  block.header_size = lzma_block_header_size_decode(header[0]);
  EXPECT_EQ(lzma_block_header_decode(&block, nullptr, header), LZMA_OK);
  static_cast<lzma_options_lzma*>(filters[0].options)->dict_size = dictionary_size;
  EXPECT_EQ(lzma_block_header_encode(&block, header), LZMA_OK);
  for (std::size_t i = 0; filters[i].id != LZMA_VLI_UNKNOWN; ++i) std::free(filters[i].options);
  return stream;
}

std::uint32_t declared_dictionary(const std::string& stream) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(stream.data());
  lzma_stream_flags flags;
  EXPECT_EQ(lzma_stream_header_decode(&flags, data), LZMA_OK);
  lzma_filter filters[LZMA_FILTERS_MAX + 1];
  lzma_block block{};
  block.check = flags.check;
  block.filters = filters;
  block.header_size = lzma_block_header_size_decode(data[LZMA_STREAM_HEADER_SIZE]);
  EXPECT_EQ(lzma_block_header_decode(&block, nullptr, data + LZMA_STREAM_HEADER_SIZE), LZMA_OK);
  std::uint32_t size = static_cast<lzma_options_lzma*>(filters[0].options)->dict_size;
  for (std::size_t i = 0; filters[i].id != LZMA_VLI_UNKNOWN; ++i) std::free(filters[i].options);
  return size;
}

std::uint64_t block_count(const std::string& stream) {
  lzma_stream_flags footer;
  const auto* end = reinterpret_cast<const std::uint8_t*>(stream.data() + stream.size());
  EXPECT_EQ(lzma_stream_footer_decode(&footer, end - LZMA_STREAM_HEADER_SIZE), LZMA_OK);
  lzma_index* index = nullptr;
  std::uint64_t limit = UINT64_MAX;
  std::size_t position = 0;
  EXPECT_EQ(lzma_index_buffer_decode(&index, &limit, nullptr, end - LZMA_STREAM_HEADER_SIZE - footer.backward_size,
                                     &position, footer.backward_size),
            LZMA_OK);
  std::uint64_t count = lzma_index_block_count(index);
  lzma_index_end(index, nullptr);
  return count;
}

struct Decoded {
  std::string bytes;
  Status status;
  std::vector<std::uint64_t> consumed;  // compressed_consumed() after each read
  std::vector<double> shares;            // share_decoded() after each read
  std::vector<std::size_t> handed_out;   // decoded bytes handed out after each read
  std::uint32_t threads = 0;
};

// Reads the whole stream in pieces of an odd size, as the tar reader pulls it.
Decoded decode(const std::string& stream) {
  Decoded result;
  XzDecoder decoder(stream);
  result.status = decoder.start();
  if (!result.status) return result;
  result.threads = decoder.threads();
  std::string buffer(10'007, '\0');
  for (;;) {
    Result<std::size_t> got = decoder.read(buffer.data(), buffer.size());
    result.consumed.push_back(decoder.compressed_consumed());
    result.shares.push_back(decoder.share_decoded());
    result.handed_out.push_back(result.bytes.size() + (got ? *got : 0));
    if (!got) {
      result.status = got.error();
      return result;
    }
    if (*got == 0) return result;
    result.bytes.append(buffer.data(), *got);
  }
}

std::uint32_t processors() {
  std::uint32_t count = lzma_cputhreads();
  return count == 0 ? 1 : count;
}

TEST(XzDecoder, DecodesOneBlockOrManyOnAsManyThreadsAsThereAreBlocksAndProcessors) {
  std::string bytes = sample_bytes(10 * kBlockSize + 1234);
  struct Case {
    const char* what;
    std::string stream;
  };
  const Case cases[] = {
      {"one block, no sizes in its header", xz_compress(bytes)},
      {"eleven blocks", xz_compress_blocks(bytes, kBlockSize)},
      {"two blocks", xz_compress_blocks(bytes, 6 * kBlockSize)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Decoded decoded = decode(c.stream);
    ASSERT_TRUE(decoded.status) << decoded.status.error().text;
    EXPECT_EQ(decoded.bytes, bytes);
    std::uint64_t blocks = block_count(c.stream);
    EXPECT_EQ(decoded.threads, std::min<std::uint64_t>(blocks, processors())) << blocks << " blocks";
    // What was consumed only grows, and ends with every byte of the stream.
    EXPECT_TRUE(std::is_sorted(decoded.consumed.begin(), decoded.consumed.end()));
    EXPECT_LT(decoded.consumed.front(), c.stream.size());
    EXPECT_EQ(decoded.consumed.back(), c.stream.size());
    // The share follows what was handed out, not what the threads took in ahead of it.
    for (std::size_t i = 0; i < decoded.shares.size(); ++i) {
      EXPECT_DOUBLE_EQ(decoded.shares[i], static_cast<double>(decoded.handed_out[i]) / bytes.size()) << i;
    }
  }
}

// The owner of the input is told which compressed bytes the decoder has done with. Each piece is
// spoilt as it is told, as memory given back without its contents would be: a piece told before
// liblzma has consumed it, or read again after, would spoil what is decoded.
TEST(XzDecoder, ReleasesConsumedInputInOrderAndNeverReadsItAgain) {
  // About 1.5 MiB compressed: a piece told as it goes, and the rest at the end.
  std::string bytes = sample_bytes(3 << 20);
  struct Case {
    const char* what;
    std::string bytes;
    std::string stream;
  };
  const Case cases[] = {
      {"one block", bytes, xz_compress(bytes)},
      {"many blocks", bytes, xz_compress_blocks(bytes, kBlockSize)},
      {"nothing", "", xz_compress("")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string input = c.stream;
    struct Piece {
      std::size_t offset, size;
      std::uint64_t consumed;  // compressed_consumed() when it was told
    };
    std::vector<Piece> pieces;
    const XzDecoder* telling = nullptr;
    XzDecoder decoder(input, [&](std::string_view done) {
      ASSERT_TRUE(done.data() >= input.data() && done.data() + done.size() <= input.data() + input.size());
      auto offset = static_cast<std::size_t>(done.data() - input.data());
      pieces.push_back({offset, done.size(), telling->compressed_consumed()});
      std::fill_n(input.data() + offset, done.size(), '\xA5');
    });
    telling = &decoder;
    ASSERT_TRUE(decoder.start());
    std::string decoded, buffer(10'007, '\0');
    for (;;) {
      Result<std::size_t> got = decoder.read(buffer.data(), buffer.size());
      ASSERT_TRUE(got) << got.error().text;
      if (*got == 0) break;
      decoded.append(buffer.data(), *got);
    }
    EXPECT_EQ(decoded, c.bytes);
    // One piece after another from the first byte to the last, each consumed when told, and each
    // but the last a step or a little more: given back as decoding goes, in few calls.
    ASSERT_FALSE(pieces.empty());
    std::size_t next = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(pieces[i].offset, next);
      next = pieces[i].offset + pieces[i].size;
      EXPECT_LE(next, pieces[i].consumed);
      if (i + 1 < pieces.size()) {
        EXPECT_GE(pieces[i].size, XzDecoder::kReleaseStep);
      }
      EXPECT_LE(pieces[i].size, XzDecoder::kReleaseStep + XzDecoder::kInputWindow);
    }
    EXPECT_EQ(next, c.stream.size());
  }
}

// What follows the stream is refused once the stream's own bytes, checked whole, are handed out.
TEST(XzDecoder, RefusesAnythingAfterTheEndOfTheStream) {
  std::string bytes = sample_bytes(3 * kBlockSize);
  for (const std::string& stream : {xz_compress(bytes), xz_compress_blocks(bytes, kBlockSize)}) {
    struct Case {
      const char* what;
      std::string trailing;
    };
    const Case cases[] = {
        {"stream padding", std::string(4, '\0')},
        {"a second stream", xz_compress("more entries")},
        {"one stray byte", "x"},
        {"a second copy of the stream", stream},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      Decoded decoded = decode(stream + c.trailing);
      ASSERT_FALSE(decoded.status.ok());
      EXPECT_EQ(decoded.status.error().text, "damaged xz stream: " + std::to_string(c.trailing.size()) +
                                                 " bytes follow the end of the stream (at compressed byte " +
                                                 std::to_string(stream.size()) + ")");
      // The stream itself decoded whole: its bytes come first, then the error.
      EXPECT_EQ(decoded.bytes, bytes);
    }
  }
}

TEST(XzDecoder, ErrorsInALaterBlockKeepTheirTexts) {
  std::string bytes = sample_bytes(8 * kBlockSize);
  std::string stream = xz_compress_blocks(bytes, kBlockSize);
  std::string flipped_check = stream;
  flipped_check[xz_check_offset(stream)] ^= 0x01;
  std::string flipped_data = stream;
  flipped_data[stream.size() * 3 / 4] ^= 0x10;
  struct Case {
    const char* what;
    std::string stream;
    std::string error;
  };
  const Case cases[] = {
      {"cut in a later block", stream.substr(0, stream.size() * 2 / 3), "truncated xz stream"},
      {"cut in the index", stream.substr(0, stream.size() - 20), "truncated xz stream"},
      {"last block's check", flipped_check, "damaged xz stream"},
      {"a later block's data", flipped_data, "damaged xz stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Decoded decoded = decode(c.stream);
    ASSERT_FALSE(decoded.status.ok());
    EXPECT_EQ(decoded.status.error().text.rfind(c.error, 0), 0u) << decoded.status.error().text;
    // The blocks before the damage were handed out whole before the error.
    EXPECT_EQ(decoded.bytes, bytes.substr(0, decoded.bytes.size()));
    EXPECT_GE(decoded.bytes.size(), kBlockSize);
  }
}

TEST(XzDecoder, RefusesAStreamThatAsksForMoreMemoryThanTheLimit) {
  std::string bytes = sample_bytes(3 * kBlockSize);
  constexpr std::uint32_t kHuge = 1536u << 20;
  struct Case {
    const char* what;
    std::string stream;
  };
  const Case cases[] = {
      {"one block", with_first_dictionary(xz_compress(bytes), kHuge)},
      {"first of several blocks", with_first_dictionary(xz_compress_blocks(bytes, kBlockSize), kHuge)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(declared_dictionary(c.stream), kHuge);
    Decoded decoded = decode(c.stream);
    ASSERT_FALSE(decoded.status.ok());
    EXPECT_EQ(decoded.status.error().text,
              "xz decoder: memory limit reached: the stream needs more than the 256 MiB this decoder allows "
              "(at compressed byte " +
                  std::to_string(LZMA_STREAM_HEADER_SIZE + lzma_block_header_size_decode(
                                                              static_cast<std::uint8_t>(c.stream[12]))) +
                  ")");
    EXPECT_TRUE(decoded.bytes.empty());
  }
  // A dictionary within the limit is decoded, even one larger than the payload's.
  Decoded large = decode(with_first_dictionary(xz_compress(bytes), 128u << 20));
  ASSERT_TRUE(large.status) << large.status.error().text;
  EXPECT_EQ(large.bytes, bytes);
}

TEST(XzDecoder, UnpacksAMultiBlockPayloadWithFilesAcrossBlockBoundaries) {
  ScratchDir scratch;
  NativePlatform platform;
  std::string tar;
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 9; ++i) {
    files.emplace_back("Release/data/file" + std::to_string(i) + ".bin", sample_bytes(kBlockSize / 3 + i * 7919));
    tar += tar_file(files.back().first, files.back().second);
  }
  tar += tar_end();
  std::string stream = xz_compress_blocks(tar, kBlockSize);
  ASSERT_GE(block_count(stream), 3u);
  std::string dest = scratch / "dest";
  // The owner's release is passed on to the decoder; what it is told is spoilt, as above.
  std::string input = stream;
  std::size_t released = 0;
  Status unpacked = unpack_xz_tar(platform, input, dest, {}, [&](std::string_view done) {
    std::fill_n(input.data() + (done.data() - input.data()), done.size(), '\xA5');
    released += done.size();
  });
  ASSERT_TRUE(unpacked) << unpacked.error().text;
  EXPECT_EQ(released, stream.size());
  for (const auto& [name, bytes] : files) {
    Result<std::string> read = platform.read_file(scratch / ("dest/" + name));
    ASSERT_TRUE(read.ok()) << name;
    EXPECT_EQ(*read, bytes) << name;
  }
  // The archive's end comes before the stream's: what follows the stream is still found.
  Status padded = unpack_xz_tar(platform, stream + std::string(4, '\0'), scratch / "padded");
  ASSERT_FALSE(padded.ok());
  EXPECT_NE(padded.error().text.find("bytes follow the end of the stream"), std::string::npos) << padded.error().text;
}

}  // namespace
}  // namespace ventrel::testing
