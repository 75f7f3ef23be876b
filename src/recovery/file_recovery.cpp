#include "recovery/file_recovery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include <fmt/printf.h>

#include "deep/carving.h"
#include "platform/os_error.h"
#include "recovery/recovery_manifest.h"
#include "recovery/sha256_hasher.h"
#include "scan/date_time.h"
#include "scan/text.h"
#include "tools/entry_text.h"

namespace vantrel {

namespace {

// Writes everything it is given to the output file in large writes, counting and hashing what
// reaches the file. From a file's second mebibyte on, one buffer is hashed in the background while
// the other fills and is written.
class TOutputWriter {
 public:
  explicit TOutputWriter(int fd) : FFd(fd) {}

  void Write(const uint8_t* data, size_t size) {
    // Checked only until the first byte that is not zero: nearly always at once.
    if (FAllZero) FAllZero = std::all_of(data, data + size, [](uint8_t b) { return b == 0; });
    while (size > 0) {
      std::vector<uint8_t>& buffer = FBuffers[FCurrent];
      const size_t part = std::min(size, kWriteSize - buffer.size());
      buffer.insert(buffer.end(), data, data + part);
      data += part;
      size -= part;
      if (buffer.size() == kWriteSize) Flush();
    }
  }

  void Flush() {
    std::vector<uint8_t>& buffer = FBuffers[FCurrent];
    if (buffer.empty()) return;
    size_t done = 0;
    try {
      while (done < buffer.size()) {
        const ssize_t n = write(FFd, buffer.data() + done, buffer.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) RaiseLastOSError(n < 0 ? errno : EIO);
        done += static_cast<size_t>(n);
        FWritten += static_cast<uint64_t>(n);
      }
    } catch (...) {
      FHash.Add(buffer.data(), done);
      FHash.Wait();
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(done));
      throw;
    }
    if (buffer.size() == kWriteSize) FHash.RunInBackground();
    FHash.Add(buffer.data(), buffer.size());
    // The other buffer was handed to the hasher before this one, and Add waited for it.
    FCurrent ^= 1;
    FBuffers[FCurrent].clear();
  }

  uint64_t Written() const { return FWritten; }
  // Whether every byte handed over so far was zero.
  bool AllZero() const { return FAllZero; }

  // The SHA-256 of what reached the file.
  std::string HexDigest() { return FHash.HexDigest(); }

 private:
  static constexpr size_t kWriteSize = 1 << 20;

  int FFd;
  uint64_t FWritten = 0;
  bool FAllZero = true;
  std::vector<uint8_t> FBuffers[2];
  int FCurrent = 0;
  TSha256Hasher FHash;
};

// The modification time as listed, with its sub-second part.
void SetModificationTime(int fd, const TFoundFile& entry) {
  if (!entry.HasModDate) return;
  int64_t seconds = 0, nanoseconds = 0;
  DateTimeToUnix(entry.ModDateUtc, seconds, nanoseconds);
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), static_cast<long>(nanoseconds)}};
  futimens(fd, times);
}

// How many files a reader is asked for ahead of the one in hand: their requests stay far below what
// a pipe holds, so asking never blocks while the reader waits for its answers to be taken.
constexpr size_t kReadAhead = 32;

}  // namespace

std::string RecoveryResultText(const TRecoveredFile& file) {
  switch (file.Result) {
    case TRecoveryResult::Ok: return "OK";
    case TRecoveryResult::Damaged: return "DAMAGED";
    case TRecoveryResult::NoData: return "NO DATA";
    case TRecoveryResult::Failed: return "FAILED: " + file.Error;
    case TRecoveryResult::Stopped: return "STOPPED";
  }
  return "FAILED: " + file.Error;
}

bool IsOverwritten(const TFoundFile& entry) { return entry.DamageText.str().starts_with("Overwritten"); }

bool ConditionSaysDamaged(const TFoundFile& entry) {
  // The condition texts of the engines: "Good, 3% reused", "Damaged, …", "Poor, …", "Overwritten",
  // "Damaged (content does not match its type)".
  const std::string& text = entry.DamageText;
  return text.starts_with("Good, ") || text.starts_with("Damaged") || text.starts_with("Poor, ") ||
         IsOverwritten(entry);
}

TRecoveredFile RecoverFoundFile(TRecoveryReader& reader, TOutputTree& tree, const TFoundFile& entry,
                                const std::function<void(const std::string&)>& log,
                                const std::function<bool()>& stopRequested) {
  const std::string inode = CleanInodeText(entry.Inode);
  std::vector<TByteExtent> carved;
  if (!IsValidInodeText(inode) && !ParseCarvedInode(inode, carved))
    throw TVantrelError(fmt::sprintf("Invalid inode/meta value parsed: \"%s\" (path: %s)", inode, entry.FullPath),
                        ekBadAddress);
  log("Recovering: " + entry.FullPath);
  TOutputFile file = tree.CreatePart(RecoveryRelativePath(entry.FullPath));
  TOutputWriter writer(file.File.Get());
  TRecoveredFile result;
  TReadReport report;
  try {
    report = reader.ReadEntry(entry, [&](const uint8_t* data, size_t size) { writer.Write(data, size); });
    writer.Flush();
  } catch (const std::exception& e) {
    // What was read before the failure is kept, unless Stop ended the read: the file is then not
    // finished, and nothing of it stays.
    try {
      writer.Flush();
    } catch (const std::exception&) {
    }
    if (stopRequested && stopRequested()) {
      TOutputTree::Remove(file);
      result.Result = TRecoveryResult::Stopped;
      return result;
    }
    if (writer.Written() == 0) {
      TOutputTree::Remove(file);
      throw;
    }
    result.Error = e.what();
  }
  result.UnreadableBytes = report.UnreadableBytes;
  // Zeros for every byte (a device gone mid-run) are no part of the file: nothing is kept.
  if (result.Error.empty() && writer.Written() > 0 && report.UnreadableBytes >= writer.Written()) {
    TOutputTree::Remove(file);
    result.Result = TRecoveryResult::Failed;
    result.BytesWritten = 0;
    result.Error = "No byte of it could be read from the source";
    return result;
  }
  // No block list and nothing but zeros: what came back is the file system's filler, not the file.
  if (result.Error.empty() && report.NoBlockList && writer.AllZero() && entry.SizeBytes > 0) {
    TOutputTree::Remove(file);
    result.Result = TRecoveryResult::NoData;
    return result;
  }
  SetModificationTime(file.File.Get(), entry);
  result.BytesWritten = writer.Written();
  result.Sha256 = writer.HexDigest();
  // A folder's listed size says nothing about what its content read gives.
  if (result.Error.empty() && !entry.IsDir && result.BytesWritten != static_cast<uint64_t>(entry.SizeBytes))
    result.Error = fmt::sprintf("Recovered %llu of %lld bytes", static_cast<unsigned long long>(result.BytesWritten),
                                static_cast<long long>(entry.SizeBytes));
  file.File.Reset();
  try {
    TOutputTree::Publish(file, result.Error.empty() ? "" : ".partial");
  } catch (const std::exception&) {
    TOutputTree::Remove(file);
    throw;
  }
  result.RelativePath = file.RelativePath;
  if (!result.Error.empty()) {
    result.Result = TRecoveryResult::Failed;
    result.Error += "; kept as " + file.RelativePath;
  } else if (ConditionSaysDamaged(entry) || result.UnreadableBytes > 0) {
    result.Result = TRecoveryResult::Damaged;
  }
  return result;
}

std::string RecoverySummaryText(const TRecoveryCounts& counts) {
  if (!counts.OutputError.empty()) return "Recovery failed.\n" + counts.OutputError;
  std::string text = counts.Stopped ? "Recovery stopped.\n" : "Recovery finished.\n";
  text += fmt::sprintf("Recovered: %d (%d of them damaged); not written: %d overwritten", counts.OK, counts.Damaged,
                       counts.Overwritten);
  if (counts.NoData > 0) text += fmt::sprintf(", %d with no data left", counts.NoData);
  text += fmt::sprintf("; failed: %d", counts.Failed);
  if (counts.Stopped) text += fmt::sprintf("; not recovered (stopped): %d", counts.NotAttempted);
  if (!counts.ManifestError.empty()) text += "\nThe recovery manifest could not be completed: " + counts.ManifestError;
  return text;
}

bool RecoveryFailed(const TRecoveryCounts& counts) {
  return counts.Failed > 0 || !counts.OutputError.empty() || !counts.ManifestError.empty();
}

TRecoveryCounts RecoverEntries(const TReaderFactory& openReader, const std::vector<TFoundFile>& entries,
                               const std::string& outputFolder, const std::function<void(const std::string&)>& log,
                               const std::function<void(size_t index, size_t total, const TFoundFile&)>& progress,
                               const std::function<bool()>& stopRequested, bool includeOverwritten) {
  TRecoveryCounts counts;
  std::optional<TOutputTree> tree;
  try {
    tree.emplace(outputFolder);
    tree->CheckWritable();
  } catch (const std::exception& e) {
    counts.OutputError = e.what();
    counts.NotAttempted = static_cast<int>(entries.size());
    log("ERROR: " + counts.OutputError);
    return counts;
  }
  std::optional<TRecoveryManifest> manifest;
  const auto manifestFailed = [&](const std::exception& e) {
    counts.ManifestError = e.what();
    log("Recovery manifest could not be completed: " + counts.ManifestError);
    manifest.reset();
  };
  try {
    manifest.emplace(*tree);
    counts.ManifestPath = tree->FolderPath() + "/" + manifest->RelativePath();
  } catch (const std::exception& e) {
    manifestFailed(e);
  }
  const auto leftOut = [&](const TFoundFile& entry) { return !includeOverwritten && IsOverwritten(entry); };
  std::unique_ptr<TRecoveryReader> reader;
  size_t announced = 0;  // entries up to here have been asked of the current reader
  // Why no reader can open the source, once one has said so: the files left fail with it at once.
  std::optional<TReaderOpenError> cannotOpen;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (stopRequested && stopRequested()) {
      counts.Stopped = true;
      counts.NotAttempted += static_cast<int>(entries.size() - i);
      break;
    }
    const TFoundFile& entry = entries[i];
    TRecoveredFile result;
    if (leftOut(entry)) {
      result.Result = TRecoveryResult::NoData;
      ++counts.Overwritten;
    } else {
      if (progress) progress(i, entries.size(), entry);
      try {
        if (cannotOpen) throw *cannotOpen;
        if (!reader) {
          reader = openReader();
          announced = i;
        }
        // The files after this one are read while it is written out; the reader is asked again,
        // for many at once, when half of those asked for are done.
        announced = std::max(announced, i);
        if (announced <= i + kReadAhead / 2)
          for (; announced < std::min(i + kReadAhead, entries.size()); ++announced) {
            const std::string inode = CleanInodeText(entries[announced].Inode);
            if (IsValidInodeText(inode) && !leftOut(entries[announced])) reader->Announce(inode);
          }
        result = RecoverFoundFile(*reader, *tree, entry, log, stopRequested);
      } catch (const TReaderOpenError& e) {
        // Stop kills a reader that may not have opened the file system yet: that says nothing of it.
        const bool stopped = stopRequested && stopRequested();
        if (!stopped) cannotOpen = e;
        result.Result = stopped ? TRecoveryResult::Stopped : TRecoveryResult::Failed;
        result.Error = e.what();
      } catch (const std::exception& e) {
        result.Result = stopRequested && stopRequested() ? TRecoveryResult::Stopped : TRecoveryResult::Failed;
        result.Error = e.what();
      }
      if (reader && reader->Broken()) reader.reset();
      for (const std::string& leftover : tree->TakeLeftovers()) log(kLeftoverLogPrefix + leftover);
      switch (result.Result) {
        case TRecoveryResult::Damaged: ++counts.Damaged; [[fallthrough]];
        case TRecoveryResult::Ok: ++counts.OK; break;
        case TRecoveryResult::NoData: ++counts.NoData; break;
        case TRecoveryResult::Failed:
          log("RECOVER ERROR: " + entry.FullPath + " -> " + result.Error);
          ++counts.Failed;
          break;
        case TRecoveryResult::Stopped:
          log("Recovery stopped before the end of: " + entry.FullPath);
          counts.Stopped = true;
          ++counts.NotAttempted;
          break;
      }
    }
    if (manifest) {
      try {
        manifest->Add(entry, result);
      } catch (const std::exception& e) {
        manifestFailed(e);
      }
    }
  }
  if (manifest) {
    try {
      manifest->Flush();
    } catch (const std::exception& e) {
      manifestFailed(e);
    }
  }
  return counts;
}

}  // namespace vantrel
