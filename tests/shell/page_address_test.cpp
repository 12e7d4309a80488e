/*
 * Runs a table of addresses through origin_of and path_of, so that each row fixes both halves of
 * one split.
 */
#include "shell/page_address.h"

#include <gtest/gtest.h>

namespace ventrel {
namespace {

TEST(PageAddress, OriginAndPath) {
  struct Case {
    const char* address;
    const char* origin;
    const char* path;
  };
  const Case cases[] = {
      {"http://ventrel.localhost/", "http://ventrel.localhost", "/"},
      {"http://ventrel.localhost", "http://ventrel.localhost", "/"},
      {"http://ventrel.localhost/index.html?x=1#top", "http://ventrel.localhost", "/index.html"},
      {"http://ventrel.localhost/_app/a%20b.js", "http://ventrel.localhost", "/_app/a%20b.js"},
      {"http://ventrel.localhost:8080/x/", "http://ventrel.localhost:8080", "/x/"},
      {"http://user:pw@ventrel.localhost/x", "http://ventrel.localhost", "/x"},
      {"https://ventrel.localhost.example.com/", "https://ventrel.localhost.example.com", "/"},
      {"http://ventrel.localhost#frag", "http://ventrel.localhost", "/"},
      {"ventrel://localhost/index.html", "ventrel://localhost", "/index.html"},
      {"about:blank", "", "/"},
      {"", "", "/"},
  };
  for (const Case& c : cases) {
    // User info before the host is gone from the expected origin while a port stays in it; query
    // and fragment are cut from the path, escapes are not decoded, and about:blank, which has no
    // host, gives an empty origin and the path "/".
    EXPECT_EQ(origin_of(c.address), c.origin) << c.address;
    EXPECT_EQ(path_of(c.address), c.path) << c.address;
  }
}

}  // namespace
}  // namespace ventrel
