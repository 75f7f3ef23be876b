// vantrel-reader: lists the names of one file system for a scan, reads its files for a whole
// recovery run, and names carved files from their content. Started once per listing, run or
// naming, from beside the program; opens the image and its file system once and then reads every requested file
// the way icat -R does (same attributes, sparse runs as zeros, deleted files' clusters as far as they
// can be told, recovery errors not counted as failures). It only hands over bytes: what becomes of
// them is recovery's business. It takes icat's switches: [-f fstype] [-i imgtype] [-b sector_size]
// [-o sector_offset] image [segments...]. An image in a container (E01, VMDK, VHD/VHDX, qcow2, split
// raw) is read through the same container readers as the scans, so the library sees the media it
// holds, also in formats the library cannot open itself. A raw image file or device is read by our
// own callbacks too: a read that fails is made again sector by sector past the page cache, the
// sectors that still fail are handed to the library as zeros, and each file's answer says how many
// of its bytes were unreadable and where.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include <libexif/exif-data.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tbytevectorstream.h>
#include <tsk/libtsk.h>
#include <zlib.h>

#include "platform/fd_io.h"
#include "reader/reader_protocol.h"
#include "source/container.h"
#include "source/uncached_file.h"

namespace {

using vantrel::kMaxReaderFramePayload;
using vantrel::kMaxReaderRequestLine;
// A file's content leaves in data frames of this size (its last one shorter), so that a large file
// costs one system call per half mebibyte here and in recovery, not one per block.
constexpr size_t kDataFramePayload = 512 * 1024;

// Writes every byte of the pieces to standard output; ends the program when nobody is listening.
void WriteAll(iovec* pieces, int count) {
  while (count > 0) {
    const ssize_t n = writev(STDOUT_FILENO, pieces, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::exit(1);
    size_t done = static_cast<size_t>(n);
    while (count > 0 && done >= pieces->iov_len) {
      done -= pieces->iov_len;
      ++pieces;
      --count;
    }
    if (count > 0) {
      pieces->iov_base = static_cast<char*>(pieces->iov_base) + done;
      pieces->iov_len -= done;
    }
  }
}

void PutHeader(unsigned char* header, vantrel::TReaderFrame tag, size_t size) {
  header[0] = static_cast<unsigned char>(tag);
  for (int i = 0; i < 4; ++i) header[1 + i] = static_cast<unsigned char>(size >> (8 * i));
}

// Appends `value` little-endian in sizeof(T) bytes; callers name T so that a field's width is fixed.
template <typename T>
void PutLe(std::string& out, std::type_identity_t<T> value) {
  static_assert(std::is_unsigned_v<T>);
  for (size_t i = 0; i < sizeof(T); ++i) out += static_cast<char>(value >> (8 * i));
}

// A stretch of bytes as [Begin, End).
struct TByteRange {
  uint64_t Begin;
  uint64_t End;
};

// Gathers the content of the file in hand and sends it with the frame that ends the file.
class TFrameOutput {
 public:
  TFrameOutput() { FData.reserve(kDataFramePayload); }

  void Data(const char* data, size_t size) {
    while (size > 0) {
      const size_t part = std::min(size, kDataFramePayload - FData.size());
      FData.insert(FData.end(), data, data + part);
      data += part;
      size -= part;
      if (FData.size() == kDataFramePayload) Send(nullptr, 0, false);
    }
  }

  // Ends the file; `unreadable` are the stretches of it handed over as zeros, in file order.
  void End(const std::vector<TByteRange>& unreadable, bool noBlockList) {
    if (unreadable.empty() && !noBlockList) return Send(nullptr, 0, true, vantrel::rfEnd);
    uint64_t total = 0;
    for (const TByteRange& range : unreadable) total += range.End - range.Begin;
    std::string payload;
    PutLe<uint64_t>(payload, total);
    payload += static_cast<char>(noBlockList ? vantrel::kReaderEndNoBlockList : 0);
    for (size_t i = 0; i < unreadable.size() && i < vantrel::kMaxReaderEndRanges; ++i) {
      PutLe<uint64_t>(payload, unreadable[i].Begin);
      PutLe<uint64_t>(payload, unreadable[i].End - unreadable[i].Begin);
    }
    Send(payload.data(), payload.size(), true, vantrel::rfEnd);
  }

  void Failure(const std::string& reason, vantrel::TReaderFrame tag = vantrel::rfFailure) {
    const size_t size = std::min(reason.size(), static_cast<size_t>(kMaxReaderFramePayload));
    Send(reason.data(), size, true, tag);
  }

  void Opened() { Send(nullptr, 0, true, vantrel::rfOpened); }

  // One frame of its own, after the data gathered so far.
  void Frame(vantrel::TReaderFrame tag, const std::string& payload) { Send(payload.data(), payload.size(), true, tag); }

 private:
  // Sends the gathered data as one frame and, when `last`, the closing frame after it.
  void Send(const char* closing, size_t closingSize, bool last, vantrel::TReaderFrame tag = vantrel::rfEnd) {
    unsigned char dataHeader[vantrel::kReaderFrameHeaderSize];
    unsigned char lastHeader[vantrel::kReaderFrameHeaderSize];
    iovec pieces[4];
    int count = 0;
    if (!FData.empty()) {
      PutHeader(dataHeader, vantrel::rfData, FData.size());
      pieces[count++] = {dataHeader, sizeof dataHeader};
      pieces[count++] = {FData.data(), FData.size()};
    }
    if (last) {
      PutHeader(lastHeader, tag, closingSize);
      pieces[count++] = {lastHeader, sizeof lastHeader};
      if (closingSize > 0) pieces[count++] = {const_cast<char*>(closing), closingSize};
    }
    WriteAll(pieces, count);
    FData.clear();
  }

  std::vector<char> FData;
};

TFrameOutput Output;

// The sectors of the image that could not be read, as image byte offsets; merged and in order.
class TBadSectors {
 public:
  void Add(uint64_t begin, uint64_t end) {
    auto next = FRanges.upper_bound(begin);
    if (next != FRanges.begin()) {
      auto before = std::prev(next);
      if (before->second >= begin) {
        begin = before->first;
        end = std::max(end, before->second);
        next = FRanges.erase(before);
      }
    }
    while (next != FRanges.end() && next->first <= end) {
      end = std::max(end, next->second);
      next = FRanges.erase(next);
    }
    FRanges.emplace(begin, end);
  }

  // The parts of [begin, end) that are bad, in order.
  template <typename F>
  void ForEachIn(uint64_t begin, uint64_t end, F&& each) const {
    if (FRanges.empty()) return;
    auto it = FRanges.upper_bound(begin);
    if (it != FRanges.begin()) --it;
    for (; it != FRanges.end() && it->first < end; ++it) {
      const uint64_t from = std::max(begin, it->first), to = std::min(end, it->second);
      if (from < to) each(from, to);
    }
  }

 private:
  std::map<uint64_t, uint64_t> FRanges;
};

TBadSectors BadSectors;

// What one file walk learns beside the bytes.
struct TWalkState {
  uint64_t FsOffset;    // the file system's first byte in the image
  uint64_t BlockSize;
  std::vector<TByteRange> Unreadable;  // file offsets, in order
};

TSK_WALK_RET_ENUM SendBlock(TSK_FS_FILE*, TSK_OFF_T offset, TSK_DADDR_T address, char* buffer, size_t size,
                            TSK_FS_BLOCK_FLAG_ENUM flags, void* context) {
  Output.Data(buffer, size);
  // Only bytes read from the image can have come from a bad sector.
  if ((flags & TSK_FS_BLOCK_FLAG_RAW) != 0 && offset >= 0) {
    auto& state = *static_cast<TWalkState*>(context);
    const uint64_t at = state.FsOffset + static_cast<uint64_t>(address) * state.BlockSize;
    BadSectors.ForEachIn(at, at + size, [&](uint64_t from, uint64_t to) {
      const uint64_t begin = static_cast<uint64_t>(offset) + (from - at), end = begin + (to - from);
      if (!state.Unreadable.empty() && state.Unreadable.back().End == begin) state.Unreadable.back().End = end;
      else state.Unreadable.push_back({begin, end});
    });
  }
  return TSK_WALK_CONT;
}

void WriteFailure(const std::string& reason) { Output.Failure(reason); }

std::string TskErrorText() {
  const char* text = tsk_error_get();
  std::string out = text != nullptr ? text : "unknown error";
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Whether the file system kept no block list for the attribute: it has a size but no run that
// points at data (ext4 and others clear a deleted file's block map and keep its size). An attribute
// the file system itself calls sparse or compressed may hold nothing but holes and be whole.
bool HasNoBlockList(const TSK_FS_ATTR* attr) {
  if (attr == nullptr || (attr->flags & TSK_FS_ATTR_NONRES) == 0 || attr->size <= 0 ||
      (attr->flags & (TSK_FS_ATTR_SPARSE | TSK_FS_ATTR_COMP)) != 0)
    return false;
  for (const TSK_FS_ATTR_RUN* run = attr->nrd.run; run != nullptr; run = run->next)
    if (run->len > 0 && (run->flags & (TSK_FS_ATTR_RUN_FLAG_SPARSE | TSK_FS_ATTR_RUN_FLAG_FILLER)) == 0) return false;
  return true;
}

// Whether the library reads a plain image file or device through our own callbacks: only then may a
// recovery read a file's blocks from the image itself.
bool PlainImage = false;

// One stretch of a file: image bytes at Offset, or zeros where Offset is kExtentZeros.
struct TExtent {
  uint64_t Offset;
  uint64_t Length;
};

void AddExtent(std::vector<TExtent>& extents, uint64_t offset, uint64_t length) {
  if (length == 0) return;
  if (!extents.empty()) {
    TExtent& last = extents.back();
    if (last.Offset == vantrel::kExtentZeros ? offset == vantrel::kExtentZeros
                                             : offset != vantrel::kExtentZeros && last.Offset + last.Length == offset) {
      last.Length += length;
      return;
    }
  }
  extents.push_back({offset, length});
}

// The attribute's content as stretches of the image, giving the same bytes as the library's file
// walk: sparse and filler runs and bytes past the initialized size as zeros, the runs in list
// order, cut at the attribute's size. False for anything the walk treats otherwise or that could
// make it fail (resident or compressed content, skipped leading bytes, no content at all, a block
// beyond the file system or the image): those files take the walk.
bool MapAttribute(const TSK_FS_INFO* fs, const TSK_FS_ATTR* attr, std::vector<TExtent>& extents) {
  if (attr == nullptr || (attr->flags & TSK_FS_ATTR_NONRES) == 0 || (attr->flags & TSK_FS_ATTR_COMP) != 0 ||
      attr->nrd.skiplen != 0 || attr->size <= 0 || fs->block_size == 0)
    return false;
  const uint64_t blockSize = fs->block_size;
  const uint64_t total = static_cast<uint64_t>(attr->size);
  const uint64_t written = static_cast<uint64_t>(std::max<TSK_OFF_T>(attr->nrd.initsize, 0));
  const uint64_t imageSize = static_cast<uint64_t>(fs->img_info->size);
  uint64_t at = 0;
  for (const TSK_FS_ATTR_RUN* run = attr->nrd.run; run != nullptr && at < total; run = run->next) {
    if (run->len == 0) continue;
    const uint64_t blocks = std::min<uint64_t>(run->len, (total - at + blockSize - 1) / blockSize);
    if (run->addr > fs->last_block || blocks - 1 > fs->last_block - run->addr) return false;
    const uint64_t bytes = std::min(blocks * blockSize, total - at);
    if ((run->flags & (TSK_FS_ATTR_RUN_FLAG_SPARSE | TSK_FS_ATTR_RUN_FLAG_FILLER)) != 0) {
      AddExtent(extents, vantrel::kExtentZeros, bytes);
    } else {
      const uint64_t offset = static_cast<uint64_t>(fs->offset) + run->addr * blockSize;
      if (offset > imageSize || blocks * blockSize > imageSize - offset) return false;
      const uint64_t fromImage = written > at ? std::min(bytes, written - at) : 0;
      AddExtent(extents, offset, fromImage);
      AddExtent(extents, vantrel::kExtentZeros, bytes - fromImage);
    }
    at += bytes;
  }
  return true;
}

void SendExtents(const std::vector<TExtent>& extents) {
  constexpr size_t kPerFrame = kMaxReaderFramePayload / vantrel::kExtentSize;
  for (size_t first = 0; first < extents.size(); first += kPerFrame) {
    std::string payload;
    for (size_t i = first; i < extents.size() && i < first + kPerFrame; ++i) {
      PutLe<uint64_t>(payload, extents[i].Offset);
      PutLe<uint64_t>(payload, extents[i].Length);
    }
    Output.Frame(vantrel::rfExtents, payload);
  }
}

// Answers one file request; `mapped` when the recovery can read the image itself.
void ReadOne(TSK_FS_INFO* fs, const std::string& address, bool mapped) {
  TSK_INUM_T inum = 0;
  TSK_FS_ATTR_TYPE_ENUM type = TSK_FS_ATTR_TYPE_DEFAULT;
  uint8_t typeUsed = 0, idUsed = 0;
  uint16_t id = 0;
  if (tsk_fs_parse_inum(address.c_str(), &inum, &type, &typeUsed, &id, &idUsed) != 0)
    return WriteFailure("Invalid inode address: " + address);
  if (inum > fs->last_inum || inum < fs->first_inum)
    return WriteFailure("Metadata address out of range for image: " + address);
  tsk_error_reset();
  TSK_FS_FILE* file = tsk_fs_file_open_meta(fs, nullptr, inum);
  if (file == nullptr) return WriteFailure(TskErrorText());
  int flags = TSK_FS_FILE_WALK_FLAG_NONE;
  TWalkState state{static_cast<uint64_t>(fs->offset), fs->block_size, {}};
  uint8_t failed;
  bool noBlockList;
  const TSK_FS_ATTR* attr = typeUsed ? tsk_fs_file_attr_get_type(file, type, id, idUsed) : tsk_fs_file_attr_get(file);
  std::vector<TExtent> extents;
  if (mapped && PlainImage && MapAttribute(fs, attr, extents)) {
    noBlockList = HasNoBlockList(attr);
    tsk_fs_file_close(file);
    tsk_error_reset();
    SendExtents(extents);
    return Output.End({}, noBlockList);
  }
  if (typeUsed) {
    if (!idUsed) flags |= TSK_FS_FILE_WALK_FLAG_NOID;
    noBlockList = HasNoBlockList(attr);
    failed = tsk_fs_file_walk_type(file, type, id, static_cast<TSK_FS_FILE_WALK_FLAG_ENUM>(flags), SendBlock, &state);
  } else {
    noBlockList = HasNoBlockList(attr);
    failed = tsk_fs_file_walk(file, static_cast<TSK_FS_FILE_WALK_FLAG_ENUM>(flags), SendBlock, &state);
  }
  tsk_fs_file_close(file);
  // A deleted file whose clusters cannot all be told apart still gives what could be read.
  if (failed && tsk_error_get_errno() != TSK_ERR_FS_RECOVER) return WriteFailure(TskErrorText());
  tsk_error_reset();
  Output.End(state.Unreadable, noBlockList);
}

// What one listing walk keeps beside the library's state.
// Where the library numbers exFAT's entries: an address counts 32-byte directory entries from the
// cluster heap's first sector, after the library's own first three.
struct TExfatSlots {
  uint64_t HeapSector = 0;
  uint32_t SectorSize = 0;  // 0: not exFAT, or its boot sector could not be read
};

struct TListWalk {
  std::string Prefix;  // the path of the folder the walk starts in, "/" at both ends
  TExfatSlots Exfat;
};

TExfatSlots ReadExfatSlots(TSK_FS_INFO* fs) {
  TExfatSlots slots;
  unsigned char boot[512];
  if (fs->ftype != TSK_FS_TYPE_EXFAT || tsk_fs_read(fs, 0, reinterpret_cast<char*>(boot), sizeof boot) != sizeof boot)
    return slots;
  const unsigned shift = boot[108];  // bytes per sector, as a power of two
  if (shift < 9 || shift > 12) return slots;
  slots.SectorSize = 1u << shift;
  slots.HeapSector = static_cast<uint64_t>(boot[88]) | static_cast<uint64_t>(boot[89]) << 8 |
                     static_cast<uint64_t>(boot[90]) << 16 | static_cast<uint64_t>(boot[91]) << 24;
  return slots;
}

// The library adds an exFAT time's odd second only for a 10 ms increment above 100, so a time whose
// increment is exactly 100 (the odd second and no hundredths) comes one second early. True when the
// File entry behind `address` holds such a time.
bool ExfatOddSecondLost(TSK_FS_INFO* fs, const TExfatSlots& slots, TSK_INUM_T address) {
  constexpr TSK_INUM_T kFirstEntryAddress = 3;
  constexpr uint8_t kFileEntry = 0x85, kInUse = 0x80;
  constexpr size_t kModified10ms = 21;
  if (slots.SectorSize == 0 || address < kFirstEntryAddress) return false;
  const uint64_t slot = address - kFirstEntryAddress;
  const uint64_t perSector = slots.SectorSize / 32;
  const uint64_t at = (slot / perSector + slots.HeapSector) * slots.SectorSize + slot % perSector * 32;
  char entry[32];
  if (tsk_fs_read(fs, static_cast<TSK_OFF_T>(at), entry, sizeof entry) != sizeof entry) return false;
  return (static_cast<uint8_t>(entry[0]) | kInUse) == kFileEntry && static_cast<uint8_t>(entry[kModified10ms]) == 100;
}

void PutText8(std::string& out, const std::string& text) {
  const size_t size = std::min<size_t>(text.size(), 255);
  out += static_cast<char>(size);
  out.append(text, 0, size);
}

// The mode text of an entry: the type its name gives, "/", then the metadata's type and rights, or
// dashes when the name points at no metadata.
std::string ModeText(const TSK_FS_FILE* file, const TSK_FS_ATTR* attr) {
  static const char kNameTypes[] = "-pcdbrlshwvV";
  const unsigned nameType = static_cast<unsigned>(file->name->type);
  std::string mode(1, nameType < sizeof kNameTypes - 1 ? kNameTypes[nameType] : '-');
  mode += '/';
  if (file->meta == nullptr) return mode + "----------";
  char rights[12] = {};
  tsk_fs_meta_make_ls(file->meta, rights, sizeof rights);
  // A folder's own data stream is a file, not the folder.
  if (attr != nullptr && attr->type == TSK_FS_ATTR_TYPE_NTFS_DATA && file->meta->type == TSK_FS_META_TYPE_DIR)
    rights[0] = 'r';
  return mode + rights;
}

// Whether a deleted name's file would be read as zeros alone: the same test a read of it makes, on
// the attribute listed or else the file's default one. That one is loaded only on ext2/3/4, which
// clear a deleted file's block map; elsewhere a deleted file keeps or is given its runs, and loading
// them for every name would only slow the walk.
bool ListedWithoutBlockList(TSK_FS_FILE* file, const TSK_FS_ATTR* attr) {
  if (file->meta == nullptr || file->meta->type != TSK_FS_META_TYPE_REG) return false;
  if (attr == nullptr) {
    if (!TSK_FS_TYPE_ISEXT(file->fs_info->ftype)) return false;
    attr = tsk_fs_file_attr_get(file);
    // A file whose attributes cannot be loaded is read (and fails) as before; the walk goes on.
    if (attr == nullptr) tsk_error_reset();
  }
  return HasNoBlockList(attr);
}

void SendEntry(TSK_FS_FILE* file, const char* path, const TListWalk& walk, const TSK_FS_ATTR* attr) {
  uint8_t flags = 0;
  if ((file->name->flags & TSK_FS_NAME_FLAG_UNALLOC) != 0) {
    flags |= vantrel::kListedNameDeleted;
    if (file->meta != nullptr && (file->meta->flags & TSK_FS_META_FLAG_ALLOC) != 0)
      flags |= vantrel::kListedContentReused;
    else if (ListedWithoutBlockList(file, attr))
      flags |= vantrel::kListedNoBlockList;
  }
  int64_t size = 0, modified = 0;
  uint32_t modifiedNano = 0;
  if (file->meta != nullptr) {
    size = attr != nullptr ? attr->size : file->meta->size;
    modified = file->meta->mtime;
    modifiedNano = file->meta->mtime_nano < 1'000'000'000 ? file->meta->mtime_nano : 0;
    if (modified != 0 && ExfatOddSecondLost(file->fs_info, walk.Exfat, file->meta->addr)) ++modified;
  }
  std::string address = std::to_string(file->name->meta_addr);
  if (attr != nullptr) address += "-" + std::to_string(attr->type) + "-" + std::to_string(attr->id);
  std::string payload;
  payload += static_cast<char>(flags);
  PutLe<uint64_t>(payload, static_cast<uint64_t>(size));
  PutLe<uint64_t>(payload, static_cast<uint64_t>(modified));
  PutLe<uint32_t>(payload, modifiedNano);
  PutText8(payload, ModeText(file, attr));
  PutText8(payload, address);
  payload += walk.Prefix;
  if (path != nullptr) payload += path;
  payload += file->name->name;
  // A named stream is told by its name, except a folder's own index.
  if (attr != nullptr && attr->name != nullptr &&
      (attr->type != TSK_FS_ATTR_TYPE_NTFS_IDXROOT || std::strcmp(attr->name, "$I30") != 0))
    payload += std::string(":") + attr->name;
  if (payload.size() > vantrel::kMaxReaderFramePayload) return;
  Output.Frame(vantrel::rfEntry, payload);
}

bool IsDotName(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Lists what the library's directory walk hands over: every name but "." and "..", and on NTFS one
// entry per data stream and folder index, so that a stream can be read by its own address.
TSK_WALK_RET_ENUM ListEntry(TSK_FS_FILE* file, const char* path, void* context) {
  const auto& walk = *static_cast<const TListWalk*>(context);
  if (file->name == nullptr || file->name->name == nullptr || IsDotName(file->name->name)) return TSK_WALK_CONT;
  if (TSK_FS_TYPE_ISNTFS(file->fs_info->ftype) && file->meta != nullptr) {
    bool listed = false;
    const int count = tsk_fs_file_attr_getsize(file);
    for (int i = 0; i < count; ++i) {
      const TSK_FS_ATTR* attr = tsk_fs_file_attr_get_idx(file, i);
      if (attr == nullptr) continue;
      if (attr->type == TSK_FS_ATTR_TYPE_NTFS_DATA || attr->type == TSK_FS_ATTR_TYPE_NTFS_IDXROOT) {
        listed = true;
        SendEntry(file, path, walk, attr);
      }
    }
    if (listed) return TSK_WALK_CONT;
  }
  SendEntry(file, path, walk, nullptr);
  return TSK_WALK_CONT;
}

// Answers a listing request: "L [N]" the deleted names below the root or folder N, recursively;
// "E [N]" every name below it, recursively; "A [N]" the names in use in folder N.
void ListNames(TSK_FS_INFO* fs, const std::string& request) {
  TListWalk walk{"/", ReadExfatSlots(fs)};
  TSK_INUM_T folder = fs->root_inum;
  const std::string address = request.size() > 2 && request[1] == ' ' ? request.substr(2) : std::string();
  if (!address.empty()) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long number = std::strtoull(address.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || end == address.c_str() || address[0] == '-')
      return WriteFailure("Invalid inode address: " + address);
    folder = static_cast<TSK_INUM_T>(number);
  } else if (request.size() != 1) {
    return WriteFailure("Invalid listing request: " + request);
  }
  if (folder > fs->last_inum || folder < fs->first_inum)
    return WriteFailure("Metadata address out of range for image: " + address);
  const int flags = request[0] == vantrel::kListDeletedRequest ? TSK_FS_DIR_WALK_FLAG_UNALLOC | TSK_FS_DIR_WALK_FLAG_RECURSE
                    : request[0] == vantrel::kListAllRequest
                        ? TSK_FS_DIR_WALK_FLAG_ALLOC | TSK_FS_DIR_WALK_FLAG_UNALLOC | TSK_FS_DIR_WALK_FLAG_RECURSE
                        : TSK_FS_DIR_WALK_FLAG_ALLOC;
  tsk_error_reset();
  if (tsk_fs_dir_walk(fs, folder, static_cast<TSK_FS_DIR_WALK_FLAG_ENUM>(flags), ListEntry, &walk) != 0)
    return WriteFailure(TskErrorText());
  Output.End({}, false);
}

// Answers "U": the runs of unallocated blocks, in frames of at most kMaxReaderFramePayload bytes.
class TFreeRuns {
 public:
  explicit TFreeRuns(const TSK_FS_INFO* fs) {
    for (int i = 0; i < 4; ++i) FHead += static_cast<char>(fs->block_size >> (8 * i));
    const char* name = tsk_fs_type_toname(fs->ftype);
    const std::string type = name == nullptr ? std::string() : std::string(name).substr(0, 255);
    FHead += static_cast<char>(type.size());
    FHead += type;
    FPayload = FHead;
  }

  void Add(uint64_t block) {
    if (FCount > 0 && block == FFirst + FCount) {
      ++FCount;
      return;
    }
    Flush();
    FFirst = block;
    FCount = 1;
  }

  void Finish() {
    Flush();
    if (FPayload.size() > FHead.size()) Output.Frame(vantrel::rfFreeSpace, FPayload);
    Output.End({}, false);
  }

  void FinishNamedOnly() {
    Output.Frame(vantrel::rfFreeSpace, FHead);
    Output.End({}, false);
  }

 private:
  void Flush() {
    if (FCount == 0) return;
    if (FPayload.size() + vantrel::kFreeSpaceRunSize > kMaxReaderFramePayload) {
      Output.Frame(vantrel::rfFreeSpace, FPayload);
      FPayload = FHead;
    }
    PutLe<uint64_t>(FPayload, FFirst);
    PutLe<uint64_t>(FPayload, FCount);
    FCount = 0;
  }

  std::string FHead;
  std::string FPayload;
  uint64_t FFirst = 0;
  uint64_t FCount = 0;
};

TSK_WALK_RET_ENUM AddFreeBlock(const TSK_FS_BLOCK* block, void* context) {
  static_cast<TFreeRuns*>(context)->Add(block->addr);
  return TSK_WALK_CONT;
}

void SendFreeSpace(TSK_FS_INFO* fs) {
  TFreeRuns runs(fs);
  // The deep scan reads these file systems' maps itself; their name is all it needs from here, and
  // a walk of every block would keep it waiting.
  if (fs->ftype == TSK_FS_TYPE_NTFS || fs->ftype == TSK_FS_TYPE_FAT32 || fs->ftype == TSK_FS_TYPE_EXFAT) {
    runs.FinishNamedOnly();
    return;
  }
  tsk_error_reset();
  // Addresses only: the blocks' content is not read.
  if (tsk_fs_block_walk(fs, fs->first_block, fs->last_block,
                        static_cast<TSK_FS_BLOCK_WALK_FLAG_ENUM>(TSK_FS_BLOCK_WALK_FLAG_UNALLOC |
                                                                 TSK_FS_BLOCK_WALK_FLAG_AONLY),
                        AddFreeBlock, &runs) != 0)
    return WriteFailure(TskErrorText());
  runs.Finish();
}

// Where the library's reads go: a raw file or device, or a container's reader.
class TImage {
 public:
  virtual ~TImage() = default;
  // Reads up to `count` bytes at `offset`, short only at the end; -1 on an error.
  virtual int64_t ReadSomeAt(uint64_t offset, char* buffer, size_t count) = 0;
  // Reads one stretch of at most a sector again, past any cache; false when it cannot be read.
  virtual bool ReadAgainAt(uint64_t offset, char* buffer, size_t count) = 0;
  virtual std::string Kind() const = 0;
  // The stretch a failed read is read again in.
  uint64_t RetrySize = 512;
};

// The image as the library holds it. The library's part must come first: the library is given a
// pointer to it and the callbacks get the same pointer back.
struct TImageRecord {
  TSK_IMG_INFO Info;
  TImage* Image;
};

TImage& ImageOf(TSK_IMG_INFO* info) { return *reinterpret_cast<TImageRecord*>(info)->Image; }

class TRawImage final : public TImage {
 public:
  TRawImage(int fd, const std::string& path, bool isDevice) : FFd(fd), FUncached(path, isDevice) {}
  ~TRawImage() override { close(FFd); }
  int64_t ReadSomeAt(uint64_t offset, char* buffer, size_t count) override {
    return vantrel::PreadFull(FFd, buffer, count, offset);
  }
  bool ReadAgainAt(uint64_t offset, char* buffer, size_t count) override {
    return FUncached.ReadAt(offset, buffer, count);
  }
  std::string Kind() const override { return "raw"; }

 private:
  int FFd;
  vantrel::TUncachedFile FUncached;
};

class TContainerImage final : public TImage {
 public:
  explicit TContainerImage(std::unique_ptr<vantrel::TSourceReader> reader) : FReader(std::move(reader)) {}
  int64_t ReadSomeAt(uint64_t offset, char* buffer, size_t count) override {
    try {
      return FReader->ReadSomeAt(offset, buffer, count);
    } catch (const std::exception&) {
      return -1;
    }
  }
  // A container's bytes come through its library, which keeps no read-ahead window of ours.
  bool ReadAgainAt(uint64_t offset, char* buffer, size_t count) override {
    return ReadSomeAt(offset, buffer, count) == static_cast<int64_t>(count);
  }
  std::string Kind() const override { return vantrel::ContainerKindText(FReader->Kind()); }

 private:
  std::unique_ptr<vantrel::TSourceReader> FReader;
};

// Reads what the library asks for. A read that fails is made again stretch by stretch; what still
// fails is handed over as zeros and noted, so that a bad sector costs its own bytes, not the file
// or the metadata around it.
ssize_t ReadImage(TSK_IMG_INFO* info, TSK_OFF_T offset, char* buffer, size_t length) {
  TImage& image = ImageOf(info);
  if (offset < 0 || offset >= info->size) {
    tsk_error_reset();
    tsk_error_set_errno(TSK_ERR_IMG_READ_OFF);
    tsk_error_set_errstr("byte offset %lld lies beyond the %s image", static_cast<long long>(offset), image.Kind().c_str());
    return -1;
  }
  const uint64_t begin = static_cast<uint64_t>(offset);
  length = static_cast<size_t>(std::min<uint64_t>(length, static_cast<uint64_t>(info->size) - begin));
  if (image.ReadSomeAt(begin, buffer, length) == static_cast<int64_t>(length)) return static_cast<ssize_t>(length);
  const uint64_t end = begin + length;
  for (uint64_t at = begin; at < end;) {
    const uint64_t next = std::min(end, (at / image.RetrySize + 1) * image.RetrySize);
    char* into = buffer + (at - begin);
    if (!image.ReadAgainAt(at, into, static_cast<size_t>(next - at))) {
      std::memset(into, 0, static_cast<size_t>(next - at));
      BadSectors.Add(at, next);
    }
    at = next;
  }
  return static_cast<ssize_t>(length);
}

void CloseImage(TSK_IMG_INFO* info) {
  auto* record = reinterpret_cast<TImageRecord*>(info);
  delete record->Image;
  std::free(record);
}

void DescribeImage(TSK_IMG_INFO* info, FILE* out) { std::fprintf(out, "%s image\n", ImageOf(info).Kind().c_str()); }

// Hands the image to the library; nullptr with the library's reason in `error`.
TSK_IMG_INFO* OpenImage(std::unique_ptr<TImage> image, uint64_t size, unsigned sectorSize, std::string& error) {
  // The library's image record holds its read cache: zeroed, as the library expects.
  auto* record = static_cast<TImageRecord*>(std::calloc(1, sizeof(TImageRecord)));
  if (record == nullptr) {
    error = "Out of memory";
    return nullptr;
  }
  record->Image = image.get();
  TSK_IMG_INFO* info = tsk_img_open_external(record, static_cast<TSK_OFF_T>(size), sectorSize, ReadImage, CloseImage,
                                             DescribeImage);
  if (info == nullptr) {
    error = TskErrorText();
    std::free(record);
    return nullptr;
  }
  image.release();
  return info;
}

// Opens the image through its container reader.
TSK_IMG_INFO* OpenContainerImage(const std::string& path, vantrel::TContainerKind kind, unsigned sectorSize,
                                 std::string& error) {
  std::unique_ptr<vantrel::TSourceReader> reader;
  try {
    reader = vantrel::OpenContainer(path, kind);
  } catch (const std::exception& e) {
    error = e.what();
    return nullptr;
  }
  const uint64_t size = reader->MediaSize();
  return OpenImage(std::make_unique<TContainerImage>(std::move(reader)), size, sectorSize, error);
}

// Opens a raw image file or block device with our own reads.
TSK_IMG_INFO* OpenRawImage(const std::string& path, unsigned sectorSize, std::string& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    error = "Cannot open " + path + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return nullptr;
  }
  const bool device = S_ISBLK(st.st_mode);
  uint64_t size = static_cast<uint64_t>(st.st_size);
  int logicalBlock = 512;
  if (device) {
    ioctl(fd, BLKGETSIZE64, &size);
    ioctl(fd, BLKSSZGET, &logicalBlock);
  }
  if (size == 0) {
    close(fd);
    error = "The image " + path + " is empty";
    return nullptr;
  }
  auto image = std::make_unique<TRawImage>(fd, path, device);
  if (logicalBlock > 512 && logicalBlock <= 4096 && (logicalBlock & (logicalBlock - 1)) == 0)
    image->RetrySize = static_cast<uint64_t>(logicalBlock);
  return OpenImage(std::move(image), size, sectorSize, error);
}

// Says why the image or file system cannot be opened, in place of every answer, and ends.
int CannotOpen(const std::string& reason) {
  Output.Failure(reason, vantrel::rfCannotOpen);
  std::fprintf(stderr, "%s\n", reason.c_str());
  return 1;
}

int Usage() {
  std::fputs("usage: vantrel-reader [-f fstype] [-i imgtype] [-b sector_size] [-o sector_offset] image [segments...]\n"
             "       vantrel-reader -c [-i imgtype] image [segments...]   (the image only: carved files' names)\n",
             stderr);
  return 2;
}

// The bytes a name may come from: EXIF lies in the first segments of a JPEG, an ID3v2 tag at the
// start of an MP3 (read whole up to 1 MiB, as cover art can make it large).
constexpr size_t kNameHeadBytes = size_t{128} << 10;
constexpr size_t kMaxTagBytes = size_t{1} << 20;
// A PDF's title is in its information dictionary, found through the cross-reference at its end:
// a PDF is read whole, up to this size.
constexpr size_t kMaxPdfBytes = size_t{16} << 20;
constexpr size_t kId3HeaderBytes = 10;
constexpr size_t kMaxNameBytes = 120;

// A carved file: its pieces in the image, in order.
struct TCarvedPiece {
  uint64_t Offset;
  uint64_t Length;
};

// Reads "carved:OFFSET+LENGTH[,OFFSET+LENGTH]"; false when it is malformed.
bool ParseCarvedAddress(const std::string& address, std::vector<TCarvedPiece>& pieces, uint64_t& length) {
  constexpr const char* kPrefix = "carved:";
  pieces.clear();
  length = 0;
  if (address.rfind(kPrefix, 0) != 0) return false;
  const char* at = address.c_str() + std::strlen(kPrefix);
  while (*at != '\0') {
    char* end = nullptr;
    errno = 0;
    const unsigned long long offset = std::strtoull(at, &end, 10);
    if (errno != 0 || end == at || *end != '+') return false;
    at = end + 1;
    const unsigned long long size = std::strtoull(at, &end, 10);
    if (errno != 0 || end == at || (*end != ',' && *end != '\0') || size > UINT64_MAX - length) return false;
    at = *end == ',' ? end + 1 : end;
    pieces.push_back({offset, size});
    length += size;
  }
  return !pieces.empty();
}

// Up to `count` bytes of a carved file from its byte `from`; fewer where the file or the image
// ends or a read fails.
std::vector<uint8_t> ReadCarved(TSK_IMG_INFO* image, const std::vector<TCarvedPiece>& pieces, uint64_t from,
                                size_t count) {
  std::vector<uint8_t> bytes;
  uint64_t pieceStart = 0;
  for (const TCarvedPiece& piece : pieces) {
    if (bytes.size() == count) break;
    const uint64_t want = from + bytes.size();
    if (want >= pieceStart + piece.Length) {
      pieceStart += piece.Length;
      continue;
    }
    const uint64_t at = piece.Offset + (want - pieceStart);
    if (at >= static_cast<uint64_t>(image->size)) break;
    const size_t part = static_cast<size_t>(std::min<uint64_t>(
        {count - bytes.size(), piece.Length - (want - pieceStart), static_cast<uint64_t>(image->size) - at}));
    const size_t before = bytes.size();
    bytes.resize(before + part);
    const ssize_t got =
        tsk_img_read(image, static_cast<TSK_OFF_T>(at), reinterpret_cast<char*>(bytes.data() + before), part);
    const size_t read = got > 0 ? static_cast<size_t>(got) : 0;
    bytes.resize(before + read);
    if (read < part) break;
    pieceStart += piece.Length;
  }
  return bytes;
}

// The text of one EXIF tag, with what cannot stand in a file name left out; empty when absent.
std::string ExifText(ExifData* data, ExifTag tag) {
  ExifEntry* entry = exif_data_get_entry(data, tag);
  if (entry == nullptr) return {};
  char value[256] = {};
  exif_entry_get_value(entry, value, sizeof value - 1);
  std::string text;
  for (const char* c = value; *c != '\0'; ++c) {
    const unsigned char u = static_cast<unsigned char>(*c);
    if (u < 0x20 || u == 0x7F || u == '/' || u == '\\' || u == ':' || u >= 0x80) continue;
    text += *c;
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  while (!text.empty() && text.front() == ' ') text.erase(text.begin());
  return text;
}

// "2024-05-09 14.33.02 Canon EOS 80D" from a photo's EXIF date taken and camera model; either
// alone where the other is missing; empty without both.
std::string PhotoName(const std::vector<uint8_t>& head) {
  if (head.empty()) return {};
  ExifData* data = exif_data_new_from_data(head.data(), static_cast<unsigned int>(head.size()));
  if (data == nullptr) return {};
  ExifEntry* taken = exif_data_get_entry(data, EXIF_TAG_DATE_TIME_ORIGINAL);
  std::string date;
  if (taken != nullptr) {
    char value[64] = {};
    exif_entry_get_value(taken, value, sizeof value - 1);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
    if (std::sscanf(value, "%4d:%2d:%2d %2d:%2d:%2d", &y, &mo, &d, &h, &mi, &se) == 6 && y > 0 && mo >= 1 &&
        mo <= 12 && d >= 1 && d <= 31 && h >= 0 && h <= 23 && mi >= 0 && mi <= 59 && se >= 0 && se <= 60) {
      char text[32];
      std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d.%02d.%02d", y, mo, d, h, mi, se);
      date = text;
    }
  }
  const std::string model = ExifText(data, EXIF_TAG_MODEL);
  exif_data_unref(data);
  std::string name = date;
  if (!model.empty()) name += (name.empty() ? "" : " ") + model;
  return name;
}

// Where to cut `text` to at most `limit` bytes without splitting a UTF-8 sequence.
size_t Utf8CutPoint(const std::string& text, size_t limit) {
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

// The size of the ID3v2 tag that starts `head` (its header included), or 0.
size_t Id3TagBytes(const std::vector<uint8_t>& head) {
  if (head.size() < kId3HeaderBytes || std::memcmp(head.data(), "ID3", 3) != 0) return 0;
  size_t size = 0;
  for (int i = 6; i < 10; ++i) {
    if (head[i] & 0x80) return 0;  // not a syncsafe size
    size = size << 7 | head[i];
  }
  return kId3HeaderBytes + size;
}

// "Artist - Title" from an MP3's ID3v2 tag; either alone where the other is missing.
std::string SongName(const std::vector<uint8_t>& tag) {
  TagLib::ByteVector bytes(reinterpret_cast<const char*>(tag.data()), static_cast<unsigned int>(tag.size()));
  TagLib::ByteVectorStream stream(bytes);
  TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
  TagLib::ID3v2::Tag* id3 = file.isValid() ? file.ID3v2Tag(false) : nullptr;
  if (id3 == nullptr) return {};
  const std::string artist = id3->artist().stripWhiteSpace().to8Bit(true);
  const std::string title = id3->title().stripWhiteSpace().to8Bit(true);
  std::string name = artist;
  if (!title.empty()) name += (name.empty() ? "" : " - ") + title;
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == '/' || c == '\\') c = ' ';
  return name;
}

// A PDF's title from its information dictionary; empty without one, or for a locked document.
std::string PdfTitle(const std::vector<uint8_t>& bytes) {
  // Poppler reports what it cannot parse on standard error; that says nothing to the scan.
  poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
  std::unique_ptr<poppler::document> document(poppler::document::load_from_raw_data(
      reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size())));
  if (!document || document->is_locked()) return {};
  const poppler::byte_array utf8 = document->get_title().to_utf8();
  std::string title(utf8.begin(), utf8.end());
  for (char& c : title)
    if (static_cast<unsigned char>(c) < 0x20 || c == '/' || c == '\\') c = ' ';
  while (!title.empty() && title.back() == ' ') title.pop_back();
  return title;
}

// An Office or ODF document's title lies in one small entry of its zip (docProps/core.xml,
// meta.xml): the central directory is found from the file's end, and only that entry is read and
// inflated, each within a bound, so that a forged size or a zip bomb costs nothing.
constexpr size_t kZipEndRecordBytes = 22;
constexpr size_t kMaxZipCommentBytes = 0xFFFF;
constexpr size_t kMaxZipDirectoryBytes = size_t{1} << 20;
constexpr size_t kMaxPropertiesBytes = size_t{1} << 20;
constexpr uint32_t kZipEndSignature = 0x06054b50;
constexpr uint32_t kZipDirectorySignature = 0x02014b50;
constexpr uint32_t kZipLocalSignature = 0x04034b50;
constexpr size_t kZipDirectoryEntryBytes = 46;
constexpr size_t kZipLocalHeaderBytes = 30;
constexpr uint16_t kZipStored = 0;
constexpr uint16_t kZipDeflated = 8;
constexpr const char* kDublinCore = "http://purl.org/dc/elements/1.1/";

uint32_t Le(const std::vector<uint8_t>& bytes, size_t at, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[at + static_cast<size_t>(i)];
  return value;
}

// The bytes of the document-properties entry, inflated; empty when there is none or it breaks a bound.
std::vector<uint8_t> PropertiesEntry(TSK_IMG_INFO* image, const std::vector<TCarvedPiece>& pieces, uint64_t length) {
  const size_t tailSize = static_cast<size_t>(std::min<uint64_t>(length, kZipEndRecordBytes + kMaxZipCommentBytes));
  const std::vector<uint8_t> tail = ReadCarved(image, pieces, length - tailSize, tailSize);
  if (tail.size() != tailSize || tailSize < kZipEndRecordBytes) return {};
  size_t end = tailSize - kZipEndRecordBytes + 1;
  do {
    --end;
  } while (end > 0 && Le(tail, end, 4) != kZipEndSignature);
  if (Le(tail, end, 4) != kZipEndSignature) return {};
  const uint32_t directorySize = Le(tail, end + 12, 4), directoryOffset = Le(tail, end + 16, 4);
  if (directorySize > kMaxZipDirectoryBytes || uint64_t{directoryOffset} + directorySize > length) return {};
  const std::vector<uint8_t> directory = ReadCarved(image, pieces, directoryOffset, directorySize);
  if (directory.size() != directorySize) return {};
  for (size_t at = 0; at + kZipDirectoryEntryBytes <= directory.size();) {
    if (Le(directory, at, 4) != kZipDirectorySignature) return {};
    const size_t nameSize = Le(directory, at + 28, 2);
    const size_t next = at + kZipDirectoryEntryBytes + nameSize + Le(directory, at + 30, 2) + Le(directory, at + 32, 2);
    if (at + kZipDirectoryEntryBytes + nameSize > directory.size()) return {};
    const std::string name(reinterpret_cast<const char*>(directory.data() + at + kZipDirectoryEntryBytes), nameSize);
    if (name != "docProps/core.xml" && name != "meta.xml") {
      at = next;
      continue;
    }
    const uint16_t method = static_cast<uint16_t>(Le(directory, at + 10, 2));
    const uint32_t packed = Le(directory, at + 20, 4), local = Le(directory, at + 42, 4);
    if ((method != kZipStored && method != kZipDeflated) || packed > kMaxPropertiesBytes) return {};
    const std::vector<uint8_t> header = ReadCarved(image, pieces, local, kZipLocalHeaderBytes);
    if (header.size() != kZipLocalHeaderBytes || Le(header, 0, 4) != kZipLocalSignature) return {};
    const uint64_t dataAt = uint64_t{local} + kZipLocalHeaderBytes + Le(header, 26, 2) + Le(header, 28, 2);
    std::vector<uint8_t> data = ReadCarved(image, pieces, dataAt, packed);
    if (data.size() != packed) return {};
    if (method == kZipStored) return data;
    std::vector<uint8_t> out(kMaxPropertiesBytes);
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return {};
    stream.next_in = data.data();
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    inflateEnd(&stream);
    // An entry that inflates past the bound is not read further.
    return result == Z_STREAM_END ? out : std::vector<uint8_t>();
  }
  return {};
}

// The text of the first Dublin Core title element below `node`, entity references left out.
std::string DublinCoreTitle(xmlNode* node) {
  for (; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    if (node->ns != nullptr && node->ns->href != nullptr &&
        std::strcmp(reinterpret_cast<const char*>(node->ns->href), kDublinCore) == 0 &&
        std::strcmp(reinterpret_cast<const char*>(node->name), "title") == 0) {
      std::string text;
      for (xmlNode* part = node->children; part != nullptr; part = part->next)
        if ((part->type == XML_TEXT_NODE || part->type == XML_CDATA_SECTION_NODE) && part->content != nullptr)
          text += reinterpret_cast<const char*>(part->content);
      return text;
    }
    std::string below = DublinCoreTitle(node->children);
    if (!below.empty()) return below;
  }
  return {};
}

// The title in an Office document's core properties or an ODF document's meta.xml.
std::string DocumentTitle(TSK_IMG_INFO* image, const std::vector<TCarvedPiece>& pieces, uint64_t length) {
  const std::vector<uint8_t> xml = PropertiesEntry(image, pieces, length);
  if (xml.empty()) return {};
  // No network, no external DTD, entities not expanded: the document says only what it holds.
  xmlDoc* document = xmlReadMemory(reinterpret_cast<const char*>(xml.data()), static_cast<int>(xml.size()), nullptr,
                                   nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (document == nullptr) return {};
  std::string title = DublinCoreTitle(xmlDocGetRootElement(document));
  xmlFreeDoc(document);
  for (char& c : title)
    if (static_cast<unsigned char>(c) < 0x20 || c == '/' || c == '\\') c = ' ';
  while (!title.empty() && title.back() == ' ') title.pop_back();
  while (!title.empty() && title.front() == ' ') title.erase(title.begin());
  return title;
}

// Answers a name request ("N carved:…") with one name frame: the name the carved file's content
// gives, or an empty one.
void SendName(TSK_IMG_INFO* image, const std::string& request) {
  std::vector<TCarvedPiece> pieces;
  uint64_t length = 0;
  std::string name;
  if (ParseCarvedAddress(request.substr(2), pieces, length)) {
    std::vector<uint8_t> head = ReadCarved(image, pieces, 0, kNameHeadBytes);
    const size_t tag = Id3TagBytes(head);
    if (tag > 0) {
      if (tag > head.size()) head = ReadCarved(image, pieces, 0, std::min(tag, kMaxTagBytes));
      name = SongName(head);
    } else if (head.size() >= 5 && std::memcmp(head.data(), "%PDF-", 5) == 0) {
      if (length <= kMaxPdfBytes) name = PdfTitle(ReadCarved(image, pieces, 0, static_cast<size_t>(length)));
    } else if (head.size() >= 4 && std::memcmp(head.data(), "PK\x03\x04", 4) == 0) {
      name = DocumentTitle(image, pieces, length);
    } else {
      name = PhotoName(head);
    }
  }
  if (name.size() > kMaxNameBytes) name.resize(Utf8CutPoint(name, kMaxNameBytes));
  Output.Frame(vantrel::rfName, name);
}

bool IsListRequest(const std::string& line) {
  return !line.empty() && (line[0] == vantrel::kListDeletedRequest || line[0] == vantrel::kListFolderRequest ||
                           line[0] == vantrel::kListAllRequest);
}

bool IsNameRequest(const std::string& line) { return line.size() > 1 && line[0] == vantrel::kNameRequest && line[1] == ' '; }

// Answers request lines until standard input ends; `fs` is nullptr when only the image is open.
void AnswerRequests(TSK_IMG_INFO* image, TSK_FS_INFO* fs) {
  char line[kMaxReaderRequestLine + 2];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    std::string request(line);
    while (!request.empty() && (request.back() == '\n' || request.back() == '\r')) request.pop_back();
    if (IsNameRequest(request)) SendName(image, request);
    else if (fs == nullptr) WriteFailure("No file system is open");
    else if (IsListRequest(request)) ListNames(fs, request);
    else if (request.size() == 1 && request[0] == vantrel::kFreeSpaceRequest) SendFreeSpace(fs);
    else if (request.size() > 2 && request[0] == vantrel::kReadMappedRequest && request[1] == ' ')
      ReadOne(fs, request.substr(2), true);
    else ReadOne(fs, request, false);
  }
}

}  // namespace

int main(int argc, char** argv) {
  TSK_IMG_TYPE_ENUM imageType = TSK_IMG_TYPE_DETECT;
  TSK_FS_TYPE_ENUM fsType = TSK_FS_TYPE_DETECT;
  unsigned sectorSize = 0;
  unsigned long long sectorOffset = 0;
  bool imageOnly = false;
  int option;
  while ((option = getopt(argc, argv, "f:i:b:o:c")) != -1) {
    char* end = nullptr;
    switch (option) {
      case 'c':
        imageOnly = true;
        break;
      case 'f':
        fsType = tsk_fs_type_toid_utf8(optarg);
        if (fsType == TSK_FS_TYPE_UNSUPP) return Usage();
        break;
      case 'i':
        // The container readers know qcow2 even where the library does not.
        imageType = std::strcmp(optarg, "qcow") == 0 ? TSK_IMG_TYPE_DETECT : tsk_img_type_toid_utf8(optarg);
        if (imageType == TSK_IMG_TYPE_UNSUPP) return Usage();
        break;
      case 'b':
        sectorSize = static_cast<unsigned>(std::strtoul(optarg, &end, 10));
        if (*end != '\0' || sectorSize == 0) return Usage();
        break;
      case 'o':
        sectorOffset = std::strtoull(optarg, &end, 10);
        if (*end != '\0') return Usage();
        break;
      default:
        return Usage();
    }
  }
  if (optind >= argc) return Usage();
  std::vector<const char*> images(argv + optind, argv + argc);
  const vantrel::TContainerKind container = vantrel::DetectContainer(images[0]);
  TSK_IMG_INFO* image = nullptr;
  std::string error;
  if (container != vantrel::ckRaw) {
    image = OpenContainerImage(images[0], container, sectorSize, error);
  } else {
    image = tsk_img_open_utf8(static_cast<int>(images.size()), images.data(), imageType, sectorSize);
    if (image == nullptr) {
      error = TskErrorText();
    } else if (image->itype == TSK_IMG_TYPE_RAW && image->num_img == 1) {
      // One plain file or device: read by our own callbacks, which read on past bad sectors, with
      // the sector size the library found.
      const unsigned found = image->sector_size;
      tsk_img_close(image);
      image = OpenRawImage(images[0], found, error);
      PlainImage = image != nullptr;
    }
  }
  if (image == nullptr) return CannotOpen(error);
  if (imageOnly) {
    Output.Opened();
    AnswerRequests(image, nullptr);
    tsk_img_close(image);
    return 0;
  }
  const TSK_OFF_T start = static_cast<TSK_OFF_T>(sectorOffset * image->sector_size);
  if (start >= image->size) {
    tsk_img_close(image);
    return CannotOpen("Sector offset supplied is larger than disk image");
  }
  TSK_FS_INFO* fs = tsk_fs_open_img(image, start, fsType);
  if (fs == nullptr) {
    error = TskErrorText();
    tsk_img_close(image);
    return CannotOpen(error);
  }
  Output.Opened();
  AnswerRequests(image, fs);
  tsk_fs_close(fs);
  tsk_img_close(image);
  return 0;
}
