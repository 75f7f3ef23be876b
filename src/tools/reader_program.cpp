#include "tools/reader_program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/printf.h>

#include "platform/os_error.h"
#include "platform/paths.h"

namespace vantrel {

namespace {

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
  throw TVantrelError(fmt::sprintf("Required engine file not found: %s", beside), ekReaderMissing);
}

std::vector<std::string> ReaderArguments(const std::string& program, const std::string& switches,
                                         const std::string& sourcePath) {
  std::vector<std::string> args{program};
  size_t start = 0;
  while (start < switches.size()) {
    const size_t blank = switches.find(' ', start);
    const size_t end = blank == std::string::npos ? switches.size() : blank;
    if (end > start) args.push_back(switches.substr(start, end - start));
    start = end + 1;
  }
  args.push_back(sourcePath);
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
