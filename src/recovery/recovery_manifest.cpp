/*
 * Keeps a recovery run's CSV manifest. FHeld collects the header and then each added line, and
 * Flush writes FHeld to the output file at offset FWritten. Add flushes once 64 KiB are held or a
 * second has passed since the last flush. The constructor flushes at once, so the header is
 * written before any line. After a short write the file is cut back to its last whole line, and
 * FFailed turns Add and Flush into no-ops from then on.
 */
#include "recovery/recovery_manifest.h"

#include <unistd.h>

#include <cerrno>
#include <iterator>

#include <fmt/format.h>

#include "platform/fd_io.h"
#include "platform/os_error.h"
#include "scan/text.h"

namespace vantrel {

namespace {

constexpr size_t kFlushBytes = 64 * 1024;
constexpr auto kFlushInterval = std::chrono::seconds(1);

}  // namespace

TRecoveryManifest::TRecoveryManifest(TOutputTree& tree)
    : FFile(tree.CreateNew("recovery-manifest.csv")),
      FHeld("original_path,recovered_path,inode,listed_size,bytes_written,unreadable_bytes,sha256,condition,result,found_by\n") {
  try {
    // If the header cannot be written, the new file is removed before the error goes on, so a
    // failed start leaves no empty manifest behind.
    Flush();
  } catch (const std::exception&) {
    TOutputTree::Remove(FFile);
    throw;
  }
}

TRecoveryManifest::~TRecoveryManifest() {
  try {
    // The destructor runs during unwinding too, so it must not throw.
    Flush();
  } catch (const std::exception&) {
  }
}

void TRecoveryManifest::Add(const TFoundFile& entry, const TRecoveredFile& file) {
  if (FFailed) return;
  std::string& line = FHeld;
  AppendCsvField(line, entry.FullPath);
  line += ',';
  AppendCsvField(line, file.RelativePath);
  line += ',';
  AppendCsvField(line, entry.Inode);
  fmt::format_to(std::back_inserter(line), ",{},{},{},{},", entry.SizeBytes, file.BytesWritten, file.UnreadableBytes,
                 file.Sha256);
  AppendCsvField(line, entry.DamageText);
  line += ',';
  AppendCsvField(line, RecoveryResultText(file));
  line += ',';
  line += FoundByText(entry.FoundBy);
  line += '\n';
  // FLastFlush is first set by the constructor's Flush, so the one-second timer runs from the
  // header write.
  if (FHeld.size() >= kFlushBytes || std::chrono::steady_clock::now() - FLastFlush >= kFlushInterval) Flush();
}

void TRecoveryManifest::Flush() {
  if (FFailed) return;
  const size_t done = PwriteFull(FFile.File.Get(), FHeld.data(), FHeld.size(), FWritten);
  if (done < FHeld.size()) {
    // errno is saved first because ftruncate below may overwrite it.
    const int error = errno;
    // A line cut short would read as a different, shorter record: only whole lines stay.
    const size_t lineEnd = FHeld.rfind('\n', done == 0 ? 0 : done - 1);
    const size_t whole = done == 0 || lineEnd == std::string::npos ? 0 : lineEnd + 1;
    FWritten += whole;
    while (ftruncate(FFile.File.Get(), static_cast<off_t>(FWritten)) != 0 && errno == EINTR) {
    }
    FHeld.clear();
    FFailed = true;
    throw TVantrelError(ErrnoText(error), std::error_code(error, std::generic_category()));
  }
  FWritten += FHeld.size();
  FHeld.clear();
  FLastFlush = std::chrono::steady_clock::now();
}

}  // namespace vantrel
