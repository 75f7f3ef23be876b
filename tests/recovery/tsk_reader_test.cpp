// The reader child against icat -R on every fixture: the same bytes for every deleted entry.
#include "recovery/tsk_reader.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "reader/reader_protocol.h"
#include "tools/reader_program.h"
#include "tools/process_runner.h"

namespace vantrel {
namespace {

using test::FixturePath;

std::string Quote(const std::string& text) { return "'" + text + "'"; }

std::string Capture(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// The inode addresses fls lists as deleted, files only ("r/r * 65-128-2:\tname").
std::vector<std::string> DeletedFileAddresses(const std::string& switches, const std::string& image) {
  std::vector<std::string> addresses;
  const std::string listing = Capture("fls -r -d -p" + switches + " " + Quote(image) + " 2>/dev/null");
  size_t start = 0;
  while (start < listing.size()) {
    size_t end = listing.find('\n', start);
    if (end == std::string::npos) end = listing.size();
    const std::string line = listing.substr(start, end - start);
    start = end + 1;
    if (line.rfind("r/r * ", 0) != 0 && line.rfind("-/r * ", 0) != 0) continue;
    const size_t colon = line.find(':', 6);
    if (colon != std::string::npos) addresses.push_back(line.substr(6, colon - 6));
  }
  return addresses;
}

struct TReaderCase {
  const char* Image;
  const char* FsSwitch;      // icat's
  const char* OffsetSwitch;  // icat's
  TFileSystemKind FileSystem;
  uint64_t StartSector;
};

// The tool set extracted for one test and removed after it.

class ReaderMatchesIcat : public ::testing::TestWithParam<TReaderCase> {};

TEST_P(ReaderMatchesIcat, SameBytesForEveryDeletedFile) {
  const TReaderCase& c = GetParam();
  const std::string image = FixturePath(c.Image);

  const TScanTarget request{.SourcePath = image, .Window = {c.StartSector * 512, 0, 512}, .FileSystem = c.FileSystem};
  TTSKRunner runner;
  TTskReader reader(request, runner, [](const std::string&) {});
  const std::vector<std::string> addresses = DeletedFileAddresses(std::string(c.FsSwitch) + c.OffsetSwitch, image);
  ASSERT_FALSE(addresses.empty());
  for (const std::string& address : addresses) {
    const std::string expected = Capture("icat -R" + std::string(c.FsSwitch) + c.OffsetSwitch + " " + Quote(image) +
                                         " " + address + " 2>/dev/null");
    std::string got;
    try {
      reader.ReadFile(address, [&](const uint8_t* data, size_t size) { got.append(reinterpret_cast<const char*>(data), size); });
    } catch (const std::exception& e) {
      EXPECT_TRUE(expected.empty()) << address << ": " << e.what();
      continue;
    }
    EXPECT_EQ(got.size(), expected.size()) << address;
    EXPECT_TRUE(got == expected) << address;
  }
  EXPECT_FALSE(reader.Broken());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ReaderMatchesIcat,
                         ::testing::Values(TReaderCase{"ntfs_main.img", " -f ntfs", "", fsNtfs, 0},
                                           TReaderCase{"ntfs_names.img", " -f ntfs", "", fsNtfs, 0},
                                           TReaderCase{"recycle.img", " -f ntfs", "", fsNtfs, 0},
                                           TReaderCase{"fat32_main.img", " -f fat", "", fsFat32, 0},
                                           TReaderCase{"fat32_4k.img", " -f fat", "", fsFat32, 0},
                                           TReaderCase{"tools_exfat.img", "", "", fsNone, 0},
                                           TReaderCase{"tools_fat16.img", "", "", fsNone, 0},
                                           TReaderCase{"tools_ext4.img", "", "", fsNone, 0},
                                           TReaderCase{"mbr_disk.img", "", " -o 2048", fsNone, 2048},
                                           TReaderCase{"gpt_disk.img", "", " -o 2048", fsNone, 2048}),
                         [](const auto& instance) {
                           std::string name = instance.param.Image;
                           return name.substr(0, name.find('.'));
                         });

// The tags of the frames the reader child answers "M ADDRESS" with.
std::string MappedAnswerTags(const TScanTarget& target, const std::string& address) {
  TTSKRunner runner;
  TTSKRunner::TPipedChild child = runner.StartPiped(ReaderArguments(ReaderProgramPath(), target));
  WriteToPipe(child.Input, std::string{kReadMappedRequest, ' '} + address + "\n");
  close(child.Input);
  child.Input = -1;
  std::string all;
  char buffer[65536];
  ssize_t n;
  while ((n = read(child.Output, buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<size_t>(n));
  std::string ignored;
  runner.EndPiped(child, ignored);
  std::string tags;
  for (size_t at = 0; at + kReaderFrameHeaderSize <= all.size();) {
    tags += all[at];
    uint32_t size = 0;
    for (int i = 0; i < 4; ++i) size |= static_cast<uint32_t>(static_cast<uint8_t>(all[at + 1 + i])) << (8 * i);
    at += kReaderFrameHeaderSize + size;
  }
  return tags;
}

// A plain image's files in whole blocks come as extents, read by recovery from the image itself;
// resident content and images in containers still come as bytes. Either way the bytes are icat's.
TEST(TskReader, APlainImageAnswersWithExtentsAndTheBytesStayTheSame) {
  const struct {
    const char* Image;
    const char* FsSwitch;  // icat's
    TFileSystemKind FileSystem;
    const char* Address;
    const char* Tags;  // of the answer, after the opened frame
    const char* IcatImage;
  } cases[] = {
      {"ntfs_fragmented.img", " -f ntfs", fsNtfs, "18147", "XE", "ntfs_fragmented.img"},  // 6 MiB in many runs
      {"ntfs_main.img", " -f ntfs", fsNtfs, "82-128-2", "XE", "ntfs_main.img"},
      {"ntfs_main.img", " -f ntfs", fsNtfs, "69-128-2", "DE", "ntfs_main.img"},  // resident
      {"fat32_main.img", " -f fat", fsFat32, "539", "XE", "fat32_main.img"},
      {"containers/fat32_main.qcow2", " -f fat", fsFat32, "539", "DE", "fat32_main.img"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Image) + " " + c.Address);
    const TScanTarget target{.SourcePath = FixturePath(c.Image), .FileSystem = c.FileSystem};
    EXPECT_EQ(MappedAnswerTags(target, c.Address), std::string("O") + c.Tags);
    TTSKRunner runner;
    TTskReader reader(target, runner, [](const std::string&) {});
    std::string got;
    const TReadReport report =
        reader.ReadFile(c.Address, [&](const uint8_t* data, size_t size) { got.append(reinterpret_cast<const char*>(data), size); });
    EXPECT_EQ(report.UnreadableBytes, 0u);
    const std::string expected =
        Capture("icat -R" + std::string(c.FsSwitch) + " " + Quote(FixturePath(c.IcatImage)) + " " + c.Address + " 2>/dev/null");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
  }
}

// A sink that fails (a full output disk) leaves the rest of a large file in the pipe: the reader must
// not answer the next request with it.
TEST(TskReader, ASinkThatFailsMidFileEndsTheReader) {
  const TScanTarget request{.SourcePath = FixturePath("ntfs_fragmented.img"), .FileSystem = fsNtfs};
  TTSKRunner runner;
  TTskReader reader(request, runner, [](const std::string&) {});
  // big.bin: 6 MiB, many frames.
  EXPECT_THROW(reader.ReadFile("18147", [](const uint8_t*, size_t) { throw std::runtime_error("No space left on device"); }),
               std::runtime_error);
  EXPECT_TRUE(reader.Broken());
  EXPECT_THROW(reader.ReadFile("18147", [](const uint8_t*, size_t) {}), TVantrelError);
}

// File systems that clear a deleted file's block map but keep its size: the reader says it has no
// block list, where the bytes it hands over are the listed size in zeros; never for a file whose
// blocks are still listed.
TEST(TskReader, TellsAFileWithoutABlockList) {
  const struct {
    const char* Image;
    const char* Manifest;
    bool DeletedHaveNoBlockList;
  } cases[] = {
      {"ext4_cleared.img", "tools/ext4/cleared_manifest.json", true},  // deleted through fuse2fs
      {"tools_ext4.img", "tools/ext4/manifest.json", false},           // deleted with debugfs: blocks kept
      {"tools_exfat.img", "tools/exfat/manifest.json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Image);
    const TScanTarget request{.SourcePath = FixturePath(c.Image)};
    TTSKRunner runner;
    TTskReader reader(request, runner, [](const std::string&) {});
    int deleted = 0;
    const nlohmann::json manifest = test::ReadJsonFile(test::FixtureSourcePath(c.Manifest));
    for (const auto& file : manifest["files"]) {
      if (file["inode"].is_null()) continue;
      const bool isDeleted = file["state"] == "deleted";
      std::string got;
      const TReadReport report = reader.ReadFile(file["inode"].get<std::string>(), [&](const uint8_t* data, size_t size) {
        got.append(reinterpret_cast<const char*>(data), size);
      });
      const std::string path = file["path"];
      EXPECT_EQ(report.NoBlockList, isDeleted && c.DeletedHaveNoBlockList) << path;
      EXPECT_EQ(report.UnreadableBytes, 0u) << path;
      EXPECT_EQ(got.size(), file["size"].get<size_t>()) << path;
      if (report.NoBlockList) {
        EXPECT_EQ(got, std::string(got.size(), '\0')) << path;
      }
      deleted += isDeleted;
    }
    EXPECT_GE(deleted, 5);
  }
}

// The reader children this process started.
std::vector<pid_t> ReaderChildren() {
  std::vector<pid_t> pids;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return pids;
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos || line.find("(vantrel-reader)") == std::string::npos) continue;
    char state;
    int parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == getpid()) pids.push_back(pid);
  }
  closedir(proc);
  return pids;
}

TEST(TskReader, AReaderEndedByASignalIsToldByTheSignalsName) {
  const TScanTarget request{.SourcePath = FixturePath("ntfs_main.img"), .FileSystem = fsNtfs};
  TTSKRunner runner;
  TTskReader reader(request, runner, [](const std::string&) {});
  reader.ReadFile("72", [](const uint8_t*, size_t) {});
  const std::vector<pid_t> children = ReaderChildren();
  ASSERT_EQ(children.size(), 1u);
  // (A crash would be SIGSEGV; sanitizer builds catch that one and exit instead.)
  kill(children[0], SIGABRT);
  // Once it has ended, the request for the next file finds no reader.
  for (int i = 0; i < 500; ++i) {
    std::ifstream stat("/proc/" + std::to_string(children[0]) + "/stat");
    std::string line;
    std::getline(stat, line);
    if (line.empty() || line.find(") Z") != std::string::npos) break;
    usleep(10000);
  }
  try {
    reader.ReadFile("80", [](const uint8_t*, size_t) {});
    FAIL() << "the file was read";
  } catch (const TReaderOpenError&) {
    FAIL() << "an open file system is not a failure to open it";
  } catch (const TVantrelError& e) {
    EXPECT_STREQ(e.what(), "The file reader was ended by signal SIGABRT (Aborted) before it was asked for 80");
  }
  EXPECT_TRUE(reader.Broken());
}

// A reader that ends before it has opened the file system cannot open it: no other would either.
TEST(TskReader, AReaderThatEndsWhileOpeningCannotOpenTheFileSystem) {
  test::TTempDir tools;
  const std::string fake = tools.File(kReaderFileName);
  {
    std::ofstream script(fake);
    script << "#!/bin/sh\nkill -TERM $$\n";
  }
  chmod(fake.c_str(), 0755);
  const TScanTarget request{.SourcePath = FixturePath("ntfs_main.img")};
  TTSKRunner runner;
  TTskReader reader(request, runner, [](const std::string&) {}, fake);
  try {
    reader.ReadFile("72", [](const uint8_t*, size_t) {});
    FAIL() << "the file was read";
  } catch (const TReaderOpenError& e) {
    EXPECT_STREQ(e.what(), "The file reader was ended by signal SIGTERM (Terminated) while opening the file system");
  }
}

}  // namespace
}  // namespace vantrel
