/*
 * Finds what lies beneath a block device, an image file or a folder, by reading /sys and
 * /proc/self/mountinfo, and refuses an output folder that would write onto the scanned source.
 * AddFolder finds a folder's mount and passes its device to AddDevice, which walks partitions and
 * "slaves" down to whole disks. AddDevice hands loop devices to AddLoop, which records the byte
 * range of the backing file. When `writes` is set, AddFile climbs again into that file's folder.
 * Every level adds one to `depth`, and kMaxStackDepth ends the walk. OutputFolderConflict compares
 * the two backings by shared disk name, then by overlapping file ranges.
 */
#include "recovery/output_device.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <fmt/printf.h>

#include "platform/paths.h"
#include "platform/unique_fd.h"
#include "scan/source_check.h"
#include "scan/text.h"

namespace vantrel {

namespace {

namespace fs = std::filesystem;

// Stacked devices and files on loop devices are a handful of levels deep at most; the bound guards
// against a loop in /sys or a file system mounted from a file inside itself.
constexpr int kMaxStackDepth = 16;
// /sys reports device sizes in 512-byte units, whatever the device's own sector size.
constexpr uint64_t kSysSectorSize = 512;

void AddFolder(const fs::path& folder, TBacking& backing, bool writes, int depth);

// strtoull yields 0 for text with no digits, so an unreadable value counts as 0.
uint64_t ReadSysNumber(const fs::path& path) {
  return std::strtoull(TrimControl(ReadSmallTextFile(path.string())).c_str(), nullptr, 10);
}

// Device 8:1 gives "/sys/dev/block/8:1", a link that AddDevice resolves with canonical.
fs::path SysBlockPath(dev_t device) { return fmt::sprintf("/sys/dev/block/%u:%u", major(device), minor(device)); }

// The kernel's own encoding of a device number, as LOOP_GET_STATUS64 gives it.
dev_t DecodeKernelDevice(uint64_t value) {
  // Major number in bits 8–19; minor in the low 8 bits plus bits 20–31 shifted down by 12. 0x801
  // gives major 8, minor 1.
  const unsigned major = static_cast<unsigned>((value & 0xfff00) >> 8);
  const unsigned minor = static_cast<unsigned>((value & 0xff) | ((value >> 12) & 0xfff00));
  return makedev(major, minor);
}

void AddFile(const TFileRange& range, TBacking& backing, bool writes, int depth) {
  backing.Files.push_back(range);
  // Writing into the file allocates and rewrites blocks of the file system that holds it.
  if (writes) AddFolder(fs::path(range.Path).parent_path(), backing, writes, depth + 1);
}

void AddDevice(const fs::path& sysDevice, TBacking& backing, bool writes, int depth);

// Loop device `name` ("loop3"): the range of its backing file it serves, or the device it is attached to.
void AddLoop(const std::string& name, TBacking& backing, bool writes, int depth) {
  const fs::path block = fs::path("/sys/block") / name;
  TFileRange range;
  range.Path = TrimControl(ReadSmallTextFile((block / "loop" / "backing_file").string()));
  // A loop device with no backing path read adds nothing.
  if (range.Path.empty()) return;
  range.Via = "/dev/" + name;
  range.Begin = ReadSysNumber(block / "loop" / "offset");
  // Half-open range: an offset of 1048576 and a size of 2048 sectors give [1048576, 2097152).
  range.End = range.Begin + ReadSysNumber(block / "size") * kSysSectorSize;
  struct stat info {};
  if (stat(range.Path.c_str(), &info) == 0) {
    // A loop device attached to a block device contributes that device's disks, not a file range.
    if (S_ISBLK(info.st_mode)) {
      AddDevice(SysBlockPath(info.st_rdev), backing, writes, depth + 1);
      return;
    }
    range.Device = info.st_dev;
    range.Inode = info.st_ino;
    AddFile(range, backing, writes, depth);
    return;
  }
  // A backing file deleted or renamed since, or outside this mount namespace: the driver still
  // knows it by its numbers.
  TUniqueFd fd(open(range.Via.c_str(), O_RDONLY | O_CLOEXEC));
  loop_info64 status{};
  if (!fd.Valid() || ioctl(fd.Get(), LOOP_GET_STATUS64, &status) != 0) return;
  range.Device = DecodeKernelDevice(status.lo_device);
  range.Inode = static_cast<ino_t>(status.lo_inode);
  // Added directly, not through AddFile: without a path that can be stat'd, the folder holding the
  // file cannot be followed.
  backing.Files.push_back(range);
}

void AddDevice(const fs::path& sysDevice, TBacking& backing, bool writes, int depth) {
  std::error_code error;
  const fs::path real = fs::canonical(sysDevice, error);
  if (error || depth > kMaxStackDepth) return;
  // A partition's sysfs folder holds a "partition" file, and its disk is the parent folder
  // (…/sda/sda1 gives sda).
  const bool partition = fs::exists(real / "partition", error);
  const fs::path disk = partition ? real.parent_path() : real;
  const std::string name = disk.filename().string();
  // A disk reached again is not probed for a loop device a second time; its slaves are still
  // walked.
  const bool seen = !backing.Disks.insert(name).second;
  if (!seen && fs::exists(disk / "loop", error)) AddLoop(name, backing, writes, depth);
  std::vector<fs::path> levels = {real};
  // Both the partition and its whole disk can have slaves, so both levels are searched.
  if (partition) levels.push_back(disk);
  for (const fs::path& level : levels)
    for (const auto& slave : fs::directory_iterator(level / "slaves", error))
      AddDevice(slave.path(), backing, writes, depth + 1);
}

void AddFolder(const fs::path& folder, TBacking& backing, bool writes, int depth) {
  std::error_code error;
  if (depth > kMaxStackDepth) return;
  fs::path existing = fs::absolute(folder, error);
  if (error) return;
  // Climbs to the nearest folder that exists, stopping at the root, so a folder not yet created is
  // judged by where it will be made.
  while (!fs::exists(existing, error) && existing.has_parent_path() && existing != existing.parent_path())
    existing = existing.parent_path();
  const fs::path real = fs::canonical(existing, error);
  if (error) return;
  const std::vector<TMountEntry> mounts = ParseMountInfo(ReadSmallTextFile("/proc/self/mountinfo"));
  const TMountEntry* mount = FindMountForPath(mounts, real.string());
  if (mount == nullptr) return;
  // Major 0 is an anonymous device number, as tmpfs, FUSE and network mounts use.
  if (mount->Major != 0) {
    AddDevice(SysBlockPath(makedev(mount->Major, mount->Minor)), backing, writes, depth);
    return;
  }
  // A FUSE file system (ntfs-3g, exfat-fuse) has an anonymous device number; its source names the
  // block device it runs on, or the image file it mounted directly.
  struct stat info {};
  // A source that is not an absolute path ("tmpfs", "server:/share") leaves the backing empty.
  if (mount->Source.empty() || mount->Source[0] != '/' || stat(mount->Source.c_str(), &info) != 0) return;
  if (S_ISBLK(info.st_mode)) {
    AddDevice(SysBlockPath(info.st_rdev), backing, writes, depth);
  } else if (S_ISREG(info.st_mode)) {
    TFileRange whole;
    whole.Device = info.st_dev;
    whole.Inode = info.st_ino;
    whole.Path = whole.Via = mount->Source;
    AddFile(whole, backing, writes, depth);
  }
}

bool Overlap(const TFileRange& a, const TFileRange& b) {
  // Same file, and the half-open ranges intersect: [0,100) and [100,200) do not overlap.
  return a.Device == b.Device && a.Inode == b.Inode && a.Begin < b.End && b.Begin < a.End;
}

const char* const kConflictAdvice =
    " Writing there could overwrite the deleted files you want back. Choose a folder on another disk.";

}  // namespace

TBacking BackingOfDevice(dev_t device, bool writes) {
  TBacking backing;
  AddDevice(SysBlockPath(device), backing, writes, 0);
  return backing;
}

TBacking BackingOfOutputFolder(const std::string& folder) {
  TBacking backing;
  AddFolder(folder, backing, true, 0);
  return backing;
}

TBacking BackingOfSource(const std::string& sourcePath) {
  struct stat info {};
  if (stat(sourcePath.c_str(), &info) != 0) return {};
  // A source is only read, so the disks holding its loop backing files are not added; a shared
  // file shows up as overlapping ranges instead.
  if (S_ISBLK(info.st_mode)) return BackingOfDevice(info.st_rdev, false);
  TBacking backing;
  if (!S_ISREG(info.st_mode)) return backing;
  TFileRange whole;
  whole.Device = info.st_dev;
  whole.Inode = info.st_ino;
  whole.Path = whole.Via = sourcePath;
  backing.Files.push_back(whole);
  return backing;
}

std::string OutputFolderConflict(const std::string& outputFolder, const std::string& sourcePath) {
  const TBacking source = BackingOfSource(sourcePath);
  // When nothing is known beneath the source, no conflict can be found and none is reported.
  if (source.Disks.empty() && source.Files.empty()) return "";
  const TBacking output = BackingOfOutputFolder(outputFolder);
  // A shared disk is reported before any file overlap is looked for.
  for (const std::string& disk : output.Disks) {
    if (source.Disks.count(disk) == 0) continue;
    return fmt::sprintf("The output folder %s is on /dev/%s, the disk being scanned.", outputFolder, disk) +
           kConflictAdvice;
  }
  for (const TFileRange& written : output.Files) {
    for (const TFileRange& read : source.Files) {
      if (!Overlap(written, read)) continue;
      // Via equals Path only for a whole file: an image mounted directly by a FUSE driver.
      if (written.Via == written.Path)
        return fmt::sprintf("The output folder %s is on a file system stored in %s, the file that holds the volume "
                            "being scanned.",
                            outputFolder, written.Path) +
               kConflictAdvice;
      return fmt::sprintf("The output folder %s is on %s, whose bytes come from %s, the file that holds the volume "
                          "being scanned.",
                          outputFolder, written.Via, written.Path) +
             kConflictAdvice;
    }
  }
  return "";
}

}  // namespace vantrel
