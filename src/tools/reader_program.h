#pragma once
#include <string>
#include <vector>

#include "scan/scan_target.h"

namespace vantrel {

// The reader child's file name.
inline constexpr const char* kReaderFileName = "vantrel-reader";

// Where the reader child is: beside the running program (a build tree), else in the package's
// folder for it (../lib/vantrel/ from the program's folder). Throws "Required engine file not
// found: PATH" (cause ekReaderMissing), naming the place beside the program, when it is in neither.
// `programDir` stands for the running program's folder.
std::string ReaderProgramPath(const std::string& programDir);
std::string ReaderProgramPath();

// The argument vector that starts the reader on a scan's source: the program, the file system
// ("-f fat"), the container ("-i ewf"), the window ("-o START", with "-b SIZE" for other than
// 512-byte sectors) and the source path as one argument.
std::vector<std::string> ReaderArguments(const std::string& program, const TScanTarget& target);

// The arguments as a log line shows them: each quoted where it holds a blank or a quote.
std::string ArgumentsText(const std::vector<std::string>& args);

}  // namespace vantrel
