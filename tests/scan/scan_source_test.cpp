#include "scan/scan_source.h"

#include <gtest/gtest.h>

#include "common/test_support.h"

namespace vantrel {
namespace {

TEST(ScanSource, ReadsAtAbsoluteOffsetsAndStopsAtTheEnd) {
  test::TTempDir dir;
  std::vector<uint8_t> bytes(1000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  test::WriteFileBytes(dir.File("img"), bytes);
  auto source = OpenScanSource(dir.File("img"));
  EXPECT_FALSE(source->IsDevice());
  EXPECT_EQ(source->Size(), 1000u);
  uint8_t buffer[16];
  ASSERT_TRUE(source->ReadAt(500, buffer, 4));
  EXPECT_EQ(buffer[0], 500 % 256);
  EXPECT_FALSE(source->ReadAt(998, buffer, 4));  // short read
  EXPECT_EQ(source->ReadSomeAt(998, buffer, 4), 2);
  EXPECT_EQ(source->ReadSomeAt(5000, buffer, 4), 0);
}

TEST(ScanSource, OpenFailuresCarryTheFileOpenMessage) {
  try {
    OpenScanSource("/nonexistent/image.dd");
    FAIL();
  } catch (const TSourceOpenError& e) {
    EXPECT_FALSE(e.IsDevice);
    EXPECT_EQ(std::string(e.what()), "Cannot open file \"/nonexistent/image.dd\". No such file or directory");
  }
  test::TTempDir dir;
  EXPECT_THROW(OpenScanSource(dir.Path()), TSourceOpenError);  // a folder is not an image
}

TEST(ScanSource, OpensReadOnlyFilesAndNeverWrites) {
  test::TTempDir dir;
  test::WriteFileBytes(dir.File("ro"), {1, 2, 3});
  ASSERT_EQ(chmod(dir.File("ro").c_str(), 0444), 0);
  auto source = OpenScanSource(dir.File("ro"));
  uint8_t b[3];
  EXPECT_TRUE(source->ReadAt(0, b, 3));
  EXPECT_EQ(b[2], 3);
}

}  // namespace
}  // namespace vantrel
