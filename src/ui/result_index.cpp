#include "ui/result_index.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <iterator>
#include <cstring>
#include <limits>
#include <thread>
#include <unordered_map>

#include <QString>

#include "ui/result_sort.h"

namespace vantrel {

namespace {

// One byte of a sort key. Comparing keys byte by byte as unsigned then gives CompareResultText's
// order: a-z fold to A-Z, and the UTF-8 lead bytes of U+10000 and above (F0..FF) move below those
// of U+E000..U+FFFF (EE, EF), which UTF-16 orders after its surrogates. Every other byte keeps its
// place, so the map is a bijection that keeps order among them.
unsigned char SortByte(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
  if (c >= 0xF0) return static_cast<unsigned char>(0xEE + (c - 0xF0));
  if (c == 0xEE) return 0xFE;
  if (c == 0xEF) return 0xFF;
  return c;
}

bool IsTrimmedByte(char c) { return static_cast<unsigned char>(c) <= 32; }

unsigned char SameByte(char c) { return static_cast<unsigned char>(c); }
unsigned char SortByteOf(char c) { return SortByte(static_cast<unsigned char>(c)); }

// A signed value as bits that order as the values do.
uint64_t OrderedBits(int64_t value) { return static_cast<uint64_t>(value) ^ (uint64_t{1} << 63); }

int32_t SortScore(int32_t score) { return score < 0 ? -std::numeric_limits<int32_t>::max() : score; }

struct TRankEntry {
  uint64_t Digit;
  uint32_t Index;
};

// Eight bytes of `text` from `depth` on as one big-endian number (zero bytes past its end), so that
// numbers order like the texts as far as they reach.
template <typename ByteOf>
uint64_t Digit(std::string_view text, size_t depth, ByteOf byteOf) {
  uint64_t value = 0;
  for (size_t i = depth; i < depth + 8; ++i) value = value << 8 | (i < text.size() ? byteOf(text[i]) : 0);
  return value;
}

// Sorts entries [begin, end), equal in their first `depth` bytes, by eight bytes at a time: paths
// share long beginnings, and whole-text comparisons of a million of them would cost seconds.
template <typename ByteOf>
void SortByDigits(std::vector<TRankEntry>& entries, size_t begin, size_t end, size_t depth,
                  const std::vector<std::string_view>& texts, ByteOf byteOf) {
  for (size_t i = begin; i < end; ++i) entries[i].Digit = Digit(texts[entries[i].Index], depth, byteOf);
  std::sort(entries.begin() + static_cast<ptrdiff_t>(begin), entries.begin() + static_cast<ptrdiff_t>(end),
            [](const TRankEntry& a, const TRankEntry& b) { return a.Digit < b.Digit; });
  size_t run = begin;
  for (size_t i = begin + 1; i <= end; ++i) {
    if (i < end && entries[i].Digit == entries[run].Digit) continue;
    bool longer = false;
    for (size_t j = run; j < i && !longer && i - run > 1; ++j) longer = texts[entries[j].Index].size() > depth + 8;
    if (longer) SortByDigits(entries, run, i, depth + 8, texts, byteOf);
    run = i;
  }
}

// Dense ranks of `texts` in the order of their bytes as `byteOf` maps them.
template <typename ByteOf>
std::vector<uint32_t> DenseRanks(const std::vector<std::string_view>& texts, ByteOf byteOf) {
  std::vector<TRankEntry> entries(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) entries[i].Index = static_cast<uint32_t>(i);
  if (!entries.empty()) SortByDigits(entries, 0, entries.size(), 0, texts, byteOf);
  std::vector<uint32_t> ranks(texts.size());
  uint32_t rank = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) {
      const std::string_view a = texts[entries[i - 1].Index], b = texts[entries[i].Index];
      const bool same = a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
                          return byteOf(x) == byteOf(y);
                        });
      if (!same) ++rank;
    }
    ranks[entries[i].Index] = rank;
  }
  return ranks;
}

// The same for texts that many records share (folders, conditions): each distinct text is ranked once.
template <typename ByteOf>
std::vector<uint32_t> SharedTextRanks(const std::vector<std::string_view>& texts, ByteOf byteOf) {
  std::unordered_map<std::string_view, uint32_t> ids;
  std::vector<std::string_view> distinct;
  std::vector<uint32_t> idOf(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    auto [it, added] = ids.try_emplace(texts[i], static_cast<uint32_t>(distinct.size()));
    if (added) distinct.push_back(texts[i]);
    idOf[i] = it->second;
  }
  const std::vector<uint32_t> distinctRanks = DenseRanks(distinct, byteOf);
  for (uint32_t& id : idOf) id = distinctRanks[id];
  return idOf;
}

// Appends the case-folded `text` with "\\" as "/": plain ASCII folds here, anything else through Qt.
void AppendFilterText(std::string_view text, std::string& out) {
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  const size_t start = out.size();
  if (ascii) {
    for (char c : text) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  } else {
    out += QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toCaseFolded().toStdString();
  }
  std::replace(out.begin() + static_cast<ptrdiff_t>(start), out.end(), '\\', '/');
}

// The place of a "Found by" text in the order of the shown texts.
uint64_t FoundByRank(TFoundBy foundBy) {
  constexpr TFoundBy kByText[] = {TFoundBy::Carved, TFoundBy::Directory, TFoundBy::LeftoverRecord, TFoundBy::Mft,
                                  TFoundBy::Tool};
  return static_cast<uint64_t>(std::find(std::begin(kByText), std::end(kByText), foundBy) - std::begin(kByText));
}

}  // namespace

std::string TResultIndex::FilterText(std::string_view text) {
  std::string out;
  AppendFilterText(text, out);
  return out;
}

void TResultIndex::Clear() {
  FKeys = {};
  FFilterBytes = {};
  FFolders = {};
}

void TResultIndex::Build(const std::vector<TFoundFile>& found) {
  Clear();
  const size_t count = found.size();
  size_t bytes = 0;
  for (const TFoundFile& f : found) bytes += f.FullPath.size();
  // The folded paths live only while the ranks are worked out; filtering keeps its own text.
  std::string sortBytes(bytes, '\0');
  FFilterBytes.reserve(bytes);
  size_t at = 0;
  for (const TFoundFile& f : found)
    for (char c : f.FullPath) sortBytes[at++] = static_cast<char>(SortByte(static_cast<unsigned char>(c)));

  std::vector<std::string_view> paths(count), names(count), conditions(count);
  std::vector<uint32_t> folderIds(count);
  // Names the path does not hold as they are shown (Windows paths, a path ending in "/"), folded.
  std::deque<std::string> shownNames;
  // Records of one folder share the path's beginning: the shown folder is worked out once per
  // distinct beginning, and beginnings that show as the same folder share its id.
  std::unordered_map<std::string_view, uint32_t> idOfPrefix;
  std::unordered_map<std::string, uint32_t> idOfFolder;
  std::vector<std::string> folders;
  FKeys.resize(count);
  size_t offset = 0;
  for (size_t i = 0; i < count; ++i) {
    const TFoundFile& f = found[i];
    const std::string_view path(sortBytes.data() + offset, f.FullPath.size());
    offset += path.size();
    paths[i] = path;

    size_t begin = 0, end = path.size();
    while (begin < end && IsTrimmedByte(path[begin])) ++begin;
    while (end > begin && IsTrimmedByte(path[end - 1])) --end;
    const bool windows = end - begin >= 3 && path[begin + 1] == ':' && path[begin + 2] == '\\' &&
                         std::isalpha(static_cast<unsigned char>(f.FullPath[begin]));
    const size_t slash = path.substr(begin, end - begin).find_last_of(windows ? '\\' : '/');
    const size_t nameStart = slash == std::string_view::npos ? begin : begin + slash + 1;
    if (windows || nameStart == end) {
      std::string name = ShownPath(f.FullPath).Name;
      for (char& c : name) c = static_cast<char>(SortByte(static_cast<unsigned char>(c)));
      names[i] = shownNames.emplace_back(std::move(name));
    } else {
      names[i] = path.substr(nameStart, end - nameStart);
    }
    const std::string_view prefix = std::string_view(f.FullPath).substr(0, nameStart);
    auto [known, added] = idOfPrefix.try_emplace(prefix, 0);
    if (added) {
      auto [folder, newFolder] =
          idOfFolder.try_emplace(ShownPath(f.FullPath).Folder, static_cast<uint32_t>(folders.size()));
      if (newFolder) folders.push_back(folder->first);
      known->second = folder->second;
    }
    folderIds[i] = known->second;
    conditions[i] = f.DamageText;

    TKey& key = FKeys[i];
    key.FilterOffset = FFilterBytes.size();
    AppendFilterText(f.FullPath, FFilterBytes);
    key.FilterLength = static_cast<uint32_t>(FFilterBytes.size() - key.FilterOffset);
    key.Size = f.SizeBytes;
    key.Time = f.HasModDate ? f.ModDateUtc.time_since_epoch().count() : 0;
    key.Score = SortScore(f.DamageScore);
    key.FoundBy = f.FoundBy;
  }

  // The two large sorts run side by side.
  std::vector<uint32_t> pathRanks;
  std::thread pathSort([&] { pathRanks = DenseRanks(paths, SameByte); });
  const std::vector<uint32_t> nameRanks = DenseRanks(names, SameByte);
  const std::vector<std::string_view> folderViews(folders.begin(), folders.end());
  const std::vector<uint32_t> rankOfFolder = DenseRanks(folderViews, SortByteOf);
  FFolders.assign(folders.size(), std::string());
  for (size_t id = 0; id < folders.size(); ++id) FFolders[rankOfFolder[id]] = std::move(folders[id]);
  // Condition texts are few and not folded ahead; SortByte gives them CompareResultText's order.
  const std::vector<uint32_t> conditionRanks = SharedTextRanks(conditions, SortByteOf);
  pathSort.join();
  for (size_t i = 0; i < count; ++i) {
    FKeys[i].PathRank = pathRanks[i];
    FKeys[i].NameRank = nameRanks[i];
    FKeys[i].FolderRank = rankOfFolder[folderIds[i]];
    FKeys[i].ConditionRank = conditionRanks[i];
  }
}

std::vector<uint32_t> TResultIndex::SortOrder(int sortColumn, bool ascending) const {
  // Every column sorts by two numbers: its own key and the text that breaks its ties.
  struct TEntry {
    uint64_t Primary;
    uint32_t Secondary;
    uint32_t Position;
  };
  std::vector<TEntry> entries(FKeys.size());
  for (size_t i = 0; i < FKeys.size(); ++i) {
    const TKey& key = FKeys[i];
    TEntry& entry = entries[i];
    entry.Position = static_cast<uint32_t>(i);
    entry.Secondary = key.PathRank;
    switch (sortColumn) {
      case rcFile:
        entry.Primary = key.NameRank;
        break;
      case rcPath:
        entry.Primary = key.FolderRank;
        entry.Secondary = key.NameRank;
        break;
      case rcSize:
        entry.Primary = static_cast<uint64_t>(key.Size) ^ (uint64_t{1} << 63);
        break;
      case rcModified:
        entry.Primary = OrderedBits(key.Time);
        break;
      case rcCondition:
        entry.Primary = uint64_t{static_cast<uint32_t>(key.Score) ^ 0x80000000u} << 32 | key.ConditionRank;
        break;
      case rcFoundBy:
        entry.Primary = FoundByRank(key.FoundBy);
        break;
      default:
        entry.Primary = key.PathRank;
        entry.Secondary = 0;
        break;
    }
  }
  auto less = [](const TEntry& a, const TEntry& b) {
    return a.Primary != b.Primary ? a.Primary < b.Primary : a.Secondary < b.Secondary;
  };
  if (ascending)
    std::sort(entries.begin(), entries.end(), less);
  else
    std::sort(entries.begin(), entries.end(), [&](const TEntry& a, const TEntry& b) { return less(b, a); });
  std::vector<uint32_t> order(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) order[i] = entries[i].Position;
  return order;
}

void TResultIndex::Reorder(const std::vector<uint32_t>& order) { ReorderRecords(FKeys, order); }

std::vector<uint32_t> TResultIndex::Filter(std::string_view needle, const std::vector<bool>* folders) const {
  std::vector<uint32_t> positions;
  if (needle.empty() && folders == nullptr) {
    positions.resize(FKeys.size());
    for (size_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<uint32_t>(i);
    return positions;
  }
  for (size_t i = 0; i < FKeys.size(); ++i) {
    if (folders != nullptr && !(FKeys[i].FolderRank < folders->size() && (*folders)[FKeys[i].FolderRank])) continue;
    const std::string_view text(FFilterBytes.data() + FKeys[i].FilterOffset, FKeys[i].FilterLength);
    if (needle.empty() || text.find(needle) != std::string_view::npos) positions.push_back(static_cast<uint32_t>(i));
  }
  return positions;
}

}  // namespace vantrel
