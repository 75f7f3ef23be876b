#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "scan/byte_reader.h"
#include "scan/date_time.h"

namespace vantrel {

inline constexpr size_t kExfatEntrySize = 32;
// Entry type codes as in use; a delete clears their top bit.
inline constexpr uint8_t kExfatInUse = 0x80;
inline constexpr uint8_t kExfatTypeFile = 0x85;
inline constexpr uint8_t kExfatTypeStream = 0xC0;
inline constexpr uint8_t kExfatTypeName = 0xC1;

// One exFAT directory entry set: a File entry, its Stream Extension and File Name entries.
struct TExfatEntrySet {
  size_t Offset = 0;      // of its File entry in the bytes parsed
  size_t Entries = 0;     // the File entry and its secondaries
  bool Deleted = false;   // every entry of the set marked not in use
  bool IsDir = false;
  bool NoFatChain = false;  // the data lies in consecutive clusters
  std::string Name;         // UTF-8
  uint32_t FirstCluster = 0;
  uint64_t ValidDataLength = 0;
  uint64_t DataLength = 0;
  TTimestamp ModDate{};  // UTC
  bool HasModDate = false;
};

// Parses the entry set that begins at the start of `bytes`: a File entry (0x85, or 0x05 when
// deleted), a secondary count of 2 to 18, a Stream Extension (0xC0/0x40) whose name length the File
// Name entries (0xC1/0x41) that follow hold, every entry in the same state (in use or deleted), a
// name without characters a file name cannot hold, a valid data length within the data length, and
// the set checksum (taken with the in-use type codes, which a delete does not update). Reads nothing
// past `bytes`; false when the set is malformed or does not fit.
bool ParseExfatEntrySet(TBytes bytes, TExfatEntrySet& out);

// Walks `bytes` as directory entries from its start: the entry sets found, in order. Other entries
// are passed over; the end-of-directory entry (type 0) and a malformed set end the walk.
std::vector<TExfatEntrySet> ParseExfatEntrySets(TBytes bytes);

}  // namespace vantrel
