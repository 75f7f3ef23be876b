#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "recovery/output_tree.h"
#include "scan/found_file.h"

namespace vantrel {

// "recovery-manifest.csv" in the output folder: one line per file a recovery run handled, written
// as the run goes (at most a second or 64 KiB behind), so that a run that ends early still leaves
// the record of what it did.
class TRecoveryManifest {
 public:
  // Creates the manifest new in `tree` (numbered when the name is taken); throws on failure.
  explicit TRecoveryManifest(TOutputTree& tree);
  // Writes what is still held; failures are lost here, call Flush to see them.
  ~TRecoveryManifest();
  TRecoveryManifest(const TRecoveryManifest&) = delete;
  TRecoveryManifest& operator=(const TRecoveryManifest&) = delete;

  // Columns: original_path, recovered_path, inode, listed_size, bytes_written, sha256, condition,
  // result ("OK" or "FAILED: " + the reason).
  void Add(const TFoundFile& entry, const std::string& recoveredPath, uint64_t bytesWritten, const std::string& sha256,
           const std::string& error);

  // Writes every line added so far; throws on failure.
  void Flush();

  // Below the output folder.
  const std::string& RelativePath() const { return FFile.RelativePath; }

 private:
  TOutputFile FFile;
  std::string FHeld;
  std::chrono::steady_clock::time_point FLastFlush;
};

}  // namespace vantrel
