// vantrel-reader: reads the files of one file system for a whole recovery run. Started once per run
// from the tool set; opens the image and its file system once and then reads every requested file
// the way icat -R does (same attributes, sparse runs as zeros, deleted files' clusters as far as they
// can be told, recovery errors not counted as failures). It only hands over bytes: what becomes of
// them is recovery's business. It takes icat's switches: [-f fstype] [-i imgtype] [-b sector_size]
// [-o sector_offset] image [segments...]. An image in a container (E01, VMDK, VHD/VHDX, qcow2, split
// raw) is read through the same container readers as the scans, so the library sees the media it
// holds, also in formats the library cannot open itself.
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <tsk/libtsk.h>

#include "reader/reader_protocol.h"
#include "source/container.h"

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

  void End() { Send(nullptr, 0, true, vantrel::rfEnd); }

  void Failure(const std::string& reason) {
    const size_t size = std::min(reason.size(), static_cast<size_t>(kMaxReaderFramePayload));
    Send(reason.data(), size, true, vantrel::rfFailure);
  }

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

TSK_WALK_RET_ENUM SendBlock(TSK_FS_FILE*, TSK_OFF_T, TSK_DADDR_T, char* buffer, size_t size, TSK_FS_BLOCK_FLAG_ENUM,
                            void*) {
  Output.Data(buffer, size);
  return TSK_WALK_CONT;
}

void WriteFailure(const std::string& reason) { Output.Failure(reason); }

std::string TskErrorText() {
  const char* text = tsk_error_get();
  std::string out = text != nullptr ? text : "unknown error";
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

void ReadOne(TSK_FS_INFO* fs, const std::string& address) {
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
  uint8_t failed;
  if (typeUsed) {
    if (!idUsed) flags |= TSK_FS_FILE_WALK_FLAG_NOID;
    failed = tsk_fs_file_walk_type(file, type, id, static_cast<TSK_FS_FILE_WALK_FLAG_ENUM>(flags), SendBlock, nullptr);
  } else {
    failed = tsk_fs_file_walk(file, static_cast<TSK_FS_FILE_WALK_FLAG_ENUM>(flags), SendBlock, nullptr);
  }
  tsk_fs_file_close(file);
  // A deleted file whose clusters cannot all be told apart still gives what could be read.
  if (failed && tsk_error_get_errno() != TSK_ERR_FS_RECOVER) return WriteFailure(TskErrorText());
  tsk_error_reset();
  Output.End();
}

// An open container handed to the library as an image of its own kind. The library's part must
// come first: the library is given a pointer to it and the callbacks get the same pointer back.
struct TContainerImage {
  TSK_IMG_INFO Info;
  vantrel::TSourceReader* Reader;
};

ssize_t ReadContainer(TSK_IMG_INFO* info, TSK_OFF_T offset, char* buffer, size_t length) {
  vantrel::TSourceReader& reader = *reinterpret_cast<TContainerImage*>(info)->Reader;
  size_t done = 0;
  while (done < length) {
    int64_t n = -1;
    try {
      n = reader.ReadSomeAt(static_cast<uint64_t>(offset) + done, buffer + done, length - done);
    } catch (const std::exception&) {
    }
    if (n < 0) {
      tsk_error_reset();
      tsk_error_set_errno(TSK_ERR_IMG_READ);
      tsk_error_set_errstr("cannot read the %s image at byte offset %lld", vantrel::ContainerKindText(reader.Kind()).c_str(),
                           static_cast<long long>(offset) + static_cast<long long>(done));
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

void CloseContainer(TSK_IMG_INFO* info) {
  auto* image = reinterpret_cast<TContainerImage*>(info);
  delete image->Reader;
  std::free(image);
}

void DescribeContainer(TSK_IMG_INFO* info, FILE* out) {
  std::fprintf(out, "%s image\n", vantrel::ContainerKindText(reinterpret_cast<TContainerImage*>(info)->Reader->Kind()).c_str());
}

// Opens the image through its container reader; nullptr with the reason on standard error when it
// cannot be read.
TSK_IMG_INFO* OpenContainerImage(const std::string& path, vantrel::TContainerKind kind, unsigned sectorSize) {
  std::unique_ptr<vantrel::TSourceReader> reader;
  try {
    reader = vantrel::OpenContainer(path, kind);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return nullptr;
  }
  // The library's image record holds its read cache: zeroed, as the library expects.
  auto* image = static_cast<TContainerImage*>(std::calloc(1, sizeof(TContainerImage)));
  if (image == nullptr) {
    std::fputs("Out of memory\n", stderr);
    return nullptr;
  }
  image->Reader = reader.get();
  TSK_IMG_INFO* info = tsk_img_open_external(image, static_cast<TSK_OFF_T>(reader->MediaSize()), sectorSize,
                                             ReadContainer, CloseContainer, DescribeContainer);
  if (info == nullptr) {
    std::fprintf(stderr, "%s\n", TskErrorText().c_str());
    std::free(image);
    return nullptr;
  }
  reader.release();
  return info;
}

int Usage() {
  std::fputs("usage: vantrel-reader [-f fstype] [-i imgtype] [-b sector_size] [-o sector_offset] image [segments...]\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  TSK_IMG_TYPE_ENUM imageType = TSK_IMG_TYPE_DETECT;
  TSK_FS_TYPE_ENUM fsType = TSK_FS_TYPE_DETECT;
  unsigned sectorSize = 0;
  unsigned long long sectorOffset = 0;
  int option;
  while ((option = getopt(argc, argv, "f:i:b:o:")) != -1) {
    char* end = nullptr;
    switch (option) {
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
  if (container != vantrel::ckRaw) {
    image = OpenContainerImage(images[0], container, sectorSize);
    if (image == nullptr) return 1;
  } else {
    image = tsk_img_open_utf8(static_cast<int>(images.size()), images.data(), imageType, sectorSize);
    if (image == nullptr) {
      std::fprintf(stderr, "%s\n", TskErrorText().c_str());
      return 1;
    }
  }
  const TSK_OFF_T start = static_cast<TSK_OFF_T>(sectorOffset * image->sector_size);
  if (start >= image->size) {
    std::fputs("Sector offset supplied is larger than disk image\n", stderr);
    return 1;
  }
  TSK_FS_INFO* fs = tsk_fs_open_img(image, start, fsType);
  if (fs == nullptr) {
    std::fprintf(stderr, "%s\n", TskErrorText().c_str());
    tsk_img_close(image);
    return 1;
  }
  char line[kMaxReaderRequestLine + 2];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    std::string address(line);
    while (!address.empty() && (address.back() == '\n' || address.back() == '\r')) address.pop_back();
    ReadOne(fs, address);
  }
  tsk_fs_close(fs);
  tsk_img_close(image);
  return 0;
}
