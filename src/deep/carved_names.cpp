#include "deep/carved_names.h"

#include <csignal>

#include <algorithm>

#include "reader/reader_protocol.h"
#include "tools/reader_listing.h"
#include "tools/reader_program.h"

namespace vantrel {

namespace {

// Requests written at once: fewer than a pipe holds of requests, and of their answers.
constexpr size_t kBatch = 200;
constexpr size_t kMaxStemBytes = 120;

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
  std::vector<std::string> names(inodes.size());
  TScanTarget target;
  target.SourcePath = sourcePath;
  target.Container = container;
  std::vector<std::string> args = ReaderArguments(ReaderProgramPath(), target);
  args.insert(args.begin() + 1, kImageOnlySwitch);
  size_t next = 0;
  // A child that crashes on a file costs that file's name: the next child goes on after it.
  while (next < inodes.size()) {
    TTSKRunner::TPipedChild child = runner.StartPiped(args);
    TReaderAnswerFrame frame;
    bool alive = ReadReaderFrame(child.Output, frame) == TFrameRead::Read && frame.Tag == rfOpened;
    const bool opened = alive;
    while (alive && next < inodes.size()) {
      // A batch's requests and answers each fit in a pipe: neither side waits for the other.
      const size_t end = std::min(inodes.size(), next + kBatch);
      std::string requests;
      std::vector<size_t> asked;
      for (size_t i = next; i < end; ++i) {
        const std::string request = std::string(1, kNameRequest) + " " + inodes[i];
        if (request.size() > kMaxReaderRequestLine || request.find_first_of("\r\n") != std::string::npos) continue;
        requests += request + "\n";
        asked.push_back(i);
      }
      alive = WriteToPipe(child.Input, requests);
      for (const size_t i : asked) {
        if (!alive || ReadReaderFrame(child.Output, frame) != TFrameRead::Read || frame.Tag != rfName) {
          alive = false;
          next = i + 1;
          break;
        }
        names[i] = SafeNameStem(std::string(frame.Payload.begin(), frame.Payload.end()));
      }
      if (alive) next = end;
    }
    std::string errors;
    int signal = 0;
    runner.EndPiped(child, errors, &signal);
    // A child that cannot open the source, or that Stop ended, names nothing more.
    if (!opened || signal == SIGKILL) break;
  }
  return names;
}

}  // namespace vantrel
