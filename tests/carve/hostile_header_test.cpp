// Crafted starts that claim far more than is there, point back at themselves or hold sizes of
// zero: every walk ends, reads what it needs only, and never claims a byte beyond its input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "carve/carve_format.h"
#include "carve_test_input.h"
#include "scan/byte_reader.h"

namespace vantrel {
namespace {

using TBuf = std::vector<uint8_t>;

// Each Put helper first grows the buffer with zeros when the field would end past it, so builders
// can set fields at any offset; 0x12345678 goes in as 12 34 56 78.
void PutBE32(TBuf& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
// Least significant byte first: 0x12345678 goes in as 78 56 34 12.
void PutLE32(TBuf& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutLE16(TBuf& b, size_t at, uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void PutText(TBuf& b, size_t at, std::string_view text) {
  if (b.size() < at + text.size()) b.resize(at + text.size());
  std::copy(text.begin(), text.end(), b.begin() + static_cast<long>(at));
}

// Only the signature, an IHDR length of 0xFFFFFFF0 and 4096 bytes in all are present.
TBuf PngClaimingFourGiB() {
  TBuf b;
  PutText(b, 0, std::string_view("\x89PNG\r\n\x1A\n", 8));
  PutBE32(b, 8, 0xFFFFFFF0);
  PutText(b, 12, "IHDR");
  b.resize(4096, 0x41);
  return b;
}

TBuf MovieWithBoxSizeZero() {
  TBuf b;
  PutBE32(b, 0, 16);
  PutText(b, 4, "ftypisom");
  // A second box of size 0 at 16, which in the ISO base media format means the box runs to the end
  // of the file.
  PutBE32(b, 16, 0);
  PutText(b, 20, "mdat");
  b.resize(4096, 0x22);
  return b;
}

TBuf MovieWithHugeLargeSize() {
  TBuf b = MovieWithBoxSizeZero();
  // Size 1 moves the size into a 64-bit field after the type, here 0x7FFFFFFFFFFFFFFF at 24.
  PutBE32(b, 16, 1);
  PutBE32(b, 24, 0x7FFFFFFF);
  PutBE32(b, 28, 0xFFFFFFFF);
  return b;
}

// IFD0 at 8 lists a strip and points to itself as the next IFD, and its EXIF IFD is IFD0 again.
TBuf TiffWithLoopingIfd() {
  TBuf b;
  PutText(b, 0, std::string_view("II*\0", 4));
  PutLE32(b, 4, 8);
  PutLE16(b, 8, 3);
  // Each entry is tag, type 4 (LONG), count 1, value: a strip at 64, 100 bytes long, and an EXIF
  // IFD pointer back to 8.
  const uint16_t tags[3][2] = {{0x0111, 4}, {0x0117, 4}, {0x8769, 4}};
  const uint32_t values[3] = {64, 100, 8};
  for (int i = 0; i < 3; ++i) {
    PutLE16(b, 10 + 12 * i, tags[i][0]);
    PutLE16(b, 12 + 12 * i, tags[i][1]);
    PutLE32(b, 14 + 12 * i, 1);
    PutLE32(b, 18 + 12 * i, values[i]);
  }
  // The next-IFD offset follows the three 12-byte entries, at 46, and points to 8 again.
  PutLE32(b, 10 + 36, 8);
  b.resize(512, 0);
  return b;
}

// A strip count of 2^30 entries, its offsets array past any input.
TBuf TiffWithHugeStripArray() {
  TBuf b = TiffWithLoopingIfd();
  // StripOffsets and StripByteCounts each become 2^30 LONGs, 4 GiB, stored at 0x100 and 0x200, in
  // a 512-byte input.
  PutLE32(b, 14, 1u << 30);
  PutLE32(b, 18, 0x100);
  PutLE32(b, 26, 1u << 30);
  PutLE32(b, 30, 0x200);
  PutLE32(b, 46, 0);
  return b;
}

TBuf ZipClaimingHugeEntry() {
  TBuf b;
  // Local file header, version 20, no flags, stored; sizes at 18 and 22, name length 1 at 26, name
  // at 30.
  PutText(b, 0, std::string_view("PK\x03\x04\x14\0\0\0\0\0", 10));
  PutLE32(b, 18, 0xFFFFFFF0);
  PutLE32(b, 22, 0xFFFFFFF0);
  PutLE16(b, 26, 1);
  PutText(b, 30, "a");
  b.resize(2048, 0x33);
  return b;
}

TBuf RiffClaimingFourGiB() {
  TBuf b;
  PutText(b, 0, "RIFF");
  // The RIFF size and, after a 16-byte fmt chunk, the data chunk's size both reach far past the
  // 1024 bytes.
  PutLE32(b, 4, 0xFFFFFFF0);
  PutText(b, 8, "WAVEfmt ");
  PutLE32(b, 16, 16);
  PutText(b, 36, "data");
  PutLE32(b, 40, 0xFFFFFF00);
  b.resize(1024, 0x10);
  return b;
}

TBuf GifWithEndlessSubBlocks() {
  TBuf b;
  PutText(b, 0, "GIF89a");
  PutLE16(b, 6, 10);
  PutLE16(b, 8, 10);
  // Packed field 0 means no global colour table, so the extension starts at 13.
  b.resize(13, 0);
  b.push_back(0x21);
  b.push_back(0xF9);
  // The 0xFF fill makes every sub-block length 255, so no zero-length terminator ever comes.
  b.resize(8192, 0xFF);
  return b;
}

TBuf SqliteClaimingFourBillionPages() {
  TBuf b;
  PutText(b, 0, std::string_view("SQLite format 3\0", 16));
  b.resize(8192, 0);
  b[16] = 0x10;  // 4096-byte pages
  // Change counter and version-valid-for are both 7, so the page count 0xFFFFFFFF in the header
  // counts as valid.
  PutBE32(b, 24, 7);
  PutBE32(b, 28, 0xFFFFFFFF);
  PutBE32(b, 92, 7);
  // Page 1's b-tree header, after the 100-byte file header: a table leaf.
  b[100] = 0x0D;
  return b;
}

TBuf BmpClaimingFourGiB() {
  TBuf b;
  PutText(b, 0, "BM");
  // Pixels at 54 after a 40-byte info header, 100 by 100 at 24 bits: 30000 pixel bytes alone
  // exceed the 1024 present.
  PutLE32(b, 2, 0xFFFFFFF0);
  PutLE32(b, 10, 54);
  PutLE32(b, 14, 40);
  PutLE32(b, 18, 100);
  PutLE32(b, 22, 100);
  PutLE16(b, 26, 1);
  PutLE16(b, 28, 24);
  b.resize(1024, 0x7F);
  return b;
}

TEST(CarveHostile, CraftedHeadersNeverClaimBeyondTheInput) {
  struct TCase {
    const char* Name;
    TBuf Bytes;
    const char* Type;
  };
  const std::vector<TCase> cases = {
      {"PNG chunk of 4 GiB", PngClaimingFourGiB(), "PNG"},
      {"box size 0", MovieWithBoxSizeZero(), "Video"},
      {"64-bit box size of 2^63", MovieWithHugeLargeSize(), "Video"},
      {"strip array of 2^30", TiffWithHugeStripArray(), "TIFF"},
      {"ZIP entry of 4 GiB", ZipClaimingHugeEntry(), "ZIP"},
      {"RIFF of 4 GiB", RiffClaimingFourGiB(), "RIFF"},
      {"GIF sub-blocks without end", GifWithEndlessSubBlocks(), "GIF"},
      {"SQLite of 2^32 pages", SqliteClaimingFourBillionPages(), "SQLite"},
      {"BMP of 4 GiB", BmpClaimingFourGiB(), "BMP"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TCarveFormat* format = FindCarveFormat(c.Bytes);
    ASSERT_NE(format, nullptr);
    EXPECT_STREQ(format->Type, c.Type);
    test::TBufferInput input(c.Bytes);
    const TCarveResult result = format->Walk(input);
    EXPECT_NE(result.Verdict, TCarveVerdict::Whole);
    EXPECT_LE(result.Length, c.Bytes.size());
    // Bounded work: no walk rereads its input more than a few times over.
    EXPECT_LE(input.BytesRead, 8 * c.Bytes.size() + 65536);
  }
}

TEST(CarveHostile, LoopingIfdIsWalkedOnce) {
  const TBuf bytes = TiffWithLoopingIfd();
  test::TBufferInput input(bytes);
  const TCarveResult result = FindCarveFormat(bytes)->Walk(input);
  // The strip at 64 of 100 bytes lies inside the input: the loop is walked once and ends there.
  EXPECT_EQ(result.Verdict, TCarveVerdict::Whole);
  // 164 is the strip's end, 64 + 100; the zeros up to 512 are not claimed.
  EXPECT_EQ(result.Length, 164u);
}

TEST(CarveHostile, EveryWalkerRefusesEmptyAndTinyInputs) {
  for (const TCarveFormat& format : CarveFormats()) {
    SCOPED_TRACE(format.Type);
    // Empty, a single 0xFF and sixteen zeros: each format must answer without claiming a byte.
    for (const TBuf& bytes : {TBuf{}, TBuf{0xFF}, TBuf(16, 0)}) {
      test::TBufferInput input(bytes);
      const TCarveResult result = format.Walk(input);
      EXPECT_EQ(result.Verdict, TCarveVerdict::NotThisType);
      EXPECT_EQ(result.Length, 0u);
    }
  }
}

}  // namespace
}  // namespace vantrel
