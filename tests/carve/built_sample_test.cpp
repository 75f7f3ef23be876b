// Formats no tool in Debian writes as a sample here, built field by field: RAR archives and the
// TIFF-based raw photos, whose kind comes from the header, DNGVersion or Make.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "carve/carve_format.h"
#include "carve/carve_read.h"
#include "carve_test_input.h"

namespace vantrel {
namespace {

using TBuf = std::vector<uint8_t>;

void Append(TBuf& b, std::string_view text) { b.insert(b.end(), text.begin(), text.end()); }
void AppendLE(TBuf& b, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

TCarveResult WalkBytes(const TBuf& bytes) {
  const TCarveFormat* format = FindCarveFormat(bytes);
  if (format == nullptr) return {};
  test::TBufferInput input(bytes);
  return format->Walk(input);
}

// RAR 5: a main header, a file header announcing `data` bytes of packed data, the data, the end.
TBuf Rar5(size_t data) {
  auto block = [](TBuf& out, const TBuf& body) {
    TBuf header{static_cast<uint8_t>(body.size())};
    header.insert(header.end(), body.begin(), body.end());
    AppendLE(out, Crc32(0, header), 4);
    out.insert(out.end(), header.begin(), header.end());
  };
  TBuf b;
  Append(b, std::string_view("Rar!\x1A\x07\x01\x00", 8));
  block(b, {0x01, 0x00, 0x00});
  block(b, {0x02, 0x02, static_cast<uint8_t>(data), 0x00});
  b.insert(b.end(), data, 0x5A);
  block(b, {0x05, 0x00, 0x00});
  return b;
}

// RAR 4: an archive header, a file block with `data` bytes, the end block.
TBuf Rar4(size_t data) {
  auto block = [](TBuf& out, uint8_t type, uint16_t flags, const TBuf& rest) {
    TBuf body{type};
    AppendLE(body, flags, 2);
    AppendLE(body, 7 + rest.size(), 2);
    body.insert(body.end(), rest.begin(), rest.end());
    AppendLE(out, Crc32(0, body) & 0xFFFF, 2);
    out.insert(out.end(), body.begin(), body.end());
  };
  TBuf b;
  Append(b, std::string_view("Rar!\x1A\x07\x00", 7));
  block(b, 0x73, 0, TBuf(6, 0));
  TBuf file;
  AppendLE(file, data, 4);           // packed size
  AppendLE(file, data, 4);           // unpacked size
  file.insert(file.end(), 9, 0);     // host system, file CRC, time
  file.push_back(29);                // version needed
  file.push_back(0x30);              // method: stored
  AppendLE(file, 1, 2);              // name length
  AppendLE(file, 0, 4);              // attributes
  Append(file, "a");
  block(b, 0x74, 0x8000, file);
  b.insert(b.end(), data, 0x5A);
  block(b, 0x7B, 0, {});
  return b;
}

TEST(CarveBuilt, RarArchivesEndAtTheirEndBlock) {
  for (const TBuf& rar : {Rar5(40), Rar4(40)}) {
    TBuf followed = rar;
    followed.insert(followed.end(), 600, 0xEE);
    TCarveResult result = WalkBytes(followed);
    EXPECT_EQ(result.Verdict, TCarveVerdict::Whole);
    EXPECT_EQ(result.Length, rar.size());
    EXPECT_EQ(result.Extension, "rar");
    // A header whose CRC does not match breaks the walk before the end block.
    TBuf broken = followed;
    broken[rar.size() - 3] ^= 0x01;
    EXPECT_EQ(WalkBytes(broken).Verdict, TCarveVerdict::Damaged);
    // Cut inside the packed data.
    const TBuf cut(rar.begin(), rar.end() - 20);
    result = WalkBytes(cut);
    EXPECT_EQ(result.Verdict, TCarveVerdict::Damaged);
    EXPECT_LE(result.Length, cut.size());
  }
}

struct TTag {
  uint16_t Tag;
  uint16_t Type;
  uint32_t Count;
  uint32_t Value;
};

// A little-endian TIFF: `header` bytes after the first four (IFD0 offset, then anything such as
// CR2's "CR\2\0"), one IFD at 16 with the tags given and a strip of 64 bytes, and the Make text.
TBuf Tiff(std::string_view afterOffset, std::vector<TTag> tags, std::string_view make) {
  TBuf b;
  Append(b, std::string_view("II*\0", 4));
  AppendLE(b, 16, 4);
  Append(b, afterOffset);
  b.resize(16, 0);
  const uint32_t makeAt = 16 + 2 + 12 * (static_cast<uint32_t>(tags.size()) + 3) + 4;
  const uint32_t stripAt = makeAt + 64;
  tags.push_back({0x0111, 4, 1, stripAt});
  tags.push_back({0x0117, 4, 1, 64});
  if (!make.empty()) tags.push_back({0x010F, 2, static_cast<uint32_t>(make.size() + 1), makeAt});
  else tags.push_back({0x0100, 3, 1, 8});
  AppendLE(b, tags.size(), 2);
  for (const TTag& t : tags) {
    AppendLE(b, t.Tag, 2);
    AppendLE(b, t.Type, 2);
    AppendLE(b, t.Count, 4);
    AppendLE(b, t.Value, 4);
  }
  AppendLE(b, 0, 4);
  Append(b, make);
  b.resize(stripAt + 64, 0x11);
  return b;
}

TEST(CarveBuilt, RawKindComesFromHeaderDngVersionOrMake) {
  struct TCase {
    const char* Name;
    TBuf Bytes;
    const char* Extension;
  };
  const std::vector<TCase> cases = {
      {"Canon CR2 header", Tiff(std::string_view("CR\x02\0", 4), {}, "Canon"), "cr2"},
      {"DNGVersion", Tiff("", {{0xC612, 1, 4, 0x00000401}}, "Canon"), "dng"},
      {"Nikon Make", Tiff("", {}, "NIKON CORPORATION"), "nef"},
      {"Sony Make", Tiff("", {}, "SONY"), "arw"},
      {"other Make", Tiff("", {}, "Canon"), "tif"},
      {"no Make", Tiff("", {}, ""), "tif"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBuf followed = c.Bytes;
    followed.insert(followed.end(), 512, 0);
    const TCarveResult result = WalkBytes(followed);
    EXPECT_EQ(result.Verdict, TCarveVerdict::Whole);
    EXPECT_EQ(result.Length, c.Bytes.size());
    EXPECT_EQ(result.Extension, c.Extension);
  }
}

}  // namespace
}  // namespace vantrel
