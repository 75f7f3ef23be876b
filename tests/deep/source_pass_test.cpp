#include "deep/source_pass.h"

#include <gtest/gtest.h>

#include "common/test_support.h"
#include "record_builder.h"
#include "scan/byte_reader.h"

namespace vantrel {
namespace {

// Every 512-byte boundary is visited once, in order, with the bytes that lie there and as many after
// it as the look-ahead allows, across the joins of the large reads and up to an odd end.
TEST(SourcePass, VisitsEveryBoundaryOnceWithItsBytes) {
  test::TTempDir dir;
  const size_t size = 2 * kPassReadSize + 3 * 512 + 100;
  std::vector<uint8_t> bytes(size);
  for (size_t block = 0; block * 512 < size; ++block)
    for (size_t i = 0; i < 512 && block * 512 + i < size; i += 8)
      test::PutLE(bytes, block * 512 + i, block, 8);
  bytes.resize(size);
  test::WriteFileBytes(dir.File("image"), bytes);
  auto source = OpenScanSource(dir.File("image"));

  uint64_t expected = 0;
  bool wrong = false;
  uint64_t lastDone = 0;
  const TPassOutcome outcome = ReadSourceOnce(
      *source,
      [&](uint64_t offset, TBytes seen, TBytes held) {
        wrong |= offset != expected;
        wrong |= held.data() != seen.data() || held.size() < seen.size() || held.size() > kPassReadSize + kPassLookAhead;
        wrong |= ReadLE64(held, static_cast<int64_t>((held.size() - 8) / 8 * 8)) != (offset + (held.size() - 8) / 8 * 8) / 512;
        wrong |= seen.size() != std::min<uint64_t>(kPassLookAhead, size - offset);
        const size_t last = (seen.size() - 8) / 8 * 8;
        wrong |= ReadLE64(seen, 0) != offset / 512 || ReadLE64(seen, static_cast<int64_t>(last)) != (offset + last) / 512;
        expected += 512;
      },
      [&](uint64_t done, uint64_t total) {
        EXPECT_EQ(total, size);
        lastDone = done;
      },
      {});
  EXPECT_FALSE(wrong);
  EXPECT_EQ(expected, (size / 512) * 512);  // the last 100 bytes hold no sector
  EXPECT_EQ(outcome.BytesRead, size);  // each byte read once
  EXPECT_EQ(lastDone, size);
  EXPECT_FALSE(outcome.Stopped);

  int reads = 0;
  const TPassOutcome stopped = ReadSourceOnce(
      *source, [](uint64_t, TBytes, TBytes) {}, {}, [&] { return ++reads > 1; });
  EXPECT_TRUE(stopped.Stopped);
  EXPECT_LT(stopped.BytesRead, size);
}

}  // namespace
}  // namespace vantrel
