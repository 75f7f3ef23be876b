/*
 * Builds and compares the fingerprint of a scanned source: the whole media's size, the scanned
 * window, a SHA-256 of the window's first MiB and the serial of the file system found there.
 * ReadSourceIdentity opens the window through OpenScanSource and reads its first bytes once. It
 * derives both the hash and the serial from that one buffer. FileSystemSerialText parses the
 * buffer by testing format signatures in a fixed order. SourceIdentityDifference turns any
 * mismatch between a saved and a fresh identity into readable text.
 */
#include "driver/source_identity.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/os_error.h"
#include "recovery/sha256_hasher.h"

namespace vantrel {

namespace {

constexpr size_t kIdentityBytes = 1 << 20;

// Splits the 32-bit serial into its high and low halves, four upper-case hex digits each:
// 0x1234ABCD gives "1234-ABCD".
std::string SerialText(uint32_t serial) { return fmt::format("{:04X}-{:04X}", serial >> 16, serial & 0xFFFF); }

// False, rather than reading past the end, when the buffer is too short to hold `text` at `pos`.
bool HasText(TBytes bytes, size_t pos, std::string_view text) {
  return FitsAt(bytes, static_cast<int64_t>(pos), static_cast<int64_t>(text.size())) &&
         std::equal(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(pos));
}

}  // namespace

std::string FileSystemSerialText(TBytes b) {
  // Signatures are tried in this order, each at its own offset, and the first match decides. NTFS
  // gives its 64-bit serial as 16 hex digits.
  if (HasText(b, 3, "NTFS    ")) return fmt::format("{:016X}", ReadLE64(b, 0x48));
  if (HasText(b, 3, "EXFAT   ")) return SerialText(ReadLE32(b, 0x64));
  if (HasText(b, 0x52, "FAT32   ")) return SerialText(ReadLE32(b, 0x43));
  // The FAT12/16 serial is taken only when the byte just before it holds the expected signature
  // value.
  if (HasText(b, 0x36, "FAT1") && ReadU8(b, 0x26) == 0x29) return SerialText(ReadLE32(b, 0x27));
  constexpr size_t kExtSuper = 1024;
  // The ext superblock starts 1024 bytes in. Its 16-byte UUID is printed in lower case, grouped
  // 8-4-4-4-12.
  if (ReadLE16(b, kExtSuper + 0x38) == 0xEF53 && FitsAt(b, kExtSuper + 0x68, 16)) {
    std::string hex;
    for (const uint8_t byte : b.subspan(kExtSuper + 0x68, 16)) hex += fmt::format("{:02x}", byte);
    return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4),
                       hex.substr(20));
  }
  return "";
}

TSourceIdentity ReadSourceIdentity(const std::string& path, const TSourceWindow& window) {
  auto source = OpenScanSource(path, window);
  TSourceIdentity id;
  id.Path = path;
  // Size is the whole media's, while the hash and the serial come from the window's start.
  id.Size = source->MediaSize();
  id.Window = window;
  // Capped at kIdentityBytes, so a smaller window is read whole.
  std::vector<uint8_t> start(std::min<uint64_t>(kIdentityBytes, source->Size()));
  const int64_t got = source->ReadSomeAt(0, start.data(), start.size());
  // A short read throws io_error rather than hashing part of the buffer.
  if (got != static_cast<int64_t>(start.size()))
    throw TVantrelError(fmt::format("The first MiB of {} cannot be read.", path),
                        std::make_error_code(std::errc::io_error));
  TSha256Hasher hasher;
  hasher.Add(start.data(), start.size());
  id.FirstMiBSha256 = hasher.HexDigest();
  id.FileSystemSerial = FileSystemSerialText(start);
  return id;
}

std::string SourceIdentityDifference(const TSourceIdentity& saved, const TSourceIdentity& now) {
  std::vector<std::string> differences;
  if (saved.Size != now.Size)
    differences.push_back(fmt::format("its size is {} bytes, the scanned source's was {}", now.Size, saved.Size));
  if (saved.FileSystemSerial != now.FileSystemSerial)
    differences.push_back(fmt::format("its file-system serial number is {}, the scanned volume's was {}",
                                      now.FileSystemSerial.empty() ? "none" : now.FileSystemSerial,
                                      saved.FileSystemSerial.empty() ? "none" : saved.FileSystemSerial));
  if (saved.FirstMiBSha256 != now.FirstMiBSha256) differences.push_back("its first MiB differs");
  std::string text;
  // Clauses are joined with "; " in the order size, serial, hash. The text is empty when all three
  // agree.
  for (const std::string& difference : differences) text += (text.empty() ? "" : "; ") + difference;
  return text;
}

}  // namespace vantrel
