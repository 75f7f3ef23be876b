#include "recovery/listed_content_check.h"

#include <algorithm>

#include "carve/content_check.h"

namespace vantrel {

namespace {

// The listing's grade of a deleted file whose clusters it could not judge.
constexpr int32_t kUnknownScore = -1;

}  // namespace

bool NeedsContentCheck(const TFoundFile& file) {
  // A file without a block list would be read as zeros: it is never asked for.
  if (!file.IsDeleted || file.IsDir || file.NoBlockList || file.DamageScore != kUnknownScore ||
      file.SizeBytes <= 0 || static_cast<uint64_t>(file.SizeBytes) > kContentCheckMaxBytes)
    return false;
  const size_t slash = file.FullPath.find_last_of('/');
  const size_t dot = file.FullPath.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  return FindCarveFormatByExtension(std::string_view(file.FullPath).substr(dot + 1)) != nullptr;
}

void CheckListedContent(TRecoveryReader& reader, std::vector<TFoundFile>& found,
                        std::span<const TCarveFormat> formats) {
  std::vector<size_t> checked;
  for (size_t i = 0; i < found.size(); ++i)
    if (NeedsContentCheck(found[i])) checked.push_back(i);
  // Every request goes out first, so that the child reads the next file while this one is walked.
  for (const size_t i : checked) reader.Announce(found[i].Inode);
  std::vector<uint8_t> bytes;
  for (const size_t i : checked) {
    TFoundFile& file = found[i];
    const size_t size = static_cast<size_t>(file.SizeBytes);
    bytes.clear();
    TReadReport report;
    try {
      report = reader.ReadFile(file.Inode, [&bytes, size](const uint8_t* data, size_t count) {
        bytes.insert(bytes.end(), data, data + std::min(count, size - std::min(size, bytes.size())));
      });
    } catch (const TVantrelError&) {
      if (reader.Broken()) return;
      continue;
    }
    if (report.NoBlockList || report.UnreadableBytes > 0) continue;
    TExtentCarveInput input([](uint64_t, void*, size_t) -> int64_t { return -1; }, {{0, bytes.size()}}, bytes);
    const TCheckedCondition condition = GradeCheckedContent(CheckContent(input, formats), false, true);
    if (condition.Text == nullptr) continue;
    file.DamageText = condition.Text;
    file.DamageScore = condition.Score;
  }
}

}  // namespace vantrel
