#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/os_error.h"
#include "source/source_reader.h"
#include "scan/found_file.h"

namespace vantrel {

// Receives a file's bytes in order, as they are read.
using TByteSink = std::function<void(const uint8_t* data, size_t size)>;

// What a reader learned about a file while reading it.
struct TReadReport {
  uint64_t UnreadableBytes = 0;  // handed over as zeros because the source could not read them
  bool NoBlockList = false;      // the file system kept no block list for the file: its content is gone
};

// Thrown by a reader that cannot open the source's file system at all: no file of the source can be
// read through it, and opening another reader would fail the same way. The message is the reason.
class TReaderOpenError : public TVantrelError {
 public:
  using TVantrelError::TVantrelError;
};

// Where a recovery run gets the contents of found files from. Recovery alone creates, names and
// checks the output files; a reader only hands over bytes.
class TRecoveryReader {
 public:
  virtual ~TRecoveryReader() = default;
  // Hands the content of the file at `inode` (a valid inode text) to `sink`; throws TVantrelError
  // when it cannot be read to its end, TReaderOpenError when the source's file system cannot be
  // opened. Bytes handed over before a failure stay handed over. Sectors that cannot be read are
  // handed over as zeros, counted in the report and logged.
  virtual TReadReport ReadFile(const std::string& inode, const TByteSink& sink) = 0;
  // Hands the content of a found file to `sink`: the file at its inode, unless the reader serves
  // several volumes and picks the one the file was found on.
  virtual TReadReport ReadEntry(const TFoundFile& entry, const TByteSink& sink);
  // True once the reader cannot read any further file; the run then opens a new one.
  virtual bool Broken() const { return false; }
  // Tells the reader a file the run will ask for later, so that it can be read while earlier files
  // are written out. The run asks for files in the order it announces them (the same file may come
  // twice), though it may skip some (their output file could not be made).
  virtual void Announce(const std::string& inode) { (void)inode; }
};

// The log line for a file of which `total` bytes could not be read from the source and were handed
// over as zeros; `ranges` are those stretches (or the first of them), in file order.
std::string UnreadableBytesLogLine(const std::string& inode, uint64_t total, const std::vector<TUnreadableRange>& ranges);

// The inode text handed to the reader child: trimmed, without "*", tabs as blanks, trimmed again.
std::string CleanInodeText(const std::string& inode);

}  // namespace vantrel
