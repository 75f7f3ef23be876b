/*
 * Tests the checks that run before a scan. Typed folder paths are normalized, and network paths
 * are refused by throwing. Linux mountinfo text is parsed and searched to map a folder to its
 * mount and to the path inside that volume. ValidateScanSource is driven through a recording view,
 * so a user warning shows up as one ShowWarning call, while a hard error arrives as a thrown
 * TVantrelError. Tests that need a block-device node or a loop mount skip themselves unless they
 * run as root with the needed tools.
 */
#include "scan/source_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "common/test_support.h"
#include "platform/os_error.h"
#include "scan/scan_source.h"

namespace vantrel {
namespace {

// Thrown as TVantrelError, not shown as a warning, when a path is a network share.
const char* const kNetworkError = "Network folders are not supported. Select a local disk or disk image.";
// Thrown when the folder's mount has no backing device, as with a tmpfs.
const char* const kNoDeviceError = "Folder is not on a local disk device.";

// Blank input stays empty. Otherwise the path is trimmed, repeated and trailing separators are
// dropped (but "/" stays), a relative path gets a leading "/", and a drive letter is removed with
// backslashes turned into "/", so "D:\" and "E:" both become "/". Non-ASCII names pass through
// unchanged.
TEST(NormalizeFolderPath, Cases) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {" \t ", ""},
      {"/home/ann/Documents/", "/home/ann/Documents"},
      {"  /home/ann  ", "/home/ann"},
      {"/", "/"},
      {"//a///b//", "/a/b"},
      {"a/b", "/a/b"},
      {"C:\\Users\\Ann\\Documents\\", "/Users/Ann/Documents"},
      {"D:\\", "/"},
      {"E:", "/"},
      {"/$Recycle.Bin", "/$Recycle.Bin"},
      {"/Fotos 2024/Ünïcödé 写真/", "/Fotos 2024/Ünïcödé 写真"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(NormalizeFolderPath(input), expected) << input;
}

TEST(NormalizeFolderPath, NetworkPathsAreRefused) {
  // Besides a double-backslash share, a path that starts with a backslash after trimming, as in "
  // \x", is also refused. FAIL() catches the case where nothing is thrown.
  for (const char* path : {"\\\\nas\\share\\photos", " \\x"}) {
    try {
      NormalizeFolderPath(path);
      FAIL() << path;
    } catch (const TVantrelError& e) {
      EXPECT_STREQ(e.what(), kNetworkError);
    }
  }
}

// Lines use the kernel mountinfo layout: id, parent id, major:minor, root, mount point, options,
// optional tags, "-", type, source. Spaces, tabs and backslashes appear as octal escapes. The
// garbage line, the "x:y" device and the line without "-" are dropped, which leaves 9 entries.
const char* const kMountInfo =
    "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
    "27 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw,discard\n"
    "30 27 8:17 / /media/usb\\040stick rw,relatime shared:5 master:2 - vfat /dev/sdb1 rw\n"
    "31 27 8:2 /home/ann/shared /srv/bind rw - ext4 /dev/sda2 rw\n"
    "32 27 0:45 / /mnt/nas rw - nfs4 server:/export rw\n"
    "33 27 0:46 / /mnt rw - tmpfs tmpfs rw\n"
    "34 33 8:3 / /mnt/disk rw - ext4 /dev/sda3 rw\n"
    "35 33 8:4 / /mnt/disk rw - xfs /dev/sda4 rw\n"
    "garbage line\n"
    "36 27 x:y / /bad rw - ext4 /dev/sdx rw\n"
    "37 27 8:5 / /no-separator rw ext4 /dev/sda5 rw\n"
    "38 27 0:50 /tab\\011and\\134slash /odd rw - ext4 /dev/sda6 rw\n";

TEST(MountInfo, ParsesFieldsAndEscapes) {
  std::vector<TMountEntry> mounts = ParseMountInfo(kMountInfo);
  // Index 8 is the last line (id 38), because the three bad lines before it were dropped.
  ASSERT_EQ(mounts.size(), 9u);
  EXPECT_EQ(mounts[1].MountPoint, "/");
  EXPECT_EQ(mounts[1].Major, 254u);
  EXPECT_EQ(mounts[1].Minor, 0u);
  EXPECT_EQ(mounts[1].FsType, "ext4");
  EXPECT_EQ(mounts[1].Source, "/dev/vda");
  EXPECT_EQ(mounts[2].MountPoint, "/media/usb stick");  // optional fields before "-" skipped
  EXPECT_EQ(mounts[2].FsType, "vfat");
  EXPECT_EQ(mounts[2].Source, "/dev/sdb1");
  EXPECT_EQ(mounts[3].Root, "/home/ann/shared");
  // \011 is decoded to a tab and \134 to a backslash in the root field.
  EXPECT_EQ(mounts[8].Root, "/tab\tand\\slash");
}

// A mount matches only when its point equals the path or is followed by "/" in it, and the longest
// match wins. So "/media/usb sticker" and "/mntx/a" fall back to "/". When two entries share a
// point, the one listed later is taken. An empty list yields nullptr.
TEST(MountInfo, FindsTheLongestMountPointOnNameBoundaries) {
  std::vector<TMountEntry> mounts = ParseMountInfo(kMountInfo);
  auto pointOf = [&](const std::string& path) {
    const TMountEntry* m = FindMountForPath(mounts, path);
    return m == nullptr ? std::string("<none>") : m->MountPoint + " " + m->FsType;
  };
  EXPECT_EQ(pointOf("/home/ann"), "/ ext4");
  EXPECT_EQ(pointOf("/media/usb stick/DCIM"), "/media/usb stick vfat");
  EXPECT_EQ(pointOf("/media/usb sticker"), "/ ext4");
  EXPECT_EQ(pointOf("/mnt"), "/mnt tmpfs");
  EXPECT_EQ(pointOf("/mntx/a"), "/ ext4");
  EXPECT_EQ(pointOf("/mnt/disk/x"), "/mnt/disk xfs");  // the later of two stacked mounts is on top
  EXPECT_EQ(pointOf("/mnt/nas/photos"), "/mnt/nas nfs4");
  EXPECT_EQ(FindMountForPath({}, "/a"), nullptr);
}

// The part of the path after the mount point is appended to the entry's Root. For the bind mount
// at /srv/bind, whose Root is /home/ann/shared, "/srv/bind/docs" maps to "/home/ann/shared/docs",
// and the mount point alone maps to the Root itself.
TEST(MountInfo, PathInsideTheMountFollowsBindRoots) {
  std::vector<TMountEntry> mounts = ParseMountInfo(kMountInfo);
  EXPECT_EQ(PathInsideMount(mounts[1], "/home/ann"), "/home/ann");
  EXPECT_EQ(PathInsideMount(mounts[1], "/"), "/");
  EXPECT_EQ(PathInsideMount(mounts[2], "/media/usb stick"), "/");
  EXPECT_EQ(PathInsideMount(mounts[2], "/media/usb stick/DCIM/100"), "/DCIM/100");
  EXPECT_EQ(PathInsideMount(mounts[3], "/srv/bind/docs"), "/home/ann/shared/docs");
  EXPECT_EQ(PathInsideMount(mounts[3], "/srv/bind"), "/home/ann/shared");
}

TEST(MountInfo, NetworkFileSystems) {
  for (const char* type : {"nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs", "9p", "ceph"})
    EXPECT_TRUE(IsNetworkFileSystem(type)) << type;
  // Plain "fuse" and "fuseblk" count as local, while "fuse.sshfs" counts as network, so the check
  // goes by the full type string.
  for (const char* type : {"ext4", "vfat", "ntfs3", "fuseblk", "tmpfs", "overlay", "fuse"})
    EXPECT_FALSE(IsNetworkFileSystem(type)) << type;
}

// Collects everything a validation produced: the result flag, the three out-values, the calls the
// view recorded, and the message of any thrown error.
struct TValidateResult {
  bool Ok = false;
  std::string Source, Folder;
  TScanWhere Where = swDisk;
  std::vector<std::string> Calls;
  std::string Error;
};

// Catching here lets tests tell a thrown error (Error set) from a shown warning (a call in Calls).
// Calls are read after the try, so warnings recorded before a throw are kept.
TValidateResult Validate(const TScanSelection& selection) {
  test::TRecordingView view;
  TValidateResult r;
  try {
    r.Ok = ValidateScanSource(selection, view, r.Source, r.Folder, r.Where);
  } catch (const TVantrelError& e) {
    r.Error = e.what();
  }
  r.Calls = view.Calls;
  return r;
}

// Only WhereIndex is set, and every path text stays empty.
TScanSelection Selection(TScanWhere where) {
  TScanSelection s;
  s.WhereIndex = where;
  return s;
}

// Each case must end with Ok false, no exception, and exactly one warning. When a path was given,
// it appears quoted in the warning after the generic request.
TEST(ValidateScanSource, WarnsAboutEmptyOrMissingChoices) {
  test::TTempDir dir;
  struct TCase {
    TScanSelection Selection;
    std::string Warning;
  };
  std::vector<TCase> cases;
  cases.push_back({Selection(swDisk), "Please select a disk."});
  TScanSelection blanks = Selection(swDisk);
  // Whitespace-only disk text counts as no choice.
  blanks.DiskText = "  \t";
  cases.push_back({blanks, "Please select a disk."});
  TScanSelection image = Selection(swDiskImage);
  cases.push_back({image, "Please select an existing disk image file."});
  // A path that was named is named again, with what is wrong with it.
  const std::string pickImage = "Please select an existing disk image file.\n\"";
  image.DiskImagePath = dir.File("missing.img");
  cases.push_back({image, pickImage + dir.File("missing.img") + "\" does not exist."});
  // A missing parent folder reads the same as a missing file: "does not exist".
  image.DiskImagePath = dir.File("missing/disk.img");
  cases.push_back({image, pickImage + dir.File("missing/disk.img") + "\" does not exist."});
  image.DiskImagePath = dir.Path();
  cases.push_back({image, pickImage + dir.Path() +
                              "\" is a folder, not a disk image file. To look for files deleted from it, scan it as a "
                              "Folder."});
  // /dev/null is a character device, so it is refused as a special file, not as a missing one.
  image.DiskImagePath = "/dev/null";
  cases.push_back({image, pickImage +
                              "/dev/null\" is not a disk image file but a special file (a pipe, socket or character "
                              "device)."});
  TScanSelection folder = Selection(swFolder);
  cases.push_back({folder, "Please select an existing folder."});
  folder.FolderText = dir.File("no such folder");
  cases.push_back({folder, "Please select an existing folder.\n\"" + dir.File("no such folder") + "\" does not exist."});
  // A regular file picked as a folder is refused with a hint to scan it as a Disk Image.
  test::WriteFileBytes(dir.File("plain"), {1});
  folder.FolderText = dir.File("plain");
  cases.push_back({folder, "Please select an existing folder.\n\"" + dir.File("plain") +
                               "\" is a file, not a folder. A disk image file is scanned as a Disk Image."});
  cases.push_back({Selection(swRecycleBin), "Please select a disk for Recycle Bin scanning."});

  for (const TCase& c : cases) {
    TValidateResult r = Validate(c.Selection);
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Error, "");
    EXPECT_EQ(r.Calls, std::vector<std::string>{"ShowWarning(" + c.Warning + ")"});
  }
}

TEST(ValidateScanSource, DiskImageAndRecycleBin) {
  test::TTempDir dir;
  test::WriteFileBytes(dir.File("disk.img"), std::vector<uint8_t>(512, 0));
  // The skip comes after the image is written, but the block-device node below needs root.
  if (geteuid() != 0) GTEST_SKIP() << "making a block-device node needs root";
  const std::string device = dir.File("sdb1");
  // A block-device node made in the temp folder. A disk source must be a block device, and this
  // one is never opened in the checks.
  ASSERT_EQ(mknod(device.c_str(), S_IFBLK | 0600, makedev(7, 250)), 0);

  TScanSelection disk = Selection(swDisk);
  // Surrounding blanks are trimmed before the device check, so Source comes back without them.
  disk.DiskText = " " + device + " ";
  TValidateResult r = Validate(disk);
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(r.Source, device);
  EXPECT_EQ(r.Folder, "");
  EXPECT_EQ(r.Where, swDisk);

  TScanSelection image = Selection(swDiskImage);
  // A trailing newline in the image path is trimmed as well.
  image.DiskImagePath = dir.File("disk.img") + "\n";
  r = Validate(image);
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(r.Source, dir.File("disk.img"));
  EXPECT_EQ(r.Folder, "");
  EXPECT_EQ(r.Where, swDiskImage);

  TScanSelection bin = Selection(swRecycleBin);
  // A Recycle Bin source may be a block device or an image file. Folder is always "/$Recycle.Bin"
  // and no warning is shown.
  for (const std::string& source : {device, dir.File("disk.img")}) {  // the volume in an image too
    bin.RecycleBinDiskText = source;
    r = Validate(bin);
    EXPECT_TRUE(r.Ok);
    EXPECT_EQ(r.Source, source);
    EXPECT_EQ(r.Folder, "/$Recycle.Bin");
    EXPECT_EQ(r.Where, swRecycleBin);
    EXPECT_TRUE(r.Calls.empty());
  }

  TScanSelection other = Selection(swDisk);
  other.WhereIndex = 9;  // any other item is a disk
  other.DiskText = device;
  EXPECT_EQ(Validate(other).Where, swDisk);
}

// A disk must be a block device: anything else is refused at once, before anything is opened (a
// FIFO would hold an open until a writer comes).
TEST(ValidateScanSource, DiskThatIsNoBlockDeviceIsRefused) {
  test::TTempDir dir;
  test::WriteFileBytes(dir.File("disk.img"), std::vector<uint8_t>(512, 0));
  // A FIFO must be refused by its type alone. Opening it would block until a writer appears.
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  const std::string notADisk = " is not a disk (block device). A disk image file is scanned as a Disk Image.";
  const std::string neither = " is neither a disk (block device) nor a disk image file.";
  struct TCase {
    TScanWhere Where;
    std::string Path;
    std::string Warning;
  };
  const TCase cases[] = {
      {swDisk, dir.File("fifo"), "\"" + dir.File("fifo") + "\"" + notADisk},
      {swDisk, dir.File("disk.img"), "\"" + dir.File("disk.img") + "\"" + notADisk},
      {swDisk, dir.Path(), "\"" + dir.Path() + "\"" + notADisk},
      {swDisk, "/dev/null", "\"/dev/null\"" + notADisk},
      {swDisk, dir.File("none"), "\"" + dir.File("none") + "\" does not exist."},
      {swRecycleBin, dir.File("fifo"), "\"" + dir.File("fifo") + "\"" + neither},
      {swRecycleBin, dir.Path(), "\"" + dir.Path() + "\"" + neither},
      {swDiskImage, dir.File("fifo"),
       "Please select an existing disk image file.\n\"" + dir.File("fifo") +
           "\" is not a disk image file but a special file (a pipe, socket or character device)."},
  };
  for (const TCase& c : cases) {
    TScanSelection s = Selection(c.Where);
    // All three path fields get the same value, so whichever field the chosen mode reads sees this
    // path.
    s.DiskText = s.RecycleBinDiskText = s.DiskImagePath = c.Path;
    TValidateResult r = Validate(s);
    EXPECT_FALSE(r.Ok) << c.Path;
    EXPECT_EQ(r.Calls, std::vector<std::string>{"ShowWarning(" + c.Warning + ")"}) << c.Path;
  }
}

// A relative source path reaches the tools as an absolute one, so that a name beginning with "-" is
// never taken for an option.
TEST(ValidateScanSource, SourcePathIsMadeAbsolute) {
  test::TTempDir dir;
  test::WriteFileBytes(dir.File("-i raw.img"), std::vector<uint8_t>(512, 0));
  // The working directory is process-wide. It is restored right after the two validations, so
  // later tests run in the original directory.
  const std::string before = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  TScanSelection image = Selection(swDiskImage);
  image.DiskImagePath = "-i raw.img";
  TValidateResult asImage = Validate(image);
  TScanSelection bin = Selection(swRecycleBin);
  bin.RecycleBinDiskText = "-i raw.img";
  TValidateResult asBin = Validate(bin);
  std::filesystem::current_path(before);
  EXPECT_TRUE(asImage.Ok);
  EXPECT_EQ(asImage.Source, dir.File("-i raw.img"));
  EXPECT_TRUE(asBin.Ok);
  EXPECT_EQ(asBin.Source, dir.File("-i raw.img"));
}

TEST(ValidateScanSource, FolderOnAMountWithoutADevice) {
  if (!std::filesystem::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm on this machine";
  // The process id keeps parallel runs from sharing one folder.
  std::string folder = "/dev/shm/vantrel-fat32-test-" + std::to_string(getpid());
  std::filesystem::create_directories(folder);
  TScanSelection s = Selection(swFolder);
  s.FolderText = folder;
  TValidateResult r = Validate(s);
  // The folder is removed before the checks, so a failing check does not leave it behind.
  std::filesystem::remove_all(folder);
  EXPECT_FALSE(r.Ok);
  // A folder on a device-less mount throws rather than warns, so no call is recorded.
  EXPECT_EQ(r.Error, kNoDeviceError);
  EXPECT_TRUE(r.Calls.empty());
}

// An ext4 image mounted read-only on a loop device: the folder resolves to that device and to the
// path inside the volume, through a symlink and through a bind mount.
class LoopMountedFolder : public ::testing::Test {
 protected:
  // Any step that is not possible here skips the test instead of failing it. mkfs.ext4 -d copies
  // the "content" tree into the image, so "sub dir/deeper" exists inside the volume.
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a loop device needs root";
    if (access("/dev/loop-control", F_OK) != 0) GTEST_SKIP() << "no /dev/loop-control on this machine";
    std::filesystem::create_directories(FDir.File("content/sub dir/deeper"));
    std::filesystem::create_directories(FDir.File("mnt"));
    std::filesystem::create_directories(FDir.File("bind"));
    std::string make = "truncate -s 8M '" + FDir.File("ext4.img") + "' && mkfs.ext4 -q -d '" +
                       FDir.File("content") + "' '" + FDir.File("ext4.img") + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) GTEST_SKIP() << "mkfs.ext4 could not build the test image";
    std::string mount = "mount -o loop,ro '" + FDir.File("ext4.img") + "' '" + FDir.File("mnt") + "' 2>/dev/null";
    if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "mount -o loop,ro is not possible here";
    // FMounted is set only after mount succeeds, so TearDown never unmounts something that was not
    // mounted.
    FMounted = true;
  }
  void TearDown() override {
    // The bind mount lies inside "mnt", so it is unmounted first; otherwise unmounting "mnt" could
    // fail as busy.
    if (FBound) std::system(("umount '" + FDir.File("bind") + "'").c_str());
    if (FMounted) std::system(("umount '" + FDir.File("mnt") + "'").c_str());
  }

  test::TTempDir FDir;
  bool FMounted = false;
  bool FBound = false;
};

TEST_F(LoopMountedFolder, ResolvesToTheLoopDeviceAndThePathInside) {
  TScanSelection s = Selection(swFolder);
  // The trailing "/" is dropped by normalization, and Folder is given relative to the volume root.
  s.FolderText = FDir.File("mnt/sub dir/deeper/");
  TValidateResult r = Validate(s);
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_TRUE(IsDevicePath(r.Source)) << r.Source;
  EXPECT_EQ(r.Source.rfind("/dev/loop", 0), 0u) << r.Source;
  EXPECT_EQ(r.Folder, "/sub dir/deeper");
  EXPECT_EQ(r.Where, swFolder);

  s.FolderText = FDir.File("mnt");
  EXPECT_EQ(Validate(s).Folder, "/");

  // A symlink outside the mount resolves to the same device and the same inner path.
  std::filesystem::create_directory_symlink(FDir.File("mnt/sub dir"), FDir.File("link"));
  s.FolderText = FDir.File("link/deeper");
  TValidateResult viaLink = Validate(s);
  EXPECT_EQ(viaLink.Source, r.Source);
  EXPECT_EQ(viaLink.Folder, "/sub dir/deeper");

  // The bind mount's mountinfo root is "/sub dir", so a path under "bind" maps back to "/sub
  // dir/deeper".
  std::string bind = "mount --bind '" + FDir.File("mnt/sub dir") + "' '" + FDir.File("bind") + "' 2>/dev/null";
  if (std::system(bind.c_str()) != 0) GTEST_SKIP() << "bind mounts are not possible here";
  FBound = true;
  s.FolderText = FDir.File("bind/deeper");
  TValidateResult viaBind = Validate(s);
  EXPECT_EQ(viaBind.Source, r.Source);
  EXPECT_EQ(viaBind.Folder, "/sub dir/deeper");
}

}  // namespace
}  // namespace vantrel
