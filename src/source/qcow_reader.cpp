/*
 * Reads qcow2 images, versions 2 and 3, that need no backing file and are not encrypted.
 * OpenQcowReader checks the header and loads the whole level-1 table, refusing any table that does
 * not fit the file; TQcowReader then maps each media offset through L1 and then L2 to a host
 * cluster. Unallocated clusters and zero clusters read as zeros, and compressed clusters are
 * inflated. The reader keeps the last L2 table and the last inflated cluster, so ReadSomeAt
 * changes its own state on each call. The reader owns the file descriptor and closes it when
 * destroyed.
 */
#include "source/qcow_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/printf.h>

#include "platform/fd_io.h"

namespace vantrel {

namespace {

// Our own reader: the format is small, and a reader that checks every table entry against the file
// stays bounded on a crafted image.
constexpr uint64_t kOffsetMask = 0x00FFFFFFFFFFFE00ULL;  // bits 9-55 of L1 and standard L2 entries
// Set in an L2 entry whose cluster is deflate-compressed; the rest of such an entry holds a packed
// descriptor, not a plain offset.
constexpr uint64_t kCompressedFlag = 1ULL << 62;
constexpr uint64_t kZeroFlag = 1ULL;                   // a standard cluster that reads as zeros (v3)
constexpr uint64_t kReadableFeatures = 0x3;            // dirty and corrupt bits: data still readable
constexpr uint64_t kMaxL1Bytes = 32ULL * 1024 * 1024;  // qemu's own limit
// The version 3 header size; version 2 uses only its first 72 bytes.
constexpr size_t kHeaderSize = 104;

// Fields are big-endian.
uint32_t Be32(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]; }
uint64_t Be64(const uint8_t* p) { return (uint64_t{Be32(p)} << 32) | Be32(p + 4); }

// A short read counts as a failure, like an error does.
bool ReadExactlyAt(int fd, uint64_t offset, void* buffer, size_t count) {
  return PreadFull(fd, buffer, count, offset) == static_cast<ssize_t>(count);
}

class TQcowReader : public TSourceReader {
 public:
  // The cluster size follows from the bit count: 16 bits gives 65536 bytes.
  TQcowReader(int fd, std::string path, uint64_t size, uint32_t clusterBits, uint64_t fileSize,
              std::vector<uint64_t> l1)
      : TSourceReader(ckQcow, size, {std::move(path)}),
        FFd(fd),
        FClusterBits(clusterBits),
        FClusterSize(uint64_t{1} << clusterBits),
        FFileSize(fileSize),
        FL1(std::move(l1)) {}
  ~TQcowReader() override { close(FFd); }

  // Reads are split at cluster boundaries. With 64 KiB clusters, offset 65000 and count 1000 read
  // 536 bytes from cluster 0, then 464 from cluster 1. Any failed cluster returns -1, even after
  // earlier clusters were read.
  int64_t ReadSomeAt(uint64_t offset, void* buffer, size_t count) override {
    if (offset >= MediaSize()) return 0;
    if (count > MediaSize() - offset) count = static_cast<size_t>(MediaSize() - offset);
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
      const uint64_t at = offset + done;
      const uint64_t within = at & (FClusterSize - 1);
      const size_t n = static_cast<size_t>(std::min<uint64_t>(count - done, FClusterSize - within));
      if (!ReadInCluster(at >> FClusterBits, within, out + done, n)) return -1;
      done += n;
    }
    return static_cast<int64_t>(done);
  }

 private:
  // Written as a subtraction so that offset + count cannot overflow.
  bool InFile(uint64_t offset, uint64_t count) const { return offset <= FFileSize && count <= FFileSize - offset; }

  bool ReadInCluster(uint64_t cluster, uint64_t within, uint8_t* out, size_t count) {
    // An L2 table fills one cluster with 8-byte entries, so it holds 2^(bits-3) of them. With 16
    // bits there are 8192 per table, and cluster 20000 is entry 3616 of L1 slot 2.
    const uint32_t l2Bits = FClusterBits - 3;
    const uint64_t l1Index = cluster >> l2Bits;
    const uint64_t l2Offset = l1Index < FL1.size() ? FL1[l1Index] & kOffsetMask : 0;
    // An L1 slot past the table, or an offset of 0, means no L2 table: the cluster reads as zeros.
    if (l2Offset == 0) return Zero(out, count);
    // FL2Offset 0 means no table is cached, which is never a real offset: that case returned
    // above.
    if (l2Offset != FL2Offset) {
      if (!InFile(l2Offset, FClusterSize)) return false;
      FL2.resize(FClusterSize);
      if (!ReadExactlyAt(FFd, l2Offset, FL2.data(), FL2.size())) {
        // Forgets the half-filled buffer, so a later call reads it again instead of using it.
        FL2Offset = 0;
        return false;
      }
      FL2Offset = l2Offset;
    }
    const uint64_t entry = Be64(FL2.data() + (cluster & ((uint64_t{1} << l2Bits) - 1)) * 8);
    if (entry & kCompressedFlag) {
      if (!Inflate(entry)) return false;
      // FInflated is one whole cluster, and the caller keeps within + count inside a cluster.
      std::memcpy(out, FInflated.data() + within, count);
      return true;
    }
    const uint64_t host = entry & kOffsetMask;
    // Bit 0 (version 3) or a zero host offset: the cluster reads as zeros.
    if ((entry & kZeroFlag) || host == 0) return Zero(out, count);
    return InFile(host + within, count) && ReadExactlyAt(FFd, host + within, out, count);
  }

  static bool Zero(uint8_t* out, size_t count) {
    std::memset(out, 0, count);
    return true;
  }

  // A compressed cluster: raw deflate data of up to the given number of 512-byte sectors.
  bool Inflate(uint64_t entry) {
    // A compressed entry always has bit 62 set, so it is never 0, the value that means nothing is
    // cached.
    if (entry == FInflatedEntry) return true;
    const uint32_t sizeBits = FClusterBits - 8;
    // With 16-bit clusters the low 54 bits hold the host offset and the next 8 bits hold the
    // sector count minus 1.
    const uint32_t offsetBits = 62 - sizeBits;
    const uint64_t host = entry & ((uint64_t{1} << offsetBits) - 1);
    const uint64_t sectors = ((entry >> offsetBits) & ((uint64_t{1} << sizeBits) - 1)) + 1;
    // The count covers whole sectors from the one that holds the start. Two sectors starting at
    // byte 256 of a sector give 1024 - 256 = 768 bytes.
    uint64_t length = sectors * 512 - (host & 511);
    if (host >= FFileSize) return false;
    // Cut at the end of the file, so a last cluster that ends early is still read.
    length = std::min(length, FFileSize - host);
    std::vector<uint8_t> packed(length);
    if (!ReadExactlyAt(FFd, host, packed.data(), packed.size())) return false;
    FInflated.assign(FClusterSize, 0);
    z_stream stream{};
    // A negative window size asks zlib for raw deflate with no header, over a 2^12-byte window.
    if (inflateInit2(&stream, -12) != Z_OK) return false;
    stream.next_in = packed.data();
    stream.avail_in = static_cast<uInt>(packed.size());
    stream.next_out = FInflated.data();
    stream.avail_out = static_cast<uInt>(FInflated.size());
    const int result = inflate(&stream, Z_FINISH);
    // Only a fully filled cluster counts. Z_OK and Z_BUF_ERROR are accepted, since the output can
    // fill up before the stream reports its end.
    const bool whole = stream.avail_out == 0 && (result == Z_STREAM_END || result == Z_BUF_ERROR || result == Z_OK);
    inflateEnd(&stream);
    // A failed cluster is not cached, so the next read tries it again.
    FInflatedEntry = whole ? entry : 0;
    return whole;
  }

  int FFd;
  uint32_t FClusterBits;
  uint64_t FClusterSize;
  uint64_t FFileSize;
  std::vector<uint64_t> FL1;
  uint64_t FL2Offset = 0;  // the L2 table held in FL2
  std::vector<uint8_t> FL2;
  uint64_t FInflatedEntry = 0;  // the compressed cluster held in FInflated
  std::vector<uint8_t> FInflated;
};

}  // namespace

bool IsQcowImage(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::array<uint8_t, 4> magic{};
  const bool read = ReadExactlyAt(fd, 0, magic.data(), magic.size());
  close(fd);
  // A file shorter than 4 bytes fails the read and is not qcow.
  return read && magic == std::array<uint8_t, 4>{'Q', 'F', 'I', 0xFB};
}

std::unique_ptr<TSourceReader> OpenQcowReader(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    const int code = errno;
    if (fd >= 0) close(fd);
    // errno is saved before close, which could change it.
    throw ContainerOpenError(ckQcow, path, ErrnoText(code));
  }
  // Closes the descriptor and returns the error for the caller to throw; once the reader is built
  // it owns the descriptor.
  auto refuse = [&](const std::string& cause) {
    close(fd);
    return ContainerOpenError(ckQcow, path, cause);
  };
  const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
  std::array<uint8_t, kHeaderSize> header{};
  if (!ReadExactlyAt(fd, 0, header.data(), 72)) throw refuse("the header is cut short");
  const uint32_t version = Be32(&header[4]);
  if (version != 2 && version != 3) throw refuse(fmt::sprintf("version %u is not read (2 and 3 are)", version));
  if (version == 3) {
    if (!ReadExactlyAt(fd, 72, &header[72], kHeaderSize - 72)) throw refuse("the header is cut short");
    // The incompatible feature bits at offset 72: any bit other than the dirty and corrupt ones
    // refuses the image.
    if ((Be64(&header[72]) & ~kReadableFeatures) != 0)
      throw refuse(fmt::sprintf("it uses features this reader does not know (0x%llx)",
                                static_cast<unsigned long long>(Be64(&header[72]))));
  }
  // A nonzero backing file offset marks an overlay.
  if (Be64(&header[8]) != 0) throw refuse("it is an overlay that needs its backing file, which is not read");
  const uint32_t clusterBits = Be32(&header[20]);
  const uint64_t size = Be64(&header[24]);
  // 9 to 21 bits allows clusters of 512 bytes to 2 MiB; the 9-bit floor keeps the shifts in
  // Inflate from going negative.
  if (clusterBits < 9 || clusterBits > 21) throw refuse(fmt::sprintf("invalid cluster size (2^%u bytes)", clusterBits));
  if (Be32(&header[32]) != 0) throw refuse("it is encrypted");
  if (size == 0) throw refuse("it gives a media size of 0 bytes; its tables are damaged");
  const uint64_t l1Size = Be32(&header[36]);
  const uint64_t l1Offset = Be64(&header[40]);
  // One L1 entry covers one L2 table of clusters: 2^bits × 2^(bits-3). For 16 bits that is 2^29
  // bytes, so a 1 GiB + 1 byte image needs 3 entries.
  const uint64_t bytesPerL1Entry = uint64_t{1} << (2 * clusterBits - 3);
  const uint64_t l1Needed = (size - 1) / bytesPerL1Entry + 1;
  // The table must cover the whole media, stay under the size cap, start on a cluster boundary and
  // lie inside the file; the last test is a subtraction so it cannot overflow.
  if (l1Size < l1Needed || l1Size * 8 > kMaxL1Bytes || (l1Offset & ((uint64_t{1} << clusterBits) - 1)) != 0 ||
      l1Offset > fileSize || l1Size * 8 > fileSize - l1Offset)
    throw refuse(fmt::sprintf("its level-1 table (%llu entries at byte %llu) does not fit the image",
                              static_cast<unsigned long long>(l1Size), static_cast<unsigned long long>(l1Offset)));
  std::vector<uint8_t> raw(l1Size * 8);
  if (!ReadExactlyAt(fd, l1Offset, raw.data(), raw.size())) throw refuse("its level-1 table cannot be read");
  std::vector<uint64_t> l1(l1Size);
  // Entries are decoded once here, so a read only masks them.
  for (size_t i = 0; i < l1.size(); ++i) l1[i] = Be64(&raw[i * 8]);
  return std::make_unique<TQcowReader>(fd, path, size, clusterBits, fileSize, std::move(l1));
}

}  // namespace vantrel
