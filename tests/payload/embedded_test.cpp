// The program carries, byte for byte, the payload and manifest that the build made (the manifest
// less a leading byte-order mark), and the installer's own unpacking turns that payload into the
// release tree.

#include <gtest/gtest.h>

#include <string>

#include "core/payload.h"
#include "identity.h"
#include "payload/embedded.h"
#include "platform/runtime.h"
#include "tests/support/test_platform.h"

namespace ventrel::testing {
namespace {

TEST(EmbeddedTest, PayloadIsThePackedFileAndOneXzStream) {
  std::string_view payload = embedded_payload();
  EXPECT_EQ(payload, read_all(VENTREL_PAYLOAD_FILE));
  ASSERT_GE(payload.size(), 12u);
  EXPECT_EQ(payload.substr(0, 6), std::string_view("\xfd" "7zXZ\0", 6));
  EXPECT_EQ(payload.substr(payload.size() - 2), "YZ");
}

// The unpack gives back the payload's pages as it passes them: read again, they are the payload
// still, where the system reads them from the program's file and where it keeps them.
TEST(EmbeddedTest, PayloadPagesGivenBackReadAgainAsTheyWere) {
  const std::string packed = read_all(VENTREL_PAYLOAD_FILE);
  ASSERT_EQ(embedded_payload(), packed);
  release_file_pages(embedded_payload());
  EXPECT_EQ(embedded_payload(), packed);
}

TEST(EmbeddedTest, ManifestIsTheManifestFile) {
  std::string_view manifest = embedded_manifest();
  // Less a leading byte-order mark, which the build leaves out.
  std::string file = read_all(VENTREL_MANIFEST_FILE);
  if (file.rfind("\xEF\xBB\xBF", 0) == 0) file.erase(0, 3);
  EXPECT_EQ(manifest, file);
  // The label comes from the embedded text; the default build carries the sample manifest.
  EXPECT_EQ(app_version_label(), version_label_from(manifest));
  if (manifest.substr(0, 13) == "name: quillo\n") { EXPECT_EQ(app_version_label(), "v3.0.16"); }
}

TEST(EmbeddedTest, PayloadUnpacksToAReleaseFolderWithTheExecutable) {
  ScratchDir destination;
  Status unpacked = unpack_payload(system_platform(), destination.path());
  ASSERT_TRUE(unpacked) << unpacked.error().text;
  Result<FileAttributes> exe = system_platform().attributes(destination / (std::string(identity::kReleaseFolder) + "/" + identity::kExecutable));
  ASSERT_TRUE(exe);
  EXPECT_FALSE(exe->is_directory);
  EXPECT_GT(exe->size, 0u);
}

}  // namespace
}  // namespace ventrel::testing
