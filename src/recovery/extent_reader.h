#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "recovery/recovery_reader.h"
#include "source/source_reader.h"
#include "source/uncached_file.h"

namespace vantrel {

// Reads stretches of a plain image file or block device for recovery, in large reads straight from
// the source instead of through the reader child's pipe. A read that fails is made again stretch by
// stretch (a sector, or the device's logical block) past the page cache; what still fails is handed
// over as zeros and noted, as the reader child does with the sectors it cannot read.
class TExtentReader {
 public:
  // Opens `path` read-only; throws TVantrelError naming it when it cannot.
  explicit TExtentReader(const std::string& path);

  // Hands the `length` bytes at image offset `offset` to `sink`, in pieces of up to a read's size;
  // the stretches that could not be read are appended to `unreadable` as file offsets, counting
  // from `fileOffset`. Returns how many bytes were handed over as zeros.
  uint64_t Read(uint64_t offset, uint64_t length, uint64_t fileOffset, const TByteSink& sink,
                std::vector<TUnreadableRange>& unreadable);

  // Hands `length` zeros to `sink`.
  static void Zeros(uint64_t length, const TByteSink& sink);

 private:
  // Reads [offset, offset + size) into `into` a stretch at a time, zeroing and noting what fails.
  uint64_t ReadAgain(uint64_t offset, size_t size, uint8_t* into, uint64_t fileOffset,
                     std::vector<TUnreadableRange>& unreadable);

  TUniqueFd FFd;
  TUncachedFile FUncached;
  uint64_t FRetrySize = 512;
  std::vector<uint8_t> FBuffer;
};

}  // namespace vantrel
