// vantrel-reader: reads the files of one file system for a whole recovery run. Started once per run
// from the tool set; opens the image and its file system once and then reads every requested file
// the way icat -R does (same attributes, sparse runs as zeros, deleted files' clusters as far as they
// can be told, recovery errors not counted as failures). It only hands over bytes: what becomes of
// them is recovery's business. It takes icat's switches: [-f fstype] [-i imgtype] [-b sector_size]
// [-o sector_offset] image [segments...]
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <tsk/libtsk.h>

#include "reader/reader_protocol.h"

namespace {

using vantrel::kMaxReaderFramePayload;
using vantrel::kMaxReaderRequestLine;

// Frames are written through stdio's buffer: small data callbacks cost no system call each.
constexpr size_t kOutputBufferSize = 1 << 20;

void WriteFrame(vantrel::TReaderFrame tag, const char* data, size_t size) {
  while (true) {
    const size_t part = size < kMaxReaderFramePayload ? size : kMaxReaderFramePayload;
    unsigned char header[vantrel::kReaderFrameHeaderSize] = {static_cast<unsigned char>(tag),
                                                             static_cast<unsigned char>(part),
                                                             static_cast<unsigned char>(part >> 8),
                                                             static_cast<unsigned char>(part >> 16),
                                                             static_cast<unsigned char>(part >> 24)};
    if (fwrite(header, sizeof header, 1, stdout) != 1 || (part > 0 && fwrite(data, part, 1, stdout) != 1)) {
      // Nobody is listening any more.
      std::exit(1);
    }
    data += part;
    size -= part;
    if (size == 0) return;
  }
}

void WriteFailure(const std::string& reason) { WriteFrame(vantrel::rfFailure, reason.data(), reason.size()); }

TSK_WALK_RET_ENUM SendBlock(TSK_FS_FILE*, TSK_OFF_T, TSK_DADDR_T, char* buffer, size_t size, TSK_FS_BLOCK_FLAG_ENUM,
                            void*) {
  if (size > 0) WriteFrame(vantrel::rfData, buffer, size);
  return TSK_WALK_CONT;
}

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
  WriteFrame(vantrel::rfEnd, nullptr, 0);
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
        imageType = tsk_img_type_toid_utf8(optarg);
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
  TSK_IMG_INFO* image = tsk_img_open_utf8(static_cast<int>(images.size()), images.data(), imageType, sectorSize);
  if (image == nullptr) {
    std::fprintf(stderr, "%s\n", TskErrorText().c_str());
    return 1;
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
  static char outputBuffer[kOutputBufferSize];
  std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
  char line[kMaxReaderRequestLine + 2];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    std::string address(line);
    while (!address.empty() && (address.back() == '\n' || address.back() == '\r')) address.pop_back();
    ReadOne(fs, address);
    if (std::fflush(stdout) != 0) break;
  }
  tsk_fs_close(fs);
  tsk_img_close(image);
  return 0;
}
