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
      {"\xe3\x80\x80version:\xc2\xa0" "4.5.6\xe2\x80\x83+7\n", "v4.5.6"},
      {"\tversion: 7.0\t\r", "v7.0"},
      {"version: 1.0\rversion: 2.0\n", "v1.0\rversion: 2.0"},
      {"myversion: 3\nversion: 4", "v4"},
      {"version: 1+2+3", "v1"},
  };
  for (const Case& c : cases) EXPECT_EQ(version_label_from(c.manifest), c.label) << c.manifest;
}

// Quotes and comments are YAML's, not the version's: they are taken off before the cut at '+'.
TEST(VersionLabel, ReadsTheValueAsYamlDoesBeforeTheBuildNumberIsCut) {
  struct Case {
    std::string manifest;
    std::string label;
  };
  const Case cases[] = {
      {"version: \"4.2.0+17\"\n", "v4.2.0"},
      {"version: '4.2.0'\n", "v4.2.0"},
      {"version: \"1.2.3\"\n", "v1.2.3"},
      {"version: 4.2.0 # release\n", "v4.2.0"},
      {"version: 4.2.0+17 # build 17\n", "v4.2.0"},
      {"version: \"4.2.0\" # release\n", "v4.2.0"},
      {"  version: '7.1.0+3'\t# nested\r\n", "v7.1.0"},
      {"version: \" 3.1 +2 \"", "v3.1"},
      {"version: 1.0\t# after a tab", "v1.0"},
      // An empty value, quoted or only a comment, is passed over like an empty one.
      {"version: ''\nversion: # not yet\nversion: \"\" # none\nversion: 5\n", "v5"},
      // Inside quotes a '#' is the value's; without white space before it, it is no comment.
      {"version: \"1.0 #x\"", "v1.0 #x"},
      {"version:#1", "v#1"},
      {"version: 1.0#x", "v1.0#x"},
      // Quotes that do not match, or with more than a comment after them, stay.
      {"version: \"4.2.0\n", "v\"4.2.0"},
      {"version: \"4.2.0'\n", "v\"4.2.0'"},
      {"version: \"2.0\"x\n", "v\"2.0\"x"},
      {"version: '2.0' 'b'\n", "v'2.0' 'b'"},
  };
  for (const Case& c : cases) EXPECT_EQ(version_label_from(c.manifest), c.label) << c.manifest;
}

TEST(VersionLabel, NamesTheLineItWasTakenFrom) {
  std::optional<VersionLine> line = version_line_in("name: a\r\nversion:\r\n  version: '1.2' # c\r\nversion: 3\n");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->label, "v1.2");
  EXPECT_EQ(line->number, 3u);
  EXPECT_EQ(line->text, "  version: '1.2' # c");
  EXPECT_FALSE(version_line_in("name: a\nversion: +4\n"));
}

TEST(VersionLabel, InvalidBytesGiveValidText) {
  EXPECT_EQ(version_label_from("version: 1.\xff\xfe" "0\n"), "v1.\xef\xbf\xbd\xef\xbf\xbd" "0");
  EXPECT_EQ(version_label_from("\xff\nversion: 2"), "v2");
}

}  // namespace
}  // namespace ventrel
