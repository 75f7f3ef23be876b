#pragma once
#include <cstdint>
#include <functional>

#include "scan/byte_reader.h"
#include "scan/scan_source.h"

namespace vantrel {

// What a pass asks of the source: the size of each read, and how many bytes past a boundary a
// visitor may look at (the read after it carries them over, so no byte is read twice).
inline constexpr size_t kPassReadSize = size_t{4} << 20;
inline constexpr size_t kPassLookAhead = size_t{64} << 10;
inline constexpr uint64_t kPassStride = 512;

struct TPassOutcome {
  uint64_t BytesRead = 0;
  uint64_t UnreadableBytes = 0;  // read as zeros: the source failed there
  bool Stopped = false;
};

// Reads the whole source once, from start to end, in large sequential reads, and calls `visit` for
// every 512-byte boundary with the bytes from there on (at least 512 and up to kPassLookAhead,
// fewer only at the source's end) and all the pass holds from there on (`held`, those bytes and the
// rest of its read: a visitor that follows a structure further finds it there instead of reading it
// again). A read that fails is retried in 64 KiB pieces; a piece that still fails is visited as
// zeros. `progress` is called after every read; `stop` is asked before every read.
using TPassVisit = std::function<void(uint64_t offset, TBytes bytes, TBytes held)>;
TPassOutcome ReadSourceOnce(TScanSource& source, const TPassVisit& visit,
                            const std::function<void(uint64_t done, uint64_t total)>& progress,
                            const std::function<bool()>& stop);

}  // namespace vantrel
