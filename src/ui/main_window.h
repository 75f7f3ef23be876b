#pragma once
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QFutureWatcher>
#include <QMainWindow>
#include <QMessageBox>
#include <QString>
#include <QUrl>

#include "driver/scan_driver.h"
#include "scan/drive_list.h"
#include "scan/scan_view.h"
#include "ui/qt_main_thread_queue.h"
#include "ui/result_index.h"
#include "ui/results_model.h"
#include "ui/window_settings.h"
#include "ui/start_options.h"
#include "vantrel_config.h"

class QBoxLayout;
class QComboBox;
class QFileDialog;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QStatusBar;
class QToolBar;
class QToolButton;

namespace vantrel {

class TFolderTree;
class TSearchWhat;
class TSourcePicker;
class TStatusPanel;
class TPreviewPane;
class TResultFilter;
class TResultsView;

// What the window asks of the outside world. Tests replace the members to answer boxes and pickers
// and to fix the drive list; empty members use the real dialogs and the system's drives.
struct TFrmMainHooks {
  // Every message box of the window goes through here.
  std::function<void(QMessageBox::Icon icon, const QString& text)> ShowBox;
  // The "Select output folder" picker; false when cancelled.
  std::function<bool(QString& folder)> PickOutputFolder;
  // A question box with Yes and No; true for Yes.
  std::function<bool(const QString& text)> AskYesNo;
  std::function<std::vector<TDriveItem>()> ListDrives;
  // Opens the web site or the output folder; false when no program could open it.
  std::function<bool(const QUrl& url)> OpenUrl;
  // The box after a recovery; true when "Open Output Folder" was chosen.
  std::function<bool(const QString& text)> AskOpenOutputFolder;
  // The debug log file of the run log; empty: TRunLog::DefaultDebugLogPath().
  std::string DebugLogPath;
  // The error box of a scan that may not read its source, with "Scan as administrator…" beside OK;
  // true when that was chosen.
  std::function<bool(const QString& text)> OfferAdminScan;
  // The pkexec to start the window again with; empty: FindPkexec().
  QString Pkexec;
  // The file dialog of "Save Scan" (`save`) or "Open Scan"; false when cancelled.
  std::function<bool(bool save, QString& path)> PickScanFile;
};

// The main window: the selectors that make up a scan request, the results list and the commands.
// The scans, Stop and recovery run in the scan driver; the window is its TScanView.
class TFrmMain : public QMainWindow, public TScanView {
  Q_OBJECT

 public:
  static constexpr const char* kApplicationTitle = "Vantrel File Recovery";
  static constexpr const char* kVersionText = VANTREL_VERSION_TEXT;

  explicit TFrmMain(TFrmMainHooks hooks = {}, QWidget* parent = nullptr);
  ~TFrmMain() override;

  TFrmMainHooks& Hooks() { return FHooks; }
  TScanDriver& Driver() { return *FDriver; }
  TResultsModel& Results() { return *FModel; }
  QString StatusText() const;
  int SortColumn() const { return FSortColumn; }
  bool SortAscending() const { return FSortAscending; }

  // The text of an error box: the message, and what to do about its cause: for a source this user
  // may not read (and who is not root), how to run the program as root; for a whole disk, where
  // its partition is chosen.
  static QString ErrorBoxText(const std::string& message, const std::error_code& cause, bool runningAsRoot);
  // Selects what the command line named; what it did not name keeps its default.
  void ApplyStartSelection(const TStartSelection& selection);
  // The About box text for a given year.
  static QString AboutText(int year);
  // The status text for `total` records of which `matching` pass the filter and the chosen folder
  // (when `filtered`).
  QString ResultsStatusText(size_t total, size_t matching, bool filtered) const;
  // Whether the list shows a scan's results (the keys of a large result are built first).
  bool ResultsReady() const { return FHasResults; }
  TFolderTree& Folders() { return *FFolderTree; }

  // TScanView
  TScanSelection GetSelection() override;
  void ShowWarning(const std::string& text) override;
  void ShowError(const std::string& text, const std::error_code& cause) override;
  void ShowInformation(const std::string& text) override;
  void SetRunState(bool running) override;
  void SetProgress(bool marquee, int position) override;
  void SetStatusText(const std::string& text) override;
  void ClearLogMemo() override;
  void AppendLogMemo(const std::string& line) override;
  void ClearResultsList() override;
  void FillResultsList() override;
  std::vector<size_t> CheckedRows() override;
  bool AskWriteOverwritten(int count) override;
  // The question AskWriteOverwritten asks.
  static QString WriteOverwrittenText(int count);
  bool PickOutputFolder(std::string& folder) override;
  bool RefuseOutputFolder(const std::string& reason) override;
  // "Scan finished.", "Scan stopped." when Stop cut the last scan short, or "Opened scan <file>."
  // when the results come from a saved scan.
  QString ScanOutcomeText() const;
  void ShowRecoveryResult(const std::string& text, const std::string& outputFolder) override;

  // Commands and event handlers.
  void tbFastScanClick();
  void tbDeepScanClick();
  void tbStopClick();
  void tbRecoverSelClick();
  void tbRecoverAllClick();
  void tbSaveScanClick();
  void tbOpenScanClick();
  void tbWebClick();
  void tbAboutClick();
  void btCheckAllClick();
  void btUncheckAllClick();
  void CheckSelected1Click();
  void UncheckSelected1Click();
  // The row menu's other commands: the preview of the row, the recovery of the selected rows
  // alone, their full paths to the clipboard.
  void PreviewRowClick();
  void RecoverRowsClick();
  void CopyPathClick();
  // The folder tree's choice, and its menu's recovery of the chosen folder with its structure.
  void tvFoldersChange();
  void RecoverFolderClick();
  void lvFilesColumnClick(int column);
  // The filter box's text, once typing pauses.
  void edFilterApplied(const QString& text);
  // The preview pane shown or hidden (tbPreview).
  void tbPreviewClick(bool shown);
  TPreviewPane& Preview() { return *FPreview; }
  void btnDiskRefreshClick();
  void btnRefreshRecycleBinDiskClick();
  void btnDiskImageBrowseClick();
  void btnFolderBrowseClick();
  void FormResize();
  void ResizeResultColumns();
  int CountChecked() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildToolStrip(QWidget* parent);
  void BuildSelectionPanel(QWidget* parent);
  void BuildResultsList(QWidget* parent);
  void BuildStatusBar();
  void FormCreate();
  void FormDestroy();
  std::vector<TDriveItem> ListDriveItems() const;
  // The smallest window size at which no control overlaps another or is cut.
  void FitMinimumSize();
  // The panel width from which the two selectors stand side by side.
  int SideBySideWidth() const;
  // Tool bar buttons with their texts under the icons, or icons alone.
  void ShowToolBarTexts(bool show);
  int FToolBarTextWidth = 0;
  int FToolBarIconWidth = 0;
  void BuildShortcuts();
  // The file dialog of "Save Scan" (`save`) or "Open Scan"; false when cancelled.
  bool PickScanFile(bool save, QString& path);
  // Size, position, column widths and preview as the last run left them.
  void ApplySettings();
  // Gives the window `wanted` size at `position` (centred without one), both cut to what the
  // screen there shows, and never below the smallest size.
  void PlaceOnScreen(QSize wanted, std::optional<QPoint> position);
  void SaveSettings();
  void ShowSortIndicator();
  // The sort and filter keys of a new FFound; a large one on a thread of its own, after which the
  // rows are shown.
  void BuildResultIndex();
  // Sorts and shows a new FFound once its keys are built.
  void ShowNewResults();
  // Recovers the given records with the ticks left as they are.
  void RecoverRecords(std::vector<size_t> records);
  // Sorts FFound, the keys and the marks by the current sort column; the order applied (position i
  // holds what was at order[i]), empty when nothing moved.
  std::vector<uint32_t> SortResults();
  // The records of the selected rows and of the current row (-1: none), to choose again when the
  // rows change (a sort, the filter, another folder).
  struct TChosenRecords {
    std::vector<uint32_t> Selected;
    int64_t Current = -1;
  };
  TChosenRecords ChosenRecords() const;
  // Selects the chosen records that are shown and shows the current one, else the list's top.
  void ChooseRecords(TChosenRecords chosen);
  // Shows the records that pass the filter and lie in the chosen folder, with the status text.
  void ShowResultRows();
  // ShowResultRows after the filter or the folder changed, with the chosen records chosen again.
  void ShowResultRowsKeepingChoice();
  void ShowCheckedCount(int count);
  // The preview of the one selected record, or why there is none.
  void UpdatePreview();
  // Space: ticks or unticks the current row (with the other selected rows), whatever the column.
  void ToggleCurrentRowCheck();
  void ShowBox(QMessageBox::Icon icon, const QString& text);
  std::vector<int> SelectedRows() const;
  void OfferAdminScan(const std::string& message, const std::error_code& cause);
  // A new scan drops the ticks of the last one: true when there are none or the user agrees.
  bool ConfirmDropTicks();

  TFrmMainHooks FHooks;
  TQtMainThreadQueue FQueue;
  std::unique_ptr<TScanDriver> FDriver;
  int FSortColumn = -1;
  bool FSortAscending = true;
  bool FBusyCursor = false;
  // Placed again at the first showing, when the frame's size is known.
  bool FPlacedWithFrame = false;
  // What the window keeps between runs; read at creation, written when the window goes.
  TWindowSettings FSettings;
  // The keys of FFound for sorting and filtering, built once per scan.
  TResultIndex FIndex;
  std::string FFilterNeedle;
  // Whether the list shows a scan's results (false before the first scan, while one runs and while
  // the keys of its results are built).
  bool FHasResults = false;
  // Counts result sets, so that the keys of one that was cleared meanwhile are dropped.
  uint64_t FResultGeneration = 0;
  QFutureWatcher<TResultIndex>* FIndexWatcher = nullptr;
  // What a recovery of some rows or of a folder takes in place of the ticked records.
  std::optional<std::vector<size_t>> FRecoverOnly;
  bool FStartingScan = false;  // within the Fast Scan command, before its worker starts

  QToolBar* FCommandBar = nullptr;
  QToolButton* tbFastScan = nullptr;
  QToolButton* tbDeepScan = nullptr;
  QToolButton* tbStop = nullptr;
  QToolButton* tbOpenScan = nullptr;
  QToolButton* tbSaveScan = nullptr;
  QToolButton* btCheckAll = nullptr;
  QToolButton* btUncheckAll = nullptr;
  QToolButton* tbRecoverSel = nullptr;
  QToolButton* tbRecoverAll = nullptr;
  QToolButton* tbPreview = nullptr;
  QToolBar* FHelpBar = nullptr;
  QToolButton* tbWeb = nullptr;
  QToolButton* tbAbout = nullptr;
  QToolButton* FHelpBarRecoverAll = nullptr;
  QWidget* FSelectionPanel = nullptr;
  QBoxLayout* FSelectionLayout = nullptr;
  TSourcePicker* FSource = nullptr;
  TSearchWhat* FSearch = nullptr;
  TResultFilter* edFilter = nullptr;
  TResultsView* lvFiles = nullptr;
  QSplitter* FResultsSplitter = nullptr;
  TFolderTree* FFolderTree = nullptr;
  TPreviewPane* FPreview = nullptr;
  TResultsModel* FModel = nullptr;
  TStatusPanel* FStatus = nullptr;
  QPlainTextEdit* memoLog = nullptr;
};

}  // namespace vantrel
