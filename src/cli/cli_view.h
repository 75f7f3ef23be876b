#pragma once
#include <functional>
#include <string>
#include <vector>

#include "scan/scan_view.h"

namespace vantrel {

// The terminal's side of a scan: boxes become lines on stderr, the progress bar a status line on
// stderr when it is a terminal, and the results list is handed to a callback.
class TCliView : public TScanView {
 public:
  TScanSelection Selection;
  std::string OutputFolder;
  bool IncludeOverwritten = false;  // the answer to AskWriteOverwritten
  bool Verbose = false;
  bool ShowProgress = false;
  // Called when the driver fills the results list; returns the rows to tick for a recovery.
  std::function<std::vector<size_t>()> OnResults;
  // Every run-log message (without its time stamp), as it reaches the memo.
  std::function<void(const std::string& message)> OnLogLine;

  bool Failed() const { return FFailed; }
  // The output folder was refused: it lies on the scanned disk.
  bool OutputRefused() const { return FOutputRefused; }
  bool ResultsShown() const { return FResultsShown; }
  // The line printed after an error with this cause (what to do about it), or "".
  static std::string ErrorAdvice(const std::error_code& cause, bool runningAsRoot);

  TScanSelection GetSelection() override { return Selection; }
  void ShowWarning(const std::string& text) override;
  void ShowError(const std::string& text, const std::error_code& cause) override;
  void ShowInformation(const std::string& text) override;
  void SetRunState(bool running) override;
  void SetProgress(bool marquee, int position) override;
  void SetStatusText(const std::string& text) override;
  void ClearLogMemo() override {}
  void AppendLogMemo(const std::string& line) override;
  void ClearResultsList() override { FChecked.clear(); }
  void FillResultsList() override;
  std::vector<size_t> CheckedRows() override { return FChecked; }
  bool AskWriteOverwritten(int) override { return IncludeOverwritten; }
  bool PickOutputFolder(std::string& folder) override;
  bool RefuseOutputFolder(const std::string& reason) override;
  void ShowRecoveryResult(const std::string& text, const std::string& outputFolder) override;

 private:
  void ClearProgressLine();

  bool FFailed = false;
  bool FOutputRefused = false;
  bool FResultsShown = false;
  bool FProgressLineShown = false;
  std::vector<size_t> FChecked;
};

}  // namespace vantrel
