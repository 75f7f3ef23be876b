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
#include <openssl/evp.h>

#include "platform/os_error.h"
#include "recovery/recovery_manifest.h"
#include "scan/date_time.h"
#include "scan/text.h"
#include "tools/body_format.h"

namespace vantrel {

namespace {

// Writes everything it is given to the output file in large writes, counting and hashing what
// reaches the file.
class TOutputWriter {
 public:
  explicit TOutputWriter(int fd) : FFd(fd), FHash(EVP_MD_CTX_new()) {
    if (FHash == nullptr || EVP_DigestInit_ex(FHash.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
  }

  void Write(const uint8_t* data, size_t size) {
    // Large pieces go out as they are, without a copy through the buffer.
    if (FBuffer.empty() && size >= kWriteSize / 2) {
      size_t done = 0;
      WriteOut(data, size, done);
      return;
    }
    while (size > 0) {
      const size_t part = std::min(size, kWriteSize - FBuffer.size());
      FBuffer.insert(FBuffer.end(), data, data + part);
      data += part;
      size -= part;
      if (FBuffer.size() == kWriteSize) Flush();
    }
  }

  void Flush() {
    size_t done = 0;
    try {
      WriteOut(FBuffer.data(), FBuffer.size(), done);
    } catch (...) {
      FBuffer.erase(FBuffer.begin(), FBuffer.begin() + static_cast<std::ptrdiff_t>(done));
      throw;
    }
    FBuffer.clear();
  }

  uint64_t Written() const { return FWritten; }

  // The SHA-256 of what reached the file.
  std::string HexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(FHash.get(), digest, &length);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
  }

 private:
  static constexpr size_t kWriteSize = 1 << 20;

  // `done` counts what reached the file, also when a write fails.
  void WriteOut(const uint8_t* data, size_t size, size_t& done) {
    while (done < size) {
      const ssize_t n = write(FFd, data + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) RaiseLastOSError(n < 0 ? errno : EIO);
      EVP_DigestUpdate(FHash.get(), data + done, static_cast<size_t>(n));
      done += static_cast<size_t>(n);
      FWritten += static_cast<uint64_t>(n);
    }
  }
  struct TFreeContext {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };

  int FFd;
  uint64_t FWritten = 0;
  std::vector<uint8_t> FBuffer;
  std::unique_ptr<EVP_MD_CTX, TFreeContext> FHash;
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
    reader.ReadFile(inode, [&](const uint8_t* data, size_t size) { writer.Write(data, size); });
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
      // The files after this one are read while it is written out.
      for (announced = std::max(announced, i); announced < std::min(i + kReadAhead, entries.size()); ++announced) {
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
