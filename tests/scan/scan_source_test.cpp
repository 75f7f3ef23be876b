/*
 * Tests OpenScanSource and the source it returns. ReadAt succeeds only when every asked byte is
 * read, while ReadSomeAt returns the count it got. A TSourceWindow of offset, length and a third
 * field (512 in every case here) limits a source to a range, and all its offsets count from the
 * window's start, with length 0 meaning to the end. Open failures throw TSourceOpenError, whose
 * cause is classified by IsSourceAccessDenied and ErrorCauseOf.
 */
#include "scan/scan_source.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "common/test_support.h"

namespace vantrel {
namespace {

// Each byte holds its offset mod 256, so a buffer's first byte shows where it was read. At 998
// only 2 of the 4 bytes remain.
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

// Window offset 0 is file offset 200. ReadSomeAt at 98 gets file bytes 298 and 299, so buffer[1]
// is 299 % 256 = 43.
TEST(ScanSource, WindowReadsAreRelativeAndBounded) {
  test::TTempDir dir;
  std::vector<uint8_t> bytes(1000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  test::WriteFileBytes(dir.File("img"), bytes);
  auto source = OpenScanSource(dir.File("img"), {200, 100, 512});
  EXPECT_EQ(source->Size(), 100u);
  uint8_t buffer[16];
  ASSERT_TRUE(source->ReadAt(0, buffer, 4));
  EXPECT_EQ(buffer[0], 200);
  EXPECT_FALSE(source->ReadAt(98, buffer, 4));  // would cross the window's end
  EXPECT_EQ(source->ReadSomeAt(98, buffer, 4), 2);
  EXPECT_EQ(buffer[1], 299 % 256);
  EXPECT_EQ(source->ReadSomeAt(100, buffer, 4), 0);

  // Length 0 reaches the file's end: 1000 - 600 = 400.
  auto rest = OpenScanSource(dir.File("img"), {600, 0, 512});  // to the end
  EXPECT_EQ(rest->Size(), 400u);
  EXPECT_EQ(OpenScanSource(dir.File("img"), {0, 1000, 512})->Size(), 1000u);
}

// The file is 8 MiB with data only at 2 MiB and in its last byte. A search from 9 MiB is past the
// end and yields the empty range 8 MiB..8 MiB.
TEST(ScanSource, DataExtentsPassOverTheHolesOfASparseImage) {
  test::TTempDir dir;
  const std::string path = dir.File("sparse.img");
  constexpr uint64_t kMiB = 1 << 20;
  {
    std::ofstream out(path, std::ios::binary);
    out.seekp(2 * kMiB);
    out.write(std::string(4096, 'x').data(), 4096);
    // Writing the last byte fixes the size at exactly 8 MiB.
    out.seekp(8 * kMiB - 1);
    out.put('\0');
  }
  auto source = OpenScanSource(path);
  uint64_t begin = 0;
  uint64_t end = 0;
  source->NextDataExtent(0, begin, end);
  // A file system that keeps no holes reports everything as data; one that does, the written block.
  EXPECT_LE(begin, 2 * kMiB);
  EXPECT_GE(end, 2 * kMiB + 4096);
  EXPECT_LE(end, 8 * kMiB);
  source->NextDataExtent(9 * kMiB, begin, end);
  EXPECT_EQ(begin, 8 * kMiB);
  EXPECT_EQ(end, 8 * kMiB);
  // A window counts from its own start.
  auto window = OpenScanSource(path, {kMiB, 4 * kMiB, 512});
  window->NextDataExtent(0, begin, end);
  EXPECT_LE(begin, kMiB);
  EXPECT_GE(end, kMiB + 4096);
  EXPECT_LE(end, 4 * kMiB);
}

TEST(ScanSource, WindowOutsideTheSourceIsAnOpenError) {
  test::TTempDir dir;
  test::WriteFileBytes(dir.File("img"), std::vector<uint8_t>(1000));
  // Rejected are: a window starting at the end (even with length 0), one past it, 900+200 and
  // 0+1001 beyond 1000 bytes, and 1+UINT64_MAX, whose sum wraps around 64 bits.
  const TSourceWindow cases[] = {{1000, 0, 512}, {2000, 10, 512}, {900, 200, 512}, {0, 1001, 512},
                                 {1, UINT64_MAX, 512}};
  for (const TSourceWindow& window : cases) {
    try {
      OpenScanSource(dir.File("img"), window);
      ADD_FAILURE() << window.Offset << "+" << window.Length;
    } catch (const TSourceOpenError& e) {
      EXPECT_FALSE(e.IsDevice);
      EXPECT_NE(std::string(e.what()).find("lies outside"), std::string::npos) << e.what();
    }
  }
}

// The message is the quoted path plus the system's text for errno. Its cause compares equal to the
// generic errc value while belonging to SourceErrorCategory.
TEST(ScanSource, OpenFailuresCarryTheFileOpenMessage) {
  try {
    OpenScanSource("/nonexistent/image.dd");
    FAIL();
  } catch (const TSourceOpenError& e) {
    EXPECT_FALSE(e.IsDevice);
    EXPECT_EQ(std::string(e.what()), "Cannot open file \"/nonexistent/image.dd\". No such file or directory");
    EXPECT_EQ(e.Cause(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(e.Cause().category(), SourceErrorCategory());
  }
  test::TTempDir dir;
  EXPECT_THROW(OpenScanSource(dir.Path()), TSourceOpenError);  // a folder is not an image
  // A FIFO (no writer ever comes) and a character device are refused at once, never waited on.
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  // Both are refused with one fixed message, without blocking on the FIFO.
  for (const std::string& path : {dir.File("fifo"), std::string("/dev/null")}) {
    try {
      OpenScanSource(path);
      ADD_FAILURE() << path;
    } catch (const TSourceOpenError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + path + "\". It is neither a disk image file nor a disk.");
    }
  }
}

// The cause says who may not read what: only a source's EACCES or EPERM is a source this user may
// not read; the same errno from another call (an output folder) is not.
TEST(ScanSource, ErrorCausesTellASourceThisUserMayNotRead) {
  // Only a TSourceOpenError cause with EACCES or EPERM counts, whatever its device flag. Message
  // text is ignored, and a generic-category EACCES or an empty code is not denial.
  EXPECT_TRUE(IsSourceAccessDenied(TSourceOpenError("x", true, EACCES).Cause()));
  EXPECT_TRUE(IsSourceAccessDenied(TSourceOpenError("x", false, EPERM).Cause()));
  EXPECT_FALSE(IsSourceAccessDenied(TSourceOpenError("Permission denied", false, ENOENT).Cause()));
  EXPECT_FALSE(IsSourceAccessDenied(std::error_code(EACCES, std::generic_category())));
  EXPECT_FALSE(IsSourceAccessDenied({}));
  try {
    // The thrown TVantrelError carries a generic-category cause. ErrorCauseOf takes it from there
    // or from a system_error's code, and gives an empty code for other exceptions.
    RaiseLastOSError(EACCES);
  } catch (const TVantrelError& e) {
    EXPECT_EQ(e.Cause(), std::error_code(EACCES, std::generic_category()));
    EXPECT_EQ(ErrorCauseOf(e), e.Cause());
  }
  EXPECT_EQ(ErrorCauseOf(std::system_error(EIO, std::generic_category())), std::errc::io_error);
  EXPECT_EQ(ErrorCauseOf(std::runtime_error("Permission denied")), std::error_code());
}

// A 0444 file must still open and read, so opening asks for no write access.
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
