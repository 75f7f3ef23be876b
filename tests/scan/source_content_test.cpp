/*
 * Tests the check that tells random-looking content from volumes, text, zeros and short samples,
 * on in-memory bytes and on files, and the error CheckSourceNotEmpty throws for an empty source.
 */
#include "scan/source_content.h"

#include <gtest/gtest.h>


#include "common/test_support.h"
#include "platform/os_error.h"

namespace vantrel {
namespace {

// A fixed-seed linear congruential generator keeps bits 16..23 of each 32-bit state, so every run
// sees the same bytes.
std::vector<uint8_t> PseudoRandom(size_t size) {
  std::vector<uint8_t> bytes(size);
  uint32_t state = 99;
  for (uint8_t& b : bytes) b = static_cast<uint8_t>((state = state * 1103515245 + 12345) >> 16);
  return bytes;
}

// The random check must never call a readable volume random: it decides the message only after
// nothing could read the source, but a wrong verdict would send a user to unlock a plain disk.
TEST(SourceContent, RandomIsToldFromVolumesTextAndShortSamples) {
  // Zeroing the first 512 KiB leaves only half the sample random, which must not pass.
  std::vector<uint8_t> halfRandom = PseudoRandom(1 << 20);
  std::fill(halfRandom.begin(), halfRandom.begin() + (1 << 19), 0);
  const std::string text = "Meeting notes, Tuesday: the budget, the plan, the people. ";
  std::vector<uint8_t> prose;
  while (prose.size() < (1 << 16)) prose.insert(prose.end(), text.begin(), text.end());
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Bytes;
    bool Random;
  };
  // 4096 bytes are enough to decide, but 4095 are not; empty input is never random.
  const TCase cases[] = {
      {"random MiB", PseudoRandom(1 << 20), true},
      {"random 4 KiB", PseudoRandom(4096), true},
      {"random, too short to tell", PseudoRandom(4095), false},
      {"zeros", std::vector<uint8_t>(1 << 20, 0), false},
      {"half zeros", halfRandom, false},
      {"text", prose, false},
      {"nothing", {}, false},
  };
  for (const TCase& c : cases) EXPECT_EQ(LooksRandom(c.Bytes), c.Random) << c.Name;
  // Four equally frequent byte values give log2(4) = 2 bits per byte.
  EXPECT_NEAR(ByteEntropy(std::vector<uint8_t>{0, 1, 2, 3}), 2.0, 1e-9);

  // Readable volume images must never be called random; {} is the default window.
  for (const char* volume : {"ntfs_main.img", "fat32_main.img", "tools_exfat.img", "tools_ext4.img", "demo.img"})
    EXPECT_FALSE(SourceLooksRandom(test::FixturePath(volume), {})) << volume;
}

TEST(SourceContent, AnEmptySourceIsNamedWithItsSize) {
  test::TTempDir dir;
  test::WriteFileBytes(dir.File("empty.img"), {});
  test::WriteFileBytes(dir.File("random.img"), PseudoRandom(1 << 16));
  try {
    // The message names the path and its 0 bytes; the cause is ekNoFileSystem.
    CheckSourceNotEmpty(dir.File("empty.img"), {});
    ADD_FAILURE() << "an empty source passed";
  } catch (const TVantrelError& e) {
    EXPECT_EQ(std::string(e.what()), "\"" + dir.File("empty.img") + "\" is empty (0 bytes). There is nothing on it to scan.");
    EXPECT_EQ(e.Cause(), ekNoFileSystem);
  }
  EXPECT_NO_THROW(CheckSourceNotEmpty(dir.File("random.img"), {}));
  EXPECT_TRUE(SourceLooksRandom(dir.File("random.img"), {}));
  // A window past the random part reads nothing random.
  EXPECT_FALSE(SourceLooksRandom(dir.File("random.img"), {1 << 16, 0, 512}));
  EXPECT_FALSE(SourceLooksRandom(dir.File("missing.img"), {}));
}

}  // namespace
}  // namespace vantrel
