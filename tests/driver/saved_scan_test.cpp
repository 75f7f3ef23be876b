/*
 * Tests the saved-scan document by writing it to a string and parsing it back. SampleInfo and
 * SampleFound build a scan whose values stress the format, and Document gathers the writer's
 * output into one string. The error cases edit that text in place, so they depend on the exact
 * spelling the writer uses: top-level keys have a space after the colon, while source, volume and
 * result keys have none. Further tests cover documents in the first format, whole-file
 * replacement, file errors that name the path, serial numbers checked against blkid, and how two
 * sources are told apart.
 */
#include "driver/saved_scan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

#include "common/test_support.h"
#include "platform/os_error.h"
#include "scan/date_time.h"

namespace vantrel {
namespace {

using test::FixturePath;
using test::TTempDir;

// A size of 2^40 needs more than 32 bits, and a mask with a non-ASCII letter checks text encoding.
// The error cases rely on Deep being set ("kind":"deep") and on a sector size of 4096; both are
// checked there.
TSavedScanInfo SampleInfo() {
  TSavedScanInfo info;
  info.Source.Path = "/dev/sdz1";
  info.Source.Size = 1ULL << 40;
  info.Source.Window = {1048576, 512ULL << 20, 4096};
  info.Source.FileSystemSerial = "1234-ABCD";
  info.Source.FirstMiBSha256 = std::string(64, 'a');
  info.Deep = true;
  info.Stopped = true;
  info.Where = swDiskImage;
  info.Masks = {"*.jpg", "*.dôc"};
  info.FileSystem = fsNtfs;
  TFoundVolume volume;
  const std::vector<uint8_t> image = test::ReadFileBytes(FixturePath("ntfs_main.img"));
  volume.BootSector.assign(image.begin(), image.begin() + 512);
  // An EXPECT inside a helper reports its failure against whichever test called it.
  EXPECT_TRUE(ParseBootSector(volume.BootSector, volume.Boot));
  volume.Boot.Label = "STICK";
  volume.Offset = 2048 * 512;
  volume.Length = image.size();
  volume.FoundBy = TBootCopy::Backup;
  volume.PartitionNumber = 2;
  volume.SourceHasTable = true;
  volume.Clipped = true;
  info.Volumes = {volume};
  return info;
}

// The first result stresses escaping with a non-ASCII letter, a colon, quotes and a newline in its
// path. Its size needs more than 32 bits, and its time carries nanoseconds. The second result has
// no time, so it is written as "modified":null, which the error cases replace. Results are
// numbered from 1 in messages, and this directory is "result 2".
std::vector<TFoundFile> SampleFound() {
  TFoundFile a;
  a.Inode = "64-128-2";
  a.FullPath = "/Users/Ann/Ärger: \"q\"\n.txt";
  a.FileType = "txt";
  a.DamageText = "Good (12% reused)";
  a.DamageScore = 88;
  a.SizeBytes = 123456789012;
  a.ModDateUtc = UnixToDateTime(1700000007, 123456789);
  a.HasModDate = true;
  a.IsDeleted = true;
  a.FoundBy = TFoundBy::LeftoverRecord;
  a.Volume = 1;
  TFoundFile b;
  b.Inode = "7";
  b.FullPath = "Lost files/dir";
  b.IsDir = true;
  b.DamageScore = -1;
  b.FoundBy = TFoundBy::Carved;
  return {a, b};
}

// The writer may hand over its output in any number of pieces, and appending them in order
// rebuilds the document.
std::string Document(const TSavedScanInfo& info, const std::vector<TFoundFile>& found) {
  std::string text;
  WriteSavedScan(info, found, [&](std::string_view piece) { text += piece; });
  return text;
}

TEST(SavedScan, EveryFieldComesBackAsSaved) {
  const TSavedScanInfo info = SampleInfo();
  const std::vector<TFoundFile> found = SampleFound();
  const TSavedScan back = ParseSavedScan(Document(info, found));

  EXPECT_EQ(back.Info.Source.Path, info.Source.Path);
  EXPECT_EQ(back.Info.Source.Size, info.Source.Size);
  EXPECT_EQ(back.Info.Source.Window.Offset, info.Source.Window.Offset);
  EXPECT_EQ(back.Info.Source.Window.Length, info.Source.Window.Length);
  EXPECT_EQ(back.Info.Source.Window.SectorSize, info.Source.Window.SectorSize);
  EXPECT_EQ(back.Info.Source.FileSystemSerial, info.Source.FileSystemSerial);
  EXPECT_EQ(back.Info.Source.FirstMiBSha256, info.Source.FirstMiBSha256);
  EXPECT_TRUE(back.Info.Deep);
  EXPECT_TRUE(back.Info.Stopped);
  EXPECT_EQ(back.Info.Where, swDiskImage);
  EXPECT_EQ(back.Info.Masks, info.Masks);
  EXPECT_EQ(back.Info.FileSystem, fsNtfs);
  ASSERT_EQ(back.Info.Volumes.size(), 1u);
  const TFoundVolume& v = back.Info.Volumes[0];
  const TFoundVolume& w = info.Volumes[0];
  EXPECT_EQ(v.BootSector, w.BootSector);
  EXPECT_EQ(v.Boot.ClusterSize, w.Boot.ClusterSize);
  EXPECT_EQ(v.Boot.MetadataOffset, w.Boot.MetadataOffset);
  EXPECT_EQ(v.Boot.Label, "STICK");
  EXPECT_EQ(v.Offset, w.Offset);
  EXPECT_EQ(v.Length, w.Length);
  EXPECT_EQ(v.FoundBy, TBootCopy::Backup);
  EXPECT_EQ(v.PartitionNumber, 2);
  EXPECT_TRUE(v.SourceHasTable);
  EXPECT_TRUE(v.Clipped);

  ASSERT_EQ(back.Found.size(), found.size());
  for (size_t i = 0; i < found.size(); ++i) {
    SCOPED_TRACE(i);
    const TFoundFile& f = back.Found[i];
    const TFoundFile& g = found[i];
    EXPECT_EQ(f.Inode, g.Inode);
    EXPECT_EQ(f.FullPath, g.FullPath);
    EXPECT_EQ(f.FileType, g.FileType);
    EXPECT_EQ(f.DamageText, g.DamageText);
    EXPECT_EQ(f.DamageScore, g.DamageScore);
    EXPECT_EQ(f.SizeBytes, g.SizeBytes);
    EXPECT_EQ(f.ModDateUtc, g.ModDateUtc);  // exactly: the time is stored to its last tick
    EXPECT_EQ(f.HasModDate, g.HasModDate);
    EXPECT_EQ(f.IsDeleted, g.IsDeleted);
    EXPECT_EQ(f.IsDir, g.IsDir);
    EXPECT_EQ(f.FoundBy, g.FoundBy);
    EXPECT_EQ(f.Volume, g.Volume);
  }
}

// replaced edits only the first match, and EXPECT_NE flags any case whose search text the writer
// no longer produces.
TEST(SavedScan, ABadDocumentSaysWhatIsWrong) {
  const std::string good = Document(SampleInfo(), SampleFound());
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  struct TCase {
    std::string Text;
    std::string Says;
  };
  // Half a document counts as cut short, not as invalid JSON. Setting "volume":2 is out of range
  // because the info lists only one volume.
  const TCase cases[] = {
      {good.substr(0, good.size() / 2), "it ends early (the file was cut short)"},
      {"\x89PNG\r\n\x1a\n", "it is not a saved scan (not valid JSON at byte 1)"},
      {R"({"files": []})", "it is not a saved scan of this program"},
      {"[1, 2]", "it is not a saved scan of this program"},
      {replaced("\"version\": 2", "\"version\": 7"), "it was saved in format 7, newer than this version reads (2)"},
      {replaced("\"version\": 2", "\"version\": \"2\""), "the file: \"version\" is not a whole number"},
      {replaced("\"size\":123456789012", "\"size\":-5"), "result 1: \"size\" is out of range"},
      {replaced("\"size\":123456789012", "\"size\":1e99999"), "it is not a saved scan (a number in it is too large)"},
      {replaced("\"volume\":1", "\"volume\":2"), "result 1: \"volume\" is out of range"},
      {replaced("\"found_by\":\"carved\"", "\"found_by\":\"magic\""),
       "result 2: \"found_by\" is not one of the known values"},
      {replaced("\"modified\":null", "\"modified\":\"yesterday\""), "result 2: \"modified\" is not a time"},
      {replaced("\"modified\":null", "\"modified\":45000.5"), "result 2: \"modified\" is not a time"},
      {replaced("\"modified\":null", "\"modified\":-1"), "result 2: \"modified\" is not a time"},
      {replaced("\"modified\":null", "\"modified\":2650467744000000000"), "result 2: \"modified\" is not a time"},
      {replaced("\"inode\":\"7\",", ""), "result 2 has no \"inode\""},
      {replaced("\"path\":\"/dev/sdz1\"", "\"path\":\"-o 5\""), "the source: \"path\" is not an absolute path"},
      {replaced(std::string(64, 'a'), "abc"), "the source: \"sha256_first_mib\" is not a SHA-256 digest"},
      {replaced("\"sector_size\":4096", "\"sector_size\":1000"), "the source: \"sector_size\" is not a power of two"},
      {replaced("\"boot_sector\":\"eb52904e5446", "\"boot_sector\":\"eb5290000000"),
       "volume 1: \"boot_sector\" does not hold a boot sector this program reads"},
      {replaced("\"kind\":\"deep\"", "\"kind\":\"fast\""), "the file: a fast scan lists no volumes"},
  };
  // Each case must throw a TVantrelError with exactly this text and cause ekBadSavedScan. A parse
  // that returns normally is marked as a failure, and any other exception type escapes and fails
  // the test.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Says);
    try {
      ParseSavedScan(c.Text);
      ADD_FAILURE() << "accepted";
    } catch (const TVantrelError& e) {
      EXPECT_EQ(std::string(e.what()), c.Says);
      EXPECT_EQ(e.Cause(), ekBadSavedScan);
    }
  }
}

// Files saved when times were day counts since 1899-12-30 (format 1) still open, to the millisecond.
TEST(SavedScan, DayCountsOfTheFirstFormatStillOpen) {
  // ticks is the exact text the current writer emits for the first result's time, so it can be
  // found and replaced with a day count.
  std::string text = Document(SampleInfo(), SampleFound());
  const std::string ticks =
      "\"modified\":" + std::to_string(UnixToDateTime(1700000007, 123456789).time_since_epoch().count());
  const auto replace = [&text](const std::string& from, const std::string& to) {
    ASSERT_NE(text.find(from), std::string::npos) << from;
    text.replace(text.find(from), from.size(), to);
  };
  // 45000 days after 1899-12-30 is 2023-03-15. The fraction 0.123456789 of a day is 10666.67 s,
  // which is 02:57:46.667 once kept to the millisecond.
  replace(ticks, "\"modified\":45000.123456789");
  // -109205 days lands on 1601-01-01, the earliest day accepted; one day earlier is rejected
  // below.
  replace("\"modified\":null", "\"modified\":-109205");
  // Only format 1 reads "modified" as days, so the version is lowered as well.
  replace("\"version\": 2", "\"version\": 1");
  const TSavedScan back = ParseSavedScan(text);
  ASSERT_EQ(back.Found.size(), 2u);
  TTimestamp expected{};
  ASSERT_TRUE(TryEncodeDateTime(2023, 3, 15, 2, 57, 46, 667, expected));
  EXPECT_EQ(back.Found[0].ModDateUtc, expected);
  EXPECT_EQ(FormatDateTimeText(back.Found[1].ModDateUtc), "1601-01-01 00:00:00");
  replace("\"modified\":-109205", "\"modified\":-109206");
  EXPECT_THROW(ParseSavedScan(text), TVantrelError);
}

// The folder holding one entry afterwards shows the old file was replaced and nothing else was
// left beside it.
TEST(SavedScan, FilesAreReplacedWholeAndErrorsNameTheFile) {
  TTempDir dir;
  const std::string path = dir.File("scan.json");
  test::WriteFileBytes(path, {'o', 'l', 'd'});
  WriteSavedScanFile(path, SampleInfo(), SampleFound());
  EXPECT_EQ(ReadSavedScanFile(path).Found.size(), 2u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 1);

  // Returns the error's text, or "no error", so that a call which does not throw still gives a
  // readable mismatch.
  auto errorOf = [](const std::function<void()>& action) {
    try {
      action();
    } catch (const TVantrelError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  // Write errors end with the system's message and no full stop, while read errors below end with
  // one.
  EXPECT_EQ(errorOf([&] { WriteSavedScanFile(dir.File("none/scan.json"), SampleInfo(), {}); }),
            "The scan cannot be saved to " + dir.File("none/scan.json") + ": No such file or directory");
  EXPECT_EQ(errorOf([&] { ReadSavedScanFile(dir.File("missing.json")); }),
            "The saved scan " + dir.File("missing.json") + " cannot be opened: No such file or directory.");
  test::WriteFileBytes(dir.File("empty.json"), {});
  EXPECT_EQ(errorOf([&] { ReadSavedScanFile(dir.File("empty.json")); }),
            "The saved scan " + dir.File("empty.json") + " cannot be opened: it is empty (0 bytes).");
  // Dropping the last 10 bytes leaves the document unfinished, which must read as cut short rather
  // than as invalid JSON.
  std::vector<uint8_t> cut = test::ReadFileBytes(path);
  cut.resize(cut.size() - 10);
  test::WriteFileBytes(dir.File("cut.json"), cut);
  EXPECT_EQ(errorOf([&] { ReadSavedScanFile(dir.File("cut.json")); }),
            "The saved scan " + dir.File("cut.json") + " cannot be opened: it ends early (the file was cut short).");
}

// The serial number each file system's own tools show, as blkid reads it.
std::string BlkidSerial(const std::string& image) {
  std::string out;
  FILE* pipe = popen(("blkid -p -o value -s UUID '" + image + "'").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Only the first 4096 bytes, or fewer for a shorter image, are passed in, so each serial must be
// found there. All zeros or no bytes at all give an empty serial.
TEST(SavedScan, SerialNumbersOfEachFileSystem) {
  for (const char* image : {"ntfs_main.img", "fat32_main.img", "tools_fat16.img", "tools_exfat.img", "tools_ext4.img"}) {
    SCOPED_TRACE(image);
    const std::vector<uint8_t> bytes = test::ReadFileBytes(FixturePath(image));
    const std::string serial = FileSystemSerialText(TBytes(bytes).first(std::min<size_t>(bytes.size(), 4096)));
    EXPECT_FALSE(serial.empty());
    EXPECT_EQ(serial, BlkidSerial(FixturePath(image)));
  }
  EXPECT_EQ(FileSystemSerialText(std::vector<uint8_t>(4096)), "");
  EXPECT_EQ(FileSystemSerialText(TBytes()), "");
}

// Reading the same image twice must give no difference, which is reported as an empty string.
TEST(SavedScan, AnotherVolumeIsToldApartAndSaysHow) {
  TTempDir dir;
  const std::string image = FixturePath("fat32_main.img");
  const TSourceIdentity saved = ReadSourceIdentity(image, {});
  EXPECT_EQ(SourceIdentityDifference(saved, ReadSourceIdentity(image, {})), "");

  std::vector<uint8_t> bytes = test::ReadFileBytes(image);
  // The size and the serial stay the same, so only the first-MiB hash can show this change.
  bytes[600] ^= 1;  // past the boot sector: only the hash can tell
  test::WriteFileBytes(dir.File("changed.img"), bytes);
  EXPECT_EQ(SourceIdentityDifference(saved, ReadSourceIdentity(dir.File("changed.img"), {})), "its first MiB differs");

  // Undoes the earlier flip, changes a byte inside the boot sector and adds 512 bytes. All three
  // differences then appear, joined by "; " in the order size, serial, hash.
  bytes[600] ^= 1;
  bytes[0x43] ^= 0xFF;
  bytes.resize(bytes.size() + 512);
  test::WriteFileBytes(dir.File("other.img"), bytes);
  const TSourceIdentity other = ReadSourceIdentity(dir.File("other.img"), {});
  EXPECT_EQ(SourceIdentityDifference(saved, other),
            fmt::format("its size is {} bytes, the scanned source's was {}; its file-system serial number is {}, the "
                        "scanned volume's was {}; its first MiB differs",
                        other.Size, saved.Size, other.FileSystemSerial, saved.FileSystemSerial));
}

}  // namespace
}  // namespace vantrel
