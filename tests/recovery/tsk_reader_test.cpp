// The reader child against icat -R on every fixture: the same bytes for every deleted entry.
#include "recovery/tsk_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "tools/UEmbeddedExtract.h"
#include "tools/UTSKRunner.h"

namespace vantrel {
namespace {

using test::FixturePath;

std::string Quote(const std::string& text) { return "'" + text + "'"; }

std::string Capture(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// The inode addresses fls lists as deleted, files only ("r/r * 65-128-2:\tname").
std::vector<std::string> DeletedFileAddresses(const std::string& switches, const std::string& image) {
  std::vector<std::string> addresses;
  const std::string listing = Capture("fls -r -d -p" + switches + " " + Quote(image) + " 2>/dev/null");
  size_t start = 0;
  while (start < listing.size()) {
    size_t end = listing.find('\n', start);
    if (end == std::string::npos) end = listing.size();
    const std::string line = listing.substr(start, end - start);
    start = end + 1;
    if (line.rfind("r/r * ", 0) != 0 && line.rfind("-/r * ", 0) != 0) continue;
    const size_t colon = line.find(':', 6);
    if (colon != std::string::npos) addresses.push_back(line.substr(6, colon - 6));
  }
  return addresses;
}

struct TReaderCase {
  const char* Image;
  const char* FsSwitch;
  const char* OffsetSwitch;
};

// The tool set extracted for one test and removed after it.
struct TExtractedTools {
  std::string Dir;
  std::vector<TExtractedBinary> Files;
  TExtractedTools() { ExtractEmbeddedTools(Dir, Files); }
  ~TExtractedTools() { CleanupEmbeddedTools(Dir, Files); }
};

class ReaderMatchesIcat : public ::testing::TestWithParam<TReaderCase> {};

TEST_P(ReaderMatchesIcat, SameBytesForEveryDeletedFile) {
  const TReaderCase& c = GetParam();
  const std::string image = FixturePath(c.Image);
  const TExtractedTools tools;

  TScanRequest request;
  request.FLastSrcForFls = image;
  request.FLastFsSwitch = c.FsSwitch;
  request.FLastOffsetSwitch = c.OffsetSwitch;
  TTSKRunner runner;
  TTskReader reader(request, runner, tools.Dir, [](const std::string&) {});
  const std::vector<std::string> addresses = DeletedFileAddresses(std::string(c.FsSwitch) + c.OffsetSwitch, image);
  ASSERT_FALSE(addresses.empty());
  for (const std::string& address : addresses) {
    const std::string expected = Capture("icat -R" + std::string(c.FsSwitch) + c.OffsetSwitch + " " + Quote(image) +
                                         " " + address + " 2>/dev/null");
    std::string got;
    try {
      reader.ReadFile(address, [&](const uint8_t* data, size_t size) { got.append(reinterpret_cast<const char*>(data), size); });
    } catch (const std::exception& e) {
      EXPECT_TRUE(expected.empty()) << address << ": " << e.what();
      continue;
    }
    EXPECT_EQ(got.size(), expected.size()) << address;
    EXPECT_TRUE(got == expected) << address;
  }
  EXPECT_FALSE(reader.Broken());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ReaderMatchesIcat,
                         ::testing::Values(TReaderCase{"ntfs_main.img", " -f ntfs", ""},
                                           TReaderCase{"ntfs_names.img", " -f ntfs", ""},
                                           TReaderCase{"recycle.img", " -f ntfs", ""},
                                           TReaderCase{"fat32_main.img", " -f fat", ""},
                                           TReaderCase{"fat32_4k.img", " -f fat", ""},
                                           TReaderCase{"tools_exfat.img", "", ""},
                                           TReaderCase{"tools_fat16.img", "", ""},
                                           TReaderCase{"tools_ext4.img", "", ""},
                                           TReaderCase{"mbr_disk.img", "", " -o 2048"},
                                           TReaderCase{"gpt_disk.img", "", " -o 2048"}),
                         [](const auto& info) {
                           std::string name = info.param.Image;
                           return name.substr(0, name.find('.'));
                         });

// A sink that fails (a full output disk) leaves the rest of a large file in the pipe: the reader must
// not answer the next request with it.
TEST(TskReader, ASinkThatFailsMidFileEndsTheReader) {
  const TExtractedTools tools;
  TScanRequest request;
  request.FLastSrcForFls = FixturePath("ntfs_fragmented.img");
  request.FLastFsSwitch = " -f ntfs";
  TTSKRunner runner;
  TTskReader reader(request, runner, tools.Dir, [](const std::string&) {});
  // big.bin: 6 MiB, many frames.
  EXPECT_THROW(reader.ReadFile("18147", [](const uint8_t*, size_t) { throw std::runtime_error("No space left on device"); }),
               std::runtime_error);
  EXPECT_TRUE(reader.Broken());
  EXPECT_THROW(reader.ReadFile("18147", [](const uint8_t*, size_t) {}), TVantrelError);
}

}  // namespace
}  // namespace vantrel
