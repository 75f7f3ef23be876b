#include "recovery/file_recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <vector>

#include <fmt/printf.h>

#include "deep/carving.h"
#include "deep/leftover_records.h"
#include "platform/fd_io.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"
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

  // Asks the system to start writing what reached the file to the disk, without waiting: the fsync
  // before the file gets its name then has little left to wait for.
  void StartWriteback() {
    if (FWritten > FWritebackFrom) sync_file_range(FFd, static_cast<off_t>(FWritebackFrom),
                                                   static_cast<off_t>(FWritten - FWritebackFrom), SYNC_FILE_RANGE_WRITE);
    FWritebackFrom = FWritten;
  }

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
      done = WriteFull(FFd, buffer.data(), buffer.size());
      FWritten += done;
      if (done < buffer.size()) RaiseLastOSError(errno);
    } catch (...) {
      FHash.Add(buffer.data(), done);
      FHash.Wait();
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(done));
      throw;
    }
    if (buffer.size() == kWriteSize) FHash.RunInBackground();
    FHash.Add(buffer.data(), buffer.size());
    if (FWritten - FWritebackFrom >= kWritebackStep) StartWriteback();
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
  // A large file is handed to the disk as it is written, so that its dirty pages do not pile up.
  static constexpr uint64_t kWritebackStep = uint64_t{16} << 20;

  int FFd;
  uint64_t FWritten = 0;
  uint64_t FWritebackFrom = 0;  // bytes before this are on their way to the disk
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

// Files below this size are handed to the disk by their batch's syncfs only.
constexpr uint64_t kSmallFileBytes = uint64_t{1} << 20;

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

namespace {

// A recovered file written out under its part name, closed, and not yet given its final name:
// Publish does that once its bytes are on the disk. Unless Pending, Result is final as it stands.
struct TWrittenFile {
  TOutputFile File;
  std::string Suffix;  // "" or ".partial"
  TRecoveredFile Result;
  bool Pending = false;
  bool Synced = false;  // its own fsync made its bytes stay before it was closed
};

// Whether the file system `fd` lies on keeps its files' bytes on a local disk, where syncfs writes
// every dirty file out and reports a failure of any of them (Linux 5.8 on). FUSE and network file
// systems keep the bytes elsewhere: there only each file's own fsync asks for them.
bool SyncfsCoversFiles(int fd) {
  struct statfs info {};
  if (fstatfs(fd, &info) != 0) return false;
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0xF2F52010:  // f2fs
    case 0x4D44:      // vfat, msdos
    case 0x2011BAB0:  // exfat
    case 0x7366746E:  // ntfs3
      return true;
    default:
      return false;
  }
}

[[noreturn]] void RaiseCannotWrite(const TFoundFile& entry, int error) {
  throw TVantrelError(fmt::sprintf("Cannot write %s to the disk: %s", entry.FullPath, ErrnoText(error)),
                      std::error_code(error, std::generic_category()));
}

// Closes a written file, after its own fsync when `sync`; throws, with the file gone, when its bytes
// cannot be made to stay.
void CloseWritten(TOutputFile& file, const TFoundFile& entry, bool sync) {
  int error = 0;
  if (sync && fsync(file.File.Get()) != 0) error = errno;
  // A network file system may report a failed write only here.
  if (close(file.File.Release()) != 0 && errno != EINTR && error == 0) error = errno;
  if (error == 0) return;
  TOutputTree::Remove(file);
  RaiseCannotWrite(entry, error);
}

// Makes a closed written file's bytes stay with an fsync of its own, opened again by its name in
// its folder; throws, with the file gone, when they cannot.
void SyncByName(TOutputFile& file, const TFoundFile& entry) {
  TUniqueFd reopened(openat(file.Folder->Get(), file.Name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (reopened.Valid() && fsync(reopened.Get()) == 0) return;
  const int error = errno;
  TOutputTree::Remove(file);
  RaiseCannotWrite(entry, error);
}

// Writes `entry` under its part name and closes it. With `deferSync`, a file on a file system whose
// syncfs covers its files is left for one syncfs of its batch; any other file gets its own fsync
// here.
TWrittenFile WriteFoundFile(TRecoveryReader& reader, TOutputTree& tree, const TFoundFile& entry,
                            const std::function<void(const std::string&)>& log,
                            const std::function<bool()>& stopRequested, bool deferSync) {
  const std::string inode = CleanInodeText(entry.Inode);
  std::vector<TByteExtent> carved;
  std::vector<uint64_t> records;
  if (!IsValidInodeText(inode) && !ParseCarvedInode(inode, carved) &&
      !(entry.FoundBy == TFoundBy::LeftoverRecord && ParseLeftoverInode(inode, records)))
    throw TVantrelError(fmt::sprintf("Invalid inode/meta value parsed: \"%s\" (path: %s)", inode, entry.FullPath),
                        ekBadAddress);
  log("Recovering: " + entry.FullPath);
  TWrittenFile written;
  TOutputFile& file = written.File;
  TRecoveredFile& result = written.Result;
  file = tree.CreatePart(RecoveryRelativePath(entry.FullPath));
  TOutputWriter writer(file.File.Get());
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
      return written;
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
    return written;
  }
  // No block list and nothing but zeros: what came back is the file system's filler, not the file.
  if (result.Error.empty() && report.NoBlockList && writer.AllZero() && entry.SizeBytes > 0) {
    TOutputTree::Remove(file);
    result.Result = TRecoveryResult::NoData;
    return written;
  }
  SetModificationTime(file.File.Get(), entry);
  // A large file's last bytes start on their way to the disk now. Small files wait for their batch's
  // syncfs, which writes them out together for far less than a start of each.
  if (deferSync && writer.Written() >= kSmallFileBytes) writer.StartWriteback();
  result.BytesWritten = writer.Written();
  result.Sha256 = writer.HexDigest();
  // A folder's listed size says nothing about what its content read gives.
  if (result.Error.empty() && !entry.IsDir && result.BytesWritten != static_cast<uint64_t>(entry.SizeBytes))
    result.Error = fmt::sprintf("Recovered %llu of %lld bytes", static_cast<unsigned long long>(result.BytesWritten),
                                static_cast<long long>(entry.SizeBytes));
  written.Suffix = result.Error.empty() ? "" : ".partial";
  written.Synced = !deferSync || !SyncfsCoversFiles(file.File.Get());
  CloseWritten(file, entry, written.Synced);
  written.Pending = true;
  return written;
}

// Gives a written file whose bytes are on the disk its name, so that a crash or power cut never
// leaves a file under its final name with bytes missing; throws, with the file gone, when the name
// cannot be given. The folder's own entry is made to stay afterwards, once for all the files
// published in it.
void Publish(TWrittenFile& written, const TFoundFile& entry) {
  TOutputFile& file = written.File;
  TRecoveredFile& result = written.Result;
  try {
    TOutputTree::Publish(file, written.Suffix);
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
}

// The folder part of a path below the output folder; empty for the output folder itself.
std::string FolderOf(const std::string& relativePath) {
  const size_t slash = relativePath.rfind('/');
  return slash == std::string::npos ? std::string() : relativePath.substr(0, slash);
}

// Makes the names given in `folder` (at `folderPath` below the output folder) stay; says so in the
// log when it cannot.
void SyncFolder(int folder, const std::string& folderPath, const std::function<void(const std::string&)>& log) {
  if (fsync(folder) == 0) return;
  log(fmt::sprintf("The names of the files recovered into %s may not survive a power cut: %s",
                   folderPath.empty() ? "the output folder" : folderPath, ErrnoText(errno)));
}

}  // namespace

TRecoveredFile RecoverFoundFile(TRecoveryReader& reader, TOutputTree& tree, const TFoundFile& entry,
                                const std::function<void(const std::string&)>& log,
                                const std::function<bool()>& stopRequested) {
  TWrittenFile written = WriteFoundFile(reader, tree, entry, log, stopRequested, false);
  if (!written.Pending) return std::move(written.Result);
  Publish(written, entry);
  SyncFolder(written.File.Folder->Get(), FolderOf(written.Result.RelativePath), log);
  return std::move(written.Result);
}

namespace {

// A reason with each run of digits as "…", so that reasons differing only in numbers meet.
std::string ReasonKey(const std::string& reason) {
  std::string key;
  for (size_t i = 0; i < reason.size(); ++i) {
    if (reason[i] >= '0' && reason[i] <= '9') {
      while (i + 1 < reason.size() && reason[i + 1] >= '0' && reason[i + 1] <= '9') ++i;
      key += "…";
    } else {
      key += reason[i];
    }
  }
  return key;
}

constexpr size_t kShownReasons = 5;

}  // namespace

void AddFailureReason(TRecoveryCounts& counts, const TRecoveredFile& file) {
  std::string reason = file.Error;
  const std::string kept = "; kept as " + file.RelativePath;
  if (!file.RelativePath.empty() && reason.ends_with(kept)) reason.resize(reason.size() - kept.size());
  if (reason.empty()) reason = "no reason given";
  const std::string key = ReasonKey(reason);
  for (TFailureReason& known : counts.FailureReasons)
    if (ReasonKey(known.Text) == key) {
      if (known.Text != reason) known.Text = key;
      ++known.Files;
      return;
    }
  counts.FailureReasons.push_back({reason, 1});
}

std::string RecoverySummaryText(const TRecoveryCounts& counts) {
  if (!counts.OutputError.empty()) return "Recovery failed.\n" + counts.OutputError;
  std::string text = counts.Stopped                           ? "Recovery stopped.\n"
                     : counts.OK == 0 && counts.Failed > 0 ? "Recovery failed: no file was recovered.\n"
                                                              : "Recovery finished.\n";
  text += fmt::sprintf("Recovered: %d (%d of them damaged); not written: %d overwritten", counts.OK, counts.Damaged,
                       counts.Overwritten);
  if (counts.NoData > 0) text += fmt::sprintf(", %d with no data left", counts.NoData);
  text += fmt::sprintf("; failed: %d", counts.Failed);
  if (counts.Stopped) text += fmt::sprintf("; not recovered (stopped): %d", counts.NotAttempted);
  std::vector<TFailureReason> reasons = counts.FailureReasons;
  std::stable_sort(reasons.begin(), reasons.end(),
                   [](const TFailureReason& a, const TFailureReason& b) { return a.Files > b.Files; });
  int others = 0;
  for (size_t i = 0; i < reasons.size(); ++i) {
    if (i < kShownReasons)
      text += fmt::sprintf("\n%d %s: %s", reasons[i].Files, reasons[i].Files == 1 ? "file" : "files", reasons[i].Text);
    else
      others += reasons[i].Files;
  }
  if (others > 0)
    text += fmt::sprintf("\n%d more %s for other reasons (the recovery manifest names each)", others,
                         others == 1 ? "file" : "files");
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
  // Files are written one after another but named in batches: one wait for the disk then covers
  // many small files. Until its batch is named, a file's outcome waits with the outcomes after it.
  // A written file holds no descriptor of its own, only its folder's, shared with the other files
  // of the batch in that folder.
  struct TOutcome {
    const TFoundFile* Entry = nullptr;
    TWrittenFile Written;
    bool LeftOut = false;  // graded overwritten: counted as such and listed, never attempted
  };
  std::vector<TOutcome> outcomes;
  std::set<const TUniqueFd*> batchFolders;
  uint64_t pendingBytes = 0;
  uint64_t smallBytes = 0;  // of small files, which nothing has started writing to the disk yet
  const auto settle = [&] {
    const auto fail = [](TWrittenFile& written, const std::exception& e) {
      written.Pending = false;
      written.Result = TRecoveredFile{};
      written.Result.Result = TRecoveryResult::Failed;
      written.Result.Error = e.what();
    };
    // The folders of the batch, and the file system each lies on.
    struct TFolder {
      int Fd = -1;
      std::string Path;  // below the output folder
      std::optional<dev_t> Device;
    };
    std::map<const TUniqueFd*, TFolder> folders;
    const auto folderOf = [&](const TWrittenFile& written) -> TFolder& {
      const auto [item, added] = folders.try_emplace(written.File.Folder.get());
      if (added) {
        item->second.Fd = written.File.Folder->Get();
        item->second.Path = FolderOf(written.File.RelativePath);
        struct stat info {};
        if (fstat(item->second.Fd, &info) == 0) item->second.Device = info.st_dev;
      }
      return item->second;
    };
    // The bytes of the files not synced yet: one syncfs per file system, through the folder of its
    // first such file. That folder was opened before any file of the batch in it was written, and
    // syncfs reports every failed write on the file system since its descriptor was opened. Where
    // it fails, each file is synced on its own.
    std::map<dev_t, int> syncedWith;  // the folder whose syncfs succeeded; -1 when it failed
    for (TOutcome& outcome : outcomes) {
      if (!outcome.Written.Pending || outcome.Written.Synced) continue;
      const TFolder& folder = folderOf(outcome.Written);
      if (folder.Device && !syncedWith.contains(*folder.Device))
        syncedWith[*folder.Device] = syncfs(folder.Fd) == 0 ? folder.Fd : -1;
    }
    for (TOutcome& outcome : outcomes) {
      TWrittenFile& written = outcome.Written;
      if (!written.Pending) continue;
      const TFolder& folder = folderOf(written);
      try {
        if (!written.Synced && (!folder.Device || syncedWith[*folder.Device] < 0)) SyncByName(written.File, *outcome.Entry);
        Publish(written, *outcome.Entry);
      } catch (const std::exception& e) {
        fail(written, e);
      }
    }
    // The new names: one syncfs again where that covered the bytes, else each folder on its own.
    std::set<dev_t> namesSynced;
    for (const auto& [device, fd] : syncedWith)
      if (fd >= 0 && syncfs(fd) == 0) namesSynced.insert(device);
    for (const auto& [key, folder] : folders)
      if (!folder.Device || !namesSynced.contains(*folder.Device)) SyncFolder(folder.Fd, folder.Path, log);
    for (TOutcome& outcome : outcomes) {
      const TRecoveredFile& result = outcome.Written.Result;
      if (outcome.LeftOut) ++counts.Overwritten;
      else switch (result.Result) {
        case TRecoveryResult::Damaged: ++counts.Damaged; [[fallthrough]];
        case TRecoveryResult::Ok: ++counts.OK; break;
        case TRecoveryResult::NoData: ++counts.NoData; break;
        case TRecoveryResult::Failed:
          log("RECOVER ERROR: " + outcome.Entry->FullPath + " -> " + result.Error);
          ++counts.Failed;
          AddFailureReason(counts, result);
          break;
        case TRecoveryResult::Stopped:
          log("Recovery stopped before the end of: " + outcome.Entry->FullPath);
          counts.Stopped = true;
          ++counts.NotAttempted;
          break;
      }
      if (manifest) {
        try {
          manifest->Add(*outcome.Entry, result);
        } catch (const std::exception& e) {
          manifestFailed(e);
        }
      }
    }
    outcomes.clear();
    batchFolders.clear();
    pendingBytes = 0;
    smallBytes = 0;
  };
  // A batch is named once it holds this many files, bytes or folders, and at the end of the run.
  // Writeback of large files starts as they are written, so the wait at the end of a batch stays
  // short; small files are all written out at that end, so their bytes are bounded tighter. Each
  // folder of a batch holds a descriptor: a quarter of what the process may open at most, leaving
  // the rest to the reader, the source and the caller.
  constexpr size_t kBatchFiles = 4096;
  constexpr uint64_t kBatchBytes = uint64_t{1} << 30;
  constexpr uint64_t kBatchSmallBytes = uint64_t{64} << 20;
  rlimit openFiles{};
  const size_t batchFolderLimit =
      getrlimit(RLIMIT_NOFILE, &openFiles) != 0 || openFiles.rlim_cur == RLIM_INFINITY
          ? 256
          : std::clamp<size_t>(static_cast<size_t>(openFiles.rlim_cur / 4), 4, 256);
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
    TOutcome& outcome = outcomes.emplace_back();
    outcome.Entry = &entry;
    TRecoveredFile& result = outcome.Written.Result;
    if (leftOut(entry)) {
      result.Result = TRecoveryResult::NoData;
      outcome.LeftOut = true;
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
        outcome.Written = WriteFoundFile(*reader, *tree, entry, log, stopRequested, true);
        if (outcome.Written.Pending) {
          batchFolders.insert(outcome.Written.File.Folder.get());
          pendingBytes += outcome.Written.Result.BytesWritten;
          if (outcome.Written.Result.BytesWritten < kSmallFileBytes) smallBytes += outcome.Written.Result.BytesWritten;
        }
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
    }
    if (outcomes.size() >= kBatchFiles || pendingBytes >= kBatchBytes || smallBytes >= kBatchSmallBytes ||
        batchFolders.size() >= batchFolderLimit)
      settle();
  }
  settle();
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
