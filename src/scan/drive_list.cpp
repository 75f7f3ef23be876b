/*
 * Lists the machine's block devices by walking a sysfs-style block folder. Names are gathered, RAM
 * disks are skipped and the rest sorted naturally. Each device's size, partition flag and
 * removable flag are then read from its sysfs files, its file system is detected from the device
 * node, and its label is looked up in a map built once from the udev by-label links. A missing
 * attribute file reads as an empty line, so it becomes 0, false or "" rather than an error.
 */
#include "scan/drive_list.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>

#include "scan/fs_detect.h"
#include "scan/text.h"

namespace vantrel {

namespace {

namespace fs = std::filesystem;

// sysfs gives sizes in 512-byte units, whatever the device's own sector size.
constexpr uint64_t kSysfsSectorSize = 512;

std::string ReadFirstLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return TrimControl(line);
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// "sda2" before "sda10": runs of digits compare by value.
bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
      size_t ei = i, ej = j;
      while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
      while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
      std::string na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
      na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
      nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
      // Leading zeros are stripped, so a longer run of digits is the larger number, and equal runs
      // such as "07" and "7" compare equal and the walk goes on.
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ei;
      j = ej;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  // When one name is a prefix of the other, the shorter sorts first, so a disk "sda" comes before
  // its partition "sda1".
  return a.size() - i < b.size() - j;
}

std::string DetectText(const std::string& devicePath) {
  try {
    return FileSystemKindText(DetectFileSystem(devicePath));
  } catch (const std::exception&) {
    return "";
  }
}

// udev names a label's link with "\xNN" for blanks, slashes and other bytes it does not keep.
std::string DecodeLabelLinkName(const std::string& name) {
  std::string label;
  for (size_t i = 0; i < name.size(); ++i) {
    // i + 3 < size checks that both hex digits are there: "My\x20Disk" decodes to "My Disk", while
    // a trailing "\x2" is kept as is.
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && std::isxdigit(static_cast<unsigned char>(name[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(name[i + 3]))) {
      label.push_back(static_cast<char>(std::stoi(name.substr(i + 2, 2), nullptr, 16)));
      i += 3;
    } else {
      label.push_back(name[i]);
    }
  }
  return label;
}

// Device node path -> volume label, from the links in `byLabelDir`.
std::map<std::string, std::string> ReadLabels(const fs::path& byLabelDir) {
  std::map<std::string, std::string> labels;
  std::error_code error;
  // With the error_code form, a missing by-label folder gives no entries instead of throwing.
  for (const fs::directory_entry& entry : fs::directory_iterator(byLabelDir, error)) {
    const fs::path target = fs::read_symlink(entry.path(), error);
    if (error) continue;
    // A relative link such as "../../sdb1" is joined to the folder and normalized to "/dev/sdb1",
    // the form ListDrivesIn looks devices up by.
    const fs::path node = (target.is_absolute() ? target : byLabelDir / target).lexically_normal();
    labels[node.string()] = DecodeLabelLinkName(entry.path().filename().string());
  }
  return labels;
}

}  // namespace

std::vector<TDriveItem> ListDrivesIn(const std::string& sysBlockDir, const std::string& devDir) {
  std::vector<std::string> names;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(sysBlockDir, error)) {
    std::string name = entry.path().filename().string();
    if (StartsWith(name, "ram") || StartsWith(name, "zram")) continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end(), NaturalLess);

  const std::map<std::string, std::string> labels = ReadLabels(fs::path(devDir) / "disk" / "by-label");
  std::vector<TDriveItem> drives;
  for (const std::string& name : names) {
    fs::path dir = fs::path(sysBlockDir) / name;
    uint64_t sectors = std::strtoull(ReadFirstLine(dir / "size").c_str(), nullptr, 10);
    // A loop device with no size or no backing file is left out.
    if (StartsWith(name, "loop") && (sectors == 0 || ReadFirstLine(dir / "loop" / "backing_file").empty()))
      continue;
    TDriveItem item;
    // Names with "!" stand for nodes in a sub-folder of /dev ("cciss!c0d0").
    std::string node = name;
    std::replace(node.begin(), node.end(), '!', '/');
    item.DevicePath = (fs::path(devDir) / node).string();
    item.SizeBytes = sectors * kSysfsSectorSize;
    item.IsWholeDisk = !fs::exists(dir / "partition", error);
    // A partition's folder lies inside its disk's folder, which says whether the disk is removable.
    const fs::path diskDir = item.IsWholeDisk ? dir : fs::canonical(dir, error).parent_path();
    item.Removable = ReadFirstLine(diskDir / "removable") == "1";
    item.FileSystem = DetectText(item.DevicePath);
    const auto label = labels.find(fs::path(item.DevicePath).lexically_normal().string());
    if (label != labels.end()) item.Label = label->second;
    drives.push_back(std::move(item));
  }
  return drives;
}

std::vector<TDriveItem> ListDrives() { return ListDrivesIn("/sys/class/block", "/dev"); }

std::string SystemRecycleBinDrive(const std::vector<TDriveItem>& drives) {
  for (const TDriveItem& drive : drives)
    if (drive.FileSystem == "NTFS") return drive.DevicePath;
  return drives.empty() ? "" : drives.front().DevicePath;
}

}  // namespace vantrel
