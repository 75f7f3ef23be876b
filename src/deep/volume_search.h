#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "deep/boot_sector.h"
#include "scan/partition_table.h"
#include "scan/scan_source.h"

namespace vantrel {

// A volume found by one of its boot sectors, with the window of the source it occupies.
struct TFoundVolume {
  TBootSectorInfo Boot;
  uint64_t Offset = 0;  // of the volume's first byte in the source
  uint64_t Length = 0;  // clipped to the source
  TBootCopy FoundBy = TBootCopy::Main;  // Backup: the main boot sector is damaged, the geometry comes from the backup
  std::vector<uint8_t> BootSector;      // the sector the geometry was taken from
  int PartitionNumber = 0;              // the partition-table entry it coincides with; 0: none
  bool SourceHasTable = false;          // the source has a partition table at all
  bool Clipped = false;                 // the boot sector claims more than the source holds

  TSourceWindow Window() const { return {Offset, Length, Boot.BytesPerSector}; }
  // Whether the volume opens without a deep scan: its main boot sector is sound and a partition
  // entry (or the start of a source without a partition table) leads to it.
  bool OpensOnItsOwn() const {
    return FoundBy == TBootCopy::Main && (PartitionNumber > 0 || (Offset == 0 && !SourceHasTable));
  }
};

// "NTFS, 512 MiB at 1 MiB, label STICK — found by its backup boot sector; no partition entry".
std::string FoundVolumeText(const TFoundVolume& volume);

// "512 MiB", "1.5 GiB", "4 KiB", "512 B".
std::string ByteSizeText(uint64_t bytes);

// Finds volumes by their boot sectors while a deep scan reads the source once: Look is given every
// 512-byte boundary of the source in order, and keeps what passes the boot-sector checks (a few
// dozen bytes per candidate). Finish then checks each candidate's geometry against the source with
// a read or two per candidate (the MFT's first record, the FAT's first entries, the exFAT checksum),
// merges a volume found by both its boot sectors, drops a volume lying inside another one, and
// names the partition-table entries the volumes coincide with.
class TVolumeSearch {
 public:
  using TLog = std::function<void(const std::string&)>;

  // `sector` holds at least 512 bytes at `offset`; `boot` is what they say as a boot sector (nullptr:
  // they are none). The pass parses each sector once, for this search and the carver alike.
  void Look(uint64_t offset, TBytes sector, const TBootSectorInfo* boot);
  std::vector<TFoundVolume> Finish(TScanSource& source, const TLog& log);

  size_t CandidateCount() const { return FCandidates.size(); }

 private:
  struct TCandidate {
    TBootSectorInfo Boot;
    uint64_t SectorOffset = 0;  // where the sector was found
    uint64_t Start = 0;         // the volume's start if the sector is the copy `Copy`
    TBootCopy Copy = TBootCopy::Main;
    std::vector<uint8_t> Sector;
  };
  bool Verify(TScanSource& source, TCandidate& candidate, const TLog& log) const;

  std::vector<TCandidate> FCandidates;
};

// Every volume on a source, found by reading it from start to end: the volume search by itself,
// for listing ("sources --deep"). `progress` gets the bytes read so far; `stop` ends the search
// early (what was found by then is checked and returned).
std::vector<TFoundVolume> FindVolumes(TScanSource& source, const TVolumeSearch::TLog& log,
                                      const std::function<void(uint64_t done, uint64_t total)>& progress = {},
                                      const std::function<bool()>& stop = {});

}  // namespace vantrel
