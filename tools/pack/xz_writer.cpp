/*
 * Compresses a byte stream into a single .xz file and checks ready-made .xz files against what the
 * installer can decode. A writer sets up its liblzma encoder, then opens the output file; each
 * write feeds the encoder, and one finish must follow the last write, because only it flushes the
 * remaining blocks and the stream's index. Both go through one loop that moves encoder output to
 * disk via a fixed buffer. The check decodes a whole file, discards the result and returns the
 * decoded size.
 */
#include "xz_writer.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace ventrel::pack {
namespace {

constexpr std::size_t kBufferSize = 1 << 20;

std::runtime_error io_error(const std::string& what, const std::string& path) {
  return std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

}  // namespace

std::string lzma_error_text(lzma_ret code) {
  switch (code) {
    case LZMA_MEM_ERROR: return "out of memory";
    case LZMA_MEMLIMIT_ERROR: return "memory limit reached";
    case LZMA_FORMAT_ERROR: return "not an xz stream";
    case LZMA_OPTIONS_ERROR: return "unsupported xz options";
    case LZMA_DATA_ERROR: return "damaged xz data";
    // liblzma gives this code when it can make no further progress; in the check below that means
    // the file ran out before the stream did.
    case LZMA_BUF_ERROR: return "xz data ends early";
    case LZMA_UNSUPPORTED_CHECK: return "unsupported integrity check";
    case LZMA_PROG_ERROR: return "liblzma programming error";
    default: return "liblzma error " + std::to_string(static_cast<int>(code));
  }
}

// Takes the block size, or the single-block maximum for 0, caps it at that maximum and at a known
// input size, then rounds up to a power of two. With 4 MiB blocks and 10000 bytes of input, wanted
// is 10000 and the size doubles from 4096 to 16384. An input_size of 0 sets no cap.
std::uint32_t dictionary_size(const XzOptions& options) {
  std::uint64_t wanted = options.block_size == 0 ? kSingleBlockDictionarySize : options.block_size;
  if (wanted > kSingleBlockDictionarySize) wanted = kSingleBlockDictionarySize;
  if (options.input_size > 0 && options.input_size < wanted) wanted = options.input_size;
  // A power of two, which the block header stores exactly; liblzma's smallest is 4 KiB.
  std::uint32_t size = LZMA_DICT_SIZE_MIN;
  while (size < wanted) size <<= 1;
  return size;
}

XzWriter::XzWriter(const std::string& path, const XzOptions& options) : path_(path), out_(kBufferSize, '\0') {
  lzma_options_lzma lzma{};
  if (lzma_lzma_preset(&lzma, 9)) throw std::runtime_error("liblzma has no preset 9");
  // Must come after the preset, which fills in a dictionary size of its own.
  lzma.dict_size = dictionary_size(options);
  lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &lzma}, {LZMA_VLI_UNKNOWN, nullptr}};

  lzma_ret ret;
  if (options.block_size == 0) {
    ret = lzma_stream_encoder(&stream_, filters, LZMA_CHECK_CRC64);
  } else {
    // The multi-threaded encoder cuts the stream at every block_size bytes whatever the number of
    // threads, and writes each block's sizes into its header, which the installer's decoder needs
    // to hand blocks to its threads.
    lzma_mt mt{};
    // liblzma refuses a thread count of 0.
    mt.threads = options.threads == 0 ? 1 : options.threads;
    mt.block_size = options.block_size;
    mt.filters = filters;
    mt.check = LZMA_CHECK_CRC64;
    ret = lzma_stream_encoder_mt(&stream_, &mt);
  }
  if (ret != LZMA_OK) throw std::runtime_error("cannot set up the xz encoder: " + lzma_error_text(ret));

  // Opened only once the encoder is ready, so a failed setup leaves an existing file at this path
  // untouched.
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) {
    // A throwing constructor never reaches the destructor, so the encoder is freed here.
    lzma_end(&stream_);
    throw io_error("cannot create", path);
  }
}

XzWriter::~XzWriter() {
  lzma_end(&stream_);
  // Still open only when finish was not reached; the incomplete file stays on disk for the caller
  // to remove.
  if (file_) std::fclose(file_);
}

void XzWriter::write(std::string_view bytes) {
  stream_.next_in = reinterpret_cast<const std::uint8_t*>(bytes.data());
  stream_.avail_in = bytes.size();
  run(LZMA_RUN);
}

void XzWriter::finish() {
  run(LZMA_FINISH);
  std::FILE* file = file_;
  // Cleared before closing, so that the destructor does not close the file a second time if the
  // close fails.
  file_ = nullptr;
  if (std::fclose(file) != 0) throw io_error("cannot write", path_);
}

void XzWriter::run(lzma_action action) {
  for (;;) {
    stream_.next_out = reinterpret_cast<std::uint8_t*>(out_.data());
    stream_.avail_out = out_.size();
    lzma_ret ret = lzma_code(&stream_, action);
    std::size_t produced = out_.size() - stream_.avail_out;
    // Written before the result is examined, since the call that returns LZMA_STREAM_END can also
    // deliver the last bytes.
    if (produced && std::fwrite(out_.data(), 1, produced, file_) != produced) throw io_error("cannot write", path_);
    if (ret == LZMA_STREAM_END) return;
    if (ret != LZMA_OK) throw std::runtime_error("xz encoder failed: " + lzma_error_text(ret));
    // All input is taken, though the encoder may still hold some of it; finishing instead loops
    // until LZMA_STREAM_END.
    if (action == LZMA_RUN && stream_.avail_in == 0) return;
  }
}

std::uint64_t verify_single_xz_stream(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) throw io_error("cannot open", path);
  lzma_stream stream = LZMA_STREAM_INIT;
  // As the installer's decoder: its memory limit, no flags, so it stops after one stream.
  lzma_ret ret = lzma_stream_decoder(&stream, kXzMemoryLimit, 0);
  std::string in(kBufferSize, '\0'), out(kBufferSize, '\0');
  bool eof = false;
  while (ret == LZMA_OK) {
    if (stream.avail_in == 0 && !eof) {
      stream.next_in = reinterpret_cast<const std::uint8_t*>(in.data());
      stream.avail_in = std::fread(in.data(), 1, in.size(), file);
      if (std::ferror(file)) {
        lzma_end(&stream);
        std::fclose(file);
        throw io_error("cannot read", path);
      }
      eof = stream.avail_in == 0;
    }
    stream.next_out = reinterpret_cast<std::uint8_t*>(out.data());
    stream.avail_out = out.size();
    // LZMA_FINISH tells the decoder that no more input comes, so a truncated file ends in an error
    // instead of looping forever.
    ret = lzma_code(&stream, eof ? LZMA_FINISH : LZMA_RUN);
  }
  std::uint64_t decoded = stream.total_out;
  // Leftovers can sit in the buffer or still be unread in the file; even zero padding after the
  // stream counts.
  bool trailing = stream.avail_in > 0 || std::fgetc(file) != EOF;
  lzma_end(&stream);
  std::fclose(file);
  if (ret == LZMA_MEMLIMIT_ERROR) {
    throw std::runtime_error(path + ": decoding needs more than the " + std::to_string(kXzMemoryLimit >> 20) +
                             " MiB the installer allows; use a smaller dictionary");
  }
  if (ret != LZMA_STREAM_END) throw std::runtime_error(path + ": " + lzma_error_text(ret));
  if (trailing) {
    throw std::runtime_error(path + ": bytes follow the first xz stream; the installer reads one stream only");
  }
  return decoded;
}

}  // namespace ventrel::pack
