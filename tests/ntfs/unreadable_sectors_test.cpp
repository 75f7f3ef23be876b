// A failing disk: ntfs_main.img behind a FUSE file (tests/fixtures/ntfs/eio_file.py) that fails
// reads of chosen sectors with EIO, under a read-only loop device. Root only.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <thread>

#include "common/test_support.h"
#include "ntfs/ntfs_scan.h"
#include "ntfs/ntfs_volume.h"

namespace vantrel {
namespace {

using test::FixturePath;

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string Output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Why the machine cannot run the test, or empty when it can.
std::string MissingRequirement() {
  if (geteuid() != 0) return "needs root (FUSE mount and loop device)";
  if (!Exists("/dev/fuse")) return "no /dev/fuse";
  if (!Exists("/dev/loop-control")) return "no /dev/loop-control";
  if (std::system("/usr/bin/python3 -c 'import fusepy' >/dev/null 2>&1") != 0) return "python3-fusepy is not installed";
  if (std::system("command -v losetup >/dev/null 2>&1") != 0) return "no losetup";
  return "";
}

// The image served with bad sectors, and a read-only loop device on it; all undone at the end.
class TFailingDisk {
 public:
  TFailingDisk(const std::string& image, const std::vector<uint64_t>& badSectors) {
    const std::string mount = FDir.File("mnt");
    mkdir(mount.c_str(), 0700);
    std::string command = "/usr/bin/python3 " + test::FixtureSourcePath("ntfs/eio_file.py") + " " + image + " " + mount;
    for (uint64_t s : badSectors) command += " " + std::to_string(s);
    FPid = Output(command + " >" + FDir.File("fuse.log") + " 2>&1 & echo $!");
    FMount = mount;
    for (int i = 0; i < 100 && !Exists(mount + "/disk.img"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (Exists(mount + "/disk.img")) FDevice = Output("losetup -r -f --show " + mount + "/disk.img");
  }
  ~TFailingDisk() {
    if (!FDevice.empty()) std::system(("losetup -d " + FDevice).c_str());
    if (!FMount.empty()) std::system(("umount " + FMount + " 2>/dev/null").c_str());
    if (!FPid.empty()) std::system(("kill " + FPid + " 2>/dev/null").c_str());
  }
  const std::string& Device() const { return FDevice; }

 private:
  test::TTempDir FDir;
  std::string FMount;
  std::string FPid;
  std::string FDevice;
};

struct TScanned {
  std::vector<std::string> Lines;
  std::vector<TFoundFile> Found;
};

TScanned Scan(const std::string& source) {
  TScanned out;
  TScanRequest request;
  request.FLastWhereMode = swDisk;
  TScanReporter reporter;
  reporter.SafeLog = [&out](const std::string& m) { out.Lines.push_back(m); };
  FastScanNtfsDirect(request, reporter, source, {"*.*"});
  out.Found = request.FFound;
  return out;
}

TEST(NtfsUnreadableSectors, OnlyTheRecordsInBadSectorsAreLost) {
  const std::string missing = MissingRequirement();
  if (!missing.empty()) GTEST_SKIP() << missing;

  const std::string image = FixturePath("ntfs_main.img");
  const TScanned clean = Scan(image);
  // Records 40 to 43: eight 512-byte sectors in the middle of the MFT's one run.
  TNtfsOpenResult opened = OpenNtfsVolume(image);
  ASSERT_EQ(opened.Failure, TNtfsOpenFailure::None);
  const TNtfsMftRun& run = opened.Volume->MftRuns.at(0);
  const uint64_t first = (static_cast<uint64_t>(run.Lcn) * 4096 + 40 * 1024) / 512;
  std::vector<uint64_t> bad;
  for (uint64_t s = first; s < first + 8; ++s) bad.push_back(s);

  TFailingDisk disk(image, bad);
  ASSERT_FALSE(disk.Device().empty()) << "the FUSE file or the loop device could not be set up";
  const TScanned scan = Scan(disk.Device());

  const std::string& summary = scan.Lines.back();
  EXPECT_EQ(summary.rfind("Fast Direct NTFS scan complete: records=102 ", 0), 0u) << summary;
  EXPECT_EQ(summary.substr(summary.size() - 13), " unreadable=4") << summary;
  EXPECT_NE(std::find(scan.Lines.begin(), scan.Lines.end(),
                      "Fast Direct NTFS read errors: 4 MFT records unreadable: 40-43"),
            scan.Lines.end());
  // Every file whose record is readable is still found, with the same path.
  std::set<std::string> expected;
  for (const TFoundFile& f : clean.Found) {
    const uint64_t record = std::stoull(f.Inode);
    if (record < 40 || record > 43) expected.insert(f.Inode + " " + f.FullPath);
  }
  std::set<std::string> found;
  for (const TFoundFile& f : scan.Found) found.insert(f.Inode + " " + f.FullPath);
  EXPECT_EQ(found, expected);
}

}  // namespace
}  // namespace vantrel
