/*
 * Rebuilds the Recycle Bin entries of a scan. SplitRecycleName gives each "$I" metadata entry and
 * "$R" content entry the same key, made from its folder and the name after the two-character
 * marker. ParseRecycleMeta decodes the bytes of one "$I" entry. EnrichRecycleBinResults reads
 * every "$I" entry through one reader child and stores the parsed records by key. It then rewrites
 * the found list: "$I" entries are removed, and each paired "$R" entry takes the original path,
 * size and deletion time. All integers are read little-endian.
 */
#include "recovery/recycle_bin.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

#include <fmt/printf.h>

#include "ntfs/file_time.h"
#include "platform/os_error.h"
#include "recovery/file_recovery.h"
#include "scan/text.h"
#include "source/container.h"
#include "recovery/tsk_reader.h"
#include "tools/process_runner.h"
#include "tools/entry_text.h"

namespace vantrel {

namespace {

// "$I" layout: version (u64), original size (i64), deletion FILETIME (u64), then the path: UTF-16LE
// up to the first zero (version 1), or a u32 length in code units followed by that many (version 2).
constexpr size_t kVersionOffset = 0;
constexpr size_t kSizeOffset = 8;
constexpr size_t kDeletedOffset = 16;
constexpr size_t kV1PathOffset = 24;
constexpr size_t kV2LengthOffset = 24;
constexpr size_t kV2PathOffset = 28;
constexpr size_t kMinMetaSize = 24;
// This is the exclusive upper bound on a version 2 length. With the 28-byte lead-in, the largest
// record is 28 + 65536 = 65564 bytes.
constexpr uint32_t kV2MaxPathUnits = 0x8000;
// The largest record any version can hold.
constexpr size_t kMaxRecycleMetaBytes = kV2PathOffset + 2 * size_t{kV2MaxPathUnits};

// Callers keep offset + 8 inside the span. ParseRecycleMeta checks for 24 bytes before its reads
// at 0, 8 and 16, and for 28 bytes before the length at 24.
uint64_t ReadU64(std::span<const uint8_t> bytes, size_t offset) {
  uint64_t value = 0;
  for (size_t i = 0; i < 8; ++i) value |= static_cast<uint64_t>(bytes[offset + i]) << (8 * i);
  return value;
}

uint32_t ReadU32(std::span<const uint8_t> bytes, size_t offset) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(bytes[offset + i]) << (8 * i);
  return value;
}

// Steps through whole UTF-16 units from start until it finds a zero unit. With none, it takes the
// rest of the span and drops an odd last byte. Bytes 41 00 42 00 00 00 give end 4, two units; five
// bytes with no zero unit give end 5, cut to 4.
std::string ReadZeroTerminatedUtf16(std::span<const uint8_t> bytes, size_t start) {
  if (start >= bytes.size()) return {};
  const size_t count = bytes.size() - start;
  if (count < 2) return {};
  size_t end = 0;
  while (end + 1 < count && !(bytes[start + end] == 0 && bytes[start + end + 1] == 0)) end += 2;
  if (end + 1 >= count) end = count;
  // A path with less than one whole unit before the terminator comes back empty.
  if (end < 2) return {};
  return Utf16LeToUtf8(bytes.subspan(start, end / 2 * 2));
}

}  // namespace

TRecycleName SplitRecycleName(const std::string& path) {
  const size_t last = path.find_last_of("/\\:");
  std::string folder, name;
  if (last == std::string::npos) {
    name = path;
  } else {
    name = path.substr(last + 1);
    // A ':' stays in the folder, so "C:$IAB.txt" gives folder "C:". A name right after a leading
    // separator gets folder "/".
    if (path[last] == ':')
      folder = path.substr(0, last + 1);
    else if (last == 0)
      folder = "/";
    else
      folder = path.substr(0, last);
  }
  // Names of two characters or fewer, such as "$I" alone, give no key.
  if (name.size() <= 2 || name[0] != '$') return {};
  // Clearing bit 0x20 upper-cases ASCII 'i' and 'r', so "$i..." and "$r..." names are paired as
  // well.
  const char marker = static_cast<char>(name[1] & ~0x20);
  if (marker != 'I' && marker != 'R') return {};
  TRecycleName result;
  result.Kind = marker == 'I' ? "$I" : "$R";
  result.Key = AsciiLower(ReplaceAll(folder, "\\", "/") + "/" + name.substr(2));
  return result;
}

bool ParseRecycleMeta(std::span<const uint8_t> bytes, TRecycleMeta& meta) {
  // Reset first, so a record rejected for being short carries no values from an earlier parse. A
  // record rejected for an empty path still has its size set.
  meta = TRecycleMeta{};
  if (bytes.size() < kMinMetaSize) return false;
  const uint64_t version = ReadU64(bytes, kVersionOffset);
  meta.OriginalSize = static_cast<int64_t>(ReadU64(bytes, kSizeOffset));
  meta.HasSize = true;
  meta.HasDeletedTime = FileTimeToDateTime(ReadU64(bytes, kDeletedOffset), meta.DeletedUtc);
  if (!meta.HasDeletedTime) meta.DeletedUtc = {};

  std::string text;
  // A version 2 length that is zero, is 0x8000 or more, or runs past the span falls back to
  // scanning for a zero unit from offset 28. Every other version reads a zero-terminated path from
  // offset 24.
  if (version == 2 && bytes.size() >= kV2PathOffset) {
    const uint32_t units = ReadU32(bytes, kV2LengthOffset);
    if (units >= 1 && units < kV2MaxPathUnits && kV2PathOffset + 2 * static_cast<size_t>(units) <= bytes.size())
      text = Utf16LeToUtf8(bytes.subspan(kV2PathOffset, 2 * static_cast<size_t>(units)));
    else
      text = ReadZeroTerminatedUtf16(bytes, kV2PathOffset);
  } else {
    text = ReadZeroTerminatedUtf16(bytes, kV1PathOffset);
  }
  // Zero characters inside the text, such as a terminator counted in a version 2 length, are
  // removed after trimming.
  text = ReplaceAll(TrimControl(text), std::string_view("\0", 1), "");
  if (text.empty()) return false;
  meta.OriginalPath = text;
  return true;
}

void EnrichRecycleBinResults(const TScanTarget& target, std::vector<TFoundFile>& found, TTSKRunner& runner,
                             const std::function<void(const std::string&)>& log) {
  log("Recycle Bin enrichment: pairing $I metadata records with $R content records...");
  std::unordered_map<std::string, TRecycleMeta> metas;
  int parsedI = 0, pairedR = 0, droppedI = 0, keptOther = 0;
  // One reader child for every "$I" entry; a new one after a child that broke, none after one that
  // could not open the file system (no other would).
  std::unique_ptr<TTskReader> reader;
  // Once a child reports that it cannot open the file system, the error is kept and rethrown for
  // each later "$I" entry. Each of those entries is logged, and no other child is started.
  std::optional<TReaderOpenError> openError;

  for (const TFoundFile& entry : found) {
    const TRecycleName name = SplitRecycleName(entry.FullPath);
    if (name.Key.empty() || name.Kind != "$I") continue;
    // The inode becomes a request line, so only a well-formed one is used.
    const std::string inode = TrimControl(entry.Inode);
    try {
      if (!IsValidInodeText(inode))
        throw TVantrelError(
            fmt::sprintf("Invalid inode/meta value parsed: \"%s\" (path: %s)", entry.Inode, entry.FullPath),
            ekBadAddress);
      // A child that broke on an earlier entry is replaced here, before the next read.
      if (openError) throw *openError;
      // The child's start is not logged: the "$I" entries are metadata, not files of the run.
      if (!reader || reader->Broken())
        reader = std::make_unique<TTskReader>(target, runner, [](const std::string&) {});
      // A "$I" record is a few hundred bytes; anything past the largest valid one is dropped.
      std::vector<uint8_t> content;
      reader->ReadFile(inode, [&](const uint8_t* data, size_t size) {
        // room is what is left below the cap. Once content holds kMaxRecycleMetaBytes, later
        // blocks add nothing, but the read still runs to its end.
        const size_t room = kMaxRecycleMetaBytes - std::min(content.size(), kMaxRecycleMetaBytes);
        content.insert(content.end(), data, data + std::min(size, room));
      });
      TRecycleMeta meta;
      if (ParseRecycleMeta(content, meta)) {
        meta.IInode = entry.Inode;
        // A later "$I" with the same key replaces the earlier record. A record that fails to parse
        // is not counted, and its "$R" stays unpaired.
        metas[name.Key] = meta;
        ++parsedI;
      }
    } catch (const TReaderOpenError& e) {
      openError = e;
      log(fmt::sprintf("Recycle Bin enrichment: failed to parse $I inode=%s: %s", entry.Inode, e.what()));
    } catch (const std::exception& e) {
      // Any other failure, such as an invalid inode or a broken child, costs only this entry.
      log(fmt::sprintf("Recycle Bin enrichment: failed to parse $I inode=%s: %s", entry.Inode, e.what()));
    }
  }

  std::vector<TFoundFile> result;
  result.reserve(found.size());
  for (const TFoundFile& entry : found) {
    const TRecycleName name = SplitRecycleName(entry.FullPath);
    // Every "$I" entry is dropped, whether or not it parsed.
    if (name.Kind == "$I") {
      ++droppedI;
      continue;
    }
    TFoundFile copy = entry;
    if (name.Kind == "$R") {
      const auto it = metas.find(name.Key);
      // An "$R" without a parsed partner is kept unchanged and counted in neither paired_R nor
      // kept_other, so those counts need not add up to final.
      if (it != metas.end()) {
        const TRecycleMeta& meta = it->second;
        copy.FullPath = meta.OriginalPath;
        if (meta.HasSize) copy.SizeBytes = meta.OriginalSize;
        if (meta.HasDeletedTime) {
          copy.HasModDate = true;
          copy.ModDateUtc = meta.DeletedUtc;
        }
        ++pairedR;
      }
    } else {
      ++keptOther;
    }
    result.push_back(std::move(copy));
  }
  found = std::move(result);
  log(fmt::sprintf(
      "Recycle Bin enrichment complete: parsed_I=%d paired_R=%d dropped_I=%d kept_other=%d final=%d", parsedI,
      pairedR, droppedI, keptOther, static_cast<int>(found.size())));
}

}  // namespace vantrel
