// A source is never written to: scans and recoveries leave an image's bytes as they were, through
// a file and through a read-only loop device, and every place that opens a source asks for read
// access only.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/test_support.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test::FixturePath;
using test::TTempDir;

struct TRun {
  int ExitCode = -1;
  std::string Out;
};

// Runs a program without a shell; stdout is captured, stderr dropped.
TRun Run(const std::vector<std::string>& argv, const std::string& tmpDir = "") {
  TRun run;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return run;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    close(pipeFds[0]);
    close(pipeFds[1]);
    if (!tmpDir.empty()) setenv("TMPDIR", tmpDir.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(pipeFds[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) run.Out.append(buffer, static_cast<size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

struct TFileState {
  std::string Sha256;
  struct timespec Modified {};
  mode_t Mode = 0;
};

TFileState StateOf(const std::string& path) {
  TFileState state;
  state.Sha256 = test::Sha256OfFile(path);
  struct stat st {};
  stat(path.c_str(), &st);
  state.Modified = st.st_mtim;
  state.Mode = st.st_mode & 07777;
  return state;
}

void ExpectUnchanged(const TFileState& before, const std::string& path) {
  TFileState after = StateOf(path);
  EXPECT_EQ(after.Sha256, before.Sha256) << path << " was written to";
  EXPECT_EQ(after.Modified.tv_sec, before.Modified.tv_sec) << path;
  EXPECT_EQ(after.Modified.tv_nsec, before.Modified.tv_nsec) << path;
  EXPECT_EQ(after.Mode, before.Mode) << path;
}

// Scans `source`, then recovers everything below a fresh folder; both must succeed with results.
void ScanAndRecover(const TTempDir& dir, const std::string& source) {
  TRun scan = Run({VANTREL_CLI, "scan", "--format", "json", "--log", dir.File("log"), source}, dir.Path());
  ASSERT_EQ(scan.ExitCode, 0) << source;
  EXPECT_NE(scan.Out.find("\"path\""), std::string::npos) << "no results from " << source;
  TRun recover = Run({VANTREL_CLI, "recover", "--out", dir.File("out"), "--log", dir.File("log"), source}, dir.Path());
  ASSERT_EQ(recover.ExitCode, 0) << recover.Out;
  EXPECT_NE(recover.Out.find("; failed: 0"), std::string::npos) << recover.Out;
  EXPECT_FALSE(fs::is_empty(dir.File("out")));
}

// Every engine: direct NTFS, direct FAT32 (512- and 4096-byte sectors) and the fls route.
class ReadOnlyImage : public ::testing::TestWithParam<const char*> {};

TEST_P(ReadOnlyImage, ScanAndRecoverLeaveTheBytesAsTheyWere) {
  TTempDir dir;
  const std::string image = dir.File(GetParam());
  fs::copy_file(FixturePath(GetParam()), image);
  ASSERT_EQ(chmod(image.c_str(), 0444), 0);
  const TFileState before = StateOf(image);
  ScanAndRecover(dir, image);
  ExpectUnchanged(before, image);
}

INSTANTIATE_TEST_SUITE_P(Engines, ReadOnlyImage,
                         ::testing::Values("ntfs_main.img", "fat32_main.img", "fat32_4k.img", "tools_ext4.img"),
                         [](const auto& instance) {
                           std::string name = instance.param;
                           return name.substr(0, name.find('.'));
                         });

// A loop device attached read-only for the life of the object; always detached.
class TReadOnlyLoop {
 public:
  explicit TReadOnlyLoop(const std::string& image) {
    TRun attach = Run({"losetup", "-r", "-f", "--show", image});
    if (attach.ExitCode == 0) FDevice = attach.Out.substr(0, attach.Out.find('\n'));
  }
  ~TReadOnlyLoop() {
    if (!FDevice.empty()) Run({"losetup", "-d", FDevice});
  }
  const std::string& Device() const { return FDevice; }

 private:
  std::string FDevice;
};

TEST(ReadOnlyLoopDevice, ScanAndRecoverThroughTheDeviceLeaveTheImageAsItWas) {
  if (!fs::exists("/dev/loop-control")) GTEST_SKIP() << "no /dev/loop-control: loop devices are not available";
  if (geteuid() != 0) GTEST_SKIP() << "attaching a loop device needs root";
  for (const char* name : {"ntfs_main.img", "fat32_main.img"}) {
    SCOPED_TRACE(name);
    TTempDir dir;
    const std::string image = dir.File(name);
    fs::copy_file(FixturePath(name), image);
    const TFileState before = StateOf(image);
    TReadOnlyLoop loop(image);
    if (loop.Device().empty()) GTEST_SKIP() << "losetup -r -f could not attach a loop device";

    int fd = open(loop.Device().c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int readOnly = 0;
    EXPECT_EQ(ioctl(fd, BLKROGET, &readOnly), 0);
    close(fd);
    EXPECT_EQ(readOnly, 1) << loop.Device() << " is not read-only";

    ScanAndRecover(dir, loop.Device());
    ExpectUnchanged(before, image);
  }
}

// Sectors read from a block device since it was attached, as the kernel counts them.
uint64_t SectorsReadFrom(const std::string& device) {
  std::ifstream stat("/sys/block/" + fs::path(device).filename().string() + "/stat");
  uint64_t reads = 0, merged = 0, sectors = 0;
  stat >> reads >> merged >> sectors;
  return sectors;
}

// The kernel drops a device's cached pages when its last handle closes: a deep scan reads a card
// once, however often its steps reopen it, instead of reading the card again after the pass.
TEST(ReadOnlyLoopDevice, ADeepScanReadsTheDeviceOnce) {
  if (!fs::exists("/dev/loop-control")) GTEST_SKIP() << "no /dev/loop-control: loop devices are not available";
  if (geteuid() != 0) GTEST_SKIP() << "attaching a loop device needs root";
  TTempDir dir;
  const std::string image = dir.File("card.img");
  fs::copy_file(FixturePath("deep_fat32_quick_format.img"), image);
  TReadOnlyLoop loop(image);
  if (loop.Device().empty()) GTEST_SKIP() << "losetup -r -f could not attach a loop device";
  vantrel::Run({"udevadm", "settle"});
  const uint64_t before = SectorsReadFrom(loop.Device());
  TRun scan = vantrel::Run({VANTREL_CLI, "scan", "--deep", "--format", "csv", "--log", dir.File("log"), loop.Device()}, dir.Path());
  ASSERT_EQ(scan.ExitCode, 0);
  EXPECT_NE(scan.Out.find("Lost folder"), std::string::npos) << scan.Out;
  const uint64_t read = (SectorsReadFrom(loop.Device()) - before) * 512;
  const uint64_t size = fs::file_size(image);
  EXPECT_GE(read, size);
  EXPECT_LE(read, size + size / 8) << "read " << read << " bytes of a " << size << "-byte device";
}

// --- Source code: every call that opens a source asks for read access only. ---

std::string ReadSource(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text with comments and string literals blanked out, so only code is searched.
std::string CodeOnly(const std::string& text) {
  std::string out = text;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out.compare(i, 2, "//") == 0) {
      while (i < out.size() && out[i] != '\n') out[i++] = ' ';
    } else if (out.compare(i, 2, "/*") == 0) {
      size_t end = out.find("*/", i + 2);
      end = end == std::string::npos ? out.size() : end + 2;
      for (; i < end; ++i)
        if (out[i] != '\n') out[i] = ' ';
    } else if (out[i] == '"' && (i == 0 || out[i - 1] != '\'')) {
      for (++i; i < out.size() && out[i] != '"'; ++i) {
        if (out[i] == '\\' && i + 1 < out.size()) out[i++] = ' ';
        out[i] = ' ';
      }
    }
  }
  return out;
}

// The argument text of the call whose "(" is at `open`, up to its matching ")".
std::string CallArguments(const std::string& code, size_t open) {
  int depth = 0;
  for (size_t i = open; i < code.size(); ++i) {
    if (code[i] == '(') ++depth;
    if (code[i] == ')' && --depth == 0) return code.substr(open + 1, i - open - 1);
  }
  return code.substr(open + 1);
}

// What in a file's code opens a file for writing or writes: one text per finding. `readOnlyOpens`
// counts the open calls that ask for read access only.
std::vector<std::string> WriteAccessFindings(const std::string& text, int& readOnlyOpens) {
  static const std::regex openCall(R"(\b(open|openat|open64|fopen|freopen|creat)\s*\()");
  static const std::regex writeFlag(R"(\bO_(WRONLY|RDWR|CREAT|TRUNC|APPEND)\b)");
  static const std::regex readMode(R"(,\s*"rb?e?"\s*$)");
  static const std::regex writeCall(
      R"(\b(write|pwrite|pwrite64|pwritev|ftruncate|truncate|fwrite|fallocate)\s*\(|\b(ofstream|fstream)\b|\bPROT_WRITE\b)");
  const std::string code = CodeOnly(text);
  std::vector<std::string> findings;
  for (auto it = std::sregex_iterator(code.begin(), code.end(), openCall); it != std::sregex_iterator(); ++it) {
    const size_t paren = static_cast<size_t>(it->position(0) + it->length(0) - 1);
    const std::string function = (*it)[1].str();
    // String literals are blank in `code`; fopen's mode is read from the text itself.
    const std::string args = text.substr(paren + 1, CallArguments(code, paren).size());
    const std::string shown = function + "(" + args + ")";
    if (function == "fopen" || function == "freopen") {
      if (!std::regex_search(args, readMode)) findings.push_back(shown);
    } else if (function == "creat" || args.find("O_RDONLY") == std::string::npos ||
               std::regex_search(args, writeFlag)) {
      findings.push_back(shown);
    } else {
      ++readOnlyOpens;
    }
  }
  for (auto it = std::sregex_iterator(code.begin(), code.end(), writeCall); it != std::sregex_iterator(); ++it)
    findings.push_back(it->str());
  return findings;
}

TEST(SourceAccessCode, TheCheckTellsReadFromWriteAccess) {
  const struct {
    const char* code;
    size_t findings;
  } cases[] = {
      {"int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);", 0},
      {"int fd = open(path.c_str(),\n    O_RDONLY | O_CLOEXEC | O_NOFOLLOW);", 0},
      {"FILE* f = fopen(name, \"rb\");", 0},
      {"// open(path, O_RDWR) would lock the volume\nLog(\"cannot write(\");", 0},
      {"std::ifstream in(path, std::ios::binary);", 0},
      {"int fd = open(path.c_str(), O_RDWR);", 1},
      {"int fd = open(path.c_str(), O_RDONLY | O_CREAT, 0644);", 1},
      {"int fd = open(path.c_str(), flags);", 1},
      {"FILE* f = fopen(name, \"r+b\");", 1},
      {"std::ofstream out(path);", 1},
      {"pwrite(fd, buffer, size, offset);", 1},
      {"int fd = creat(path, 0600);", 1},
  };
  for (const auto& c : cases) {
    int readOnly = 0;
    EXPECT_EQ(WriteAccessFindings(c.code, readOnly).size(), c.findings) << c.code;
  }
}

// scan_source.cpp, where sources are opened, the container readers below it, and every file that
// opens a source through OpenScanSource.
std::vector<fs::path> SourceAccessFiles() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(VANTREL_SOURCE_DIR)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".cpp") continue;
    const std::string code = CodeOnly(ReadSource(entry.path()));
    if (entry.path().filename() == "scan_source.cpp" || entry.path().parent_path().filename() == "source" ||
        code.find("OpenScanSource(") != std::string::npos)
      files.push_back(entry.path());
  }
  return files;
}

TEST(SourceAccessCode, EngineFilesOpenSourcesThroughOpenScanSource) {
  std::set<std::string> names;
  for (const fs::path& file : SourceAccessFiles()) names.insert(file.filename().string());
  for (const char* expected : {"scan_source.cpp", "ntfs_volume.cpp", "fat32_volume.cpp", "fs_detect.cpp"})
    EXPECT_TRUE(names.count(expected)) << expected << " no longer opens its source through OpenScanSource";
}

TEST(SourceAccessCode, EveryOpenCallAsksForReadAccessOnly) {
  int readOnlyOpens = 0;
  for (const fs::path& file : SourceAccessFiles())
    for (const std::string& finding : WriteAccessFindings(ReadSource(file), readOnlyOpens))
      ADD_FAILURE() << file.string() << ": " << finding;
  EXPECT_GE(readOnlyOpens, 1) << "the source open in scan_source.cpp was not found";
}

}  // namespace
}  // namespace vantrel
