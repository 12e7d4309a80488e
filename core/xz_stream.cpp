#include "core/xz_stream.h"

#include <lzma.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace ventrel {

struct XzDecoder::State {
  lzma_stream stream = LZMA_STREAM_INIT;
  std::string_view input;
  std::size_t input_used = 0;
  unsigned char window[kInputWindow];
  bool started = false;
  bool ended = false;
};

namespace {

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

}  // namespace

XzDecoder::XzDecoder(std::string_view compressed) : state_(std::make_unique<State>()) {
  state_->input = compressed;
}

XzDecoder::~XzDecoder() {
  if (state_->started) lzma_end(&state_->stream);
}

Status XzDecoder::start() {
  lzma_ret code = lzma_stream_decoder(&state_->stream, UINT64_MAX, 0);
  if (code != LZMA_OK) return Error{describe(code)};
  state_->started = true;
  return {};
}

Result<std::size_t> XzDecoder::read(char* buffer, std::size_t capacity) {
  State& s = *state_;
  if (!s.started) return Error{"xz decoder: not started"};
  if (s.ended) return std::size_t{0};
  s.stream.next_out = reinterpret_cast<std::uint8_t*>(buffer);
  s.stream.avail_out = capacity;
  while (s.stream.avail_out > 0) {
    if (s.stream.avail_in == 0 && s.input_used < s.input.size()) {
      std::size_t count = std::min(kInputWindow, s.input.size() - s.input_used);
      std::memcpy(s.window, s.input.data() + s.input_used, count);
      s.input_used += count;
      s.stream.next_in = s.window;
      s.stream.avail_in = count;
    }
    // Once every byte has been handed over, FINISH makes a stream that stops short an error
    // (LZMA_BUF_ERROR) instead of a request for more input.
    lzma_action action = s.stream.avail_in == 0 && s.input_used == s.input.size() ? LZMA_FINISH : LZMA_RUN;
    lzma_ret code = lzma_code(&s.stream, action);
    if (code == LZMA_STREAM_END) {
      s.ended = true;
      break;
    }
    if (code != LZMA_OK) {
      return Error{describe(code) + " (at compressed byte " + std::to_string(s.stream.total_in) + ")"};
    }
  }
  return capacity - s.stream.avail_out;
}

std::uint64_t XzDecoder::compressed_consumed() const { return state_->stream.total_in; }

}  // namespace ventrel
