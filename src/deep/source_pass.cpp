#include "deep/source_pass.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace vantrel {

TPassOutcome ReadSourceOnce(TScanSource& source, const TPassVisit& visit,
                            const std::function<void(uint64_t done, uint64_t total)>& progress,
                            const std::function<bool()>& stop) {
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
    const uint64_t visitEnd = end == size ? size : end - std::min<uint64_t>(end, kPassLookAhead);
    for (; boundary < visitEnd; boundary += kPassStride) {
      const size_t from = static_cast<size_t>(boundary - base);
      const size_t length = std::min<size_t>(held - from, kPassLookAhead);
      if (length < kPassStride) {
        boundary = size;  // a last piece smaller than a sector holds no structure
        break;
      }
      visit(boundary, TBytes(buffer.get() + from, length), TBytes(buffer.get() + from, held - from));
    }
    if (progress) progress(next, size);
  }
  return outcome;
}

}  // namespace vantrel
