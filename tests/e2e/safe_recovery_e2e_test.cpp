// vantrel-cli recovering as a user in a hurry would: hard names, a second run into the same folder,
// an output folder on the disk being scanned, a case-insensitive output file system, sources with
// nothing readable on them.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "common/test_support.h"
#include "e2e/cli_runner.h"
#include "platform/os_error.h"
#include "recovery/output_name.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test::FixturePath;
using test::FixtureSourcePath;
using test::TTempDir;
using TRun = test::TCliRun;

std::string Quote(const std::string& s) { return test::ShellQuote(s); }

// Runs a shell command of the test's own set-up; its output is dropped.
int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

std::string ShellOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// A block major number reserved for local use that no driver on this machine registered, or -1.
int UnusedBlockMajor() {
  std::ifstream devices("/proc/devices");
  std::set<int> taken;
  bool block = false;
  for (std::string line; std::getline(devices, line);) {
    if (line.rfind("Block devices:", 0) == 0) block = true;
    else if (block && !line.empty()) taken.insert(std::atoi(line.c_str()));
  }
  if (!block) return -1;
  for (int major : {60, 61, 62, 63, 120, 121, 122, 123})
    if (!taken.count(major)) return major;
  return -1;
}

const nlohmann::json& NamesManifest() {
  static const nlohmann::json manifest = test::ReadJsonFile(FixtureSourcePath("ntfs/names_manifest.json"));
  return manifest;
}

// The fields of one CSV record (quoted fields with doubled quotes; records never span lines).
std::vector<std::string> CsvFields(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      fields.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool SkipWithoutLoopAndFuse(std::string& why) {
  if (geteuid() != 0) why = "attaching loop devices and mounting need root";
  else if (!fs::exists("/dev/loop-control")) why = "no /dev/loop-control: loop devices are not available";
  else if (!fs::exists("/dev/fuse")) why = "no /dev/fuse";
  return !why.empty();
}

// A loop device attached (read-write, as a user's disk is) to `image`, with the file system on it
// mounted by `mountCommand` (given the device and the mount point); undone by the destructor.
class TMountedImage {
 public:
  TMountedImage(const std::string& image, const std::string& mountPoint, const std::string& mountCommand)
      : FMountPoint(mountPoint) {
    FDevice = ShellOutput("losetup -f --show " + Quote(image));
    fs::create_directories(mountPoint);
    if (!FDevice.empty()) FMounted = Shell(mountCommand + " " + Quote(FDevice) + " " + Quote(mountPoint)) == 0;
  }
  ~TMountedImage() {
    if (FMounted) Shell("umount " + Quote(FMountPoint));
    if (!FDevice.empty()) Shell("losetup -d " + Quote(FDevice));
  }
  bool Ready() const { return FMounted; }
  const std::string& Device() const { return FDevice; }

 private:
  std::string FMountPoint;
  std::string FDevice;
  bool FMounted = false;
};

TEST(SafeRecovery, HardNamesArriveWholeCheckedAndShownEscaped) {
  TTempDir dir;
  const std::string image = FixturePath("ntfs_names.img");

  // Listings never hand a raw control character to the terminal.
  const TRun table = test::RunCli(dir.Path(), "scan " + Quote(image), false);
  ASSERT_EQ(table.ExitCode, 0) << table.Out;
  EXPECT_EQ(table.Out.find('\x1b'), std::string::npos);
  EXPECT_NE(table.Out.find("esc\\x1b[31mred.txt"), std::string::npos) << table.Out;
  EXPECT_NE(table.Out.find("new\\x0aline.txt"), std::string::npos) << table.Out;
  const TRun csv = test::RunCli(dir.Path(), "scan --format csv " + Quote(image), false);
  EXPECT_NE(csv.Out.find(",\"esc\\x1b[31mred.txt\","), std::string::npos) << csv.Out;
  const TRun json = test::RunCli(dir.Path(), "scan --format json " + Quote(image), false);
  std::set<std::string> listed;
  std::map<std::string, std::set<std::string>> modifiedByPath;  // ISO times as listed
  for (const auto& entry : nlohmann::json::parse(json.Out)) {
    listed.insert(entry["path"].get<std::string>());
    modifiedByPath[entry["path"].get<std::string>()].insert(entry["modified"].get<std::string>());
  }
  EXPECT_TRUE(listed.count("esc\x1b[31mred.txt"));
  EXPECT_TRUE(listed.count("new\nline.txt"));

  const std::string out = dir.File("out");
  const TRun run = test::RunCli(dir.Path(), "recover --out " + Quote(out) + " " + Quote(image), false);
  ASSERT_EQ(run.ExitCode, 0) << run.Out;
  EXPECT_EQ(run.Out.find('\x1b'), std::string::npos);
  EXPECT_NE(run.Out.find("Recovering: esc\\x1b[31mred.txt\n"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("Output folder: " + out), std::string::npos) << run.Out;

  // Every deleted file arrives, even those whose names collide, with its bytes and its listed time.
  std::map<std::string, std::string> pathBySha;
  std::multiset<std::string> wanted;
  for (const auto& file : NamesManifest()["deleted_files"]) {
    wanted.insert(file["sha256"].get<std::string>());
    pathBySha[file["sha256"].get<std::string>()] = file["path"].get<std::string>();
  }
  const auto recovered = test::RecoveredFileHashes(out);
  std::multiset<std::string> got;
  for (const auto& [path, sha] : recovered) {
    got.insert(sha);
    struct stat info {};
    ASSERT_EQ(stat((out + "/" + path).c_str(), &info), 0) << path;
    std::tm parts{};
    gmtime_r(&info.st_mtime, &parts);
    char iso[32];
    std::strftime(iso, sizeof iso, "%Y-%m-%dT%H:%M:%SZ", &parts);
    EXPECT_TRUE(modifiedByPath[pathBySha[sha]].count(iso)) << path << " " << iso;
    for (const auto& part : fs::path(path)) EXPECT_LE(part.string().size(), kMaxNameBytes) << path;
  }
  EXPECT_EQ(got, wanted);
  for (const char* path : {"docs/dup.txt", "docs/dup (2).txt", "esc_[31mred.txt", "new_line.txt", "co_lon.txt",
                           "co_lon (2).txt", "Case.txt", "case.txt"})
    EXPECT_TRUE(recovered.count(path)) << path;

  // The manifest names every file with the hash of what was written.
  const std::vector<std::string> lines = Lines(out + "/recovery-manifest.csv");
  ASSERT_EQ(lines.size(), wanted.size() + 1);
  EXPECT_EQ(lines[0],
            "original_path,recovered_path,inode,listed_size,bytes_written,unreadable_bytes,sha256,condition,result,"
            "found_by");
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> fields = CsvFields(lines[i]);
    ASSERT_EQ(fields.size(), 10u) << lines[i];
    EXPECT_EQ(fields[8], "OK") << lines[i];
    EXPECT_EQ(fields[3], fields[4]) << lines[i];
    EXPECT_EQ(fields[5], "0") << lines[i];
    EXPECT_EQ(test::Sha256OfFile(out + "/" + fields[1]), fields[6]) << lines[i];
  }

  // A second run into the same folder leaves the first one's files as they are and adds copies.
  const TRun again = test::RunCli(dir.Path(), "recover --out " + Quote(out) + " " + Quote(image), false);
  ASSERT_EQ(again.ExitCode, 0) << again.Out;
  const auto both = test::TreeHashes(out);
  for (const auto& [path, sha] : recovered) EXPECT_EQ(both.at(path), sha) << path;
  EXPECT_EQ(both.size(), 2 * recovered.size() + 2);
  EXPECT_TRUE(both.count("docs/dup (3).txt"));
  EXPECT_TRUE(both.count("recovery-manifest (2).csv"));
}

TEST(SafeRecovery, SourcesWithNothingReadableAreErrors) {
  TTempDir dir;
  std::vector<uint8_t> random(1 << 20);
  uint32_t state = 7;
  for (uint8_t& b : random) b = static_cast<uint8_t>((state = state * 1103515245 + 12345) >> 16);
  test::WriteFileBytes(dir.File("random.img"), random);
  test::WriteFileBytes(dir.File("empty.img"), {});
  // The command line tells the causes as the window does.
  const std::pair<const char*, std::string> sources[] = {
      {"random.img", "Error: Cannot scan \"" + dir.File("random.img") +
                         "\": no file system found (the data looks encrypted or random)."},
      {"empty.img", "Error: \"" + dir.File("empty.img") + "\" is empty (0 bytes)."},
  };
  for (const auto& [name, error] : sources) {
    const TRun run = test::RunCli(dir.Path(), "scan " + Quote(dir.File(name)), true);
    EXPECT_EQ(run.ExitCode, 1) << name << "\n" << run.Out;
    EXPECT_NE(run.Out.find(error), std::string::npos) << run.Out;
  }
  // A device node whose major number no driver holds: it exists, but opening it fails. (A free loop
  // device is no such source: another test running in parallel may attach it in the meantime.)
  const int major = UnusedBlockMajor();
  const std::string device = dir.File("nodriver");
  if (geteuid() != 0 || major < 0 || mknod(device.c_str(), S_IFBLK | 0600, makedev(major, 0)) != 0)
    GTEST_SKIP() << "a device node without a driver needs root and a free local major number";
  const TRun run = test::RunCli(dir.Path(), "scan --where disk " + Quote(device), true);
  EXPECT_EQ(run.ExitCode, 1) << run.Out;
  EXPECT_NE(run.Out.find("Error: "), std::string::npos) << run.Out;
}

TEST(SafeRecovery, OutputFolderOnTheScannedDiskIsRefused) {
  std::string why;
  if (SkipWithoutLoopAndFuse(why)) GTEST_SKIP() << why;
  TTempDir dir;
  const std::string image = dir.File("disk.img");
  fs::copy_file(FixturePath("ntfs_names.img"), image);
  const std::string mountPoint = dir.File("mnt");
  TMountedImage disk(image, mountPoint, "ntfs-3g");
  if (!disk.Ready()) GTEST_SKIP() << "the NTFS fixture could not be mounted with ntfs-3g";
  const std::string before = test::Sha256OfFile(disk.Device());
  const std::string diskName = disk.Device().substr(disk.Device().rfind('/') + 1);

  const std::string onTheDisk = "is on /dev/" + diskName + ", the disk being scanned.";
  const std::pair<std::string, std::string> cases[] = {
      {"--where disk " + Quote(disk.Device()), onTheDisk},           // the device itself
      {"--where folder " + Quote(mountPoint + "/docs"), onTheDisk},  // a folder on it
      {Quote(image), "is on " + disk.Device() + ", whose bytes come from " + image +
                         ", the file that holds the volume being scanned."}};  // the image behind it
  for (const auto& [source, refusal] : cases) {
    const TRun run =
        test::RunCli(dir.Path(), "recover --out " + Quote(mountPoint + "/recovered") + " " + source, true);
    EXPECT_EQ(run.ExitCode, 2) << source << "\n" << run.Out;
    EXPECT_NE(run.Out.find(refusal), std::string::npos) << run.Out;
    EXPECT_EQ(run.Out.find("Recovering: "), std::string::npos) << run.Out;
    EXPECT_FALSE(fs::exists(mountPoint + "/recovered")) << source;
  }
  EXPECT_EQ(test::Sha256OfFile(disk.Device()), before);

  // Another disk is fine.
  const TRun elsewhere = test::RunCli(
      dir.Path(), "recover --select '*.bin' --out " + Quote(dir.File("out")) + " --where disk " + Quote(disk.Device()),
      true);
  EXPECT_EQ(elsewhere.ExitCode, 0) << elsewhere.Out;
}

TEST(SafeRecovery, AReadOnlyOrFullOutputIsToldOnTheNormalOutputAndFails) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  TTempDir dir;
  const std::string image = Quote(FixturePath("ntfs_names.img"));
  const std::string readOnly = dir.File("ro");
  fs::create_directories(readOnly);
  if (Shell("mount -t tmpfs -o ro,size=1m tmpfs " + Quote(readOnly)) != 0) GTEST_SKIP() << "tmpfs could not be mounted";
  const TRun refused = test::RunCli(dir.Path(), "recover --out " + Quote(readOnly + "/out") + " " + image, false);
  Shell("umount " + Quote(readOnly));
  EXPECT_EQ(refused.ExitCode, 1) << refused.Out;
  EXPECT_NE(refused.Out.find("Recovery failed.\nThe output folder " + readOnly + "/out is read-only.\n"),
            std::string::npos)
      << refused.Out;
  EXPECT_EQ(refused.Out.find("Recovering: "), std::string::npos) << refused.Out;

  // A full disk: files can be named there but not written, nor the manifest. (How its lines are cut
  // back to whole ones when the disk fills midway is the recovery tests' part.)
  const std::string full = dir.File("full");
  fs::create_directories(full);
  if (Shell("mount -t tmpfs -o size=64k tmpfs " + Quote(full)) != 0) GTEST_SKIP() << "tmpfs could not be mounted";
  Shell("dd if=/dev/zero of=" + Quote(full + "/filler") + " bs=4096 count=16");
  const TRun cut = test::RunCli(dir.Path(), "recover --out " + Quote(full) + " " + image, false);
  const bool manifestLeft = fs::exists(full + "/recovery-manifest.csv");
  Shell("umount " + Quote(full));
  EXPECT_EQ(cut.ExitCode, 1) << cut.Out;
  EXPECT_NE(cut.Out.find("\nThe recovery manifest could not be completed: No space left on device\n"),
            std::string::npos)
      << cut.Out;
  EXPECT_FALSE(manifestLeft);
}

// A loop device over `image` (read-only when `options` say "-r"), detached by the destructor.
class TLoopDevice {
 public:
  TLoopDevice(const std::string& image, const std::string& options)
      : FDevice(ShellOutput("losetup -f --show " + options + " " + Quote(image))) {}
  ~TLoopDevice() {
    if (!FDevice.empty()) Shell("losetup -d " + Quote(FDevice));
  }
  const std::string& Device() const { return FDevice; }

 private:
  std::string FDevice;
};

// A folder mounted by `mountCommand` (given the source and the mount point); unmounted by the destructor.
class TMount {
 public:
  TMount(const std::string& source, const std::string& mountPoint, const std::string& mountCommand)
      : FMountPoint(mountPoint) {
    fs::create_directories(mountPoint);
    FMounted = !source.empty() && Shell(mountCommand + " " + Quote(source) + " " + Quote(mountPoint)) == 0;
  }
  ~TMount() {
    if (FMounted) Shell("umount " + Quote(FMountPoint));
  }
  bool Ready() const { return FMounted; }

 private:
  std::string FMountPoint;
  bool FMounted = false;
};

// The scanned volume reached another way: through a second loop device over the same file, or the
// image mounted directly by a FUSE driver. What lies beneath is compared: the file and its bytes.
TEST(SafeRecovery, OutputFolderOnTheScannedVolumeReachedAnotherWayIsRefused) {
  std::string why;
  if (SkipWithoutLoopAndFuse(why)) GTEST_SKIP() << why;
  TTempDir dir;
  const std::string disk = dir.File("stick.img");
  fs::copy_file(FixturePath("mbr_disk.img"), disk);
  const std::string volume = dir.File("volume.img");
  fs::copy_file(FixturePath("ntfs_main.img"), volume);
  const std::string sectors = " --sizelimit ";

  // /dev/loopA reads the whole disk; /dev/loopB serves partition 1 (NTFS) of the same file, mounted.
  TLoopDevice whole(disk, "-r");
  TLoopDevice first(disk, "-o " + std::to_string(2048 * 512) + sectors + std::to_string(24576 * 512));
  // Partition 2 (FAT32) alone: bytes of the file that partition 1 does not hold.
  TLoopDevice second(disk, "-r -o " + std::to_string(26624 * 512) + sectors + std::to_string(2048 * 512));
  TMount firstMount(first.Device(), dir.File("first"), "ntfs-3g");
  // The volume image mounted by ntfs-3g itself, and read by a loop device too.
  TLoopDevice overVolume(volume, "-r");
  TMount volumeMount(volume, dir.File("direct"), "ntfs-3g");
  if (!firstMount.Ready() || !volumeMount.Ready() || whole.Device().empty() || second.Device().empty() ||
      overVolume.Device().empty())
    GTEST_SKIP() << "the loop devices or ntfs-3g mounts could not be made";
  const std::string diskBefore = test::Sha256OfFile(disk);
  const std::string volumeBefore = test::Sha256OfFile(volume);

  const std::string viaLoop = ", whose bytes come from " + disk + ", the file that holds the volume being scanned.";
  const std::string direct = "is on a file system stored in " + volume + ", the file that holds the volume being scanned.";
  const struct {
    std::string Source;
    std::string Output;
    std::string Refusal;
  } refused[] = {
      {"--where disk --partition 1 " + Quote(whole.Device()), dir.File("first/out"), "is on " + first.Device() + viaLoop},
      {"--where disk --partition 2 " + Quote(whole.Device()), dir.File("first/out"), "is on " + first.Device() + viaLoop},
      {"--partition 1 " + Quote(disk), dir.File("first/out"), "is on " + first.Device() + viaLoop},
      {"--where disk " + Quote(overVolume.Device()), dir.File("direct/out"), direct},
      {Quote(volume), dir.File("direct/out"), direct},
  };
  for (const auto& c : refused) {
    const TRun run = test::RunCli(dir.Path(), "recover --out " + Quote(c.Output) + " " + c.Source, true);
    EXPECT_EQ(run.ExitCode, 2) << c.Source << "\n" << run.Out;
    EXPECT_NE(run.Out.find("The output folder " + c.Output + " " + c.Refusal), std::string::npos) << run.Out;
    EXPECT_EQ(run.Out.find("Recovering: "), std::string::npos) << run.Out;
    EXPECT_FALSE(fs::exists(c.Output)) << c.Source;
  }
  EXPECT_EQ(test::Sha256OfFile(disk), diskBefore);
  EXPECT_EQ(test::Sha256OfFile(volume), volumeBefore);

  // Bytes of the same file that the output's volume does not hold are fine to scan.
  const TRun apart = test::RunCli(
      dir.Path(), "recover --out " + Quote(dir.File("first/out")) + " --where disk " + Quote(second.Device()), true);
  EXPECT_EQ(apart.ExitCode, 0) << apart.Out;
  EXPECT_FALSE(test::RecoveredFileHashes(dir.File("first/out")).empty());
}

// Advice comes from an error's cause, never from its text. Run as a user without rights: a source
// that does not exist is not found, whatever its name says; a disk or an image this user may not
// read says so, with how to run as root.
TEST(SafeRecovery, RightsAdviceComesFromTheCauseNotTheText) {
  if (geteuid() != 0 || Shell("setpriv --version") != 0) GTEST_SKIP() << "running as another user needs root and setpriv";
  TTempDir dir;
  ASSERT_EQ(chown(dir.Path().c_str(), 65534, 65534), 0);
  const std::string missing = dir.File("Permission denied") + "/disk.img";
  const std::string locked = dir.File("locked.img");
  fs::copy_file(FixturePath("ntfs_main.img"), locked);
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  // A disk as a loop device node: root's and the disk group's only.
  TLoopDevice device(locked, "-r");
  const std::string advice = "Run vantrel-cli as root, e.g. with sudo.";
  struct TCase {
    std::string Args;
    std::string Error;
    bool Advice;
  };
  std::vector<TCase> cases = {
      {"scan " + Quote(missing), "Please select an existing disk image file.\n\"" + missing + "\" does not exist.", false},
      {"scan --where disk " + Quote(missing), "\"" + missing + "\" does not exist.", false},
      {"scan " + Quote(locked), "Error: This user may not read \"" + locked + "\" (" + ErrnoText(EACCES) + ").", true},
  };
  if (!device.Device().empty()) {
    const std::string denied = "Error: This user may not read " + device.Device() + " (" + ErrnoText(EACCES) + ").";
    cases.push_back({"scan --where disk " + Quote(device.Device()), denied, true});
    cases.push_back({"sources " + Quote(device.Device()), denied, true});
  }
  for (const TCase& c : cases) {
    const std::string log = c.Args.rfind("sources", 0) == 0 ? "" : " --log " + Quote(dir.File("log"));
    const TRun run = test::RunCliAsNobody(dir.Path(), c.Args + log);
    EXPECT_EQ(run.ExitCode, 1) << c.Args << "\n" << run.Out;
    EXPECT_NE(run.Out.find(c.Error), std::string::npos) << c.Args << "\n" << run.Out;
    EXPECT_EQ(run.Out.find(advice) != std::string::npos, c.Advice) << c.Args << "\n" << run.Out;
  }
}

TEST(SafeRecovery, NamesEqualOnlyByCaseBothArriveOnACaseInsensitiveFileSystem) {
  std::string why;
  if (SkipWithoutLoopAndFuse(why)) GTEST_SKIP() << why;
  TTempDir dir;
  const std::string exfat = dir.File("exfat.img");
  ASSERT_EQ(Shell("truncate -s 8M " + Quote(exfat) + " && mkfs.exfat " + Quote(exfat)), 0);
  TMountedImage output(exfat, dir.File("mnt"), "mount.exfat-fuse");
  if (!output.Ready()) GTEST_SKIP() << "the exFAT volume could not be mounted with exfat-fuse";
  const std::string out = dir.File("mnt/out");
  const TRun run = test::RunCli(
      dir.Path(), "recover --select '*ase.txt' --out " + Quote(out) + " " + Quote(FixturePath("ntfs_names.img")), true);
  ASSERT_EQ(run.ExitCode, 0) << run.Out;
  std::set<std::string> wanted;
  for (const auto& file : NamesManifest()["deleted_files"])
    if (fs::path(file["path"].get<std::string>()).filename().string().find("ase.txt") != std::string::npos)
      wanted.insert(file["sha256"].get<std::string>());
  ASSERT_EQ(wanted.size(), 2u);
  std::set<std::string> got;
  for (const auto& [path, sha] : test::RecoveredFileHashes(out)) got.insert(sha);
  EXPECT_EQ(got, wanted);
}

}  // namespace
}  // namespace vantrel
