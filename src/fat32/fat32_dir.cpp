/*
 * Decodes FAT directory clusters into found files. WalkDirectoryEntries steps through the
 * fixed-size entries and feeds each long-name entry into a TLfnState. It hands each short entry to
 * a callback with the run of long-name entries before it, then resets the state.
 * DecodeDirectoryEntries uses that walk to log deleted entries and to pick each entry's name with
 * ChooseEntryName, then passes the entry to AddDeletedFatFile. AddDeletedFatFile records cluster
 * claims, filters and deduplicates, and grades the file through the FAT condition code. A name
 * comes from a complete live long-name run, or from a deleted run read backwards when it fits the
 * short entry, or else from the short name.
 */
#include "fat32/fat32_dir.h"

#include <algorithm>
#include <string_view>

#include <fmt/printf.h>

#include "fat32/fat32_condition.h"
#include "scan/masks.h"
#include "scan/text.h"

namespace vantrel {

namespace {

constexpr size_t kShortNameBytes = 11;
// The positions of the 13 UTF-16 units that one long-name entry holds, read in this order by
// DecodeLfnPart.
constexpr size_t kLfnCharOffsets[] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// Bytes of one short-name field: 0x05 stands for 0xE5, which shows as "_"; others keep their code,
// the letters A to Z in lower case when the entry says the field was written so.
std::string DecodeShortField(std::span<const uint8_t> entry, size_t begin, size_t end, bool lowerCase) {
  std::string text;
  for (size_t i = begin; i < end; ++i) {
    uint8_t b = entry[i];
    // A zero byte ends the field early.
    if (b == 0x00) break;
    if (b == 0x05) b = kEntryDeleted;
    if (lowerCase && b >= 'A' && b <= 'Z') b = static_cast<uint8_t>(b - 'A' + 'a');
    if (b == kEntryDeleted)
      text += '_';
    else
      AppendUtf8(text, static_cast<char32_t>(b));
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Two upper-case hex digits; the debug lines of every deleted entry carry 34 of them.
std::string HexByte(uint8_t b) { return {kHexDigits[b >> 4], kHexDigits[b & 15]}; }

// `reversed` undoes the stored order of a deleted run, whose first stored part holds the end of
// the name. Control characters are trimmed from the joined UTF-8.
std::string JoinParts(const std::vector<std::u16string>& parts, bool reversed) {
  std::u16string joined;
  if (reversed)
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) joined += *it;
  else
    for (const auto& part : parts) joined += part;
  return TrimControl(Utf16ToUtf8(joined));
}

// A deleted short entry has lost its first byte, so it is accepted without comparing the checksum.
bool MatchesLongName(std::span<const uint8_t> entry, const TLfnState& state) {
  if (entry.size() < kShortNameBytes) return false;
  return entry[0] == kEntryDeleted || ShortNameChecksum(entry) == state.ExpectedChecksum;
}

bool IsAsciiAlnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

unsigned char AsciiUpper(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; }

// The first byte a deleted short entry had before the delete overwrote it: the one that gives the
// long name's checksum (the checksum is a bijection of the first byte, the other ten being known).
uint8_t ImpliedFirstByte(std::span<const uint8_t> entry, uint8_t checksum) {
  uint8_t sum = checksum;
  // Undoes ShortNameChecksum from the last byte back to the second. Each step subtracts the byte
  // and rotates left by one, which inverts the rotate-right-and-add. What remains is the first
  // byte's value.
  for (size_t i = kShortNameBytes - 1; i >= 1; --i) {
    sum = static_cast<uint8_t>(sum - entry[i]);
    sum = static_cast<uint8_t>((sum << 1) | (sum >> 7));
  }
  return sum;
}

bool CanStartShortName(uint8_t b) {
  if (b == 0x05) return true;  // stands for 0xE5
  // Control bytes, space, the dot, the deleted marker, lower-case letters and the listed
  // punctuation cannot start a short name.
  if (b <= ' ' || b == kEntryDot || b == kEntryDeleted || (b >= 'a' && b <= 'z')) return false;
  for (char bad : std::string_view("\"*+,/:;<=>?[\\]|"))
    if (b == static_cast<uint8_t>(bad)) return false;
  return true;
}

// Whether the long name of deleted long-name entries belongs to the short entry after them, whole.
// A short name is made from its long name: the first character (after leading dots and blanks) and
// the first three of the last extension are those of the long name in upper case, so a long name cut
// short (its end was stored in a cluster not read) or left by another file is told apart from the
// real one whenever those characters are ASCII letters or digits. The entry stored first holds the
// end of the name; one cut off leaves a first entry full to its 13 characters at the start of data
// that does not begin the folder.
bool DeletedLongNameFits(std::span<const uint8_t> entry, const TLfnState& state, const std::string& longName) {
  // A run is refused when it is empty, longer than kMaxLfnParts or carries more than one checksum,
  // and also when it yields an empty name.
  if (state.RawParts.empty() || state.RawParts.size() > kMaxLfnParts || state.MixedChecksums || longName.empty())
    return false;
  // When the run is not known to begin after an entry or at the folder's start, and its first
  // stored part is full to kLfnPartChars, the name may be cut, so it is refused.
  if (!state.FollowsEntry && state.RawParts.front().size() >= kLfnPartChars) return false;
  uint8_t first = entry[0];
  if (first == kEntryDeleted) {
    // The deleted first byte is rebuilt from the run's checksum. A rebuilt byte that no short name
    // can start with means the run does not belong to this entry.
    first = ImpliedFirstByte(entry, state.RunChecksum);
    if (!CanStartShortName(first)) return false;
  } else if (ShortNameChecksum(entry) != state.RunChecksum) {
    return false;
  }
  const size_t begin = longName.find_first_not_of(". ");
  if (begin == std::string::npos) return false;
  const auto nameFirst = static_cast<unsigned char>(longName[begin]);
  // Only an ASCII letter or digit is compared, so "report.docx" needs a short name starting with
  // R. A first byte of 0x05 skips the test.
  if (IsAsciiAlnum(nameFirst) && first != 0x05 && AsciiUpper(nameFirst) != first) return false;
  const size_t dot = longName.rfind('.');
  std::string extension;
  // Up to three non-blank characters after the last dot are taken, and only when that dot comes
  // after the name's first character. For "report.docx" this gives "doc", compared as "DOC" with
  // the short entry's blank-trimmed extension.
  if (dot != std::string::npos && dot > begin)
    for (size_t i = dot + 1; i < longName.size() && extension.size() < 3; ++i)
      if (longName[i] != ' ') extension += static_cast<char>(longName[i]);
  std::string shortExtension(reinterpret_cast<const char*>(entry.data()) + 8, 3);
  shortExtension.erase(shortExtension.find_last_not_of(' ') + 1);
  // An extension holding any other character cannot be checked and is accepted. An empty one still
  // has to meet a blank short extension.
  if (!std::all_of(extension.begin(), extension.end(), [](char c) { return IsAsciiAlnum(static_cast<unsigned char>(c)); }))
    return true;
  for (char& c : extension) c = static_cast<char>(AsciiUpper(static_cast<unsigned char>(c)));
  return extension == shortExtension;
}

}  // namespace

void TLfnState::Reset() {
  Parts.clear();
  RawParts.clear();
  WantedSeq = 0;
  DeletedMarker = false;
  RunChecksum = 0;
  MixedChecksums = false;
  RunEntries = 0;
  // True because the next run starts right after the entry that ended this one.
  FollowsEntry = true;
}

std::u16string TLfnState::AddEntry(std::span<const uint8_t> entry) {
  uint8_t ordinal = entry.empty() ? 0 : entry[0];
  int seq = ordinal & 0x1F;
  if (ordinal == kEntryDeleted) DeletedMarker = true;
  const uint8_t checksum = entry.size() > kLfnChecksumOffset ? entry[kLfnChecksumOffset] : 0;
  // The first entry of a run sets RunChecksum, and any later different checksum marks the run as
  // mixed.
  if (RunEntries++ == 0)
    RunChecksum = checksum;
  else if (checksum != RunChecksum)
    MixedChecksums = true;
  std::u16string text = DecodeLfnPart(entry);
  // RawParts keep every non-empty part in stored order, whatever its ordinal, for reading deleted
  // runs.
  if (!text.empty()) RawParts.push_back(text);
  if (seq != 0) {
    // A live entry flagged as the last part starts a new sequence. Earlier parts are dropped, its
    // ordinal is the number of parts the name needs, and its checksum is the one the short entry
    // must match.
    if ((ordinal & kLfnLastPart) != 0 && ordinal != kEntryDeleted) {
      Parts.clear();
      WantedSeq = seq;
      ExpectedChecksum = entry.size() > kLfnChecksumOffset ? entry[kLfnChecksumOffset] : 0;
    }
    // Parts are keyed by ordinal, so a repeated ordinal keeps the later text.
    if (!text.empty()) Parts[seq] = text;
  }
  return text;
}

std::string TLfnState::RawLfn() const { return JoinParts(RawParts, false); }
std::string TLfnState::DeletedLfn() const { return JoinParts(RawParts, true); }

std::string DecodeShortName(std::span<const uint8_t> entry) {
  // An entry that is too short, or an empty base, gives no name. The extension is joined with a
  // dot only when it is not blank.
  if (entry.size() < kShortNameBytes) return "";
  const uint8_t caseFlags = entry.size() > kEntryCaseOffset ? entry[kEntryCaseOffset] : 0;
  std::string base = DecodeShortField(entry, 0, 8, (caseFlags & kCaseLowerBase) != 0);
  if (base.empty()) return "";
  std::string extension = DecodeShortField(entry, 8, 11, (caseFlags & kCaseLowerExtension) != 0);
  return extension.empty() ? base : base + "." + extension;
}

uint8_t ShortNameChecksum(std::span<const uint8_t> entry) {
  uint8_t sum = 0;
  for (size_t i = 0; i < kShortNameBytes && i < entry.size(); ++i)
    sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + entry[i]);
  return sum;
}

std::u16string DecodeLfnPart(std::span<const uint8_t> entry) {
  std::u16string text;
  // An entry shorter than a full directory entry gives no text, and a unit of 0 or 0xFFFF ends the
  // name.
  if (entry.size() < kDirEntrySize) return text;
  for (size_t offset : kLfnCharOffsets) {
    char16_t unit = static_cast<char16_t>(ReadLE16(entry, static_cast<int64_t>(offset)));
    if (unit == 0 || unit == 0xFFFF) break;
    text += unit;
  }
  return text;
}

bool DecodeFatDateTime(uint16_t date, uint16_t time, TTimestamp& value) {
  value = {};
  // A zero date means none. A date that TryEncodeDateTime rejects also gives false, with the value
  // cleared.
  if (date == 0) return false;
  // The year is 7 bits counted from 1980, the month 4 bits and the day 5 bits. The time's 5-bit
  // seconds field counts two-second steps, so 29 means 58 seconds.
  int year = ((date >> 9) & 0x7F) + 1980;
  int month = (date >> 5) & 0x0F;
  int day = date & 0x1F;
  int hour = (time >> 11) & 0x1F;
  int minute = (time >> 5) & 0x3F;
  int second = (time & 0x1F) * 2;
  if (!TryEncodeDateTime(year, month, day, hour, minute, second, 0, value)) {
    value = {};
    return false;
  }
  return true;
}

std::string EntryInode(int64_t entryOffset, int64_t dataOffset) {
  // The entry's index counted from the data area's start, plus 3: an entry one kDirEntrySize in
  // gives "4".
  return std::to_string((entryOffset - dataOffset) / static_cast<int64_t>(kDirEntrySize) + 3);
}

uint32_t EntryStartCluster(std::span<const uint8_t> entry) {
  // The start cluster's high and low 16 bits come from two separate fields.
  return static_cast<uint32_t>(ReadLE16(entry, kEntryClusterHighOffset)) << 16 | ReadLE16(entry, kEntryClusterLowOffset);
}

TChosenName ChooseEntryName(std::span<const uint8_t> entry, bool parentDeleted, const TLfnState& state) {
  TChosenName result;
  result.ShortName = DecodeShortName(entry);
  std::string chosen = result.ShortName;
  // ValidLfn needs a sequence started by a live last-part entry, and a short entry that either
  // matches its checksum or is deleted.
  result.ValidLfn = state.WantedSeq != 0 && MatchesLongName(entry, state);
  if (result.ValidLfn && !state.DeletedMarker) {
    std::u16string joined;
    bool complete = true;
    // Parts 1 to WantedSeq are joined in order. Any gap gives an empty choice, which falls back to
    // the short name below.
    for (int seq = 1; seq <= state.WantedSeq; ++seq) {
      auto it = state.Parts.find(seq);
      if (it == state.Parts.end()) {
        complete = false;
        break;
      }
      joined += it->second;
    }
    chosen = complete ? TrimControl(Utf16ToUtf8(joined)) : "";
  }
  // Deleted long-name entries have lost their sequence numbers: read backwards, they give the name
  // when they are whole and belong to this entry. Live ones with a part missing or another entry's
  // checksum give none; neither does a run that was cut.
  bool deleted = parentDeleted || (!entry.empty() && entry[0] == kEntryDeleted);
  // A deleted run replaces the choice only when DeletedLongNameFits accepts it for this entry.
  if (deleted && state.DeletedMarker && entry.size() >= kShortNameBytes) {
    std::string deletedName = state.DeletedLfn();
    if (DeletedLongNameFits(entry, state, deletedName)) chosen = std::move(deletedName);
  }
  if (chosen.empty()) chosen = result.ShortName;
  result.Name = chosen;
  return result;
}

std::string EntryHex(std::span<const uint8_t> entry) {
  std::string text;
  text.reserve(3 * kDirEntrySize);
  // Bytes are separated by spaces, at most one entry's worth.
  for (size_t i = 0; i < entry.size() && i < kDirEntrySize; ++i) {
    if (i != 0) text += ' ';
    text += kHexDigits[entry[i] >> 4];
    text += kHexDigits[entry[i] & 15];
  }
  return text;
}

int64_t DirEntryOffset(const TFat32ScanContext& context, const std::vector<uint32_t>& clusters, size_t index) {
  // The entry's byte position picks the cluster of the chain it lies in and the offset inside that
  // cluster. An index beyond the chain uses cluster 0.
  uint64_t position = static_cast<uint64_t>(index) * kDirEntrySize;
  size_t slice = static_cast<size_t>(position / context.ClusterSize);
  uint32_t cluster = slice < clusters.size() ? clusters[slice] : 0;
  return context.ClusterOffset(cluster) + static_cast<int64_t>(position % context.ClusterSize);
}

void WalkDirectoryEntries(
    const TClusterData& directory,
    const std::function<void(size_t index, std::span<const uint8_t> entry, const std::u16string& text,
                             const TLfnState& state)>& longName,
    const std::function<void(size_t index, std::span<const uint8_t> entry, const TLfnState& state)>& shortEntry) {
  TLfnState state;
  // The run before the first short entry counts as following an entry only when this data starts
  // the folder.
  state.FollowsEntry = directory.StartsFolder;
  const size_t count = directory.Data.size() / kDirEntrySize;
  for (size_t i = 0; i < count; ++i) {
    const std::span<const uint8_t> entry(directory.Data.data() + i * kDirEntrySize, kDirEntrySize);
    // The end marker stops the walk, so entries after it are never seen.
    if (entry[0] == kEntryEnd) break;
    // A first byte of "." makes a dot entry, whatever its attributes say.
    if (entry[0] != kEntryDot && entry[kEntryAttrOffset] == kAttrLongName) {
      const std::u16string text = state.AddEntry(entry);
      if (longName) longName(i, entry, text, state);
      continue;
    }
    // Each short entry gets the run before it, and then the state is cleared for the next run.
    shortEntry(i, entry, state);
    state.Reset();
  }
}

void DecodeDirectoryEntries(TFat32ScanContext& context, const TClusterData& directory, const std::string& parentPath,
                            bool parentDeleted) {
  const auto longName = [&](size_t i, std::span<const uint8_t> entry, const std::u16string& text, const TLfnState& state) {
    const uint8_t first = entry[0];
    // Only long-name parts that may be deleted are logged, along with their raw bytes.
    if (!text.empty() && (parentDeleted || first == kEntryDeleted || state.DeletedMarker))
      context.Log(fmt::sprintf(
          "FAT32 DBG lfn entry: parent=\"%s\" idx=%d off=%d seq=%s seqnum=%d chk=%s text=\"%s\" entry=%s",
          parentPath, i, DirEntryOffset(context, directory.Clusters, i), HexByte(first), first & 0x1F,
          HexByte(entry[kLfnChecksumOffset]), Utf16ToUtf8(text), EntryHex(entry)));
  };
  WalkDirectoryEntries(directory, longName, [&](size_t i, std::span<const uint8_t> entry, const TLfnState& state) {
    const uint8_t first = entry[0];
    const uint8_t attr = entry[kEntryAttrOffset];
    // Dot entries and volume labels never become files.
    if (first == kEntryDot || (attr & kAttrVolumeLabel) != 0) return;
    const int64_t offset = DirEntryOffset(context, directory.Clusters, i);
    TChosenName chosen = ChooseEntryName(entry, parentDeleted, state);
    // Everything below a deleted folder counts as deleted.
    bool deleted = parentDeleted || first == kEntryDeleted;
    uint32_t start = EntryStartCluster(entry);
    uint32_t size = ReadLE32(entry, kEntrySizeOffset);
    if (deleted) {
      context.Log(fmt::sprintf(
          "FAT32 DBG file entry: parent=\"%s\" idx=%d off=%d deleted=%s short=\"%s\" chosen=\"%s\" valid_lfn=%s "
          "wantseq=%d raw_parts=%d raw_lfn=\"%s\" deleted_lfn=\"%s\" deleted_marker=%s chk=%s attr=%s start=%d "
          "size=%d entry=%s",
          parentPath, i, offset, BoolText(deleted), chosen.ShortName, chosen.Name, BoolText(chosen.ValidLfn),
          state.WantedSeq, state.RawParts.size(), state.RawLfn(), state.DeletedLfn(), BoolText(state.DeletedMarker),
          HexByte(state.ExpectedChecksum), HexByte(attr), LogNumber(start), LogNumber(size), EntryHex(entry)));
      for (size_t part = 0; part < state.RawParts.size(); ++part)
        context.Log(fmt::sprintf("FAT32 DBG lfn raw part[%d]: \"%s\"", part, Utf16ToUtf8(state.RawParts[part])));
    }
    // An entry whose name came out empty is dropped.
    if (chosen.Name.empty()) return;
    TFatDirItem item;
    item.Name = chosen.Name;
    item.StartCluster = start;
    item.Attr = attr;
    item.SizeBytes = size;
    item.EntryOffset = offset;
    item.IsDeleted = deleted;
    item.HasModDate = DecodeFatDateTime(ReadLE16(entry, kEntryDateOffset), ReadLE16(entry, kEntryTimeOffset),
                                        item.ModDateUtc);
    AddDeletedFatFile(context, item, parentPath);
  });
}

void AddDeletedFatFile(TFat32ScanContext& context, const TFatDirItem& item, const std::string& parentPath) {
  if (item.Name.empty() || item.Name == "." || item.Name == "..") return;
  // Directories, labels and entries starting before cluster 2 are never listed.
  if ((item.Attr & (kAttrVolumeLabel | kAttrDirectory)) != 0 || item.StartCluster < 2) return;
  // A dated deleted file records the cluster range it would occupy, at least one cluster and
  // clamped to the volume: start 100 with size 0 claims 100 to 100. This runs before the filters
  // below, so files that are not listed still make claims.
  if (item.IsDeleted && item.HasModDate && item.StartCluster < context.EndCluster && context.ClusterSize > 0) {
    const uint64_t clusters = std::max<uint64_t>(1, (static_cast<uint64_t>(item.SizeBytes) + context.ClusterSize - 1) /
                                                        context.ClusterSize);
    const uint64_t last = std::min<uint64_t>(item.StartCluster + clusters - 1, context.EndCluster - 1);
    context.DataClaims.push_back({item.StartCluster, static_cast<uint32_t>(last), item.ModDateUtc});
  }
  // Past this point, existing files are kept only when ListExisting is set.
  if (!item.IsDeleted && !context.ListExisting) return;
  std::string fullPath = parentPath + "/" + item.Name;
  if (IsSystemPath(fullPath, context.WhereMode)) return;
  if (!context.Masks.empty() && !MatchesAnyMask(fullPath, context.Masks)) return;
  std::string inode = EntryInode(item.EntryOffset, context.DataOffset);
  // The lower-cased name, inode and path form the key, and an entry already seen under that key is
  // dropped.
  std::string key = AsciiLower(item.Name + "|" + inode + "|" + fullPath);
  if (!context.SeenKeys.insert(key).second) return;
  TFoundFile file;
  file.Inode = inode;
  file.FullPath = fullPath;
  file.IsDeleted = item.IsDeleted;
  file.FileType = "r/r";
  file.IsDir = false;
  file.FoundBy = TFoundBy::Directory;
  file.SizeBytes = item.SizeBytes;
  file.ModDateUtc = item.ModDateUtc;
  file.HasModDate = item.HasModDate;
  TNtfsCondition condition;
  if (item.IsDeleted)
    condition = AssessFatFileCondition(context, item.StartCluster, item.SizeBytes);
  else  // an existing file's clusters are its own, held by its chain
    condition.Kind = item.SizeBytes > 0 ? TConditionKind::Excellent : TConditionKind::Empty;
  file.DamageText = condition.Text();
  file.DamageScore = condition.Score();
  if (item.IsDeleted) {
    // A content verdict, when CheckFatFileContent gives one, replaces the clusters' verdict.
    const TCheckedCondition checked = CheckFatFileContent(context, item.StartCluster, item.SizeBytes, condition);
    if (checked.Text != nullptr) {
      file.DamageText = checked.Text;
      file.DamageScore = checked.Score;
    }
  }
  context.Found.push_back(std::move(file));
}

}  // namespace vantrel
