#include "recovery/recovery_manifest.h"

#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"
#include "scan/text.h"

namespace vantrel {

namespace {

constexpr size_t kFlushBytes = 64 * 1024;
constexpr auto kFlushInterval = std::chrono::seconds(1);

}  // namespace

TRecoveryManifest::TRecoveryManifest(TOutputTree& tree)
    : FFile(tree.CreateNew("recovery-manifest.csv")),
      FHeld("original_path,recovered_path,inode,listed_size,bytes_written,sha256,condition,result,found_by\n") {
  Flush();
}

TRecoveryManifest::~TRecoveryManifest() {
  try {
    Flush();
  } catch (const std::exception&) {
  }
}

void TRecoveryManifest::Add(const TFoundFile& entry, const std::string& recoveredPath, uint64_t bytesWritten,
                            const std::string& sha256, const std::string& error) {
  std::string line;
  AppendCsvField(line, entry.FullPath);
  for (const std::string& field :
       {recoveredPath, entry.Inode, std::to_string(entry.SizeBytes), std::to_string(bytesWritten), sha256,
        static_cast<const std::string&>(entry.DamageText), error.empty() ? std::string("OK") : "FAILED: " + error, std::string(FoundByText(entry.FoundBy))}) {
    line += ',';
    AppendCsvField(line, field);
  }
  FHeld += line;
  FHeld += '\n';
  if (FHeld.size() >= kFlushBytes || std::chrono::steady_clock::now() - FLastFlush >= kFlushInterval) Flush();
}

void TRecoveryManifest::Flush() {
  size_t done = 0;
  while (done < FHeld.size()) {
    const ssize_t n = write(FFile.File.Get(), FHeld.data() + done, FHeld.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      FHeld.erase(0, done);
      RaiseLastOSError(n < 0 ? errno : EIO);
    }
    done += static_cast<size_t>(n);
  }
  FHeld.clear();
  FLastFlush = std::chrono::steady_clock::now();
}

}  // namespace vantrel
