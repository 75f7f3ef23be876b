/*
 * Chooses the reader that recovery uses for a scan target, and reads an NTFS file's content from
 * its runs in the MFT. OpenRecoveryReader opens an NTFS volume directly and reads runs at once
 * when its clusters are larger than kMaxToolClusterSize. Otherwise it returns the tool reader
 * wrapped in TNtfsToolReader, which switches to run reading for good after its first
 * TReaderOpenError. Other file systems get the tool reader alone.
 */
#include "recovery/ntfs_run_reader.h"

#include <fmt/printf.h>

#include "ntfs/file_content.h"
#include "recovery/tsk_reader.h"
#include "scan/text.h"

namespace vantrel {

TReadReport TNtfsRunReader::ReadFile(const std::string& inode, const TByteSink& sink) {
  const std::vector<TUnreadableRange> unreadable = ReadNtfsFileContent(*FVolume, inode, sink);
  TReadReport report;
  // The unreadable count is the sum of the range lengths. It is logged only when it is above zero
  // and a log was given.
  for (const TUnreadableRange& range : unreadable) report.UnreadableBytes += range.Length;
  if (report.UnreadableBytes > 0 && FLog) FLog(UnreadableBytesLogLine(inode, report.UnreadableBytes, unreadable));
  return report;
}

namespace {

// The reader child for a volume the direct NTFS engine scanned. When the child cannot open the file
// system (the library is stricter about system files than the direct engine), every file is read
// from its runs in the MFT instead, as the scan read the volume.
class TNtfsToolReader : public TRecoveryReader {
 public:
  TNtfsToolReader(const TScanTarget& target, TTSKRunner& runner, const std::function<void(const std::string&)>& log)
      : FTool(std::make_unique<TTskReader>(target, runner, log)),
        FSource(TrimControl(target.SourcePath)),
        FWindow(target.Window),
        FLog(log) {}

  TReadReport ReadFile(const std::string& inode, const TByteSink& sink) override {
    if (!FRuns) {
      try {
        return FTool->ReadFile(inode, sink);
      } catch (const TReaderOpenError& e) {
        // If the volume cannot be opened directly either, the bare throw passes on the tool's own
        // TReaderOpenError.
        TNtfsOpenResult opened = OpenNtfsVolume(FSource, FWindow);
        if (opened.Failure != TNtfsOpenFailure::None) throw;
        FLog(std::string(e.what()) + "; files are read from their runs in the MFT");
        FRuns = std::make_unique<TNtfsRunReader>(std::move(opened.Volume), FLog);
        // Once FRuns is set, every later call goes to it. Broken and Announce test FRuns first, so
        // the reset FTool is never dereferenced.
        FTool.reset();
      }
    }
    return FRuns->ReadFile(inode, sink);
  }
  // After the switch this always reports false.
  bool Broken() const override { return !FRuns && FTool->Broken(); }
  void Announce(const std::string& inode) override {
    if (!FRuns) FTool->Announce(inode);
  }

 private:
  std::unique_ptr<TTskReader> FTool;
  std::unique_ptr<TNtfsRunReader> FRuns;
  std::string FSource;
  TSourceWindow FWindow;
  std::function<void(const std::string&)> FLog;
};

}  // namespace

std::unique_ptr<TRecoveryReader> OpenRecoveryReader(const TScanTarget& target, TTSKRunner& runner,
                                                    const std::function<void(const std::string&)>& log) {
  if (target.FileSystem == fsNtfs) {
    TNtfsOpenResult opened = OpenNtfsVolume(TrimControl(target.SourcePath), target.Window);
    if (opened.Failure == TNtfsOpenFailure::None && opened.Volume->ClusterSize > kMaxToolClusterSize) {
      // A cluster size of 2097152 bytes logs "Clusters of 2048 KiB".
      log(fmt::sprintf("Clusters of %d KiB: files are read from their runs in the MFT", opened.Volume->ClusterSize / 1024));
      return std::make_unique<TNtfsRunReader>(std::move(opened.Volume), log);
    }
    return std::make_unique<TNtfsToolReader>(target, runner, log);
  }
  return std::make_unique<TTskReader>(target, runner, log);
}

}  // namespace vantrel
