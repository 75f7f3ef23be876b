/*
 * Finds the reader child program and builds the argument vector and log text that start it on a
 * scan target. ReaderProgramPath tries the folder beside the program first, then the packaged
 * ../lib/vantrel/ folder. ReaderArguments turns the target's file system, container and window
 * into flags placed ahead of the source path. ArgumentsText renders such a vector as one line for
 * display.
 */
#include "tools/reader_program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/printf.h>

#include "platform/os_error.h"
#include "platform/paths.h"
#include "source/container.h"

namespace vantrel {

namespace {

// A path counts only when stat succeeds, the target is a regular file and this process may execute
// it. A directory with execute bits fails; stat follows symlinks, so a link to an executable file
// passes.
bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string ReaderProgramPath() { return ReaderProgramPath(ProgramDir()); }

std::string ReaderProgramPath(const std::string& dir) {
  const std::string beside = dir + "/" + kReaderFileName;
  if (IsExecutableFile(beside)) return beside;
  const std::string packaged = dir + "/../lib/vantrel/" + kReaderFileName;
  if (IsExecutableFile(packaged)) return packaged;
  // The message names the path beside the program even though the packaged path was tried as well.
  throw TVantrelError(fmt::sprintf("Required engine file not found: %s", beside), ekReaderMissing);
}

std::vector<std::string> ReaderArguments(const std::string& program, const TScanTarget& target) {
  std::vector<std::string> args{program};
  const char* fileSystem = target.FileSystem == fsNtfs    ? "ntfs"
                           : target.FileSystem == fsFat32 ? "fat"
                           : target.FileSystem == fsExfat ? "exfat"
                                                          : nullptr;
  // A file system other than these three adds no -f flag at all.
  if (fileSystem != nullptr) args.insert(args.end(), {"-f", fileSystem});
  const std::string container = ContainerTypeWord(target.Container);
  if (!container.empty()) args.insert(args.end(), {"-i", container});
  if (target.HasWindow()) {
    // A SectorSize of zero counts as 512. An Offset of 1048576 with SectorSize 4096 gives "-o 256
    // -b 4096"; with SectorSize 0 it gives "-o 2048" and no -b. The integer division drops any
    // remainder.
    const uint32_t sectorSize = target.Window.SectorSize == 0 ? 512 : target.Window.SectorSize;
    args.insert(args.end(), {"-o", std::to_string(target.Window.Offset / sectorSize)});
    if (sectorSize != 512) args.insert(args.end(), {"-b", std::to_string(sectorSize)});
  }
  args.push_back(target.SourcePath);
  return args;
}

std::string ArgumentsText(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) {
    if (!text.empty()) text += ' ';
    if (!arg.empty() && arg.find_first_of(" \t\"'\\") == std::string::npos) {
      text += arg;
      continue;
    }
    text += '"';
    for (char c : arg) {
      if (c == '"' || c == '\\') text += '\\';
      text += c;
    }
    text += '"';
  }
  return text;
}

}  // namespace vantrel
