#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "fat32/fat32_volume.h"
#include "scan/date_time.h"

namespace vantrel {

// A 32-byte directory entry, in the format's own offsets.
constexpr size_t kDirEntrySize = 32;
constexpr size_t kEntryAttrOffset = 11;
constexpr size_t kEntryClusterHighOffset = 20;
constexpr size_t kEntryTimeOffset = 22;
constexpr size_t kEntryDateOffset = 24;
constexpr size_t kEntryClusterLowOffset = 26;
constexpr size_t kEntrySizeOffset = 28;
constexpr size_t kLfnChecksumOffset = 13;
// Byte 12 of a short entry: the base and the extension were written in lower case.
constexpr size_t kEntryCaseOffset = 12;
constexpr uint8_t kCaseLowerBase = 0x08;
constexpr uint8_t kCaseLowerExtension = 0x10;
// A long name is at most 255 characters: 20 entries of 13.
constexpr size_t kMaxLfnParts = 20;
constexpr size_t kLfnPartChars = 13;

constexpr uint8_t kEntryEnd = 0x00;
constexpr uint8_t kEntryDeleted = 0xE5;
constexpr uint8_t kEntryDot = 0x2E;
constexpr uint8_t kAttrLongName = 0x0F;
constexpr uint8_t kAttrVolumeLabel = 0x08;
constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint8_t kLfnLastPart = 0x40;

// One decoded short entry.
struct TFatDirItem {
  std::string Name;
  uint32_t StartCluster = 0;
  uint8_t Attr = 0;
  int64_t SizeBytes = 0;
  int64_t EntryOffset = 0;
  bool HasModDate = false;
  TTimestamp ModDateUtc{};
  bool IsDeleted = false;
};

// The long-name entries met since the last short entry (or reset) of one directory.
struct TLfnState {
  std::map<int, std::u16string> Parts;  // by sequence number
  std::vector<std::u16string> RawParts;  // the non-empty texts in stored order
  int WantedSeq = 0;
  uint8_t ExpectedChecksum = 0;
  bool DeletedMarker = false;
  // The checksum byte of the first long-name entry since the reset, and whether a later one differs.
  uint8_t RunChecksum = 0;
  bool MixedChecksums = false;
  size_t RunEntries = 0;
  // Whether an entry of the same data comes before these long-name entries. At the start of data
  // that does not begin a folder (a folder cluster found on its own) the entries stored before them,
  // the end of the name, may have been in a cluster that was not read.
  bool FollowsEntry = false;

  // Empties the state after an entry: what follows comes after an entry.
  void Reset();
  // Takes in one long-name entry; gives its text.
  std::u16string AddEntry(std::span<const uint8_t> entry);
  // The raw parts in stored order, and reversed (the name's own order for deleted entries); trimmed.
  std::string RawLfn() const;
  std::string DeletedLfn() const;
};

struct TChosenName {
  std::string Name;
  std::string ShortName;
  bool ValidLfn = false;
};

std::string DecodeShortName(std::span<const uint8_t> entry);
uint8_t ShortNameChecksum(std::span<const uint8_t> entry);
std::u16string DecodeLfnPart(std::span<const uint8_t> entry);
bool DecodeFatDateTime(uint16_t date, uint16_t time, TTimestamp& value);
std::string EntryInode(int64_t entryOffset, int64_t dataOffset);
uint32_t EntryStartCluster(std::span<const uint8_t> entry);
TChosenName ChooseEntryName(std::span<const uint8_t> entry, bool parentDeleted, const TLfnState& state);
// The 32 bytes as upper-case hex pairs separated by blanks.
std::string EntryHex(std::span<const uint8_t> entry);

// Walks a directory's data entry by entry up to its end marker, keeping the long-name state: each
// long-name entry goes to `longName` (may be empty) with its text, each short entry (dot entries and
// volume labels too) to `shortEntry` with the long-name entries stored before it; the state then
// starts anew.
void WalkDirectoryEntries(
    const TClusterData& directory,
    const std::function<void(size_t index, std::span<const uint8_t> entry, const std::u16string& text,
                             const TLfnState& state)>& longName,
    const std::function<void(size_t index, std::span<const uint8_t> entry, const TLfnState& state)>& shortEntry);

// Decodes one directory's data and adds its deleted files to the context's found list.
void DecodeDirectoryEntries(TFat32ScanContext& context, const TClusterData& directory, const std::string& parentPath,
                            bool parentDeleted);
// Adds a deleted file (an existing one too when the context lists existing files) that passes the filters.
void AddDeletedFatFile(TFat32ScanContext& context, const TFatDirItem& item, const std::string& parentPath);

// The volume offset of entry `index` of directory data read as `clusters`.
int64_t DirEntryOffset(const TFat32ScanContext& context, const std::vector<uint32_t>& clusters, size_t index);

}  // namespace vantrel
