// Every sample made by a real tool, walked as carving finds it: at the start of a buffer that goes
// on with other bytes after it, and cut short.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "carve/carve_format.h"
#include "carve_test_input.h"
#include "common/test_support.h"

namespace vantrel {
namespace {

struct TSample {
  std::string File;
  std::string Extension;
  std::string Type;
  std::vector<uint8_t> Bytes;
};

std::vector<TSample> LoadSamples() {
  std::vector<TSample> samples;
  for (const auto& entry : test::ReadJsonFile(test::FixtureSourcePath("carve/manifest.json"))) {
    TSample sample{entry["file"], entry["extension"], entry["type"], {}};
    sample.Bytes = test::ReadFileBytes(test::FixturePath(sample.File));
    EXPECT_EQ(sample.Bytes.size(), entry["size"].get<size_t>()) << sample.File;
    samples.push_back(std::move(sample));
  }
  return samples;
}

// What follows a file on a medium: the zeros of its last cluster's slack, then another file's bytes.
std::vector<uint8_t> Followed(const std::vector<uint8_t>& file, size_t zeros, size_t noise) {
  std::vector<uint8_t> bytes = file;
  bytes.resize(bytes.size() + zeros, 0);
  std::mt19937 random(12345);
  // 0xFE starts no UTF-8 character and no frame header, whatever comes after it.
  for (size_t i = 0; i < noise; ++i) bytes.push_back(i == 0 ? 0xFE : static_cast<uint8_t>(random() | 0x80));
  return bytes;
}

TCarveResult Walk(const TCarveFormat& format, std::vector<uint8_t> bytes) {
  test::TBufferInput input(std::move(bytes));
  return format.Walk(input);
}

TEST(CarveWalk, EverySampleIsFoundWholeWithItsExactLengthAndKind) {
  const std::vector<TSample> samples = LoadSamples();
  ASSERT_GE(samples.size(), 40u);
  for (const TSample& sample : samples) {
    SCOPED_TRACE(sample.File);
    const std::vector<uint8_t> bytes = Followed(sample.Bytes, 1536, 4096);
    const TCarveFormat* format = FindCarveFormat(TBytes(bytes.data(), 512));
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->Type, sample.Type);
    // Right after the file, and after its slack and the next file's bytes.
    for (const size_t zeros : {size_t{0}, size_t{1536}}) {
      const TCarveResult result = Walk(*format, Followed(sample.Bytes, zeros, 4096));
      EXPECT_EQ(result.Verdict, TCarveVerdict::Whole) << "zeros " << zeros;
      EXPECT_EQ(result.Length, sample.Bytes.size()) << "zeros " << zeros;
      EXPECT_EQ(result.Extension, sample.Extension);
    }
    // Exactly the file, nothing after it.
    const TCarveResult alone = Walk(*format, sample.Bytes);
    EXPECT_EQ(alone.Verdict, TCarveVerdict::Whole);
    EXPECT_EQ(alone.Length, sample.Bytes.size());
  }
}

TEST(CarveWalk, CutSamplesAreNeverWholeAndNeverClaimBeyondTheCut) {
  for (const TSample& sample : LoadSamples()) {
    // A run of text has no end to miss.
    if (sample.Type == "Text") continue;
    // Off the samples' frame and member boundaries: an MP3 or a gzip cut exactly between two frames
    // or members is a shorter file of its kind.
    for (const double part : {0.47, 0.93}) {
      SCOPED_TRACE(sample.File + " cut at " + std::to_string(part));
      std::vector<uint8_t> cut(sample.Bytes.begin(), sample.Bytes.begin() + static_cast<long>(static_cast<double>(sample.Bytes.size()) * part));
      const TCarveFormat* format = FindCarveFormat(sample.Bytes);
      ASSERT_NE(format, nullptr);
      // Nothing after the cut: zeros there could stand for the missing part of formats that check
      // nothing in their data.
      const TCarveResult result = Walk(*format, cut);
      EXPECT_NE(result.Verdict, TCarveVerdict::Whole) << format->Type << " claims " << result.Length;
      EXPECT_LE(result.Length, cut.size());
    }
  }
}

TEST(CarveWalk, ACutFileBeforeEmptySpaceIsNotFollowedToTheSourceEnd) {
  constexpr uint64_t kSourceSize = uint64_t{1} << 40;
  // One sample of each type: a walk that reads on does so whatever the sample.
  std::set<std::string> typesSeen;
  for (const TSample& sample : LoadSamples()) {
    if (!typesSeen.insert(sample.Type).second) continue;
    SCOPED_TRACE(sample.File);
    std::vector<uint8_t> cut(sample.Bytes.begin(), sample.Bytes.begin() + static_cast<long>(static_cast<double>(sample.Bytes.size()) * 0.47));
    const TCarveFormat* format = FindCarveFormat(sample.Bytes);
    ASSERT_NE(format, nullptr);
    test::TZeroTailInput input(cut, kSourceSize);
    // Sizes in the structure may take in some of the zeros; the walk must not read on through them.
    const TCarveResult result = format->Walk(input);
    EXPECT_LE(input.BytesRead, uint64_t{80} << 20);
    EXPECT_LE(result.Length, kSourceSize);
  }
}

TEST(CarveWalk, CutJpegKeepsTheDataBeforeTheCut) {
  for (const std::string file : {"carve_baseline.jpg", "carve_progressive.jpg"}) {
    SCOPED_TRACE(file);
    const std::vector<uint8_t> jpeg = test::ReadFileBytes(test::FixturePath(file));
    const std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() * 3 / 4));
    const TCarveFormat* format = FindCarveFormat(jpeg);
    ASSERT_NE(format, nullptr);
    // Cut at a cluster boundary, followed by empty space, then by another JPEG.
    TCarveResult result = Walk(*format, Followed(cut, 16384, 0));
    EXPECT_EQ(result.Verdict, TCarveVerdict::Damaged);
    EXPECT_EQ(result.Length, cut.size());
    std::vector<uint8_t> thenAnother = cut;
    thenAnother.insert(thenAnother.end(), jpeg.begin(), jpeg.end());
    result = Walk(*format, thenAnother);
    EXPECT_EQ(result.Verdict, TCarveVerdict::Damaged);
    EXPECT_LE(result.Length, cut.size() + 1);
  }
}

TEST(CarveWalk, ACorruptedChecksumIsNotWhole) {
  struct TCase {
    std::string File;
    double Where;  // fraction of the file where one byte is changed
  };
  const std::vector<TCase> cases = {
      {"carve_png.png", 0.5}, {"carve_document.docx", 0.3}, {"carve_sample.txt.gz", 0.5},
      {"carve_sound.ogg", 0.5}, {"carve_sound.flac", 0.8}, {"carve_archive.7z", 0.95},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    std::vector<uint8_t> bytes = test::ReadFileBytes(test::FixturePath(c.File));
    const TCarveFormat* format = FindCarveFormat(bytes);
    ASSERT_NE(format, nullptr);
    bytes[static_cast<size_t>(static_cast<double>(bytes.size()) * c.Where)] ^= 0x55;
    EXPECT_NE(Walk(*format, bytes).Verdict, TCarveVerdict::Whole);
  }
}

TEST(CarveWalk, MovieWhoseIndexPointsPastItsEndIsDamaged) {
  std::vector<uint8_t> movie = test::ReadFileBytes(test::FixturePath("carve_movie.mp4"));
  const std::string_view text(reinterpret_cast<const char*>(movie.data()), movie.size());
  const size_t stco = text.find("stco");
  ASSERT_NE(stco, std::string_view::npos);
  // Version and flags, count, then the first chunk's offset.
  const size_t first = stco + 4 + 8;
  for (size_t i = 0; i < 4; ++i) movie[first + i] = 0x7F;
  const TCarveFormat* format = FindCarveFormat(movie);
  ASSERT_NE(format, nullptr);
  const TCarveResult result = Walk(*format, movie);
  EXPECT_EQ(result.Verdict, TCarveVerdict::Damaged);
  EXPECT_EQ(result.Length, movie.size());
}

TEST(CarveWalk, ExifThumbnailDoesNotEndThePhoto) {
  const std::vector<uint8_t> jpeg = test::ReadFileBytes(test::FixturePath("carve_exif_thumbnail.jpg"));
  // The embedded thumbnail has its own end marker well before the photo's.
  size_t endMarkers = 0;
  for (size_t i = 0; i + 1 < jpeg.size(); ++i) endMarkers += jpeg[i] == 0xFF && jpeg[i + 1] == 0xD9;
  ASSERT_GE(endMarkers, 2u);
  const TCarveFormat* format = FindCarveFormat(jpeg);
  ASSERT_NE(format, nullptr);
  EXPECT_EQ(Walk(*format, jpeg).Length, jpeg.size());
}

TEST(CarveWalk, ExtensionLookupFindsTheFormatThatChecksIt) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"jpg", "JPEG"}, {"JPEG", "JPEG"}, {"docx", "ZIP"}, {"epub", "ZIP"}, {"mov", "Video"}, {"heic", "HEIF"},
      {"nef", "TIFF"}, {"cr2", "TIFF"}, {"wav", "RIFF"}, {"mp3", "MP3"}, {"sqlite", "SQLite"}, {"csv", "Text"},
  };
  for (const auto& [extension, type] : cases) {
    const TCarveFormat* format = FindCarveFormatByExtension(extension);
    ASSERT_NE(format, nullptr) << extension;
    EXPECT_EQ(format->Type, type) << extension;
  }
  EXPECT_EQ(FindCarveFormatByExtension("exe"), nullptr);
  EXPECT_EQ(FindCarveFormatByExtension(""), nullptr);
}

}  // namespace
}  // namespace vantrel
