#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "carve/carve_format.h"

namespace vantrel {

// One stretch of a file's bytes on its source.
struct TByteExtent {
  uint64_t Offset = 0;
  uint64_t Length = 0;
};

// A file's bytes as the concatenation of extents of a source, read on demand. Reads that fall in
// `held` (bytes the caller already has, starting at source offset `heldOffset`) are served from it;
// others go to `readAt` a block at a time, so a walker's many small reads cost one read per block.
class TExtentCarveInput : public TCarveInput {
 public:
  // Reads up to `count` bytes at a source offset: how many (fewer only at the source's end), or -1.
  using TReadAt = std::function<int64_t(uint64_t offset, void* buffer, size_t count)>;

  TExtentCarveInput(TReadAt readAt, std::vector<TByteExtent> extents, TBytes held = {}, uint64_t heldOffset = 0);

  uint64_t Size() const override { return FSize; }
  size_t Read(uint64_t offset, std::span<uint8_t> out) override;

  // The source bytes read so far outside `held`.
  uint64_t SourceBytesRead() const { return FSourceBytesRead; }

 private:
  // Copies from one source stretch [at, at + out.size()); how many bytes the source had.
  size_t ReadSource(uint64_t at, std::span<uint8_t> out);

  TReadAt FReadAt;
  std::vector<TByteExtent> FExtents;
  TBytes FHeld;
  uint64_t FHeldOffset = 0;
  uint64_t FSize = 0;
  std::vector<uint8_t> FBlock;
  uint64_t FBlockOffset = 0;
  size_t FBlockLength = 0;
  uint64_t FSourceBytesRead = 0;
};

// The first of `formats` whose signature matches `head`, or nullptr.
const TCarveFormat* FindCarveFormatIn(std::span<const TCarveFormat> formats, TBytes head);

// What a file's content says about the way the scan guessed its layout.
enum class TContentCheck : uint8_t {
  NotChecked,    // no known type starts the file, or it is too large to read cheaply
  Matches,       // the type's walker found every structure whole within the file's bytes
  DoesNotMatch,  // the file starts as a known type but its structure breaks within its bytes
};

// Files up to this size are read for the check; larger ones keep the condition the clusters give.
inline constexpr uint64_t kContentCheckMaxBytes = uint64_t{16} << 20;

// Runs the walker of the type whose signature starts `file` over the file's bytes as recovery would
// read them.
TContentCheck CheckContent(TCarveInput& file, std::span<const TCarveFormat> formats = CarveFormats());

inline constexpr const char* kContentCheckedText = "Excellent (content checked)";
inline constexpr const char* kContentMismatchText = "Damaged (content does not match its type)";
inline constexpr int32_t kContentCheckedScore = 100;
inline constexpr int32_t kContentMismatchScore = 45;

struct TCheckedCondition {
  const char* Text = nullptr;  // nullptr: the condition stays as the clusters gave it
  int32_t Score = 0;
};

// The condition of a file whose layout the scan guessed, once its content was checked: a mismatch
// is damage whatever the clusters said; a match confirms a file whose clusters are all free
// (`clustersFree`) or could not be judged at all (`clustersUnknown`).
TCheckedCondition GradeCheckedContent(TContentCheck check, bool clustersFree, bool clustersUnknown);

}  // namespace vantrel
