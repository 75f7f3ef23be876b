// Damaged volumes kept in the fuzz corpus that once made an engine misbehave.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fat32/fat32_scan.h"
#include "scan/scan_target.h"

namespace vantrel {
namespace {

std::vector<std::string> ScanFat32(const std::string& image, int& walks, int& rootWalks) {
  TScanContext context;
  TScanReporter& reporter = context.Reporter;
  walks = 0;
  rootWalks = 0;
  reporter.SafeLog = [&](const std::string& line) {
    if (line.rfind("FAT32 DBG walk dir:", 0) != 0) return;
    ++walks;
    rootWalks += line.find(" cluster=2 ") != std::string::npos;
  };
  reporter.SafeProgress = [](uint64_t, uint64_t, const std::string&) {};
  const TFat32ScanResult result =
      FastScanFat32Direct({.SourcePath = image, .Where = swDiskImage, .Masks = {"*.*"}}, context);
  std::vector<std::string> paths;
  for (const TFoundFile& file : result.Found) paths.push_back(file.FullPath);
  return paths;
}

// Two live folder entries of the root that point back to the root's own cluster used to double the
// walk at every level down to the depth limit (2^64 walks). Now a cluster is walked at most as often
// as one such entry walks it: once per level.
TEST(DamagedFat32, FolderEntriesPointingBackToAnAncestorAreWalkedBoundedly) {
  const std::string corpus = VANTREL_FUZZ_CORPUS_DIR "/fuzz_fat32_volume/";
  int cleanWalks = 0, cleanRootWalks = 0, loopWalks = 0, loopRootWalks = 0;
  const std::vector<std::string> clean = ScanFat32(corpus + "fat32_main-compact", cleanWalks, cleanRootWalks);
  const std::vector<std::string> looped = ScanFat32(corpus + "regression-dir-loop", loopWalks, loopRootWalks);
  ASSERT_FALSE(clean.empty());
  EXPECT_EQ(cleanRootWalks, 1);
  EXPECT_EQ(loopRootWalks, kMaxFatWalkDepth + 1);
  EXPECT_LE(loopWalks, (kMaxFatWalkDepth + 1) * cleanWalks);
  for (const std::string& path : clean) EXPECT_NE(std::find(looped.begin(), looped.end(), path), looped.end()) << path;
}

}  // namespace
}  // namespace vantrel
