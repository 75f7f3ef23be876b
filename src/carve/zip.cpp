/*
 * Carves a ZIP archive from the start of the input. It walks the local entries in order, then an
 * optional APK signing block, the central directory, an optional zip64 end record with its
 * locator, and the end record, and checks each against what the walk saw. WalkLocalEntry moves a
 * shared position forward and passes each entry name to one TKindHints, which later picks the
 * extension. Unencrypted deflated entries are inflated and unencrypted stored entries are
 * CRC-checked, so an entry's length is proven rather than taken from its header. A mismatch after
 * at least one good entry gives a damaged result that ends where the entries end; a full match
 * gives a whole result that ends after the end record's comment.
 */
#include "carve/zip.h"

#include <array>
#include <string>

#include "carve/carve_read.h"

namespace vantrel {

namespace {

constexpr std::string_view kLocalSig{"PK\x03\x04", 4};
constexpr std::string_view kCentralSig{"PK\x01\x02", 4};
constexpr std::string_view kEndSig{"PK\x05\x06", 4};
constexpr std::string_view kEnd64Sig{"PK\x06\x06", 4};
constexpr std::string_view kLocator64Sig{"PK\x06\x07", 4};
constexpr std::string_view kDescriptorSig{"PK\x07\x08", 4};
constexpr std::string_view kApkBlockMagic{"APK Sig Block 42", 16};

// Local file header.
constexpr size_t kLocalSize = 30;
// Byte offsets into the 30-byte local header, where every field is little-endian.
constexpr int kLocalFlags = 6, kLocalMethod = 8, kLocalCrc = 14, kLocalCompressed = 18, kLocalUncompressed = 22,
              kLocalNameLength = 26, kLocalExtraLength = 28;
// Central directory header.
constexpr size_t kCentralSize = 46;
// Offsets into the 46-byte central directory header; only the three variable lengths and the local
// header offset are read.
constexpr int kCentralNameLength = 28, kCentralExtraLength = 30, kCentralCommentLength = 32, kCentralLocalOffset = 42;
// End of central directory record, and its 64-bit form.
constexpr size_t kEndSize = 22;
// Offsets into the 22-byte end record; the entry count is 16 bits, and the directory size and
// offset are 32 bits.
constexpr int kEndTotalEntries = 10, kEndDirSize = 12, kEndDirOffset = 16, kEndCommentLength = 20;
constexpr size_t kEnd64Size = 56;
// Both fields of the zip64 end record are read as 64-bit values.
constexpr int kEnd64TotalEntries = 32, kEnd64DirOffset = 48;
// Only the locator's signature is checked; its size is used to step past it to the end record.
constexpr size_t kLocator64Size = 20;

// General-purpose flag bits: bit 0 marks encrypted data, bit 3 means the CRC and sizes follow the
// data in a descriptor.
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDescriptor = 0x0008;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;
// Header ID of the zip64 extended-information record inside an extra field.
constexpr uint16_t kZip64ExtraId = 0x0001;
// Caps only the copy of the name used for kind hints; the full name and extra field are still read
// to find where the data starts.
constexpr size_t kMaxNameRead = 1024;
// An APK's signing block is small next to the archive; a claim beyond this is not one.
constexpr uint64_t kMaxApkBlock = uint64_t{64} << 20;

// What the entry names and the mimetype entry tell about the kind of archive.
struct TKindHints {
  // Set only from a stored first entry named "mimetype" of at most 128 bytes.
  std::string Mimetype;
  bool Word = false, Excel = false, PowerPoint = false, Android = false, JavaManifest = false;

  // The names must match exactly as full paths, so the same file in another folder or with
  // different case sets nothing.
  void AddName(std::string_view name) {
    if (name == "word/document.xml") Word = true;
    if (name == "xl/workbook.xml") Excel = true;
    if (name == "ppt/presentation.xml") PowerPoint = true;
    if (name == "AndroidManifest.xml" || name == "classes.dex") Android = true;
    if (name == "META-INF/MANIFEST.MF") JavaManifest = true;
  }

  // Order sets priority: the mimetype wins over the names. Example: an archive holding both
  // META-INF/MANIFEST.MF and classes.dex gives "apk", because Android is tested before
  // JavaManifest.
  std::string Extension() const {
    if (Mimetype == "application/vnd.oasis.opendocument.text") return "odt";
    if (Mimetype == "application/vnd.oasis.opendocument.spreadsheet") return "ods";
    if (Mimetype == "application/vnd.oasis.opendocument.presentation") return "odp";
    if (Mimetype == "application/epub+zip") return "epub";
    if (Word) return "docx";
    if (Excel) return "xlsx";
    if (PowerPoint) return "pptx";
    if (Android) return "apk";
    if (JavaManifest) return "jar";
    return "zip";
  }
};

// The 64-bit sizes of a zip64 extra field, for the 32-bit fields that hold all ones.
void ApplyZip64Extra(TBytes extra, uint64_t& uncompressed, uint64_t& compressed) {
  // The extra field is a run of records, each a 2-byte ID and a 2-byte size followed by that many
  // bytes.
  size_t pos = 0;
  while (pos + 4 <= extra.size()) {
    const uint16_t id = ReadLE16(extra, static_cast<int64_t>(pos));
    const uint16_t size = ReadLE16(extra, static_cast<int64_t>(pos + 2));
    if (id == kZip64ExtraId) {
      int64_t at = static_cast<int64_t>(pos + 4);
      const int64_t end = at + size;
      // Only the sizes whose 32-bit field was saturated appear, uncompressed first, so `at` moves
      // only past fields that were present. Example: if only compressed was 0xFFFFFFFF, the 8
      // bytes at pos+4 become the compressed size.
      if (uncompressed == 0xFFFFFFFF && at + 8 <= end) {
        uncompressed = ReadLE64(extra, at);
        at += 8;
      }
      if (compressed == 0xFFFFFFFF && at + 8 <= end) compressed = ReadLE64(extra, at);
      // The first zip64 record ends the search, whether or not it held enough bytes.
      return;
    }
    // A size that runs past the end pushes pos beyond extra.size(), which ends the loop.
    pos += 4u + size;
  }
}

// The end of stored data of unknown size: the data descriptor whose compressed size matches the
// distance to it.
bool FindStoredEnd(TCarveInput& input, uint64_t dataStart, bool zip64, uint64_t& dataEnd) {
  // Scans forward one byte at a time from the data start, keeping the last four bytes read in
  // `window`.
  TCarveCursor cursor(input, dataStart);
  uint32_t window = 0;
  for (;;) {
    const int byte = cursor.Next();
    if (byte < 0) return false;
    // The newest byte enters at the top, so after the bytes 50 4B 07 08 the window holds
    // kDescriptorSig as a little-endian word, 0x08074B50.
    window = (window >> 8) | (static_cast<uint32_t>(byte) << 24);
    if (window != 0x08074B50) continue;
    const uint64_t sigAt = cursor.Position() - 4;
    if (sigAt < dataStart) continue;
    std::array<uint8_t, 12> fields{};
    // Reads the CRC and the compressed size, which is 8 bytes wide in a zip64 descriptor. A
    // signature-like run inside the data whose size field does not match the distance is passed
    // over, and the scan goes on.
    if (!ReadExact(input, sigAt + 4, std::span<uint8_t>(fields.data(), zip64 ? 12 : 8))) return false;
    const uint64_t compressed = zip64 ? ReadLE64(fields, 4) : ReadLE32(fields, 4);
    // Example: data starts at 5000, and a signature at 6000 holds a compressed size of 1000, so
    // the data ends at 6000.
    if (compressed == sigAt - dataStart) {
      dataEnd = sigAt;
      return true;
    }
  }
}

// Walks one local entry at `pos`; on success `pos` is past its data (and data descriptor).
bool WalkLocalEntry(TCarveInput& input, uint64_t& pos, TKindHints& hints, bool firstEntry) {
  std::array<uint8_t, kLocalSize> header{};
  if (!ReadExact(input, pos, header) || !HasAt(header, 0, kLocalSig)) return false;
  const uint16_t flags = ReadLE16(header, kLocalFlags);
  const uint16_t method = ReadLE16(header, kLocalMethod);
  uint32_t crc = ReadLE32(header, kLocalCrc);
  uint64_t compressed = ReadLE32(header, kLocalCompressed);
  uint64_t uncompressed = ReadLE32(header, kLocalUncompressed);
  const uint16_t nameLength = ReadLE16(header, kLocalNameLength);
  const uint16_t extraLength = ReadLE16(header, kLocalExtraLength);
  // An empty name rejects the entry, the same rule MatchesZip applies to the first header.
  if (nameLength == 0) return false;
  std::vector<uint8_t> nameAndExtra(nameLength + extraLength);
  if (!ReadExact(input, pos + kLocalSize, nameAndExtra)) return false;
  const std::string name(nameAndExtra.begin(), nameAndExtra.begin() + std::min<size_t>(nameLength, kMaxNameRead));
  hints.AddName(name);
  // Decided before the zip64 extra replaces the saturated sizes; it also sets the width of the
  // sizes in the data descriptor.
  const bool zip64 = compressed == 0xFFFFFFFF || uncompressed == 0xFFFFFFFF;
  ApplyZip64Extra(TBytes(nameAndExtra.data() + nameLength, extraLength), uncompressed, compressed);

  const uint64_t dataStart = pos + kLocalSize + nameLength + extraLength;
  // With the descriptor flag set, a nonzero compressed size in the header is still trusted as the
  // real length.
  const bool sizeKnown = (flags & kFlagDescriptor) == 0 || compressed != 0;
  const bool encrypted = (flags & kFlagEncrypted) != 0;
  uint64_t dataEnd = 0;
  bool crcChecked = false;
  uint32_t actualCrc = 0;
  if (method == kMethodDeflated && !encrypted) {
    // With an unknown size, inflation is bounded only by the input, and deflate's final block
    // marks the end.
    const TInflated inflated = InflateRaw(input, dataStart, sizeKnown ? compressed : UINT64_MAX);
    if (!inflated.Complete) return false;
    // With a known size, the stream must use exactly the compressed bytes and produce exactly the
    // uncompressed count.
    if (sizeKnown && (inflated.Consumed != compressed || inflated.Produced != uncompressed)) return false;
    dataEnd = dataStart + inflated.Consumed;
    actualCrc = inflated.Crc;
    crcChecked = true;
  } else if (sizeKnown) {
    // Data that would run past the input is rejected by the next check.
    dataEnd = EndWithin(dataStart, compressed, input.Size());
    if (dataEnd > input.Size()) return false;
    // Stored data must have equal sizes, and its CRC is computed over the bytes in place.
    if (method == kMethodStored && !encrypted) {
      if (compressed != uncompressed || !Crc32Of(input, dataStart, compressed, actualCrc)) return false;
      crcChecked = true;
    }
  } else if (method == kMethodStored && !encrypted) {
    // Stored data of unknown size is delimited only by a matching descriptor, then CRC-checked
    // over that span.
    if (!FindStoredEnd(input, dataStart, zip64, dataEnd)) return false;
    if (!Crc32Of(input, dataStart, dataEnd - dataStart, actualCrc)) return false;
    crcChecked = true;
  } else {
    // Encrypted entries, and methods other than deflate or store, whose size is unknown cannot be
    // delimited, so the walk stops here.
    return false;
  }
  // The mimetype value is read only from a stored first entry of at most 128 bytes, as
  // OpenDocument and EPUB packages place it.
  if (firstEntry && name == "mimetype" && method == kMethodStored && dataEnd - dataStart <= 128) {
    std::string mimetype(static_cast<size_t>(dataEnd - dataStart), '\0');
    input.Read(dataStart, std::span<uint8_t>(reinterpret_cast<uint8_t*>(mimetype.data()), mimetype.size()));
    hints.Mimetype = mimetype;
  }
  pos = dataEnd;
  // Tries to read the descriptor with room for its optional signature. When the input ends too
  // soon for that, it retries without the signature.
  if ((flags & kFlagDescriptor) != 0) {
    std::array<uint8_t, 24> descriptor{};
    const size_t size = zip64 ? 20 : 12;
    if (!ReadExact(input, pos, std::span<uint8_t>(descriptor.data(), size + 4))) {
      if (!ReadExact(input, pos, std::span<uint8_t>(descriptor.data(), size))) return false;
    }
    // The descriptor's signature is optional. Its CRC replaces the header's CRC, which is usually
    // zero when this flag is set.
    const size_t skip = HasAt(descriptor, 0, kDescriptorSig) ? 4 : 0;
    crc = ReadLE32(descriptor, static_cast<int64_t>(skip));
    // Steps over the CRC and the two sizes (12 bytes, or 20 with 8-byte sizes), plus the signature
    // when it is present.
    pos += skip + size;
    if (pos > input.Size()) return false;
  }
  // Entries whose CRC was never computed, such as encrypted ones or other methods of known size,
  // pass without a CRC check.
  return !crcChecked || crc == actualCrc;
}

// An APK signing block between the entries and the central directory: its size at both ends and
// the magic before the last.
bool SkipApkSigningBlock(TCarveInput& input, uint64_t& pos) {
  // Layout: an 8-byte size, then the contents, the same size again, and the 16-byte magic. The
  // size counts every byte after the first size field.
  std::array<uint8_t, 8> sizeBytes{};
  if (!ReadExact(input, pos, sizeBytes)) return false;
  const uint64_t size = ReadLE64(sizeBytes, 0);
  // Under 24 bytes, the trailing size and magic would not fit inside the block.
  if (size < 24 || size > kMaxApkBlock) return false;
  std::array<uint8_t, 24> tail{};
  // The tail starts 16 bytes before the block's end minus 8. Example: with pos 1000 and size 4096,
  // the tail is read at 5080, the magic sits at 5088..5103, and pos becomes 5104.
  if (!ReadExact(input, pos + size - 16, tail) || !HasAt(tail, 8, kApkBlockMagic) || ReadLE64(tail, 0) != size) {
    return false;
  }
  pos += 8 + size;
  return true;
}

}  // namespace

bool MatchesZip(TBytes head) {
  // Byte 4 is the low byte of the version-needed field, which is kept under 100.
  return HasAt(head, 0, kLocalSig) && ReadU8(head, 4) < 100 && ReadLE16(head, kLocalNameLength) != 0;
}

TCarveResult WalkZip(TCarveInput& input) {
  TKindHints hints;
  uint64_t pos = 0;
  uint64_t entries = 0;
  for (;;) {
    std::array<uint8_t, 4> sig{};
    // The walk stops at the first read failure, non-local signature or bad entry; every entry
    // walked before it counts.
    if (!ReadExact(input, pos, sig)) break;
    if (!HasAt(sig, 0, kLocalSig)) break;
    if (!WalkLocalEntry(input, pos, hints, entries == 0)) break;
    ++entries;
  }
  // Without one good local entry, the data is not treated as a ZIP at all.
  if (entries == 0) return NotThisTypeResult();
  const uint64_t entriesEnd = pos;
  // Every later failure reports the archive as damaged, ending after the last good entry.
  auto damaged = [&] { return DamagedResult(input, entriesEnd, hints.Extension()); };

  // The signing block is optional; without a valid one, the directory must start right after the
  // entries.
  if (!SkipApkSigningBlock(input, pos)) pos = entriesEnd;
  const uint64_t dirStart = pos;
  uint64_t dirEntries = 0;
  for (;;) {
    std::array<uint8_t, kCentralSize> header{};
    if (!ReadExact(input, pos, header) || !HasAt(header, 0, kCentralSig)) break;
    const uint64_t localOffset = ReadLE32(header, kCentralLocalOffset);
    // Each listed entry must point inside the walked entries; a saturated offset would sit in a
    // zip64 extra and is not checked.
    if (localOffset != 0xFFFFFFFF && localOffset >= entriesEnd) return damaged();
    // The variable parts are skipped without being parsed.
    pos += kCentralSize + ReadLE16(header, kCentralNameLength) + ReadLE16(header, kCentralExtraLength) +
           ReadLE16(header, kCentralCommentLength);
    ++dirEntries;
  }
  // The counts must match exactly; an entry walked but not listed, or listed but not walked, means
  // damage.
  if (dirEntries != entries) return damaged();
  const uint64_t dirEnd = pos;

  uint64_t expectedEntries = 0;
  uint64_t expectedDirStart = 0;
  std::array<uint8_t, kEnd64Size> end64{};
  // The field at offset 4 counts the record's bytes after its first 12, and the locator must
  // follow right after them.
  if (ReadExact(input, pos, end64) && HasAt(end64, 0, kEnd64Sig)) {
    expectedEntries = ReadLE64(end64, kEnd64TotalEntries);
    expectedDirStart = ReadLE64(end64, kEnd64DirOffset);
    const uint64_t recordEnd = EndWithin(pos + 12, ReadLE64(end64, 4), input.Size());
    std::array<uint8_t, kLocator64Size> locator{};
    if (recordEnd > input.Size() || !ReadExact(input, recordEnd, locator) || !HasAt(locator, 0, kLocator64Sig)) {
      return damaged();
    }
    pos = recordEnd + kLocator64Size;
  }
  std::array<uint8_t, kEndSize> end{};
  if (!ReadExact(input, pos, end) || !HasAt(end, 0, kEndSig)) return damaged();
  // A 16-bit value replaces the zip64 one unless it is the saturated 0xFFFF marker. Example: zip64
  // says 70000 entries and the end record says 0xFFFF, so 70000 is kept. Without zip64, the end
  // record's value is always used.
  if (expectedEntries == 0 || ReadLE16(end, kEndTotalEntries) != 0xFFFF) expectedEntries = ReadLE16(end, kEndTotalEntries);
  if (expectedDirStart == 0 || ReadLE32(end, kEndDirOffset) != 0xFFFFFFFF) expectedDirStart = ReadLE32(end, kEndDirOffset);
  // Without a zip64 record the 16-bit count wraps.
  const uint64_t counted = dirEnd == pos ? entries & 0xFFFF : entries;
  const uint32_t dirSize = ReadLE32(end, kEndDirSize);
  // A saturated directory size defers to zip64 and is not compared.
  if (expectedEntries != counted || expectedDirStart != dirStart ||
      (dirSize != 0xFFFFFFFF && dirSize != dirEnd - dirStart)) {
    return damaged();
  }
  // The archive ends after the end record and its comment, which must lie wholly within the input.
  const uint64_t fileEnd = pos + kEndSize + ReadLE16(end, kEndCommentLength);
  if (fileEnd > input.Size()) return damaged();
  return WholeResult(fileEnd, hints.Extension());
}

}  // namespace vantrel
