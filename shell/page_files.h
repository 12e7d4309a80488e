#pragma once

// The page's files, carried in the executable brotli-compressed, and the rules for serving a
// request of the page's origin from them.

#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace ventrel {

struct PageFile {
  std::string_view key;         // "/" + path below the page folder, forward slashes
  std::string_view compressed;  // brotli stream of the file's bytes
};

// The table generated at build time from page/ (see ventrel-pack-page).
std::span<const PageFile> embedded_page_files();

struct ServedFile {
  std::string key;           // the entry that answered, e.g. "/index.html"
  std::string content_type;  // e.g. "text/html"
  std::string body;          // decompressed bytes; HTML as valid UTF-8
};

// Answers one request path (the URL's path, still percent-encoded, without query or fragment).
// Unknown paths fall back to index.html; fails with "asset not found: <path>" only when even
// that is missing, or with the decoder's complaint when an entry is corrupt.
Result<ServedFile> serve_page_file(std::span<const PageFile> table, std::string_view request_path);

// Exposed for tests and for backends that need them separately.
const PageFile* find_page_file(std::span<const PageFile> table, std::string_view key);
Result<std::string> decompress_brotli(std::string_view compressed);
std::string content_type_for(std::string_view key, std::string_view body);

}  // namespace ventrel
