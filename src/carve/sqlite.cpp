/*
 * Sizes a SQLite database as the page size times the page count from its 100-byte header. The page
 * size must be a power of two of at least 512. The byte after the header must be a table b-tree
 * page type. The count is used only when the valid-for number matches the change counter;
 * otherwise only the first page is kept.
 */
#include "carve/sqlite.h"

#include <array>
#include <bit>
#include <string_view>

#include "carve/carve_read.h"

namespace vantrel {

namespace {

constexpr std::string_view kMagic{"SQLite format 3\0", 16};
constexpr int kPageSize = 16, kChangeCounter = 24, kPageCount = 28, kValidFor = 92;
constexpr size_t kHeaderSize = 100;
constexpr uint8_t kTableLeaf = 0x0D, kTableInterior = 0x05;

uint64_t PageSize(TBytes head) {
  const uint32_t raw = ReadBE16(head, kPageSize);
  // A stored 1 stands for 65536, which does not fit in 16 bits.
  const uint64_t size = raw == 1 ? 65536 : raw;
  return size >= 512 && std::has_single_bit(size) ? size : 0;
}

}  // namespace

bool MatchesSqlite(TBytes head) { return HasAt(head, 0, kMagic) && PageSize(head) != 0; }

TCarveResult WalkSqlite(TCarveInput& input) {
  std::array<uint8_t, kHeaderSize + 1> head{};
  if (!ReadExact(input, 0, head) || !MatchesSqlite(head)) return NotThisTypeResult();
  // Page one's b-tree header follows the 100-byte file header, so byte 100 is its page type.
  if (head[kHeaderSize] != kTableLeaf && head[kHeaderSize] != kTableInterior) return NotThisTypeResult();
  const uint64_t pageSize = PageSize(head);
  const uint64_t pages = ReadBE32(head, kPageCount);
  // An old writer may leave the count stale; then only the first page is certain.
  if (pages == 0 || ReadBE32(head, kValidFor) != ReadBE32(head, kChangeCounter)) {
    return DamagedResult(input, pageSize, "sqlite");
  }
  const uint64_t length = pageSize * pages;
  // A cut file is kept in whole pages: 10000 input bytes with 4096-byte pages keep 8192.
  if (length > input.Size()) return DamagedResult(input, input.Size() / pageSize * pageSize, "sqlite");
  return WholeResult(length, "sqlite");
}

}  // namespace vantrel
