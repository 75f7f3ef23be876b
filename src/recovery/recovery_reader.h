#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "scan/scan_request.h"

namespace vantrel {

class TTSKRunner;

// Receives a file's bytes in order, as they are read.
using TByteSink = std::function<void(const uint8_t* data, size_t size)>;

// Where a recovery run gets the contents of found files from. Recovery alone creates, names and
// checks the output files; a reader only hands over bytes.
class TRecoveryReader {
 public:
  virtual ~TRecoveryReader() = default;
  // Hands the content of the file at `inode` (a valid inode text) to `sink`; throws TVantrelError
  // when it cannot be read to its end. Bytes handed over before a failure stay handed over.
  virtual void ReadFile(const std::string& inode, const TByteSink& sink) = 0;
};

// The inode text handed to icat: trimmed, without "*", tabs as blanks, trimmed again.
std::string CleanInodeText(const std::string& inode);

// `"icat"` + fsSwitch + imgSwitch + " -R " + " " + `"source"` + " " + inode; the quoted parts go
// through QuoteCommandArg.
std::string BuildIcatCommand(const std::string& icatPath, const std::string& fsSwitch,
                             const std::string& imgSwitch, const std::string& source, const std::string& inode);

// Reads each file with one run of icat -R on the last scan's source, through `runner`.
class TIcatReader : public TRecoveryReader {
 public:
  // Throws "Nothing to recover: please run Scan first." without a scanned source and the tool
  // lookup's error when icat is missing.
  TIcatReader(const TScanRequest& request, TTSKRunner& runner, const std::string& toolsDir,
              std::function<void(const std::string&)> log);
  void ReadFile(const std::string& inode, const TByteSink& sink) override;

 private:
  const TScanRequest& FRequest;
  TTSKRunner& FRunner;
  std::string FIcatPath;
  std::string FSource;
  std::function<void(const std::string&)> FLog;
};

}  // namespace vantrel
