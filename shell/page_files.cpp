/*
 * Answers a request path from a table of compressed files held in memory. The path is decoded and
 * tried under several keys in turn, and the first entry found is decompressed whole; its media
 * type is then chosen from the bytes first and the key second. Failures come back as an Error.
 * Nothing is cached, so each request decompresses its entry afresh.
 */
#include "shell/page_files.h"

#include <array>
#include <cstdint>

#include <brotli/decode.h>

#include "platform/utf8.h"

namespace ventrel {

namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX escapes become bytes; a '%' not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The second digit sits at i + 2, so that index must exist: "%41" becomes "A", while a final
    // "%4" is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  return bytes;
}

// `content_type` applies when `bytes` stand at `offset` in the body. Entries holding NUL bytes
// need an explicit length, since a view built from a plain literal ends at the first NUL.
struct Signature {
  std::size_t offset;
  std::string_view bytes;
  std::string_view content_type;
};

// Checked before the name: a file's bytes say more than its extension.
constexpr std::array<Signature, 9> kSignatures = {{
    {0, std::string_view("\x89PNG\r\n\x1a\n", 8), "image/png"},
    {0, std::string_view("\xff\xd8\xff", 3), "image/jpeg"},
    {0, "GIF87a", "image/gif"},
    {0, "GIF89a", "image/gif"},
    {8, "WEBP", "image/webp"},  // after "RIFF" and the size
    {0, std::string_view("\x00\x00\x01\x00", 4), "image/vnd.microsoft.icon"},
    {0, "wOFF", "font/woff"},
    {0, "wOF2", "font/woff2"},
    {0, std::string_view("\x00" "asm", 4), "application/wasm"},
}};

struct Extension {
  std::string_view suffix;
  std::string_view content_type;
};

constexpr std::array<Extension, 17> kExtensions = {{
    {".html", "text/html"},
    {".htm", "text/html"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".ico", "image/vnd.microsoft.icon"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".txt", "text/plain"},
}};

}  // namespace

const PageFile* find_page_file(std::span<const PageFile> table, std::string_view key) {
  for (const PageFile& file : table) {
    if (file.key == key) return &file;
  }
  return nullptr;
}

Result<std::string> decompress_brotli(std::string_view compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return Error{"brotli decoder: out of memory"};
  std::string out;
  std::array<std::uint8_t, 16384> buffer;
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  std::size_t available_in = compressed.size();
  BrotliDecoderResult result;
  // All the input is handed over at once, so only a full output buffer calls for another round; a
  // request for more input means the stream was cut short.
  do {
    std::uint8_t* next_out = buffer.data();
    std::size_t available_out = buffer.size();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  std::string error;
  if (result == BROTLI_DECODER_RESULT_ERROR) {
    BrotliDecoderErrorCode code = BrotliDecoderGetErrorCode(state);
    // The Windows build compiles brotli without its built-in dictionary (cmake/dependencies.cmake)
    // and packs the page at a quality that never refers to it (ventrel-pack-page): a stream that
    // does was packed some other way.
    error = code == BROTLI_DECODER_ERROR_DICTIONARY_NOT_SET
                ? "brotli decoder: the data refers to brotli's built-in dictionary, which this build does not carry"
                : std::string("brotli decoder: ") + BrotliDecoderErrorString(code);
  } else if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) {
    // Success with input left over also lands here: an entry must be exactly one stream.
    error = "brotli decoder: truncated or trailing data";
  }
  // Reached on success and failure alike, so the decoder is freed once, before either return.
  BrotliDecoderDestroyInstance(state);
  if (!error.empty()) return Error{error};
  return out;
}

std::string content_type_for(std::string_view key, std::string_view body) {
  for (const Signature& signature : kSignatures) {
    if (body.size() >= signature.offset + signature.bytes.size() &&
        body.substr(signature.offset, signature.bytes.size()) == signature.bytes) {
      // Offset 8 marks the WEBP row alone: another signature added at that offset would be held to
      // the RIFF test too.
      if (signature.offset == 8 && body.substr(0, 4) != "RIFF") continue;
      return std::string(signature.content_type);
    }
  }
  for (const Extension& extension : kExtensions) {
    if (ends_with(key, extension.suffix)) return std::string(extension.content_type);
  }
  return "application/octet-stream";
}

Result<ServedFile> serve_page_file(std::span<const PageFile> table, std::string_view request_path) {
  std::string_view trimmed = request_path;
  // One trailing slash goes, so "/" becomes empty and means the index, and "/docs/" is looked up
  // like "/docs".
  if (ends_with(trimmed, "/")) trimmed.remove_suffix(1);
  // Decoding comes first because an escaped character may span several bytes, which can be judged
  // as UTF-8 only once joined.
  std::string path = utf8::sanitize(percent_decode(trimmed));

  std::string name = path.empty() ? "index.html" : path.substr(path.front() == '/' ? 1 : 0);
  // "/docs" tries "/docs", "/docs.html", "/docs/index.html" and then "/index.html", so an exact
  // entry wins over the fallback.
  const std::string candidates[] = {"/" + name, "/" + name + ".html", "/" + name + "/index.html", "/index.html"};
  const PageFile* found = nullptr;
  for (const std::string& key : candidates) {
    if ((found = find_page_file(table, key))) break;
  }
  if (!found) return Error{"asset not found: " + path};

  Result<std::string> bytes = decompress_brotli(found->compressed);
  if (!bytes) return bytes.error();
  ServedFile served;
  served.key = std::string(found->key);
  served.body = ends_with(served.key, ".html") ? utf8::sanitize(*bytes) : std::move(*bytes);
  // The key is the entry's, not the requested one: an unknown "/a.png" answered by the index is
  // typed from "/index.html".
  served.content_type = content_type_for(served.key, served.body);
  return served;
}

}  // namespace ventrel
