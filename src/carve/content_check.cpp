/*
 * Runs a format's walker over a file whose bytes lie in scattered extents of a source, to judge
 * whether the scan's guess at its layout holds. TExtentCarveInput maps file offsets to source
 * offsets through the extent list and serves each source stretch from the caller's held bytes or
 * from one cached block filled by readAt. CheckContent picks the first matching format from the
 * file's first bytes and turns the walker's verdict into a TContentCheck; GradeCheckedContent maps
 * that to a condition text and score.
 */
#include "carve/content_check.h"

#include <algorithm>
#include <cstring>

namespace vantrel {

namespace {

// The first read from the source is small, as a check often ends at the signature; later ones
// are larger, as a walk that goes on reads far.
constexpr size_t kFirstBlockSize = size_t{4} << 10;
constexpr size_t kBlockSize = size_t{64} << 10;
constexpr size_t kHeadSize = 512;

}  // namespace

TExtentCarveInput::TExtentCarveInput(TReadAt readAt, std::vector<TByteExtent> extents, TBytes held,
                                     uint64_t heldOffset)
    : FReadAt(std::move(readAt)), FExtents(std::move(extents)), FHeld(held), FHeldOffset(heldOffset) {
  // The file's size is the sum of its extent lengths, in list order.
  for (const TByteExtent& extent : FExtents) FSize += extent.Length;
}

size_t TExtentCarveInput::ReadSource(uint64_t at, std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    const uint64_t here = at + done;
    // Held bytes are copied without touching the source and are not counted in SourceBytesRead.
    if (here >= FHeldOffset && here - FHeldOffset < FHeld.size()) {
      const size_t from = static_cast<size_t>(here - FHeldOffset);
      const size_t n = std::min(out.size() - done, FHeld.size() - from);
      std::memcpy(out.data() + done, FHeld.data() + from, n);
      done += n;
      continue;
    }
    // The cached block is reused while the position stays inside it; otherwise one new block is
    // read at the position.
    if (FBlockLength == 0 || here < FBlockOffset || here - FBlockOffset >= FBlockLength) {
      // At least the rest of the request: a 10-byte first read fetches 4096 bytes, later misses
      // fetch 65536.
      size_t want = std::max(out.size() - done, FSourceBytesRead == 0 ? kFirstBlockSize : kBlockSize);
      // A block stops where the held bytes begin, so that no byte is read twice.
      if (here < FHeldOffset) want = static_cast<size_t>(std::min<uint64_t>(want, FHeldOffset - here));
      FBlock.resize(want);
      const int64_t got = FReadAt(here, FBlock.data(), want);
      FBlockOffset = here;
      // A failed read (-1) counts as 0 bytes, which ends the copy with a short count.
      FBlockLength = got > 0 ? static_cast<size_t>(got) : 0;
      FSourceBytesRead += FBlockLength;
      if (FBlockLength == 0) return done;
    }
    const size_t from = static_cast<size_t>(here - FBlockOffset);
    const size_t n = std::min(out.size() - done, FBlockLength - from);
    std::memcpy(out.data() + done, FBlock.data() + from, n);
    done += n;
  }
  return done;
}

size_t TExtentCarveInput::Read(uint64_t offset, std::span<uint8_t> out) {
  size_t done = 0;
  uint64_t extentStart = 0;  // of the current extent, counted in file bytes
  for (const TByteExtent& extent : FExtents) {
    if (done == out.size()) break;
    const uint64_t want = offset + done;
    // Extents wholly before the requested offset are skipped by their length, which advances the
    // file position of the next extent.
    if (want >= extentStart + extent.Length) {
      extentStart += extent.Length;
      continue;
    }
    const uint64_t inExtent = want - extentStart;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(out.size() - done, extent.Length - inExtent));
    const size_t got = ReadSource(extent.Offset + inExtent, out.subspan(done, n));
    done += got;
    // A short source read stops here, so Read returns only the bytes that lie contiguously from
    // offset.
    if (got < n) return done;
    extentStart += extent.Length;
  }
  return done;
}

const TCarveFormat* FindCarveFormatIn(std::span<const TCarveFormat> formats, TBytes head) {
  for (const TCarveFormat& format : formats) {
    if (format.Matches(head)) return &format;
  }
  return nullptr;
}

TContentCheck CheckContent(TCarveInput& file, std::span<const TCarveFormat> formats) {
  const uint64_t size = file.Size();
  // No formats, an empty file or one over 16 MiB is left unchecked.
  if (formats.empty() || size == 0 || size > kContentCheckMaxBytes) return TContentCheck::NotChecked;
  uint8_t head[kHeadSize];
  // Small files give fewer than 512 head bytes; signature tests read past what they get as absent.
  const size_t got = file.Read(0, std::span<uint8_t>(head, static_cast<size_t>(std::min<uint64_t>(size, kHeadSize))));
  const TCarveFormat* format = FindCarveFormatIn(formats, TBytes(head, got));
  if (format == nullptr) return TContentCheck::NotChecked;
  // A walk that rejects the type outright means the signature matched by chance: nothing is known.
  switch (format->Walk(file).Verdict) {
    case TCarveVerdict::Whole: return TContentCheck::Matches;
    // The type's start is there but its structure breaks within these bytes, which points at a
    // wrong layout.
    case TCarveVerdict::Damaged: return TContentCheck::DoesNotMatch;
    case TCarveVerdict::NotThisType: break;
  }
  return TContentCheck::NotChecked;
}

TCheckedCondition GradeCheckedContent(TContentCheck check, bool clustersFree, bool clustersUnknown) {
  if (check == TContentCheck::DoesNotMatch) return {kContentMismatchText, kContentMismatchScore};
  // A match on clusters that are neither free nor unknown returns no text, so the clusters'
  // condition stands.
  if (check == TContentCheck::Matches && (clustersFree || clustersUnknown))
    return {kContentCheckedText, kContentCheckedScore};
  return {};
}

}  // namespace vantrel
