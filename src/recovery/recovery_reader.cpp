/*
 * Gives readers a default ReadEntry, which cleans the found inode text and reads that file, and
 * builds the log line for bytes a reader handed over as zeros.
 */
#include "recovery/recovery_reader.h"

#include <fmt/printf.h>

#include "scan/text.h"

namespace vantrel {

namespace {

// A log line names at most this many stretches of a file.
constexpr size_t kMaxListedRanges = 64;

}  // namespace

TReadReport TRecoveryReader::ReadEntry(const TFoundFile& entry, const TByteSink& sink) {
  return ReadFile(CleanInodeText(entry.Inode), sink);
}

std::string CleanInodeText(const std::string& inode) {
  std::string text = ReplaceAll(TrimControl(inode), "*", "");
  for (char& c : text)
    if (c == '\t') c = ' ';
  return TrimControl(text);
}

std::string UnreadableBytesLogLine(const std::string& inode, uint64_t total, const std::vector<TUnreadableRange>& ranges) {
  std::string line = fmt::sprintf("Unreadable sectors in %s: %llu bytes read as zeros", inode,
                                  static_cast<unsigned long long>(total));
  uint64_t listed = 0;
  for (size_t i = 0; i < ranges.size() && i < kMaxListedRanges; ++i) {
    // Each range prints as its inclusive first and last byte: Offset 4096 with Length 1024 gives
    // "4096-5119".
    line += fmt::sprintf("%s%llu-%llu", i == 0 ? " at file bytes " : ", ",
                         static_cast<unsigned long long>(ranges[i].Offset),
                         static_cast<unsigned long long>(ranges[i].Offset + ranges[i].Length - 1));
    listed += ranges[i].Length;
  }
  // This happens when there are more than 64 ranges, or when the ranges given cover less than the
  // total.
  if (listed < total) line += " and more";
  return line;
}

}  // namespace vantrel
