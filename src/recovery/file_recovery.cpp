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

#include "platform/os_error.h"
#include "recovery/recovery_manifest.h"
#include "recovery/sha256_hasher.h"
#include "scan/date_time.h"
#include "scan/text.h"
#include "tools/body_format.h"

namespace vantrel {

namespace {

// Writes everything it is given to the output file in large writes, counting and hashing what
// reaches the file. From a file's second mebibyte on, one buffer is hashed in the background while
// the other fills and is written.
class TOutputWriter {
 public:
  explicit TOutputWriter(int fd) : FFd(fd) {}

  void Write(const uint8_t* data, size_t size) {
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

  // The SHA-256 of what reached the file.
  std::string HexDigest() { return FHash.HexDigest(); }

 private:
  static constexpr size_t kWriteSize = 1 << 20;

  int FFd;
  uint64_t FWritten = 0;
  std::vector<uint8_t> FBuffers[2];
  int FCurrent = 0;
  TSha256Hasher FHash;
};

// The modification time as shown in the list, to the second.
void SetModificationTime(int fd, const TFoundFile& entry) {
  if (!entry.HasModDate) return;
  int year, month, day, hour, minute, second, millisecond;
  DecodeDateTime(entry.ModDateUtc, year, month, day, hour, minute, second, millisecond);
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  const timespec times[2] = {{0, UTIME_OMIT}, {timegm(&parts), 0}};
  futimens(fd, times);
}

// How many files a reader is asked for ahead of the one in hand: their requests stay far below what
// a pipe holds, so asking never blocks while the reader waits for its answers to be taken.
constexpr size_t kReadAhead = 32;

}  // namespace

TRecoveredFile RecoverFoundFile(TRecoveryReader& reader, TOutputTree& tree, const TFoundFile& entry,
                                const std::function<void(const std::string&)>& log) {
  const std::string inode = CleanInodeText(entry.Inode);
  if (!IsValidInodeText(inode))
    throw TVantrelError(fmt::sprintf("Invalid inode/meta value parsed: \"%s\" (path: %s)", inode, entry.FullPath));
  log("Recovering: " + entry.FullPath);
  TOutputFile file = tree.CreateNew(RecoveryRelativePath(entry.FullPath));
  TOutputWriter writer(file.File.Get());
  TRecoveredFile result;
  try {
    reader.ReadEntry(entry, [&](const uint8_t* data, size_t size) { writer.Write(data, size); });
    writer.Flush();
  } catch (const std::exception& e) {
    // What was read before the failure is kept.
    try {
      writer.Flush();
    } catch (const std::exception&) {
    }
    if (writer.Written() == 0) {
      TOutputTree::Remove(file);
      throw;
    }
    result.Error = e.what();
  }
  SetModificationTime(file.File.Get(), entry);
  result.BytesWritten = writer.Written();
  result.Sha256 = writer.HexDigest();
  // A folder's listed size says nothing about what its content read gives.
  if (result.Error.empty() && !entry.IsDir && result.BytesWritten != static_cast<uint64_t>(entry.SizeBytes))
    result.Error = fmt::sprintf("Recovered %llu of %lld bytes", static_cast<unsigned long long>(result.BytesWritten),
                                static_cast<long long>(entry.SizeBytes));
  file.File.Reset();
  if (!result.Error.empty()) {
    TOutputTree::Rename(file, ".partial");
    result.Error += "; kept as " + file.RelativePath;
  }
  result.RelativePath = file.RelativePath;
  return result;
}

TRecoveryCounts RecoverEntries(const TReaderFactory& openReader, const std::vector<TFoundFile>& entries,
                               const std::string& outputFolder, const std::function<void(const std::string&)>& log,
                               const std::function<void(size_t index, size_t total, const TFoundFile&)>& progress,
                               const std::function<bool()>& stopRequested) {
  TRecoveryCounts counts;
  std::optional<TOutputTree> tree;
  std::string treeError;
  try {
    tree.emplace(outputFolder);
  } catch (const std::exception& e) {
    treeError = e.what();
  }
  std::optional<TRecoveryManifest> manifest;
  if (tree) {
    try {
      manifest.emplace(*tree);
      counts.ManifestPath = tree->FolderPath() + "/" + manifest->RelativePath();
    } catch (const std::exception& e) {
      log(std::string("Recovery manifest could not be written: ") + e.what());
    }
  }
  std::unique_ptr<TRecoveryReader> reader;
  size_t announced = 0;  // entries up to here have been asked of the current reader
  for (size_t i = 0; i < entries.size(); ++i) {
    if (stopRequested && stopRequested()) {
      counts.Stopped = true;
      counts.NotAttempted = static_cast<int>(entries.size() - i);
      break;
    }
    const TFoundFile& entry = entries[i];
    if (progress) progress(i, entries.size(), entry);
    TRecoveredFile result;
    try {
      if (!tree) throw TVantrelError(treeError);
      if (!reader) {
        reader = openReader();
        announced = i;
      }
      // The files after this one are read while it is written out; the reader is asked again, for
      // many at once, when half of those asked for are done.
      announced = std::max(announced, i);
      if (announced <= i + kReadAhead / 2)
        for (; announced < std::min(i + kReadAhead, entries.size()); ++announced) {
          const std::string inode = CleanInodeText(entries[announced].Inode);
          if (IsValidInodeText(inode)) reader->Announce(inode);
        }
      result = RecoverFoundFile(*reader, *tree, entry, log);
    } catch (const std::exception& e) {
      result.Error = e.what();
    }
    if (reader && reader->Broken()) reader.reset();
    if (result.Error.empty()) {
      ++counts.OK;
    } else {
      log("RECOVER ERROR: " + entry.FullPath + " -> " + result.Error);
      ++counts.Failed;
    }
    if (manifest) {
      try {
        manifest->Add(entry, result.RelativePath, result.BytesWritten, result.Sha256, result.Error);
      } catch (const std::exception& e) {
        log(std::string("Recovery manifest could not be written: ") + e.what());
        manifest.reset();
      }
    }
  }
  if (manifest) {
    try {
      manifest->Flush();
    } catch (const std::exception& e) {
      log(std::string("Recovery manifest could not be written: ") + e.what());
    }
  }
  return counts;
}

}  // namespace vantrel
