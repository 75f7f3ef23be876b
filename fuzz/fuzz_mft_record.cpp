// One MFT FILE record: fixup, attribute walk and attribute list, name lookup, data runs, the record
// assessment (alone, and split into a base and an extension record that may name each other), the
// path of a node with sequence numbers, and the run-list decoder at an offset the input chooses. The
// first byte picks the sector size, the bitmap and its volume size.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ntfs/attribute_walk.h"
#include "ntfs/condition.h"
#include "ntfs/mft_path.h"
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

  TAttributeWalk walk(record);
  TNtfsAttribute attr;
  while (walk.Next(attr)) {
    if (attr.Type == 0x20) ParseAttributeList(attr.Value());
    if (!attr.Resident) attr.Runs();
  }
  ParseAttributeList(record);

  TFileNameRef ref;
  if (FindFileName(record, ref)) {
    TNtfsNodeMap map;
    map.Put(ref.Parent, ref.Parent, "p", true, RecordSequence(record), ref.ParentSequence, (control & 16) != 0);
    map.Put(BaseRecordOf(record), ref.Parent, "b", false, ref.ParentSequence, RecordSequence(record), false);
    BuildMftPath(ref.Parent, map, ref.ParentSequence);
    BuildMftPath(BaseRecordOf(record), map, RecordSequence(record));
  }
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
    bitmap.ClusterCount = (control & 16) ? 200 : 0;
  }
  AssessFileRecord(record, bitmap);
  const size_t half = record.size() / 2;
  const std::vector<TBytes> split = {TBytes(record).first(half), TBytes(record).subspan(half), TBytes(record)};
  AssessFileRecords(split, bitmap);
  AssessRunCondition(runs, bitmap);

  const int64_t start = record.empty() ? 0 : static_cast<int64_t>(control) % static_cast<int64_t>(record.size());
  DecodeRunList(record, start, static_cast<int64_t>(record.size()) - start);
  DecodeRunList(record, start, static_cast<int64_t>(record.size()) * 2);
  return 0;
}
