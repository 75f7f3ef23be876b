#include "deep/source_pass.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace vantrel {

void VisitPassChunk(const TPassChunk& chunk, const TPassVisit& visit) {
  for (uint64_t boundary = chunk.First; boundary < chunk.End; boundary += kPassStride) {
    const size_t from = static_cast<size_t>(boundary - chunk.Base);
    const size_t length = std::min<size_t>(chunk.Held.size() - from, kPassLookAhead);
    if (length < kPassStride) return;  // a last piece smaller than a sector holds no structure
    visit(boundary, chunk.Held.subspan(from, length));
  }
}

TPassOutcome ReadSourceOnce(TScanSource& source, const TPassVisit& visit,
                            const std::function<void(uint64_t done, uint64_t total)>& progress,
                            const std::function<bool()>& stop,
                            const std::function<void(const TPassChunk& chunk)>& visited) {
  TPassOutcome outcome;
  const uint64_t size = source.Size();
  // [0, held) of the buffer holds the source from `base` on; boundaries below `base + held -
  // kPassLookAhead` are visited, the rest wait for the next read (or the end).
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kPassReadSize + kPassLookAhead]);
  uint64_t base = 0;
  size_t held = 0;
  uint64_t next = 0;  // the next byte of the source to read
  uint64_t boundary = 0;
  while (boundary < size) {
    if (stop && stop()) {
      outcome.Stopped = true;
      break;
    }
    // Keep what has not been visited past yet at the front, then fill up behind it.
    const size_t keep = static_cast<size_t>(next - boundary);
    if (keep > 0 && boundary > base) std::memmove(buffer.get(), buffer.get() + (boundary - base), keep);
    base = boundary;
    held = keep;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kPassReadSize + kPassLookAhead - held, size - next));
    if (want > 0) {
      uint8_t* at = buffer.get() + held;
      if (!source.ReadAt(next, at, want)) {
        for (size_t done = 0; done < want;) {
          const size_t piece = std::min(want - done, kPassLookAhead);
          if (!source.ReadAt(next + done, at + done, piece)) {
            std::memset(at + done, 0, piece);
            outcome.UnreadableBytes += piece;
          }
          done += piece;
        }
      }
      held += want;
      next += want;
      outcome.BytesRead += want;
    }
    const uint64_t end = base + held;
    // Short of the end a full buffer was read, so the boundaries end on a sector's start.
    const TPassChunk chunk{base, TBytes(buffer.get(), held), boundary,
                           end == size ? size : end - std::min<uint64_t>(end, kPassLookAhead)};
    if (chunk.End > chunk.First) {
      VisitPassChunk(chunk, visit);
      if (visited) visited(chunk);
      boundary = chunk.End;
    }
    if (progress) progress(next, size);
  }
  return outcome;
}

}  // namespace vantrel
