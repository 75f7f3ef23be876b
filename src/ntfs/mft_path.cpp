/*
 * Keeps a compact map from MFT record numbers to parent reference, name, sequence and flags, and
 * builds folder paths from it. TNtfsNodeMap packs each entry into two 64-bit words. It keeps them
 * in a vector below FDenseLimit and in a hash map above it, and stores names back to back in
 * blocks that are never moved. TMftPathBuilder climbs parent links once per folder, caching each
 * folder's depth, byte length and nearest named ancestor. Path then walks those cached links to
 * join names with "/", putting over-long paths under kLostFilesFolder with the chain shortened. A
 * parent link is followed only when IsReferencedRecord accepts its sequence number.
 */
#include "ntfs/mft_path.h"

#include <algorithm>
#include <cstring>

#include "ntfs/ntfs_layout.h"

namespace vantrel {

namespace {

// Reference holds the parent record in the low 48 bits and its sequence in the top 16.
constexpr uint64_t kParentMask = 0xFFFFFFFFFFFFull;
constexpr int kParentSequenceShift = 48;
// Packed holds the name offset in bits 0–34, the name length in bits 35–44 and the sequence in
// bits 45–60, then the in-use, folder and present flags.
constexpr uint64_t kOffsetMask = (uint64_t{1} << 35) - 1;
constexpr int kLengthShift = 35;
constexpr uint64_t kLengthMask = 0x3FF;
constexpr int kSequenceShift = 45;
constexpr uint64_t kInUseBit = uint64_t{1} << 61;
constexpr uint64_t kDirBit = uint64_t{1} << 62;
constexpr uint64_t kPresentBit = uint64_t{1} << 63;

}  // namespace

TNtfsNodeMap::TNtfsNodeMap(uint64_t denseLimit) : FDenseLimit(denseLimit) {}

void TNtfsNodeMap::Reserve(uint64_t records) {
  FDense.reserve(static_cast<size_t>(std::min(records, FDenseLimit)));
}

TNtfsNodeMap::TSlot TNtfsNodeMap::MakeSlot(uint64_t parent, uint16_t parentSequence, uint64_t nameOffset,
                                           size_t nameLength, bool isDir, uint16_t sequence, bool inUse) {
  TSlot slot;
  slot.Reference = (parent & kParentMask) | static_cast<uint64_t>(parentSequence) << kParentSequenceShift;
  // The present bit marks a filled slot, so a default all-zero slot reads as absent.
  slot.Packed = (nameOffset & kOffsetMask) | (static_cast<uint64_t>(nameLength) & kLengthMask) << kLengthShift |
                static_cast<uint64_t>(sequence) << kSequenceShift | (inUse ? kInUseBit : 0) | (isDir ? kDirBit : 0) |
                kPresentBit;
  return slot;
}

bool IsReferencedRecord(const TNtfsNodeView& node, uint16_t sequence) {
  // A zero sequence on either side matches anything. Example: reference 7 matches a node with
  // sequence 7, or a node not in use with sequence 8; reference 0xFFFF also accepts sequence 1.
  if (sequence == 0 || node.Sequence == 0 || node.Sequence == sequence) return true;
  // Sequence numbers skip 0 when they wrap.
  const uint16_t next = sequence == 0xFFFF ? 1 : static_cast<uint16_t>(sequence + 1);
  return !node.InUse && node.Sequence == next;
}

uint64_t TNtfsNodeMap::StoreName(std::string_view name) {
  // Names never straddle blocks, so NameAt reads one contiguous span. An FBlockUsed equal to
  // kBlockSize, as Clear leaves it, forces a new block.
  if (name.size() > kBlockSize - FBlockUsed) {
    FBlocks.push_back(std::make_unique_for_overwrite<char[]>(kBlockSize));
    FBlockUsed = 0;
  }
  // The offset is global: block index × kBlockSize plus the position inside the block.
  const uint64_t offset = (FBlocks.size() - 1) * kBlockSize + FBlockUsed;
  std::memcpy(FBlocks.back().get() + FBlockUsed, name.data(), name.size());
  FBlockUsed += name.size();
  return offset;
}

std::string_view TNtfsNodeMap::NameAt(uint64_t offset, size_t length) const {
  // A zero length returns an empty view without touching the blocks.
  if (length == 0) return {};
  return {FBlocks[offset / kBlockSize].get() + offset % kBlockSize, length};
}

TNtfsNodeView TNtfsNodeMap::ViewOf(const TSlot& slot, const TNtfsNodeMap& map) {
  TNtfsNodeView view;
  view.Parent = slot.Reference & kParentMask;
  view.ParentSequence = static_cast<uint16_t>(slot.Reference >> kParentSequenceShift);
  view.Name = map.NameAt(slot.Packed & kOffsetMask, static_cast<size_t>(slot.Packed >> kLengthShift & kLengthMask));
  view.Sequence = static_cast<uint16_t>(slot.Packed >> kSequenceShift);
  view.InUse = (slot.Packed & kInUseBit) != 0;
  view.IsDir = (slot.Packed & kDirBit) != 0;
  return view;
}

void TNtfsNodeMap::Put(uint64_t inode, uint64_t parent, std::string_view name, bool isDir, uint16_t sequence,
                       uint16_t parentSequence, bool inUse) {
  // A name is at most 255 UTF-16 units, which take at most 765 bytes of UTF-8.
  name = name.substr(0, std::min<size_t>(name.size(), kLengthMask));
  // Past 32 GiB of names (no real volume comes near) a name is kept empty.
  if (static_cast<uint64_t>(FBlocks.size()) * kBlockSize >= kOffsetMask) name = {};
  const TSlot slot = MakeSlot(parent, parentSequence, StoreName(name), name.size(), isDir, sequence, inUse);
  // Dense slots grow the vector to inode + 1. Putting the same inode twice overwrites the slot
  // without counting it again.
  if (inode < FDenseLimit) {
    if (inode >= FDense.size()) FDense.resize(static_cast<size_t>(inode) + 1);
    if ((FDense[inode].Packed & kPresentBit) == 0) ++FCount;
    FDense[inode] = slot;
  } else {
    auto [it, inserted] = FSparse.insert_or_assign(inode, slot);
    if (inserted) ++FCount;
  }
}

bool TNtfsNodeMap::Find(uint64_t inode, TNtfsNodeView& out) const {
  if (inode < FDenseLimit) {
    if (inode >= FDense.size() || (FDense[inode].Packed & kPresentBit) == 0) return false;
    out = ViewOf(FDense[inode], *this);
    return true;
  }
  const auto it = FSparse.find(inode);
  if (it == FSparse.end()) return false;
  out = ViewOf(it->second, *this);
  return true;
}

bool TNtfsNodeMap::Contains(uint64_t inode) const {
  TNtfsNodeView view;
  return Find(inode, view);
}

void TNtfsNodeMap::Clear() {
  // Swapping with empty containers frees their memory, which clear alone would keep.
  std::vector<TSlot>().swap(FDense);
  std::unordered_map<uint64_t, TSlot>().swap(FSparse);
  std::vector<std::unique_ptr<char[]>>().swap(FBlocks);
  FBlockUsed = kBlockSize;
  FCount = 0;
}

const TMftPathBuilder::TFolder& TMftPathBuilder::Folder(uint64_t recordNumber) {
  if (const auto done = FFolders.find(recordNumber); done != FFolders.end()) return done->second;
  // Up the chain to its end or to a folder already known, then down again: each folder once.
  FStack.clear();
  FOnStack.clear();
  TFolder above;
  TNtfsNodeView node;
  for (uint64_t current = recordNumber;;) {
    FStack.push_back(current);
    FOnStack.insert(current);
    FNodes.Find(current, node);
    // The climb stops at a self-parent, a parent of 0 or the root record.
    if (node.Parent == current || node.Parent == 0 || current == ntfs::kRecordRoot) break;
    TNtfsNodeView parent;
    // An unknown parent, or one whose sequence does not match, ends the chain, so this record
    // becomes its top.
    if (!FNodes.Find(node.Parent, parent) || !IsReferencedRecord(parent, node.ParentSequence)) break;
    if (FOnStack.count(node.Parent) != 0) break;  // a cycle ends at the first record seen again
    if (const auto done = FFolders.find(node.Parent); done != FFolders.end()) {
      above = done->second;
      break;
    }
    current = node.Parent;
  }
  // Down pass from the top. Unnamed records and the root copy the folder above unchanged. Example:
  // root → "a" → "b" gives "a" depth 1 and 1 byte, and "b" depth 2 and 3 bytes ("a/b").
  for (auto it = FStack.rbegin(); it != FStack.rend(); ++it) {
    FNodes.Find(*it, node);
    TFolder folder = above;
    if (!node.Name.empty() && *it != ntfs::kRecordRoot) {
      folder.Up = above.Nearest;
      folder.Nearest = *it;
      folder.Depth = above.Depth + 1;
      folder.Bytes = above.Bytes + (above.Depth > 0 ? 1 : 0) + node.Name.size();
    }
    above = FFolders.emplace(*it, folder).first->second;
  }
  return FFolders.at(recordNumber);
}

std::string TMftPathBuilder::Path(uint64_t recordNumber, uint16_t sequence, std::string_view fileName, bool& cut) {
  TFolder folder;
  TNtfsNodeView node;
  // The record is used as a folder only if it is known and its sequence matches; otherwise the
  // path is just the file name.
  if (FNodes.Find(recordNumber, node) && IsReferencedRecord(node, sequence)) folder = Folder(recordNumber);
  const bool named = !fileName.empty();
  const uint64_t depth = folder.Depth + (named ? 1 : 0);
  const uint64_t bytes = folder.Bytes + (named ? fileName.size() + (folder.Depth > 0 ? 1 : 0) : 0);
  cut = depth > kMaxPathDepth || bytes > kMaxPathBytes;

  // The names from the folder upwards: all of them, or as many as a cut path keeps.
  const size_t fixedBytes = kLostFilesFolder.size() + 1 + fileName.size();
  // For a cut path, the names get kCutPathBytes minus the lost-files folder, a slash and the file
  // name, or nothing if those alone exceed it.
  const size_t budget = !cut ? SIZE_MAX : fixedBytes < kCutPathBytes ? kCutPathBytes - fixedBytes : 0;
  const size_t maxNames = cut ? kCutPathDepth : kMaxPathDepth;
  FNames.clear();
  size_t used = 0;
  for (uint64_t n = folder.Nearest; n != kNone && FNames.size() < maxNames;) {
    FNodes.Find(n, node);
    // Each name costs its bytes plus one separator. Names are gathered nearest first, so a cut
    // path keeps the deepest folders.
    if (node.Name.size() + 1 > budget - used) break;
    FNames.push_back(node.Name);
    used += node.Name.size() + 1;
    n = FFolders.at(n).Up;
  }

  std::string path;
  path.reserve(used + fixedBytes);
  if (cut) path += kLostFilesFolder;
  for (auto it = FNames.rbegin(); it != FNames.rend(); ++it) {
    if (!path.empty()) path += '/';
    path += *it;
  }
  if (named) {
    if (!path.empty()) path += '/';
    path += fileName;
  }
  return path;
}

// The folder path of the record itself, with no file name appended.
std::string BuildMftPath(uint64_t recordNumber, const TNtfsNodeMap& nodeMap, uint16_t sequence) {
  TMftPathBuilder builder(nodeMap);
  bool cut = false;
  return builder.Path(recordNumber, sequence, {}, cut);
}

}  // namespace vantrel
