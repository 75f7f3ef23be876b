// Crafted volumes whose structure makes the work grow with the damage, and the scans over them:
//   bench_damage chain N FILE       an NTFS volume of N deleted files, each one's parent the file before
//                                   it, with names of 200 characters
//   bench_damage rings N FILE       a FAT32 volume whose N free folder clusters lie in rings of 50: each
//                                   one's ".." and deleted subfolder entries name the next ones
//   bench_damage scan-ntfs FILE     the direct NTFS scan; prints results, seconds and peak RSS
//   bench_damage scan-fat32 FILE    the direct FAT32 scan (with the lost-folder search), the same
// Making and scanning are separate runs, so the peak RSS is the scan's alone.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fat32/fat32_scan.h"
#include "fat32/fat_image_builder.h"
#include "ntfs/chain_volume.h"
#include "ntfs/ntfs_scan.h"

namespace {

using namespace vantrel;

constexpr size_t kNameUnits = 200;
constexpr uint32_t kRingSize = 50;

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

std::vector<uint8_t> RingVolume(uint32_t folders) {
  const uint32_t first = 100;
  test::TFatImageBuilder image(512, 1, first + folders + 100);
  for (uint32_t k = 0; k < folders; ++k) {
    const uint32_t ringStart = first + k / kRingSize * kRingSize;
    const uint32_t ringSize = std::min(kRingSize, first + folders - ringStart);
    const auto inRing = [&](uint32_t step) { return ringStart + (k - ringStart + step) % ringSize; };
    const uint32_t cluster = first + k;
    auto entries = test::DotEntries(cluster, inRing(1));
    entries.push_back(test::Deleted(test::ShortEntry("NEXT       ", 0x10, inRing(1), 0)));
    entries.push_back(test::Deleted(test::ShortEntry("FARTHER    ", 0x10, inRing(7), 0)));
    entries.push_back(test::Deleted(test::ShortEntry("BACK       ", 0x10, inRing(ringSize - 1), 0)));
    for (int f = 0; f < 3; ++f)
      entries.push_back(test::Deleted(test::ShortEntry(fmt::format("F{:06}{}TXT", cluster, f), 0x20, 50, 100)));
    image.PutEntries(cluster, 0, entries);
  }
  return image.Bytes;
}

TScanReporter Quiet() {
  TScanReporter reporter;
  reporter.SafeLog = [](const std::string&) {};
  reporter.SafeProgress = [](uint64_t, uint64_t, const std::string&) {};
  return reporter;
}

int Scan(bool ntfs, const std::string& path) {
  const TScanTarget target{.SourcePath = path, .Where = swDiskImage, .Masks = {"*.*"}};
  TScanContext context;
  context.Reporter = Quiet();
  std::vector<TFoundFile> found;
  const auto start = std::chrono::steady_clock::now();
  try {
    found = ntfs ? FastScanNtfsDirect(target, context).Found : FastScanFat32Direct(target, context).Found;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "scan failed: %s\n", e.what());
    return 1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  size_t lostFiles = 0;
  for (const TFoundFile& f : found) lostFiles += f.FullPath.rfind("Lost files/", 0) == 0 ? 1 : 0;
  std::printf("results=%zu under_lost_files=%zu seconds=%.2f peak_rss_mib=%.1f\n", found.size(), lostFiles,
              seconds, static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if ((mode == "chain" || mode == "rings") && argc == 4) {
    const unsigned long count = std::stoul(argv[2]);
    WriteFile(argv[3], mode == "chain" ? test::ParentChainVolume(count, kNameUnits) : RingVolume(static_cast<uint32_t>(count)));
    return 0;
  }
  if ((mode == "scan-ntfs" || mode == "scan-fat32") && argc == 3) return Scan(mode == "scan-ntfs", argv[2]);
  std::fprintf(stderr, "usage: %s chain|rings N FILE | scan-ntfs|scan-fat32 FILE\n", argv[0]);
  return 2;
}
