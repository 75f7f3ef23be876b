#include "recovery/recovery_manifest.h"

#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"
#include "scan/text.h"

namespace vantrel {

TRecoveryManifest::TRecoveryManifest(TOutputTree& tree) : FFile(tree.CreateNew("recovery-manifest.csv")) {
  Write("original_path,recovered_path,inode,listed_size,bytes_written,sha256,condition,result\n");
}

void TRecoveryManifest::Add(const TFoundFile& entry, const std::string& recoveredPath, uint64_t bytesWritten,
                            const std::string& sha256, const std::string& error) {
  std::string line;
  AppendCsvField(line, entry.FullPath);
  for (const std::string& field :
       {recoveredPath, entry.Inode, std::to_string(entry.SizeBytes), std::to_string(bytesWritten), sha256,
        static_cast<const std::string&>(entry.DamageText), error.empty() ? std::string("OK") : "FAILED: " + error}) {
    line += ',';
    AppendCsvField(line, field);
  }
  Write(line + "\n");
}

void TRecoveryManifest::Write(const std::string& line) {
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = write(FFile.File.Get(), line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) RaiseLastOSError(n < 0 ? errno : EIO);
    done += static_cast<size_t>(n);
  }
}

}  // namespace vantrel
