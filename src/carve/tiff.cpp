/*
 * Finds the end of a TIFF or TIFF-based raw image. TTiffWalk follows the IFD chain from the
 * header's first offset, plus every IFD named by EXIF, GPS, interop and SubIFD tags, using a stack
 * of pending offsets and a visited set. Each IFD's table, its out-of-line values and its strip,
 * tile and JPEG data blocks push End, the furthest byte reached. Anything past the input sets
 * OutOfInput, and malformed structure clears Ok. WalkTiff then picks the extension from a DNG tag,
 * the Canon header or the Make, and returns a whole, damaged or not-this-type result from those
 * flags.
 */
#include "carve/tiff.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

#include "carve/carve_read.h"

namespace vantrel {

namespace {

constexpr uint16_t kTagMake = 0x010F;
constexpr uint16_t kTagStripOffsets = 0x0111;
constexpr uint16_t kTagStripByteCounts = 0x0117;
constexpr uint16_t kTagSubIfds = 0x014A;
constexpr uint16_t kTagTileOffsets = 0x0144;
constexpr uint16_t kTagTileByteCounts = 0x0145;
constexpr uint16_t kTagJpegOffset = 0x0201;
constexpr uint16_t kTagJpegLength = 0x0202;
constexpr uint16_t kTagExifIfd = 0x8769;
constexpr uint16_t kTagGpsIfd = 0x8825;
constexpr uint16_t kTagInteropIfd = 0xA005;
constexpr uint16_t kTagDngVersion = 0xC612;

constexpr size_t kEntrySize = 12;
constexpr uint16_t kMaxEntries = 4096;
constexpr size_t kMaxIfds = 256;
constexpr uint32_t kMaxArray = 1u << 20;

// These are the byte sizes of TIFF field types; 0 marks an unknown type.
uint32_t TypeSize(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

struct TEntry {
  uint16_t Tag = 0;
  uint16_t Type = 0;
  uint32_t Count = 0;
  uint64_t ValueAt = 0;  // where the values are: inside the entry, or at the offset it holds
};

class TTiffWalk {
 public:
  TTiffWalk(TCarveInput& input, bool bigEndian) : FInput(input), FBig(bigEndian) {}

  uint32_t U16(TBytes b, int64_t pos) const { return FBig ? ReadBE16(b, pos) : ReadLE16(b, pos); }
  uint32_t U32(TBytes b, int64_t pos) const { return FBig ? ReadBE32(b, pos) : ReadLE32(b, pos); }

  // Walks the IFD chain from `offset` and every IFD it points to.
  void WalkFrom(uint64_t first) {
    // An offset of 0 ends a chain.
    std::vector<uint64_t> pending{first};
    while (!pending.empty() && Ok) {
      const uint64_t offset = pending.back();
      pending.pop_back();
      if (offset == 0) continue;
      // An IFD already seen is skipped, so loops end; more than 256 distinct IFDs fail the walk.
      if (!FVisited.insert(offset).second) continue;
      if (FVisited.size() > kMaxIfds) return Fail();
      WalkIfd(offset, pending);
    }
  }

  bool Ok = true;
  bool OutOfInput = false;
  bool HasImageData = false;
  bool Dng = false;
  std::string Make;
  // End starts past the 8-byte header.
  uint64_t End = 8;

 private:
  void Fail() { Ok = false; }

  // A range inside the input extends End; a range past it sets OutOfInput and leaves End
  // unchanged.
  void Reach(uint64_t offset, uint64_t length) {
    const uint64_t end = EndWithin(offset, length, FInput.Size());
    if (end > FInput.Size()) {
      OutOfInput = true;
      return;
    }
    End = std::max(End, end);
  }

  // Reads the index-th value, 2 bytes for 16-bit types and 4 otherwise; a failed read gives 0.
  uint64_t Value(const TEntry& entry, uint32_t index, TCarveCursor& cursor) const {
    const uint32_t size = TypeSize(entry.Type);
    cursor.Seek(entry.ValueAt + uint64_t{index} * size);
    std::array<uint8_t, 4> bytes{};
    if (!cursor.Take(std::span<uint8_t>(bytes.data(), size == 2 ? 2 : 4))) return 0;
    return size == 2 ? U16(bytes, 0) : U32(bytes, 0);
  }

  // Offsets in one entry, byte counts in the other: each pair is a block of image data.
  void ReachBlocks(const TEntry* offsets, const TEntry* counts) {
    if (offsets == nullptr || counts == nullptr) return;
    // Offsets and byte counts must pair one to one, at most 2^20 of them.
    if (offsets->Count != counts->Count || offsets->Count > kMaxArray) return Fail();
    const uint32_t offsetSize = TypeSize(offsets->Type);
    const uint32_t countSize = TypeSize(counts->Type);
    if ((offsetSize != 2 && offsetSize != 4) || (countSize != 2 && countSize != 4)) return Fail();
    TCarveCursor offsetCursor(FInput);
    TCarveCursor countCursor(FInput);
    for (uint32_t i = 0; i < offsets->Count; ++i) {
      const uint64_t at = Value(*offsets, i, offsetCursor);
      const uint64_t length = Value(*counts, i, countCursor);
      // Empty blocks are skipped, but a nonempty block at offset 0 fails the walk.
      if (length == 0) continue;
      if (at == 0) return Fail();
      Reach(at, length);
      HasImageData = true;
    }
  }

  void WalkIfd(uint64_t offset, std::vector<uint64_t>& pending) {
    std::array<uint8_t, 2> countBytes{};
    if (!ReadExact(FInput, offset, countBytes)) {
      OutOfInput = true;
      return;
    }
    const uint16_t count = static_cast<uint16_t>(U16(countBytes, 0));
    if (count == 0 || count > kMaxEntries) return Fail();
    // Each entry takes 12 bytes, plus the 4-byte next-IFD offset: 3 entries take 40 bytes.
    std::vector<uint8_t> table(count * kEntrySize + 4);
    if (!ReadExact(FInput, offset + 2, table)) {
      OutOfInput = true;
      return;
    }
    Reach(offset, 2 + table.size());
    std::vector<TEntry> entries;
    entries.reserve(count);
    for (uint16_t i = 0; i < count; ++i) {
      const int64_t at = static_cast<int64_t>(i * kEntrySize);
      TEntry entry{static_cast<uint16_t>(U16(table, at)), static_cast<uint16_t>(U16(table, at + 2)), U32(table, at + 4), 0};
      const uint32_t size = TypeSize(entry.Type);
      if (size == 0) continue;  // unknown types are skipped, as readers do
      const uint64_t bytes = uint64_t{entry.Count} * size;
      // Values of up to 4 bytes sit in the entry's last four bytes; larger ones sit at the stored
      // offset. For example, 3 SHORTs take 6 bytes and are stored out of line.
      if (bytes <= 4) {
        entry.ValueAt = offset + 2 + static_cast<uint64_t>(at) + 8;
      } else {
        entry.ValueAt = U32(table, at + 8);
        Reach(entry.ValueAt, bytes);
      }
      entries.push_back(entry);
    }
    auto find = [&](uint16_t tag) -> const TEntry* {
      for (const TEntry& e : entries) {
        if (e.Tag == tag) return &e;
      }
      return nullptr;
    };
    ReachBlocks(find(kTagStripOffsets), find(kTagStripByteCounts));
    ReachBlocks(find(kTagTileOffsets), find(kTagTileByteCounts));
    ReachBlocks(find(kTagJpegOffset), find(kTagJpegLength));
    if (find(kTagDngVersion) != nullptr) Dng = true;
    // Make comes from the first IFD that has it as ASCII, read up to 64 bytes and cut at the first
    // NUL.
    if (const TEntry* make = find(kTagMake); make != nullptr && Make.empty() && make->Type == 2) {
      std::string text(std::min<uint32_t>(make->Count, 64), '\0');
      FInput.Read(make->ValueAt, std::span<uint8_t>(reinterpret_cast<uint8_t*>(text.data()), text.size()));
      Make = text.substr(0, text.find('\0'));
    }
    TCarveCursor cursor(FInput);
    for (uint16_t tag : {kTagExifIfd, kTagGpsIfd, kTagInteropIfd, kTagSubIfds}) {
      const TEntry* entry = find(tag);
      if (entry == nullptr) continue;
      const uint32_t size = TypeSize(entry->Type);
      // Pointer tags must hold 4-byte offsets, at most 256 of them.
      if (size != 4 || entry->Count > kMaxIfds) return Fail();
      for (uint32_t i = 0; i < entry->Count; ++i) pending.push_back(Value(*entry, i, cursor));
    }
    // The next-IFD offset is pushed last, so it is popped first and the main chain is walked
    // before sub-IFDs.
    pending.push_back(U32(table, static_cast<int64_t>(count * kEntrySize)));
  }

  TCarveInput& FInput;
  bool FBig;
  std::set<uint64_t> FVisited;
};

std::string ExtensionFor(const TTiffWalk& walk, bool canonRaw) {
  if (walk.Dng) return "dng";
  if (canonRaw) return "cr2";
  if (walk.Make.starts_with("NIKON")) return "nef";
  if (walk.Make.starts_with("SONY")) return "arw";
  return "tif";
}

}  // namespace

bool MatchesTiff(TBytes head) {
  const bool little = HasAt(head, 0, std::string_view("II*\0", 4));
  const bool big = HasAt(head, 0, std::string_view("MM\0*", 4));
  if (!little && !big) return false;
  const uint32_t first = big ? ReadBE32(head, 4) : ReadLE32(head, 4);
  // The first IFD must lie past the 8-byte header; when the head holds its count, that count must
  // be 1 to 4096.
  if (first < 8) return false;
  if (first + 2 <= head.size()) {
    const uint16_t count = big ? ReadBE16(head, first) : ReadLE16(head, first);
    if (count == 0 || count > kMaxEntries) return false;
  }
  return true;
}

TCarveResult WalkTiff(TCarveInput& input) {
  std::array<uint8_t, 16> head{};
  if (!ReadExact(input, 0, head) || !MatchesTiff(head)) return NotThisTypeResult();
  const bool big = head[0] == 'M';
  const bool canonRaw = HasAt(head, 8, "CR") && head[10] == 2;
  TTiffWalk walk(input, big);
  walk.WalkFrom(big ? ReadBE32(head, 4) : ReadLE32(head, 4));
  const std::string extension = ExtensionFor(walk, canonRaw);
  // Without image data this is not taken as TIFF; bad structure with data is damaged at End.
  if (!walk.Ok || !walk.HasImageData) {
    return walk.HasImageData ? DamagedResult(input, walk.End, extension) : NotThisTypeResult();
  }
  // Data referenced past the input makes the file damaged through the whole input.
  if (walk.OutOfInput) return DamagedResult(input, input.Size(), extension);
  return WholeResult(walk.End, extension);
}

}  // namespace vantrel
