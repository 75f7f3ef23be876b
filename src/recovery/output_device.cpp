#include "recovery/output_device.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include <fmt/printf.h>

#include "platform/paths.h"
#include "scan/source_check.h"
#include "scan/text.h"

namespace vantrel {

namespace {

namespace fs = std::filesystem;

// Stacked devices are a handful of levels deep at most; the bound guards against a loop in /sys.
constexpr int kMaxStackDepth = 16;

void AddWholeDisks(const fs::path& sysDevice, std::set<std::string>& disks, int depth) {
  std::error_code error;
  const fs::path real = fs::canonical(sysDevice, error);
  if (error || depth > kMaxStackDepth) return;
  const bool partition = fs::exists(real / "partition", error);
  const fs::path disk = partition ? real.parent_path() : real;
  disks.insert(disk.filename().string());
  std::vector<fs::path> levels = {real};
  if (partition) levels.push_back(disk);
  for (const fs::path& level : levels)
    for (const auto& slave : fs::directory_iterator(level / "slaves", error)) AddWholeDisks(slave.path(), disks, depth + 1);
}

}  // namespace

std::set<std::string> WholeDisksOfDevice(dev_t device) {
  std::set<std::string> disks;
  AddWholeDisks(fmt::sprintf("/sys/dev/block/%u:%u", major(device), minor(device)), disks, 0);
  return disks;
}

std::set<std::string> WholeDisksOfFolder(const std::string& folder) {
  std::error_code error;
  fs::path existing = fs::absolute(folder, error);
  if (error) return {};
  while (!fs::exists(existing, error) && existing.has_parent_path() && existing != existing.parent_path())
    existing = existing.parent_path();
  const fs::path real = fs::canonical(existing, error);
  if (error) return {};
  const std::vector<TMountEntry> mounts = ParseMountInfo(ReadSmallTextFile("/proc/self/mountinfo"));
  const TMountEntry* mount = FindMountForPath(mounts, real.string());
  if (mount == nullptr) return {};
  // A FUSE file system (ntfs-3g, exfat-fuse) has an anonymous device number; its source names the
  // block device it runs on.
  if (mount->Major != 0) return WholeDisksOfDevice(makedev(mount->Major, mount->Minor));
  struct stat info {};
  if (stat(mount->Source.c_str(), &info) == 0 && S_ISBLK(info.st_mode)) return WholeDisksOfDevice(info.st_rdev);
  return {};
}

std::set<std::string> WholeDisksOfSource(const std::string& sourcePath) {
  struct stat info {};
  if (stat(sourcePath.c_str(), &info) != 0) return {};
  if (S_ISBLK(info.st_mode)) return WholeDisksOfDevice(info.st_rdev);
  std::set<std::string> disks;
  std::error_code error;
  const fs::path image = fs::canonical(sourcePath, error);
  if (error) return disks;
  for (const auto& entry : fs::directory_iterator("/sys/block", error)) {
    const std::string backing = TrimControl(ReadSmallTextFile((entry.path() / "loop" / "backing_file").string()));
    if (backing.empty()) continue;
    std::error_code ignored;
    if (backing == image.string() || fs::equivalent(backing, image, ignored))
      disks.insert(entry.path().filename().string());
  }
  return disks;
}

std::string OutputFolderConflict(const std::string& outputFolder, const std::string& sourcePath) {
  const std::set<std::string> sourceDisks = WholeDisksOfSource(sourcePath);
  if (sourceDisks.empty()) return "";
  for (const std::string& disk : WholeDisksOfFolder(outputFolder)) {
    if (sourceDisks.count(disk) == 0) continue;
    return fmt::sprintf(
        "The output folder %s is on /dev/%s, the disk being scanned. Writing there could overwrite the deleted "
        "files you want back. Choose a folder on another disk.",
        outputFolder, disk);
  }
  return "";
}

}  // namespace vantrel
