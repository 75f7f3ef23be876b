/*
 * Checks the source the user chose and turns it into the path the tools read plus a folder inside
 * it. ValidateScanSource branches on the where mode. Each branch trims the text and refuses it
 * with a warning after a stat-only type check (returning false), then makes the path absolute. A
 * folder scan instead resolves the folder with realpath and /proc/self/mountinfo: ParseMountInfo
 * reads the mounts and FindMountForPath takes the deepest one. Network file systems are refused,
 * MountDevice finds the block device, and PathInsideMount turns the folder into a path from the
 * file system's own root; failures there throw TVantrelError or an OS error.
 */
#include "scan/source_check.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <fmt/printf.h>

#include "platform/os_error.h"
#include "platform/paths.h"
#include "scan/text.h"

namespace vantrel {

namespace {

const char* const kNetworkFolderError = "Network folders are not supported. Select a local disk or disk image.";
const char* const kNoDeviceError = "Folder is not on a local disk device.";

// Windows-style drive prefix ("C:"), kept so that such texts normalise as they always did.
size_t DrivePartLength(const std::string& path) {
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
    return 2;
  return 0;
}

// Why a path the user named cannot be looked at, in the user's terms.
std::string UnreachableText(const std::string& path, int code) {
  // ENOTDIR means a part of the path is a file, which the user sees as the path not existing.
  if (code == ENOENT || code == ENOTDIR) return fmt::sprintf("\"%s\" does not exist.", path);
  if (code == EACCES)
    return fmt::sprintf("\"%s\" cannot be reached: this user may not open a folder on its way (%s).", path,
                        ErrnoText(code));
  return fmt::sprintf("\"%s\" cannot be opened: %s.", path, ErrnoText(code));
}

// Why `path` is no disk image file; empty when it is one.
std::string ImageRefusal(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a link to an image file counts as an image.
  if (stat(path.c_str(), &st) != 0) return UnreachableText(path, errno);
  if (S_ISREG(st.st_mode)) return "";
  if (S_ISDIR(st.st_mode))
    return fmt::sprintf("\"%s\" is a folder, not a disk image file. To look for files deleted from it, scan it as a "
                        "Folder.",
                        path);
  if (S_ISBLK(st.st_mode)) return fmt::sprintf("\"%s\" is a disk, not a disk image file. Scan it as a Disk.", path);
  return fmt::sprintf("\"%s\" is not a disk image file but a special file (a pipe, socket or character device).",
                      path);
}

// Why `path` is no folder; empty when it is one.
std::string FolderRefusal(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return UnreachableText(path, errno);
  if (S_ISDIR(st.st_mode)) return "";
  if (S_ISREG(st.st_mode))
    return fmt::sprintf("\"%s\" is a file, not a folder. A disk image file is scanned as a Disk Image.", path);
  return fmt::sprintf("\"%s\" is not a folder.", path);
}

bool IsBlockDevice(const std::string& path) {
  struct stat st;
  // Only absolute paths are looked at, so a mount source such as a bare word is never resolved
  // against the working folder.
  return !path.empty() && path[0] == '/' && stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

// Why `path` cannot be scanned as a disk (for a Recycle Bin scan an image file is fine too); empty
// when it can. Only stat is used: opening a FIFO would wait for a writer that never comes.
std::string DiskRefusal(const std::string& path, bool imageAllowed) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return UnreachableText(path, errno);
  // With imageAllowed a regular file passes too; anything else is refused with wording that
  // depends on the mode.
  if (S_ISBLK(st.st_mode) || (imageAllowed && S_ISREG(st.st_mode))) return "";
  if (imageAllowed) return fmt::sprintf("\"%s\" is neither a disk (block device) nor a disk image file.", path);
  return fmt::sprintf("\"%s\" is not a disk (block device). A disk image file is scanned as a Disk Image.", path);
}

// A source path as the tools get it: absolute, so that a name beginning with "-" is never an option.
std::string AbsoluteSourcePath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(path, ec);
  // If the path cannot be made absolute, the text is passed on as given.
  return ec ? path : full.string();
}

std::string DecodeMountField(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // mountinfo writes some characters as a backslash and three octal digits; the first digit is
    // limited to 0-3 so the value fits in one byte. Example: "/mnt/a\040b" decodes to "/mnt/a b".
    // A backslash without three digits after it is kept as it is.
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

bool IsBelow(const std::string& path, const std::string& mountPoint) {
  // The root mount covers every absolute path.
  if (mountPoint == "/") return !path.empty() && path[0] == '/';
  if (path.compare(0, mountPoint.size(), mountPoint) != 0) return false;
  // The match must end at a slash or at the end of the path, so "/mnt/ab" is not below "/mnt/a".
  return path.size() == mountPoint.size() || path[mountPoint.size()] == '/';
}

// The block device of a mount: its source when that is one, else the device node of its numbers.
std::string MountDevice(const TMountEntry& mount) {
  if (IsBlockDevice(mount.Source)) return mount.Source;
  // Without a block-device source, major 0 yields no device.
  if (mount.Major == 0) return "";
  // The /dev/block/MAJOR:MINOR link is resolved to the device node it points to, and that node
  // must be a block device.
  std::string link = "/dev/block/" + std::to_string(mount.Major) + ":" + std::to_string(mount.Minor);
  char resolved[PATH_MAX];
  if (realpath(link.c_str(), resolved) != nullptr && IsBlockDevice(resolved)) return resolved;
  return "";
}

void ResolveFolder(const std::string& folder, std::string& sourcePath, std::string& folderPath) {
  char resolved[PATH_MAX];
  // realpath removes links and relative parts so the mount lookup sees the real path; a failure is
  // raised with its errno.
  if (realpath(folder.c_str(), resolved) == nullptr) RaiseLastOSError(errno);
  std::string path(resolved);
  std::vector<TMountEntry> mounts = ParseMountInfo(ReadSmallTextFile("/proc/self/mountinfo"));
  const TMountEntry* mount = FindMountForPath(mounts, path);
  // Network mounts are refused before any device is looked for, so they get their own message.
  if (mount != nullptr && IsNetworkFileSystem(mount->FsType))
    throw TVantrelError(kNetworkFolderError, ekUnsupportedSource);
  std::string device = mount != nullptr ? MountDevice(*mount) : "";
  if (device.empty()) throw TVantrelError(kNoDeviceError, ekUnsupportedSource);
  sourcePath = device;
  // The folder is given relative to the file system, not to where it is mounted.
  folderPath = NormalizeFolderPath(PathInsideMount(*mount, path));
}

}  // namespace

std::string NormalizeFolderPath(const std::string& path) {
  // Empty stays empty. A leading backslash is refused as a network path. A drive prefix is
  // dropped, a leading slash added and a trailing one dropped unless the text is only "/".
  // Example: "C:/Users/x/" gives "/Users/x", and "C:" gives "/".
  std::string text = TrimControl(path);
  if (text.empty()) return "";
  if (text[0] == '\\') throw TVantrelError(kNetworkFolderError, ekUnsupportedSource);
  text.erase(0, DrivePartLength(text));
  text = UnifySlashes(text);
  if (text.empty() || text[0] != '/') text.insert(text.begin(), '/');
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

bool ValidateScanSource(const TScanSelection& selection, TScanView& view, std::string& sourcePath,
                        std::string& folderPath, TScanWhere& where) {
  where = GetWhereMode(selection.WhereIndex);
  switch (where) {
    // Every branch fills sourcePath and folderPath only on success. A false return has already
    // shown its warning, and only the folder branch can throw.
    case swDiskImage: {
      std::string image = TrimControl(selection.DiskImagePath);
      const std::string refusal = image.empty() ? "" : ImageRefusal(image);
      if (image.empty() || !refusal.empty()) {
        view.ShowWarning("Please select an existing disk image file." + (refusal.empty() ? "" : "\n" + refusal));
        return false;
      }
      sourcePath = AbsoluteSourcePath(image);
      folderPath.clear();
      return true;
    }
    case swFolder: {
      std::string folder = TrimControl(selection.FolderText);
      const std::string refusal = folder.empty() ? "" : FolderRefusal(folder);
      if (folder.empty() || !refusal.empty()) {
        view.ShowWarning("Please select an existing folder." + (refusal.empty() ? "" : "\n" + refusal));
        return false;
      }
      // For a folder scan, the source becomes the device under the folder, not the folder itself.
      ResolveFolder(folder, sourcePath, folderPath);
      return true;
    }
    case swRecycleBin: {
      std::string disk = TrimControl(selection.RecycleBinDiskText);
      if (disk.empty()) {
        view.ShowWarning("Please select a disk for Recycle Bin scanning.");
        return false;
      }
      if (std::string refusal = DiskRefusal(disk, true); !refusal.empty()) {
        view.ShowWarning(refusal);
        return false;
      }
      sourcePath = AbsoluteSourcePath(disk);
      // A Recycle Bin scan always looks only at the fixed folder "/$Recycle.Bin".
      folderPath = NormalizeFolderPath("/$Recycle.Bin");
      return true;
    }
    // Disk and any other where mode take the disk selector and must name a block device.
    default: {
      std::string disk = TrimControl(selection.DiskText);
      if (disk.empty()) {
        view.ShowWarning("Please select a disk.");
        return false;
      }
      if (std::string refusal = DiskRefusal(disk, false); !refusal.empty()) {
        view.ShowWarning(refusal);
        return false;
      }
      sourcePath = AbsoluteSourcePath(disk);
      folderPath.clear();
      return true;
    }
  }
}

std::vector<TMountEntry> ParseMountInfo(const std::string& text) {
  std::vector<TMountEntry> mounts;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> parts;
    std::string field;
    while (fields >> field) parts.push_back(field);
    // id parent major:minor root mount-point options [optional...] - fstype source super-options
    size_t separator = 6;
    while (separator < parts.size() && parts[separator] != "-") ++separator;
    // A line needs the seven fixed fields and at least the file system type after "-"; the source
    // is optional.
    if (parts.size() < 7 || separator + 1 >= parts.size()) continue;
    TMountEntry entry;
    const std::string& numbers = parts[2];
    size_t colon = numbers.find(':');
    if (colon == std::string::npos) continue;
    char* end = nullptr;
    entry.Major = static_cast<unsigned>(std::strtoul(numbers.c_str(), &end, 10));
    // The major number must end exactly at the colon, and the minor must use up the rest, or the
    // line is skipped.
    if (end != numbers.c_str() + colon) continue;
    entry.Minor = static_cast<unsigned>(std::strtoul(numbers.c_str() + colon + 1, &end, 10));
    if (*end != '\0') continue;
    entry.Root = DecodeMountField(parts[3]);
    entry.MountPoint = DecodeMountField(parts[4]);
    entry.FsType = DecodeMountField(parts[separator + 1]);
    if (separator + 2 < parts.size()) entry.Source = DecodeMountField(parts[separator + 2]);
    // Entries whose mount point is not absolute are dropped.
    if (entry.MountPoint.empty() || entry.MountPoint[0] != '/') continue;
    mounts.push_back(std::move(entry));
  }
  return mounts;
}

const TMountEntry* FindMountForPath(const std::vector<TMountEntry>& mounts, const std::string& path) {
  const TMountEntry* best = nullptr;
  for (const TMountEntry& mount : mounts) {
    if (!IsBelow(path, mount.MountPoint)) continue;
    // The longest matching mount point wins; with ">=" a later line for the same mount point
    // replaces an earlier one.
    if (best == nullptr || mount.MountPoint.size() >= best->MountPoint.size()) best = &mount;
  }
  return best;
}

std::string PathInsideMount(const TMountEntry& mount, const std::string& path) {
  // Example: mount point "/home", root "/" and path "/home/x/docs" give "/x/docs"; with root
  // "/data" they give "/data/x/docs".
  std::string below = mount.MountPoint == "/" ? path : path.substr(mount.MountPoint.size());
  std::string inside = CollapseSlashes(mount.Root + "/" + below);
  if (inside.size() > 1 && inside.back() == '/') inside.pop_back();
  return inside;
}

bool IsNetworkFileSystem(const std::string& fsType) {
  static const char* const kNetworkTypes[] = {
      "nfs",     "nfs4",   "cifs",   "smb3",       "smbfs",          "ncpfs",      "afs",        "ceph",
      "9p",      "coda",   "lustre", "glusterfs",  "fuse.sshfs",     "fuse.glusterfs", "fuse.davfs2", "davfs",
      "fuse.s3fs", "fuse.rclone", "fuse.cephfs"};
  // Types are matched exactly, so only the FUSE types listed count as network ones.
  for (const char* type : kNetworkTypes)
    if (fsType == type) return true;
  return false;
}

}  // namespace vantrel
