#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "carve/carve_format.h"
#include "carve/content_check.h"
#include "deep/boot_sector.h"
#include "deep/volume_search.h"
#include "scan/found_file.h"
#include "scan/scan_source.h"
#include "tools/reader_listing.h"

namespace vantrel {

// The clusters of one volume, for carving: where cluster `FirstCluster` begins, and which clusters
// the volume's allocation map marks in use. Bytes of the volume before `ClustersBegin` are its own
// metadata and are not carved.
struct TCarveArea {
  uint64_t VolumeBegin = 0;
  uint64_t ClustersBegin = 0;
  uint64_t End = 0;
  uint32_t ClusterSize = 0;
  uint64_t FirstCluster = 0;  // the number of the cluster at ClustersBegin: 2 on FAT32 and exFAT, 0 on NTFS
  std::vector<uint8_t> InUse;  // bit i: cluster FirstCluster + i is in use; clusters past it count as in use

  uint64_t ClusterCount() const { return ClusterSize == 0 ? 0 : (End - ClustersBegin) / ClusterSize; }
  bool ClusterInUse(uint64_t index) const {
    return index / 8 >= InUse.size() || (InUse[index / 8] >> (index % 8) & 1) != 0;
  }
};

// Reads the allocation map of the volume whose boot sector lies at `offset` of `source`: the FAT
// (FAT32), the allocation bitmap named in the root folder (exFAT), $Bitmap through the MFT (NTFS,
// opened through `sourcePath` at `windowBase` + `offset`). Nothing when the map cannot be read or
// does not fit the boot sector (as when a backup copy of the boot sector is taken for the main one).
std::optional<TCarveArea> LoadCarveArea(TScanSource& source, const std::string& sourcePath, uint64_t windowBase,
                                        uint64_t offset, const TBootSectorInfo& boot, TBytes bootSector);

// The clusters of a file system the reader child's library opened, for carving: its blocks in use
// are all but `space.Free`. `begin` and `length` place the file system in the source as the pass
// reads it. Nothing when the map is empty or does not fit.
std::optional<TCarveArea> FreeSpaceArea(const TFreeSpace& space, uint64_t begin, uint64_t length);

// One file carved from its content.
struct TCarvedFile {
  std::vector<TByteExtent> Extents;  // in the source as the pass reads it; two where a gap was bridged
  uint64_t Length = 0;
  const TCarveFormat* Format = nullptr;
  TCarveVerdict Verdict = TCarveVerdict::Whole;
  std::string Extension;

  uint64_t Offset() const { return Extents.front().Offset; }
};

// Carves files while a deep scan reads the source once: Look is given every 512-byte boundary in
// order. Inside a volume whose allocation map was read (when its boot sector went by), only the
// starts of free clusters are candidates; where no volume is known, every sector is. A candidate
// whose first bytes carry a format's signature is walked through its structure, reading from the
// pass's bytes where they reach and from the source beyond; the pass then skips past what was
// carved. Only the extents of each carved file are kept.
class TCarver {
 public:
  // Gives the clusters of a volume whose boot sector is at `offset`, or nothing.
  using TAreaLoader =
      std::function<std::optional<TCarveArea>(uint64_t offset, const TBootSectorInfo& boot, TBytes sector)>;

  TCarver(TScanSource& source, TAreaLoader loader, std::span<const TCarveFormat> formats = CarveFormats());

  // `bytes` holds at least 512 bytes at `offset` (fewer only at the source's end); `boot` is what
  // the pass parsed of them as a boot sector (nullptr: not one). A walk reads from `held` (the
  // source from `offset` on, as far as the caller has it; `bytes` and what follows) before the source.
  void Look(uint64_t offset, TBytes bytes, const TBootSectorInfo* boot, TBytes held);
  // Adds a volume's clusters; areas are added in the order of their offsets.
  void AddArea(TCarveArea area);

  const std::vector<TCarvedFile>& Found() const { return FFound; }
  const std::vector<TCarveArea>& Areas() const { return FAreas; }

 private:
  const TCarveArea* AreaAt(uint64_t offset);
  // Tries the free clusters after the first `firstLength` bytes of a cut JPEG as where the rest
  // went; fills `file` and returns true when the two pieces walk whole.
  bool BridgeGap(const TCarveArea& area, uint64_t offset, uint64_t firstLength, TCarvedFile& file);
  // Takes back the second piece of each bridged file that `extent`, carved whole, overlaps: that
  // file is its first piece again, cut.
  void UndoBridgesInto(const TByteExtent& extent);

  TScanSource& FSource;
  TAreaLoader FLoader;
  std::span<const TCarveFormat> FFormats;
  std::vector<TCarveArea> FAreas;
  size_t FAreaIndex = 0;  // the first area that does not end before the pass's position
  uint64_t FSkipUntil = 0;
  // Second pieces of bridged files, which later boundaries must not carve again.
  struct TClaim {
    TByteExtent Piece;
    size_t File = 0;            // in FFound
    uint64_t UsefulLength = 0;  // of the file's first piece, as its walk found it
  };
  std::vector<TClaim> FClaimed;
  std::vector<TCarvedFile> FFound;
};

// "carved:OFFSET+LENGTH[,OFFSET+LENGTH]" with offsets in the whole source: the address a carved
// result keeps for recovery; and back (false on anything malformed).
std::string CarvedInode(std::span<const TByteExtent> extents);
bool ParseCarvedInode(const std::string& inode, std::vector<TByteExtent>& extents);
inline bool IsCarvedInode(const std::string& inode) { return inode.starts_with("carved:"); }

// Joins each carved file that starts at the first data byte of a result the volumes' metadata gave
// (`found`, offsets of `volumes` in the whole source) to that result: the result keeps its name and
// gains the check. Where the layout was guessed (FAT32 and exFAT entries, found by the volume's walk,
// left over or listed by the reader child), a whole carve confirms
// it ("Excellent (content checked)" where its clusters are free), a bridged one gives the result
// its two pieces to be read from, and a cut one marks it "Damaged (content does not match its
// type)"; where the metadata gives the clusters exactly (NTFS), only a whole carve adds the check.
// Returns the carved files no result claimed. Reads one directory entry (set) or MFT record per
// result of a volume that holds a carved file.
std::vector<TCarvedFile> JoinCarvedToFound(std::vector<TFoundFile>& found, std::vector<TCarvedFile> carved,
                                           const std::vector<TFoundVolume>& volumes, const std::string& sourcePath,
                                           uint64_t windowBase);

// The condition joining `piece` gives a deleted file whose layout was guessed (as the join above
// grades it), the file's clusters being free or not known; no text where the file's own grade
// stands.
TCheckedCondition JoinedContentCheck(const TCarvedFile& piece, bool clustersFree, bool clustersUnknown);

// Whether a carved file's content may carry its name: a photo (EXIF), a song (ID3), a PDF or an
// Office/ODF document (title).
bool MayBeNamedByContent(const TCarvedFile& file);

// The address of a carved file in the whole source, `windowBase` being where the pass's source begins.
std::string CarvedInodeIn(const TCarvedFile& file, uint64_t windowBase);

// The results for carved files: "Carved/<Type>/<name>.<ext>", the name from `names` (parallel to
// `files`, each a stem SafeNameStem leaves whole; empty or missing: "<Type> at <offset in MiB>"),
// deleted, their size the carved length, "Excellent (content checked)" when whole and "Damaged" when
// cut. Names that repeat get " (2)", " (3)", ….
std::vector<TFoundFile> CarvedResults(std::span<const TCarvedFile> files, uint64_t windowBase,
                                      std::span<const std::string> names = {});

}  // namespace vantrel
