#include "deep/carved_names.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "tools/reader_program.h"

namespace vantrel {

namespace {

// Requests per child: a command line stays far below the system's limit.
constexpr size_t kBatch = 200;
constexpr size_t kMaxStemBytes = 120;
constexpr size_t kMaxOutput = size_t{1} << 20;

}  // namespace

std::string SafeNameStem(const std::string& name) {
  std::string stem;
  for (const char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '/' || c == '\\') continue;
    stem += c;
  }
  const size_t first = stem.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  stem = stem.substr(first, stem.find_last_not_of(' ') - first + 1);
  if (stem.size() > kMaxStemBytes) {
    // Cut before a UTF-8 continuation byte never, so the name stays valid text.
    size_t cut = kMaxStemBytes;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
  }
  if (stem == "." || stem == "..") return {};
  return stem;
}

std::vector<std::string> NameCarvedFiles(TTSKRunner& runner, TContainerKind container,
                                          const std::string& sourcePath, const std::vector<std::string>& inodes) {
  std::vector<std::string> names;
  const std::vector<std::string> base = ReaderArguments(ReaderProgramPath(), {.SourcePath = sourcePath, .Container = container});
  for (size_t first = 0; first < inodes.size(); first += kBatch) {
    const size_t end = std::min(inodes.size(), first + kBatch);
    std::vector<std::string> args{base.front()};
    for (size_t i = first; i < end; ++i) {
      args.emplace_back("-n");
      args.push_back(inodes[i]);
    }
    args.insert(args.end(), base.begin() + 1, base.end());
    // What the child said before it ended counts, whatever its exit: a photo that crashes the
    // parser costs the names after it in the batch, no more.
    TTSKRunner::TPipedChild child = runner.StartPiped(args);
    close(child.Input);
    child.Input = -1;
    std::string output;
    char buffer[4096];
    for (;;) {
      const ssize_t got = read(child.Output, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      if (output.size() < kMaxOutput) output.append(buffer, static_cast<size_t>(got));
    }
    std::string errors;
    runner.EndPiped(child, errors);
    size_t at = 0;
    for (size_t i = first; i < end; ++i) {
      const size_t newline = output.find('\n', at);
      if (newline == std::string::npos) {
        names.emplace_back();
        at = output.size();
        continue;
      }
      names.push_back(SafeNameStem(output.substr(at, newline - at)));
      at = newline + 1;
    }
  }
  return names;
}

}  // namespace vantrel
