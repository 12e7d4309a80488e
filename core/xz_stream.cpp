#include "core/xz_stream.h"

#include <lzma.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

namespace ventrel {

struct XzDecoder::State {
  lzma_stream stream = LZMA_STREAM_INIT;
  std::string_view input;
  std::size_t input_given = 0;
  ReleaseInput release;
  // The input before this has been handed to `release`.
  std::size_t released = 0;
  std::uint32_t threads = 0;
  std::uint64_t listed_size = 0;
  bool started = false;
  bool ended = false;
  // Bytes after a stream that decoded whole: the answer of every read after its last bytes.
  std::optional<Error> after_end;

  // Hands what liblzma has consumed since the last release to the release, once it is a step's
  // worth, or whatever it is at the stream's end.
  void release_consumed(bool at_end) {
    if (!release) return;
    auto consumed = static_cast<std::size_t>(stream.total_in);
    if (consumed <= released || (!at_end && consumed - released < kReleaseStep)) return;
    release(input.substr(released, consumed - released));
    released = consumed;
  }
};

namespace {

constexpr std::uint64_t kMiB = 1u << 20;

std::string describe(lzma_ret code) {
  switch (code) {
    case LZMA_FORMAT_ERROR:
      return "damaged xz stream: the data does not begin with an xz stream header";
    case LZMA_OPTIONS_ERROR:
      return "damaged xz stream: it uses options this decoder does not support";
    case LZMA_DATA_ERROR:
      return "damaged xz stream: corrupt data or integrity check mismatch";
    case LZMA_BUF_ERROR:
      return "truncated xz stream: the compressed data ends early";
    case LZMA_MEM_ERROR:
      return "xz decoder: out of memory";
    case LZMA_MEMLIMIT_ERROR:
      return "xz decoder: memory limit reached";
    case LZMA_UNSUPPORTED_CHECK:
      return "damaged xz stream: unsupported integrity check type";
    default:
      return "xz decoder: internal error " + std::to_string(static_cast<int>(code));
  }
}

struct Listing {
  std::uint64_t blocks = 0;
  std::uint64_t uncompressed_size = 0;
};

// The blocks and decoded size the stream's index lists, read from the stream's end; zeros when the
// end holds no valid index (decoding then reports what is wrong when it gets there).
Listing listing_of(std::string_view stream) {
  if (stream.size() < 2 * LZMA_STREAM_HEADER_SIZE) return {};
  const auto* end = reinterpret_cast<const std::uint8_t*>(stream.data()) + stream.size();
  lzma_stream_flags footer;
  if (lzma_stream_footer_decode(&footer, end - LZMA_STREAM_HEADER_SIZE) != LZMA_OK) return {};
  if (footer.backward_size > stream.size() - 2 * LZMA_STREAM_HEADER_SIZE) return {};
  std::size_t index_size = static_cast<std::size_t>(footer.backward_size);
  // An index costs liblzma a few dozen bytes a block; a payload has a few dozen blocks at most.
  std::uint64_t memory_limit = kMiB;
  std::size_t position = 0;
  lzma_index* index = nullptr;
  if (lzma_index_buffer_decode(&index, &memory_limit, nullptr, end - LZMA_STREAM_HEADER_SIZE - index_size,
                               &position, index_size) != LZMA_OK) {
    return {};
  }
  Listing listing{lzma_index_block_count(index), lzma_index_uncompressed_size(index)};
  lzma_index_end(index, nullptr);
  return listing;
}

}  // namespace

XzDecoder::XzDecoder(std::string_view compressed, ReleaseInput release) : state_(std::make_unique<State>()) {
  state_->input = compressed;
  state_->release = std::move(release);
}

XzDecoder::~XzDecoder() {
  if (state_->started) lzma_end(&state_->stream);
}

Status XzDecoder::start() {
  std::uint64_t threads = std::max(1u, lzma_cputhreads());
  // A worker beyond the number of blocks would have nothing to do.
  Listing listing = listing_of(state_->input);
  if (listing.blocks > 0) threads = std::min(threads, listing.blocks);
  state_->listed_size = listing.uncompressed_size;
  lzma_mt options{};
  options.flags = 0;
  options.threads = static_cast<std::uint32_t>(threads);
  options.memlimit_threading = kThreadingMemoryLimit;
  options.memlimit_stop = kXzMemoryLimit;
  lzma_ret code = lzma_stream_decoder_mt(&state_->stream, &options);
  if (code != LZMA_OK) return Error{describe(code)};
  state_->threads = options.threads;
  state_->started = true;
  return {};
}

Result<std::size_t> XzDecoder::read(char* buffer, std::size_t capacity) {
  State& s = *state_;
  if (!s.started) return Error{"xz decoder: not started"};
  if (s.after_end) return *s.after_end;
  if (s.ended) return std::size_t{0};
  s.stream.next_out = reinterpret_cast<std::uint8_t*>(buffer);
  s.stream.avail_out = capacity;
  while (s.stream.avail_out > 0) {
    if (s.stream.avail_in == 0 && s.input_given < s.input.size()) {
      std::size_t count = std::min(kInputWindow, s.input.size() - s.input_given);
      s.stream.next_in = reinterpret_cast<const std::uint8_t*>(s.input.data()) + s.input_given;
      s.stream.avail_in = count;
      s.input_given += count;
    }
    // Once every byte has been handed over, FINISH makes a stream that stops short an error
    // (LZMA_BUF_ERROR) instead of a request for more input.
    lzma_action action = s.stream.avail_in == 0 && s.input_given == s.input.size() ? LZMA_FINISH : LZMA_RUN;
    lzma_ret code = lzma_code(&s.stream, action);
    s.release_consumed(code == LZMA_STREAM_END);
    if (code == LZMA_STREAM_END) {
      // The payload is one stream filling its bytes to the last: whatever follows (stream
      // padding, a second stream, anything else) would otherwise be passed over unread.
      // The stream itself has decoded whole and checked, so its last bytes are handed out
      // first: the fault is then reported after them, where it lies, not as damage in the entry
      // those bytes belong to.
      if (s.stream.total_in != s.input.size()) {
        s.after_end = Error{"damaged xz stream: " + std::to_string(s.input.size() - s.stream.total_in) +
                            " bytes follow the end of the stream (at compressed byte " +
                            std::to_string(s.stream.total_in) + ")"};
        if (s.stream.avail_out == capacity) return *s.after_end;
      }
      s.ended = true;
      break;
    }
    // Bytes of a stream that then fails are not handed out: they may be what is damaged.
    if (code == LZMA_MEMLIMIT_ERROR) {
      return Error{describe(code) + ": the stream needs more than the " + std::to_string(kXzMemoryLimit / kMiB) +
                   " MiB this decoder allows (at compressed byte " + std::to_string(s.stream.total_in) + ")"};
    }
    if (code != LZMA_OK) {
      return Error{describe(code) + " (at compressed byte " + std::to_string(s.stream.total_in) + ")"};
    }
  }
  return capacity - s.stream.avail_out;
}

std::uint64_t XzDecoder::compressed_consumed() const { return state_->stream.total_in; }

double XzDecoder::share_decoded() const {
  const State& s = *state_;
  if (s.ended) return 1.0;
  // The threaded decoder takes in compressed blocks well ahead of what it hands out, so what has
  // been handed out is the true measure; the compressed share serves when the index is unreadable.
  double share = s.listed_size > 0 ? static_cast<double>(s.stream.total_out) / static_cast<double>(s.listed_size)
                 : s.input.empty()  ? 1.0
                                    : static_cast<double>(s.stream.total_in) / static_cast<double>(s.input.size());
  return std::min(1.0, share);
}

std::uint32_t XzDecoder::threads() const { return state_->threads; }

}  // namespace ventrel
