// Times the direct FAT32 scan of one image: bench_fat32 IMAGE [DEBUG_LOG]. Without DEBUG_LOG the
// engine runs with reporters that drop every line; with it, through the run log's FAT32 forwarding,
// which appends each line to that file as a scan does.
#include <chrono>
#include <cstdio>
#include <string>

#include "fat32/fat32_scan.h"
#include "scan/main_thread_queue.h"
#include "scan/run_log.h"

namespace {

class TNullView : public vantrel::TScanView {
 public:
  vantrel::TScanSelection GetSelection() override { return {}; }
  void ShowWarning(const std::string&) override {}
  void ShowError(const std::string&, const std::error_code&) override {}
  void ShowInformation(const std::string&) override {}
  void SetRunState(bool) override {}
  void SetProgress(bool, int) override {}
  void SetStatusText(const std::string&) override {}
  void ClearLogMemo() override {}
  void AppendLogMemo(const std::string&) override {}
  void ClearResultsList() override {}
  void FillResultsList() override {}
  std::vector<size_t> CheckedRows() override { return {}; }
  bool AskWriteOverwritten(int) override { return false; }
  bool PickOutputFolder(std::string&) override { return false; }
  bool RefuseOutputFolder(const std::string&) override { return false; }
  void ShowRecoveryResult(const std::string&, const std::string&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s IMAGE [DEBUG_LOG]\n", argv[0]);
    return 2;
  }
  vantrel::TPumpedQueue queue;
  TNullView view;
  vantrel::TRunLog log(queue, view, argc > 2 ? argv[2] : "/dev/null");
  vantrel::TScanReporter reporter;
  if (argc > 2) {
    log.StartDebugLogFile();
    reporter = log.Fat32Reporter();
  } else {
    reporter.SafeLog = [](const std::string&) {};
    reporter.SafeProgress = [](uint64_t, uint64_t, const std::string&) {};
  }
  vantrel::TScanContext context;
  context.Reporter = reporter;
  auto start = std::chrono::steady_clock::now();
  const vantrel::TFat32ScanResult result = vantrel::FastScanFat32Direct(
      {.SourcePath = argv[1], .Where = vantrel::swDiskImage, .Masks = {"*.*"}}, context);
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  queue.RunPending();
  std::printf("found=%zu ms=%.1f\n", result.Found.size(), ms);
  return 0;
}
