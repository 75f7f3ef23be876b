#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "recovery/file_recovery.h"
#include "recovery/output_tree.h"
#include "scan/found_file.h"

namespace vantrel {

// "recovery-manifest.csv" in the output folder: one line per file a recovery run handled, written
// as the run goes (at most a second or 64 KiB behind), so that a run that ends early still leaves
// the record of what it did. Lines are written whole or not at all: when the output cannot take
// them (a full disk), the file is cut back to its last whole line and takes no more.
class TRecoveryManifest {
 public:
  // Creates the manifest new in `tree` (numbered when the name is taken); throws on failure.
  explicit TRecoveryManifest(TOutputTree& tree);
  // Writes what is still held; failures are lost here, call Flush to see them.
  ~TRecoveryManifest();
  TRecoveryManifest(const TRecoveryManifest&) = delete;
  TRecoveryManifest& operator=(const TRecoveryManifest&) = delete;

  // Columns: original_path, recovered_path, inode, listed_size, bytes_written, unreadable_bytes,
  // sha256, condition, result (RecoveryResultText). Text fields go through AppendCsvField.
  void Add(const TFoundFile& entry, const TRecoveredFile& file);

  // Writes every line added so far; throws on failure, and then writes nothing more.
  void Flush();

  // Below the output folder.
  const std::string& RelativePath() const { return FFile.RelativePath; }

 private:
  TOutputFile FFile;
  std::string FHeld;
  uint64_t FWritten = 0;  // bytes of whole lines in the file
  bool FFailed = false;
  std::chrono::steady_clock::time_point FLastFlush;
};

}  // namespace vantrel
