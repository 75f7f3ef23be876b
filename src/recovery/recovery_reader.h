#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "scan/found_file.h"

namespace vantrel {

// Receives a file's bytes in order, as they are read.
using TByteSink = std::function<void(const uint8_t* data, size_t size)>;

// What a reader learned about a file while reading it.
struct TReadReport {
  uint64_t UnreadableBytes = 0;  // handed over as zeros because the source could not read them
  bool NoBlockList = false;      // the file system kept no block list for the file: its content is gone
};

// Where a recovery run gets the contents of found files from. Recovery alone creates, names and
// checks the output files; a reader only hands over bytes.
class TRecoveryReader {
 public:
  virtual ~TRecoveryReader() = default;
  // Hands the content of the file at `inode` (a valid inode text) to `sink`; throws TVantrelError
  // when it cannot be read to its end. Bytes handed over before a failure stay handed over.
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

// The inode text handed to icat: trimmed, without "*", tabs as blanks, trimmed again.
std::string CleanInodeText(const std::string& inode);

// `"icat"` + fsSwitch + imgSwitch + " -R " + " " + `"source"` + " " + inode; the quoted parts go
// through QuoteCommandArg.
std::string BuildIcatCommand(const std::string& icatPath, const std::string& fsSwitch,
                             const std::string& imgSwitch, const std::string& source, const std::string& inode);

}  // namespace vantrel
