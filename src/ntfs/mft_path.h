#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vantrel {

// What the engines keep of one MFT record for path building.
struct TNtfsMftNode {
  uint64_t Inode = 0;
  uint64_t Parent = 0;  // record number of the parent directory
  std::string Name;     // UTF-8
  bool IsDir = false;
  uint16_t Sequence = 0;        // the record's own sequence number
  uint16_t ParentSequence = 0;  // the sequence number of the parent reference (0: not checked)
  bool InUse = true;
};

// A node as stored in the map; Name points into the map's name store.
struct TNtfsNodeView {
  uint64_t Parent = 0;
  std::string_view Name;
  bool IsDir = false;
  uint16_t Sequence = 0;
  uint16_t ParentSequence = 0;
  bool InUse = true;
};

// Whether a node is the record a reference with `sequence` points at. A record that was freed has
// had its sequence number raised by one, so a deleted folder still matches the references of the
// files it held; a record reused for something else does not.
bool IsReferencedRecord(const TNtfsNodeView& node, uint16_t sequence);

// Record number -> node, a later Put for the same number replacing the earlier one. Numbers below
// the dense limit live in an array indexed by record number and their names in one append-only
// store of fixed blocks, so storing a node allocates nothing but the occasional block; numbers at or
// above the limit (only a damaged run list produces them) go to a hash map.
class TNtfsNodeMap {
 public:
  explicit TNtfsNodeMap(uint64_t denseLimit = uint64_t{1} << 22);

  // Reserves room for `records` dense entries without touching it.
  void Reserve(uint64_t records);
  void Put(uint64_t inode, uint64_t parent, std::string_view name, bool isDir, uint16_t sequence = 0,
           uint16_t parentSequence = 0, bool inUse = true);
  void Put(const TNtfsMftNode& node) {
    Put(node.Inode, node.Parent, node.Name, node.IsDir, node.Sequence, node.ParentSequence, node.InUse);
  }
  bool Find(uint64_t inode, TNtfsNodeView& out) const;
  bool Contains(uint64_t inode) const;
  size_t Size() const { return FCount; }
  // Gives all memory back.
  void Clear();

 private:
  struct TSlot {
    uint64_t Reference = 0;  // parent (48 bits) | parent's sequence number (16 bits)
    uint64_t Packed = 0;     // name offset (35 bits) | name length (10 bits) | sequence (16 bits) | in use | dir | present
  };
  static constexpr size_t kBlockSize = size_t{1} << 20;

  uint64_t StoreName(std::string_view name);
  std::string_view NameAt(uint64_t offset, size_t length) const;
  static TSlot MakeSlot(uint64_t parent, uint16_t parentSequence, uint64_t nameOffset, size_t nameLength, bool isDir,
                        uint16_t sequence, bool inUse);
  static TNtfsNodeView ViewOf(const TSlot& slot, const TNtfsNodeMap& map);

  uint64_t FDenseLimit;
  std::vector<TSlot> FDense;
  std::unordered_map<uint64_t, TSlot> FSparse;
  std::vector<std::unique_ptr<char[]>> FBlocks;
  size_t FBlockUsed = kBlockSize;
  size_t FCount = 0;
};

// A path deeper than this many names, or longer than this many bytes, is cut.
constexpr size_t kMaxPathDepth = 256;
constexpr size_t kMaxPathBytes = 4096;
// What a cut path keeps of its nearest folders, below kLostFilesFolder.
constexpr size_t kCutPathDepth = 32;
constexpr size_t kCutPathBytes = 1024;
inline constexpr std::string_view kLostFilesFolder = "Lost files";

// Paths of many records over one node map, each folder's chain followed once: the depth, length and
// nearest named ancestor of every folder reached are kept, so a path costs its own names only.
//
// The path of a record is the names from the highest known ancestor down to the record, joined with
// "/", without the root's name and without a leading or trailing separator. The chain ends at a record
// missing from the map, at the root (5), at a parent of 0 or of the record itself, at a record seen
// before on the way up, and at a record that is not the one the reference to it means (its sequence
// number differs; 0 for a reference that gives none): such a record was reused and counts as
// missing. A path deeper than kMaxPathDepth names or longer than kMaxPathBytes is cut: it becomes
// kLostFilesFolder, "/" and the nearest names that fit in kCutPathDepth names and kCutPathBytes bytes.
class TMftPathBuilder {
 public:
  explicit TMftPathBuilder(const TNtfsNodeMap& nodeMap) : FNodes(nodeMap) {}

  // The path of `fileName` in the folder `recordNumber` (reached by a reference with `sequence`), or
  // of the folder itself when `fileName` is empty. `cut` tells whether the path was cut.
  std::string Path(uint64_t recordNumber, uint16_t sequence, std::string_view fileName, bool& cut);

 private:
  static constexpr uint64_t kNone = UINT64_MAX;
  struct TFolder {
    uint64_t Nearest = kNone;  // the record itself when it has a name, else its nearest named ancestor
    uint64_t Up = kNone;       // a named record's nearest named ancestor
    uint64_t Depth = 0;        // names in the path
    uint64_t Bytes = 0;        // length of the path
  };
  const TFolder& Folder(uint64_t recordNumber);

  const TNtfsNodeMap& FNodes;
  std::unordered_map<uint64_t, TFolder> FFolders;
  std::vector<uint64_t> FStack;
  std::unordered_set<uint64_t> FOnStack;
  std::vector<std::string_view> FNames;
};

// The path of one record as TMftPathBuilder gives it (cut when too deep or long).
std::string BuildMftPath(uint64_t recordNumber, const TNtfsNodeMap& nodeMap, uint16_t sequence = 0);

}  // namespace vantrel
