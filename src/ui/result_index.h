#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scan/found_file.h"

namespace vantrel {

// The sort and filter keys of a result list, worked out once per scan: re-sorting or filtering a
// million records then compares prepared bytes instead of formatting and folding paths again.
// Position i of the index describes record i of the list it was built from; after a sort the
// caller rearranges its records and the index by the same order.
class TResultIndex {
 public:
  void Build(const std::vector<TFoundFile>& found);
  void Clear();
  size_t Size() const { return FKeys.size(); }

  // The positions in the order that sorts the records by `sortColumn` (a TResultColumn; any other
  // value sorts by full path), with the same ties as CompareResultText on the shown texts.
  std::vector<uint32_t> SortOrder(int sortColumn, bool ascending) const;
  // Position i afterwards holds the keys that were at order[i].
  void Reorder(const std::vector<uint32_t>& order);

  // The positions, ascending, whose full path contains `needle` (already passed through
  // FilterText) and, when `folders` is given, whose shown folder is one it marks (by the folder's
  // place in Folders()); "/" and "\" match each other. An empty needle matches every record.
  std::vector<uint32_t> Filter(std::string_view needle, const std::vector<bool>* folders = nullptr) const;

  // The distinct shown folders, in the order of the Path column.
  const std::vector<std::string>& Folders() const { return FFolders; }
  // The place in Folders() of record `position`'s folder.
  uint32_t FolderOf(size_t position) const { return FKeys[position].FolderRank; }
  // The case-folded form of a path or of typed filter text that Filter compares.
  static std::string FilterText(std::string_view text);

 private:
  // Ranks stand for the texts: equal texts have equal ranks, and ranks order like the texts compare.
  struct TKey {
    uint64_t FilterOffset;  // into FFilterBytes
    uint32_t FilterLength;
    uint32_t NameRank;       // the shown name
    uint32_t FolderRank;     // the shown folder
    uint32_t PathRank;       // the full path
    uint32_t ConditionRank;  // the condition text
    int32_t Score;
    TFoundBy FoundBy;
    int64_t Size;
    int64_t Time;  // ticks of the file-time clock
  };

  std::vector<TKey> FKeys;
  std::string FFilterBytes;
  std::vector<std::string> FFolders;
};

}  // namespace vantrel
