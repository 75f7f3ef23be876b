#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "recovery/extent_reader.h"
#include "recovery/recovery_reader.h"
#include "scan/scan_target.h"
#include "tools/process_runner.h"

namespace vantrel {

// Reads every file of a recovery run through one reader child, which opens the
// last scan's source and file system once. A crash of the child (a hostile volume can crash the
// library) costs the file in hand; the reader then counts as broken and the run opens a new one.
// A child that cannot open the file system (or ends before it says it has) makes ReadFile throw
// TReaderOpenError. Sectors the child could not read are logged, one line per file, to `log`.
// Where the child reads a plain image file or device, it tells where a file's blocks lie instead of
// sending them, and the bytes are read here straight from the source.
class TTskReader : public TRecoveryReader {
 public:
  // Starts the child; throws "Nothing to recover: please run Scan first." without a scanned source,
  // ReaderProgramPath's error when the reader is missing, or the child's own error when it cannot
  // open the source. `program` stands in for the installed reader when not empty.
  TTskReader(const TScanTarget& target, TTSKRunner& runner, const std::function<void(const std::string&)>& log,
             const std::string& program = "");
  // Starts the child with the argument vector `args` (ReaderArguments) for `source`, which the
  // extents it answers with are read from.
  TTskReader(const std::vector<std::string>& args, const std::string& source, TTSKRunner& runner,
             const std::function<void(const std::string&)>& log);
  ~TTskReader() override;
  TTskReader(const TTskReader&) = delete;
  TTskReader& operator=(const TTskReader&) = delete;

  TReadReport ReadFile(const std::string& inode, const TByteSink& sink) override;
  bool Broken() const override { return FBroken; }
  // Writes the request at once: the child reads that file while the run writes out the one before.
  void Announce(const std::string& inode) override;

 private:
  // Reads more of the child's output into FIn; false at its end.
  bool Fill();
  // Hands the next `size` bytes of the child's output to `consume`, in the pieces they arrive in;
  // false when the output ends first.
  bool Take(size_t size, const std::function<void(const uint8_t*, size_t)>& consume);
  // Reads the child's first frame: it opened the file system, or it cannot (TReaderOpenError).
  void AwaitOpened();
  // Reads the frames of one answer up to its end or failure frame, handing data to `sink` (reading
  // the extents it names from the source unless `skipped`); throws the failure's reason.
  TReadReport ReadAnswer(const std::string& inode, const TByteSink& sink, std::vector<TUnreadableRange>& unreadable,
                         bool skipped = false);
  // Hands the bytes of one extents frame's `payload` to `sink`; `at` is the file offset they start at.
  uint64_t ReadExtents(const std::vector<uint8_t>& payload, uint64_t& at, const TByteSink& sink,
                       std::vector<TUnreadableRange>& unreadable);
  // Marks the reader broken, ends the child and throws that it ended `when`, with its signal or
  // exit code and what it said on its way out; as TReaderOpenError when `opening`.
  [[noreturn]] void Fail(const std::string& when, bool opening = false);
  // The same for an answer that breaks the frame layout.
  [[noreturn]] void Malformed();

  TTSKRunner& FRunner;
  TTSKRunner::TPipedChild FChild;
  std::function<void(const std::string&)> FLog;
  std::string FSource;
  std::unique_ptr<TExtentReader> FExtents;  // opened at the first extents frame
  bool FOpened = false;
  bool FBroken = false;
  // Requests whose answers are not read yet, oldest first (the last FUnsentCount not written yet).
  std::deque<std::string> FRequested;
  // Announced requests not yet written: they go to the child together, before the next answer is read.
  std::string FUnsent;
  size_t FUnsentCount = 0;
  // The child's output is read a pipe's worth at a time; FIn[FInBegin, FInEnd) is not taken yet.
  std::vector<uint8_t> FIn = std::vector<uint8_t>(1 << 20);
  size_t FInBegin = 0;
  size_t FInEnd = 0;
};

}  // namespace vantrel
