/*
 * Checks the embedded page table from stored bytes to served answer, with the files of the fixture
 * folder as the truth to compare against. The first test decodes entries directly with
 * decompress_brotli; the later ones mostly go through serve_page_file, which picks an entry for a
 * request and returns its key, content type and body. Small tables built inside a test cover what
 * the embedded one cannot: a missing index, a corrupt entry and a stream that needs brotli's
 * dictionary.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/page_files.h"
#include "tests/support/test_platform.h"

namespace ventrel {
namespace {

// The table is built from tests/shell/fixture-page by the same build step as the real page.
std::string fixture(const std::string& relative) {
  // The path is joined with its own slash, so callers drop the leading slash of a table key with
  // substr(1) first.
  return testing::read_all(std::string(VENTREL_FIXTURE_PAGE) + "/" + relative);
}

TEST(PageFiles, EveryFileOfTheFolderIsInTheTableCompressed) {
  auto table = embedded_page_files();
  std::vector<std::string> keys;
  for (const PageFile& file : table) keys.emplace_back(file.key);
  // The comparison includes order: keys stand sorted by byte, so "_" comes before "a" and the
  // UTF-8 name comes last. A file added to the fixture folder needs its key at its sorted place
  // here.
  EXPECT_EQ(keys, (std::vector<std::string>{"/_app/version.json", "/about.html", "/broken.html", "/checks.js",
                                            "/docs/index.html", "/favicon.png", "/frame.html", "/index.html",
                                            "/with space/a b.js", "/样式.css"}));
  for (const PageFile& file : table) {
    auto bytes = decompress_brotli(file.compressed);
    ASSERT_TRUE(bytes.ok()) << file.key;
    EXPECT_EQ(*bytes, fixture(std::string(file.key.substr(1)))) << file.key;
  }
}

TEST(PageFiles, RequestsResolveToTheirEntry) {
  struct Case {
    std::string request, key, content_type;
  };
  // The key column tells which lookup won. "/about" gains .html, "/docs" gains /index.html, a
  // trailing slash makes no difference, and a path that matches no entry ends at /index.html
  // instead of failing.
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/install/step/2", "/index.html", "text/html"},  // a route of the page's router
      {"/about", "/about.html", "text/html"},
      {"/about/", "/about.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/favicon.png", "/favicon.png", "image/png"},
      {"/favicon.png/", "/favicon.png", "image/png"},
      {"/_app/version.json", "/_app/version.json", "application/json"},
      {"/checks.js", "/checks.js", "text/javascript"},
      {"/with%20space/a%20b.js", "/with space/a b.js", "text/javascript"},
      {"/%E6%A0%B7%E5%BC%8F.css", "/样式.css", "text/css"},
      {"/%zz", "/index.html", "text/html"},          // not an escape: kept as it is
      {"/%E6%A0.css", "/index.html", "text/html"},  // invalid UTF-8 after decoding
      {"/Index.html", "/index.html", "text/html"},  // keys are case-sensitive: falls back
  };
  for (const Case& c : cases) {
    auto served = serve_page_file(embedded_page_files(), c.request);
    ASSERT_TRUE(served.ok()) << c.request << ": " << served.error().text;
    EXPECT_EQ(served->key, c.key) << c.request;
    EXPECT_EQ(served->content_type, c.content_type) << c.request;
    // Comparing with the raw file holds only while no row resolves to /broken.html, whose served
    // body differs from its stored bytes; the next test covers that one.
    EXPECT_EQ(served->body, fixture(c.key.substr(1))) << c.request;
  }
  EXPECT_EQ(serve_page_file(embedded_page_files(), "/favicon.png")->body.size(), fixture("favicon.png").size());
}

TEST(PageFiles, HtmlIsServedAsValidUtf8) {
  auto served = serve_page_file(embedded_page_files(), "/broken.html");
  ASSERT_TRUE(served.ok());
  // EF BF BD is U+FFFD, the replacement character, in UTF-8. Repair belongs to serving: the first
  // test expects decompress_brotli to give this same file back unchanged.
  EXPECT_EQ(served->body, "<p>caf\xEF\xBF\xBD</p>\n");
}

TEST(PageFiles, WithoutIndexUnknownPathsFail) {
  const PageFile* favicon = find_page_file(embedded_page_files(), "/favicon.png");
  ASSERT_NE(favicon, nullptr);
  // One real entry, copied from the embedded table so that it still decodes, and no /index.html,
  // which takes away the fallback the other requests rely on.
  const PageFile table[] = {*favicon};
  EXPECT_TRUE(serve_page_file(table, "/favicon.png").ok());
  struct Case {
    std::string request, error;
  };
  // The error quotes the path after decoding and without its trailing slash: "/a%20b/" is reported
  // as "/a b", and "/" leaves nothing after the colon.
  for (const Case& c : {Case{"/", "asset not found: "}, Case{"/index.html", "asset not found: /index.html"},
                        Case{"/a%20b/", "asset not found: /a b"}}) {
    auto served = serve_page_file(table, c.request);
    ASSERT_FALSE(served.ok()) << c.request;
    EXPECT_EQ(served.error().text, c.error);
  }
}

TEST(PageFiles, CorruptEntryIsAnErrorNotAFile) {
  const PageFile table[] = {{"/index.html", "not brotli at all"}};
  EXPECT_FALSE(serve_page_file(table, "/").ok());
  EXPECT_FALSE(decompress_brotli("").ok());
}

// Brotli 1.0.9 at quality 11 writes this sentence with words from brotli's built-in dictionary.
// The Windows build's decoder does not carry it (cmake/dependencies.cmake): such a file is an
// error that says why, never a crash or a file with holes. Debian's decoder, on Linux, has it.
TEST(PageFiles, EntryReferringToTheBuiltInDictionary) {
  const std::string sentence = "Please choose the folder where the application should be installed, then press Install.";
  // The length is given because the stream holds zero bytes: built from the pointer alone, the
  // string would end after two bytes, at the first zero. The last of the 56 bytes is a zero too
  // and belongs to the stream.
  const std::string stream(
      "\x1b\x56\x00\x50\x1c\x09\x36\x4e\x72\xbb\xf6\xe2\x4b\x34\x37\xba\x4a\x32\x2b\x97\x32\x68\xc9\x81\x4b\xed"
      "\xb6\x4a\xec\x49\xde\x0d\x8e\x28\x8c\xc3\x44\x2b\xd0\x61\x2b\x3a\x04\xdb\xca\x40\x3f\x21\x96\xbc\x98\xb7"
      "\x15\x65\x30\x00",
      56);
  const PageFile table[] = {{"/index.html", stream}};
  auto served = serve_page_file(table, "/");
#ifdef _WIN32
  ASSERT_FALSE(served.ok());
  EXPECT_EQ(served.error().text,
            "brotli decoder: the data refers to brotli's built-in dictionary, which this build does not carry");
#else
  ASSERT_TRUE(served.ok()) << served.error().text;
  EXPECT_EQ(served->body, sentence);
#endif
}

TEST(PageFiles, ContentTypeFromSignatureThenName) {
  struct Case {
    std::string key, body, content_type;
  };
  // Bodies with zero bytes carry their length, as above: RIFF, four size bytes and eight more make
  // 16. The RIFX row differs from the WebP one in a single letter, so finding WEBP at offset 8 is
  // not enough for a match.
  const Case cases[] = {
      {"/image.bin", std::string("\x89PNG\r\n\x1a\n", 8) + "rest", "image/png"},
      {"/fake.png", "plain text", "image/png"},  // no known signature: the name decides
      {"/a.svg", "<svg/>", "image/svg+xml"},
      {"/photo.jpg", "\xff\xd8\xff\xe0", "image/jpeg"},
      {"/anim", "GIF89a...", "image/gif"},
      {"/pic", std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16), "image/webp"},
      {"/riffless", std::string("RIFX\x10\x00\x00\x00WEBPVP8 ", 16), "application/octet-stream"},
      {"/font", "wOF2....", "font/woff2"},
      {"/page.htm", "<p>", "text/html"},
      {"/style.css", "a{}", "text/css"},
      {"/data.json", "{}", "application/json"},
      {"/module.mjs", "export {}", "text/javascript"},
      {"/noextension", "text", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(content_type_for(c.key, c.body), c.content_type) << c.key;
}

}  // namespace
}  // namespace ventrel
