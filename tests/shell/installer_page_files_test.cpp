#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "shell/page_files.h"
#include "tests/support/test_platform.h"

namespace ventrel {
namespace {

// The installer's own page table, as ventrel-setup carries it: page/ and the build's generated
// page files. Each entry decodes through this build's brotli decoder to its file's bytes; on
// Windows that decoder has no built-in dictionary, so an entry packed with a reference to it
// fails here rather than in front of a user.
TEST(InstallerPageFiles, EveryFileDecodesToItsBytes) {
  std::map<std::string, std::string> files;  // key -> path
  for (const std::string root : {VENTREL_INSTALLER_PAGE, VENTREL_GENERATED_PAGE}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      files["/" + entry.path().lexically_relative(root).generic_string()] = entry.path().string();
    }
  }
  ASSERT_TRUE(files.count("/index.html") && files.count("/identity.js"));

  std::map<std::string, std::string> keys;
  for (const PageFile& file : embedded_page_files()) keys[std::string(file.key)] = "";
  for (const auto& [key, path] : files) EXPECT_TRUE(keys.count(key)) << key << " is not in the table";
  for (const PageFile& file : embedded_page_files()) {
    const std::string key(file.key);
    ASSERT_TRUE(files.count(key)) << key << " is in the table but not in the page folders";
    auto bytes = decompress_brotli(file.compressed);
    ASSERT_TRUE(bytes.ok()) << key << ": " << bytes.error().text;
    EXPECT_EQ(*bytes, testing::read_all(files[key])) << key;
  }
}

}  // namespace
}  // namespace ventrel
