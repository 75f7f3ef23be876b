// One MFT FILE record: fixup, name lookup, data runs, the record assessment and the run-list
// decoder at an offset the input chooses. The first byte picks the sector size and the bitmap.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ntfs/condition.h"
#include "ntfs/mft_record.h"
#include "ntfs/run_list.h"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t control = data[0];
  const int sectorSizes[] = {512, 256, 1024, 4096};
  const int sectorSize = sectorSizes[control & 3];
  std::vector<uint8_t> record(data + 1, data + size);

  if (HasFileSignature(record)) ApplyFixup(record, sectorSize);

  TFileNameRef ref;
  FindFileName(record, ref);
  uint64_t parent = 0;
  std::string name;
  bool isDir = false;
  ParseFileNameAttr(record, parent, name, isDir);

  uint64_t dataSize = 0;
  std::vector<TNtfsMftRun> runs;
  FindDataRuns(record, dataSize, runs);

  TVolumeBitmap bitmap;
  if (control & 4) {
    bitmap.Bytes.assign(64, (control & 8) ? 0xFF : 0x0F);
    bitmap.Loaded = true;
  }
  AssessFileRecord(record, bitmap);
  AssessRunCondition(runs, bitmap);

  const int64_t start = record.empty() ? 0 : static_cast<int64_t>(control) % static_cast<int64_t>(record.size());
  DecodeRunList(record, start, static_cast<int64_t>(record.size()) - start);
  DecodeRunList(record, start, static_cast<int64_t>(record.size()) * 2);
  return 0;
}
