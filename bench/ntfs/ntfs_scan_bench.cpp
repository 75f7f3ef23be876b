// Runs the direct NTFS scan once over an image and prints what it found, for bench_ntfs.sh.
#include <cstdio>
#include <string>
#include <vector>

#include "ntfs/ntfs_scan.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s IMAGE [MASKS]\n", argv[0]);
    return 2;
  }
  vantrel::TScanRequest request;
  request.FLastWhereMode = vantrel::swDiskImage;
  std::string summary;
  std::string geometry;
  vantrel::TScanReporter reporter;
  // Keeps the last log line as the summary and, separately, the latest line that begins with the
  // geometry prefix (rfind at position 0 tests only the start).
  reporter.SafeLog = [&](const std::string& line) {
    if (line.rfind("Fast Direct NTFS geometry:", 0) == 0) geometry = line;
    summary = line;
  };
  reporter.SafeProgress = [](uint64_t, uint64_t, const std::string&) {};
  // An optional second argument is one mask string; without it every name matches "*.*".
  const std::vector<std::string> masks = {argc > 2 ? argv[2] : "*.*"};
  try {
    vantrel::FastScanNtfsDirect(request, reporter, argv[1], masks);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  // The found count comes from the request, which the scan fills.
  std::printf("%s\n%s\nfound=%zu\n", geometry.c_str(), summary.c_str(), request.FFound.size());
  return 0;
}
