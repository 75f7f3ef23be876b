#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/test_support.h"
#include "scan/found_file.h"
#include "scan/scan_target.h"
#include "tools/process_runner.h"

namespace vantrel::test {

// The emptied Recycle Bin volume of tests/fixtures/recycle with the tool set written out once per
// suite. Every test checks that the image is unchanged afterwards.
class RecycleImageTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  static const nlohmann::json& Manifest();
  static std::string ImagePath() { return FixturePath("recycle.img"); }
  // The fixture image as a Recycle Bin scan reads it: NTFS, cut down to "/$Recycle.Bin".
  static TScanTarget RecycleTarget();
  // The deleted files (not folders) of the volume as the direct NTFS engine lists them: the MFT
  // record number as Inode, the path without a leading "/", manifest order.
  static std::vector<TFoundFile> DeletedFiles();
  static TFoundFile Entry(const std::string& path, int mft);

  TTSKRunner Runner;
  std::vector<std::string> Log;
  std::function<void(const std::string&)> LogTo() {
    return [this](const std::string& line) { Log.push_back(line); };
  }

 private:
  std::string FImageHash;
};

}  // namespace vantrel::test
