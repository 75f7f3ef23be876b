/*
 * Sets up and tears down a disk with bad sectors for tests. The constructor starts a FUSE helper
 * script in the background, waits for its file to appear, and attaches a read-only loop device to
 * that file. The destructor undoes these steps in reverse. Call FailingDiskMissingRequirement
 * first, because the constructor's only sign of failure is an empty Device().
 */
#include "common/failing_disk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace vantrel::test {

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Runs a shell command and returns all of its standard output with trailing newlines removed. The
// result is empty when popen fails.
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

}  // namespace

std::string FailingDiskMissingRequirement() {
  if (geteuid() != 0) return "needs root (FUSE mount and loop device)";
  if (!Exists("/dev/fuse")) return "no /dev/fuse";
  if (!Exists("/dev/loop-control")) return "no /dev/loop-control";
  if (std::system("/usr/bin/python3 -c 'import fusepy' >/dev/null 2>&1") != 0) return "python3-fusepy is not installed";
  if (std::system("command -v losetup >/dev/null 2>&1") != 0) return "no losetup";
  return "";
}

TFailingDisk::TFailingDisk(const std::string& image, const std::vector<uint64_t>& badSectors) {
  const std::string mount = FDir.File("mnt");
  mkdir(mount.c_str(), 0700);
  std::string command = "/usr/bin/python3 " + FixtureSourcePath("ntfs/eio_file.py") + " " + image + " " + mount;
  for (uint64_t s : badSectors) command += " " + std::to_string(s);
  // The trailing "& echo $!" runs the helper in the background and prints its process id, which is
  // kept in FPid for the destructor's kill.
  FPid = Output(command + " >" + FDir.File("fuse.log") + " 2>&1 & echo $!");
  FMount = mount;
  // Polls up to 100 times at 100 ms intervals, about ten seconds in all, for disk.img to appear
  // under the mount.
  for (int i = 0; i < 100 && !Exists(mount + "/disk.img"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (Exists(mount + "/disk.img")) FDevice = Output("losetup -r -f --show " + mount + "/disk.img");
}

// The loop device holds the file under the mount open, so it is detached before the unmount, and
// the helper process is killed last.
TFailingDisk::~TFailingDisk() {
  if (!FDevice.empty()) std::system(("losetup -d " + FDevice).c_str());
  if (!FMount.empty()) std::system(("umount " + FMount + " 2>/dev/null").c_str());
  if (!FPid.empty()) std::system(("kill " + FPid + " 2>/dev/null").c_str());
}

}  // namespace vantrel::test
