#include "core/payload.h"

#include <gtest/gtest.h>

namespace ventrel {
namespace {

TEST(VersionLabel, TakesTheFirstUsableVersionLine) {
  struct Case {
    std::string manifest;
    std::string label;
  };
  const Case cases[] = {
      {"name: quillo\nversion: 3.0.16+2204\n", "v3.0.16"},
      {"name: quillo\r\nversion: 3.0.16+2204\r\n", "v3.0.16"},
      {"version: 1.2.3", "v1.2.3"},
      {"version:1.2.3", "v1.2.3"},
      {"version: 1.2.3+45", "v1.2.3"},
      {"version:   1.2.3  +45", "v1.2.3"},
      {"name: quillo\n", "v0.1.0"},
      {"", "v0.1.0"},
      {"\n\n\n", "v0.1.0"},
      {"version:\nversion: +45\nversion: 2.0.0\n", "v2.0.0"},
      {"version:   \nversion:  + \n", "v0.1.0"},
      {"deps:\n  version: 0.9.0\nversion: 1.0.0\n", "v0.9.0"},
      {"Version: 1.0\nversion :1.0\nVERSION: 2\n", "v0.1.0"},
      {"Version: 1.0\nversion: 1.1\n", "v1.1"},
      {"version: \"1.2.3\"\n", "v\"1.2.3\""},
      {"\xe3\x80\x80version:\xc2\xa0" "4.5.6\xe2\x80\x83+7\n", "v4.5.6"},
      {"\tversion: 7.0\t\r", "v7.0"},
      {"version: 1.0\rversion: 2.0\n", "v1.0\rversion: 2.0"},
      {"myversion: 3\nversion: 4", "v4"},
      {"version: 1+2+3", "v1"},
  };
  for (const Case& c : cases) EXPECT_EQ(version_label_from(c.manifest), c.label) << c.manifest;
}

TEST(VersionLabel, InvalidBytesGiveValidText) {
  EXPECT_EQ(version_label_from("version: 1.\xff\xfe" "0\n"), "v1.\xef\xbf\xbd\xef\xbf\xbd" "0");
  EXPECT_EQ(version_label_from("\xff\nversion: 2"), "v2");
}

}  // namespace
}  // namespace ventrel
