/*
 * Builds and runs the recovery program's main window. It has a tool strip, a panel for choosing
 * the source and masks, a filter row, a splitter holding a folder tree, the results list and a
 * preview, and a status bar. Button clicks, shortcuts and list signals are passed to a
 * TScanDriver, which calls back into the window to set the run state, progress, status text,
 * message boxes and results. Found records live in the driver's FFound vector; the window keeps a
 * TResultIndex of sort and filter keys for them, and the TResultsModel shows rows that point into
 * it, so a sort reorders all three together. Each dialog has an optional hook in FHooks that takes
 * its place when set. Window geometry, column widths, preview state and the last output folder are
 * loaded once at construction and saved when the window is destroyed.
 */
#include "ui/main_window.h"

#include <unistd.h>

#include <cmath>

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDate>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QFileInfo>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <fmt/printf.h>

#include "platform/os_error.h"
#include "scan/masks.h"
#include "scan/partition_list.h"
#include "scan/text.h"
#include "ui/admin_relaunch.h"
#include "ui/folder_tree.h"
#include "ui/search_what.h"
#include "ui/source_picker.h"
#include "ui/status_panel.h"
#include "ui/preview_pane.h"
#include "ui/result_filter.h"
#include "ui/results_view.h"
#include "ui/result_sort.h"
#include "vantrel_config.h"

// The icons live in the window's static library; their resource is registered explicitly.
static void InitIconResources() { Q_INIT_RESOURCE(icons); }

namespace vantrel {

namespace {

// Pixel sizes shared by the layout builders and FitMinimumSize, so the smallest window size is
// summed from the same parts the layout is built of.
constexpr int kToolStripHeight = 64;
constexpr int kHelpBarWidth = 152;
constexpr int kSelectionPanelHeight = 82;
constexpr int kGroupMargin = 4;
// From this many records on, the sort and filter keys are built off the main thread.
constexpr size_t kBackgroundIndexRecords = 50000;

// A tool button's width with its caption, at the least.
constexpr int kToolButtonWidth = 70;

// Takes the desktop theme's icon by name and falls back to the bundled SVG when the theme has
// none; e.g. ("system-search", "search") falls back to :/icons/search.svg.
QIcon ToolIcon(const char* themeName, const char* fallback) {
  return QIcon::fromTheme(QString::fromLatin1(themeName), QIcon(QStringLiteral(":/icons/%1.svg").arg(fallback)));
}

// The button is owned by the bar, and addWidget wraps it in an action, which is what the callers
// hide when a button must not show.
QToolButton* AddToolButton(QToolBar* bar, const char* name, const char* text, const char* hint,
                           const char* themeName, const char* fallback) {
  auto* button = new QToolButton(bar);
  button->setObjectName(QString::fromLatin1(name));
  button->setText(QString::fromLatin1(text));
  button->setToolTip(QString::fromLatin1(hint));
  button->setIcon(ToolIcon(themeName, fallback));
  button->setIconSize(QSize(24, 24));
  button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  // 70 wide as a rule; a caption that needs more (wider desktop fonts) widens its button instead of
  // being cut short.
  button->setFixedHeight(54);
  button->setMinimumWidth(kToolButtonWidth);
  button->setAutoRaise(true);
  bar->addWidget(button);
  return button;
}

}  // namespace

// The driver is made before any widget and keeps FQueue and the window as its callback target. The
// calls below depend on their order: FormCreate fills and fits widgets that the Build* calls made,
// FitMinimumSize reads their size hints, and ApplySettings comes last so the saved size is clamped
// against that minimum.
TFrmMain::TFrmMain(TFrmMainHooks hooks, QWidget* parent)
    : QMainWindow(parent), FHooks(std::move(hooks)), FQueue(this) {
  InitIconResources();
  setObjectName(QStringLiteral("FrmMain"));
  // An empty DebugLogPath selects the driver constructor that writes no debug log.
  FDriver = FHooks.DebugLogPath.empty() ? std::make_unique<TScanDriver>(FQueue, *this)
                                        : std::make_unique<TScanDriver>(FQueue, *this, FHooks.DebugLogPath);
  // The font is set before the children are built, so the size hints measured while building (the
  // tool bar widths) already use it.
  QFont font = this->font();
  font.setPixelSize(12);
  setFont(font);
  setWindowIcon(QIcon(QStringLiteral(":/icons/vantrel.svg")));

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  BuildToolStrip(central);
  BuildSelectionPanel(central);
  BuildResultsList(central);
  setCentralWidget(central);
  BuildStatusBar();

  // AppendLogMemo and ClearLogMemo write to this field; nothing in this file shows it.
  memoLog = new QPlainTextEdit(central);
  memoLog->setObjectName(QStringLiteral("memoLog"));
  memoLog->setReadOnly(true);
  memoLog->hide();

  // Default size, which ApplySettings replaces with the saved size when that size is valid.
  resize(1024, 590);

  FormCreate();
  BuildShortcuts();
  FitMinimumSize();
  ApplySettings();
}

// Saved column widths are used only when there is exactly one per column; a list of any other
// length is ignored and the fitted widths stay. SetColumnsByUser(true) is what SaveSettings checks
// before writing widths back.
void TFrmMain::ApplySettings() {
  FSettings = TWindowSettings::Load();
  PlaceOnScreen(FSettings.Size.isValid() ? FSettings.Size : size(), FSettings.Position);
  if (FSettings.ColumnWidths.size() == kResultColumnCount) {
    for (int column = 0; column < kResultColumnCount; ++column) lvFiles->setColumnWidth(column, FSettings.ColumnWidths[column]);
    lvFiles->SetColumnsByUser(true);
  }
  // setChecked emits toggled when the state changes, so tbPreviewClick shows or hides the pane to
  // match.
  tbPreview->setChecked(FSettings.PreviewVisible);
  // Maximizing comes after placement, so the normal geometry the window restores to is the saved
  // one.
  if (FSettings.Maximized) setWindowState(windowState() | Qt::WindowMaximized);
}

// Uses the screen under the saved position. It falls back to the primary screen when there is no
// position or the position lies off every screen. With no screen at all, only the size is set, and
// never below the minimum.
void TFrmMain::PlaceOnScreen(QSize wanted, std::optional<QPoint> position) {
  const QScreen* screen = position ? QGuiApplication::screenAt(*position) : nullptr;
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    resize(wanted.expandedTo(minimumSize()));
    return;
  }
  // A window larger than the screen, or left where a screen used to be, comes back whole on one.
  // The frame counts once the window has one (from its first showing on).
  const QRect available = screen->availableGeometry();
  // Before the first showing, frameGeometry equals geometry, so the frame is zero; showEvent calls
  // this method again once the frame exists.
  const QSize frame = frameGeometry().size() - size();
  // The size is capped to what fits on the screen with the frame and then raised to the minimum,
  // so the minimum wins if the two clash.
  resize(wanted.boundedTo(available.size() - frame).expandedTo(minimumSize()));
  const QSize outer = size() + frame;
  // Without a saved position, the outer rectangle is centred in the available area.
  const QPoint wantedAt = position ? *position : available.center() - QRect(QPoint(), outer).center();
  // Keeps the whole frame on screen. E.g. with an available area of 0..1919, an outer width of
  // 1030 and a wanted x of 1500, min(1500, 1920-1030) gives 890; the max keeps the left edge on
  // screen when the window is wider than the area.
  const int x = std::max(available.left(), std::min(wantedAt.x(), available.right() + 1 - outer.width()));
  const int y = std::max(available.top(), std::min(wantedAt.y(), available.bottom() + 1 - outer.height()));
  move(x, y);
}

// Places the window again on its first normal showing, now that the frame size is known.
// FPlacedWithFrame stops later showings (after minimising, say) from moving it. A maximized or
// full-screen window is left alone and gets placed on a later normal showing.
void TFrmMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (FPlacedWithFrame || isMaximized() || isFullScreen()) return;
  FPlacedWithFrame = true;
  PlaceOnScreen(size(), pos());
}

void TFrmMain::SaveSettings() {
  FSettings.Maximized = isMaximized();
  // For a maximized window the normal geometry is stored, so the next start restores the window to
  // its unmaximized place and then maximizes it.
  FSettings.Position = FSettings.Maximized ? normalGeometry().topLeft() : pos();
  FSettings.Size = FSettings.Maximized ? normalGeometry().size() : size();
  FSettings.ColumnWidths.clear();
  // Widths are written only when the user set them; an empty list makes ApplySettings keep the
  // fitted widths.
  if (lvFiles->ColumnsByUser())
    for (int column = 0; column < kResultColumnCount; ++column) FSettings.ColumnWidths.push_back(lvFiles->columnWidth(column));
  FSettings.PreviewVisible = tbPreview->isChecked();
  FSettings.Save();
}

// FormDestroy runs before the child widgets are destroyed, which matters because SaveSettings
// reads them.
TFrmMain::~TFrmMain() { FormDestroy(); }

void TFrmMain::BuildToolStrip(QWidget* parent) {
  auto* strip = new QWidget(parent);
  strip->setObjectName(QStringLiteral("ToolStrip"));
  strip->setFixedHeight(kToolStripHeight);
  auto* layout = new QHBoxLayout(strip);
  layout->setContentsMargins(2, 0, 2, 0);
  layout->setSpacing(0);

  FCommandBar = new QToolBar(strip);
  FCommandBar->setObjectName(QStringLiteral("ToolBar1"));
  FCommandBar->setMovable(false);
  tbFastScan = AddToolButton(FCommandBar, "tbFastScan", "Fast Scan", "Fast MFT Scan (F5)", "system-search", "search");
  tbDeepScan = AddToolButton(FCommandBar, "tbDeepScan", "Deep Scan",
                             "Deep Scan: read the whole source for lost volumes and earlier file systems (Shift+F5)",
                             "edit-find", "search");
  tbStop = AddToolButton(FCommandBar, "tbStop", "Stop", "Stop (Esc)", "process-stop", "forbidden");
  tbStop->setEnabled(false);
  FCommandBar->addSeparator();
  tbOpenScan = AddToolButton(FCommandBar, "tbOpenScan", "Open Scan", "Show a saved scan's results without scanning (Ctrl+O)",
                             "document-open", "open-scan");
  tbSaveScan = AddToolButton(FCommandBar, "tbSaveScan", "Save Scan", "Keep the results to recover from later (Ctrl+S)",
                             "document-save-as", "save-scan");
  FCommandBar->addSeparator();
  btCheckAll = AddToolButton(FCommandBar, "btCheckAll", "Check All", "Check All", "edit-select-all", "select");
  btUncheckAll = AddToolButton(FCommandBar, "btUncheckAll", "Uncheck All", "Uncheck All", "edit-clear", "select-none");
  tbRecoverSel = AddToolButton(FCommandBar, "tbRecoverSel", "Recover Sel", "Recover...", "document-save", "recycle");
  tbRecoverSel->setEnabled(false);
  tbRecoverAll = AddToolButton(FCommandBar, "tbRecoverAll", "Recover All", "Recover All", "document-save-all", "recycle");
  // A QToolBar shows its widgets through actions; hiding the button alone would leave a gap.
  FCommandBar->actions().last()->setVisible(false);
  FCommandBar->addSeparator();
  tbPreview = AddToolButton(FCommandBar, "tbPreview", "Preview", "Show the beginning of the selected file (F3)",
                            "document-preview", "preview");
  tbPreview->setCheckable(true);
  layout->addWidget(FCommandBar, 1);
  // Measures the bar twice before the window shows, first with captions and then with icons only.
  // FormResize compares the window width with the first measure, and FitMinimumSize uses the
  // second. The bar is left with captions shown.
  FToolBarTextWidth = FCommandBar->sizeHint().width();
  ShowToolBarTexts(false);
  FToolBarIconWidth = FCommandBar->sizeHint().width();
  ShowToolBarTexts(true);

  FHelpBar = new QToolBar(strip);
  FHelpBar->setObjectName(QStringLiteral("ToolBar2"));
  FHelpBar->setMovable(false);
  FHelpBar->setFixedWidth(kHelpBarWidth);
  tbWeb = AddToolButton(FHelpBar, "tbWeb", "Website", "Visit Website", "applications-internet", "web");
  tbAbout = AddToolButton(FHelpBar, "tbAbout", "About", "About Program...", "help-about", "info");
  // A second, hidden Recover All sits in the help bar. It is connected like the first and is
  // enabled and disabled with the run state.
  FHelpBarRecoverAll = AddToolButton(FHelpBar, "ToolButton10", "Recover All", "Recover All", "document-save-all", "recycle");
  // Hidden through its action, as with the first Recover All.
  FHelpBar->actions().last()->setVisible(false);
  layout->addWidget(FHelpBar);
  parent->layout()->addWidget(strip);

  connect(tbFastScan, &QToolButton::clicked, this, &TFrmMain::tbFastScanClick);
  connect(tbDeepScan, &QToolButton::clicked, this, &TFrmMain::tbDeepScanClick);
  connect(tbStop, &QToolButton::clicked, this, &TFrmMain::tbStopClick);
  connect(tbOpenScan, &QToolButton::clicked, this, &TFrmMain::tbOpenScanClick);
  connect(tbSaveScan, &QToolButton::clicked, this, &TFrmMain::tbSaveScanClick);
  connect(btCheckAll, &QToolButton::clicked, this, &TFrmMain::btCheckAllClick);
  connect(btUncheckAll, &QToolButton::clicked, this, &TFrmMain::btUncheckAllClick);
  connect(tbRecoverSel, &QToolButton::clicked, this, &TFrmMain::tbRecoverSelClick);
  connect(tbRecoverAll, &QToolButton::clicked, this, &TFrmMain::tbRecoverAllClick);
  connect(FHelpBarRecoverAll, &QToolButton::clicked, this, &TFrmMain::tbRecoverAllClick);
  connect(tbWeb, &QToolButton::clicked, this, &TFrmMain::tbWebClick);
  connect(tbPreview, &QToolButton::toggled, this, &TFrmMain::tbPreviewClick);
  connect(tbAbout, &QToolButton::clicked, this, &TFrmMain::tbAboutClick);
}

void TFrmMain::BuildSelectionPanel(QWidget* parent) {
  FSelectionPanel = new QWidget(parent);
  FSelectionPanel->setObjectName(QStringLiteral("SelectionPanel"));
  // The panel's own resize events reach eventFilter, which calls FormResize to switch the groups
  // between side by side and stacked.
  FSelectionPanel->installEventFilter(this);
  // A QBoxLayout, not a fixed horizontal one, so FormResize can change its direction.
  FSelectionLayout = new QBoxLayout(QBoxLayout::LeftToRight, FSelectionPanel);
  FSelectionLayout->setContentsMargins(kGroupMargin, kGroupMargin, 2 * kGroupMargin, kGroupMargin);
  FSelectionLayout->setSpacing(2 * kGroupMargin);
  // The picker gets its drives through ListDriveItems, so a ListDrives hook replaces the system
  // listing.
  FSource = new TSourcePicker([this] { return ListDriveItems(); }, FSelectionPanel);
  FSearch = new TSearchWhat(FSelectionPanel);
  for (QWidget* group : {static_cast<QWidget*>(FSource), static_cast<QWidget*>(FSearch)}) {
    // Each group is at least the panel height less its top and bottom margins: 82 - 2*4 = 74
    // pixels.
    group->setMinimumHeight(kSelectionPanelHeight - 2 * kGroupMargin);
    FSelectionLayout->addWidget(group, 1);
  }
  FSelectionPanel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  parent->layout()->addWidget(FSelectionPanel);
  connect(FSource, &TSourcePicker::StatusText, this, [this](const QString& text) { SetStatusText(text.toStdString()); });
  connect(FSource, &TSourcePicker::LayoutChanged, this, &TFrmMain::FitMinimumSize);
}

void TFrmMain::BuildResultsList(QWidget* parent) {
  auto* filterRow = new QWidget(parent);
  filterRow->setObjectName(QStringLiteral("FilterPanel"));
  auto* filterLayout = new QHBoxLayout(filterRow);
  filterLayout->setContentsMargins(kGroupMargin, 0, kGroupMargin, kGroupMargin);
  edFilter = new TResultFilter(filterRow);
  filterLayout->addWidget(edFilter);
  filterRow->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  parent->layout()->addWidget(filterRow);
  connect(edFilter, &TResultFilter::FilterApplied, this, &TFrmMain::edFilterApplied);

  FResultsSplitter = new QSplitter(Qt::Horizontal, parent);
  FResultsSplitter->setObjectName(QStringLiteral("ResultsSplitter"));
  FResultsSplitter->setChildrenCollapsible(false);
  FFolderTree = new TFolderTree(FResultsSplitter);
  connect(FFolderTree, &TFolderTree::FolderChosen, this, &TFrmMain::tvFoldersChange);
  connect(FFolderTree, &TFolderTree::RecoverFolderRequested, this, &TFrmMain::RecoverFolderClick);
  lvFiles = new TResultsView(FResultsSplitter);
  // The model's parent is the view, which owns it. The view's selection model exists only after
  // setModel, so the selectionChanged connection below must come after it.
  FModel = new TResultsModel(lvFiles);
  lvFiles->setModel(FModel);
  connect(FModel, &TResultsModel::CheckedCountChanged, this, &TFrmMain::ShowCheckedCount);
  connect(lvFiles, &TResultsView::PreviewRequested, this, &TFrmMain::PreviewRowClick);
  connect(lvFiles, &TResultsView::RecoverRowsRequested, this, &TFrmMain::RecoverRowsClick);
  connect(lvFiles, &TResultsView::CopyPathRequested, this, &TFrmMain::CopyPathClick);
  connect(lvFiles, &TResultsView::CheckSelectedRequested, this, [this](bool checked) {
    if (checked)
      CheckSelected1Click();
    else
      UncheckSelected1Click();
  });
  connect(lvFiles, &TResultsView::ToggleCheckRequested, this, &TFrmMain::ToggleCurrentRowCheck);
  connect(lvFiles->horizontalHeader(), &QHeaderView::sectionClicked, this, &TFrmMain::lvFilesColumnClick);
  connect(lvFiles->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TFrmMain::UpdatePreview);

  FPreview = new TPreviewPane(FResultsSplitter);
  // The preview starts hidden and with zero width; toggling tbPreview shows it.
  FPreview->hide();
  FResultsSplitter->addWidget(FFolderTree);
  FResultsSplitter->addWidget(lvFiles);
  FResultsSplitter->addWidget(FPreview);
  // Extra width is shared 1:4:2 among the folder tree, the list and the preview.
  FResultsSplitter->setStretchFactor(0, 1);
  FResultsSplitter->setStretchFactor(1, 4);
  FResultsSplitter->setStretchFactor(2, 2);
  FResultsSplitter->setSizes({200, 800, 0});
  // The cast is needed for addWidget's stretch argument; the central layout is the QVBoxLayout
  // made in the constructor.
  static_cast<QBoxLayout*>(parent->layout())->addWidget(FResultsSplitter, 1);
}

void TFrmMain::BuildShortcuts() {
  // Each shortcut works from any child of the window. The scan, save, open and stop keys act only
  // while their button is enabled, so the keys follow the same run state as the buttons.
  auto add = [this](const QKeySequence& keys, auto handler) {
    auto* shortcut = new QShortcut(keys, this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, handler);
  };
  add(QKeySequence(Qt::Key_F5), [this] {
    if (tbFastScan->isEnabled()) tbFastScanClick();
  });
  add(QKeySequence(Qt::SHIFT | Qt::Key_F5), [this] {
    if (tbDeepScan->isEnabled()) tbDeepScanClick();
  });
  add(QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { close(); });
  add(QKeySequence(Qt::CTRL | Qt::Key_S), [this] {
    if (tbSaveScan->isEnabled()) tbSaveScanClick();
  });
  add(QKeySequence(Qt::CTRL | Qt::Key_O), [this] {
    if (tbOpenScan->isEnabled()) tbOpenScanClick();
  });
  add(QKeySequence(Qt::Key_Escape), [this] {
    if (tbStop->isEnabled()) tbStopClick();
  });
  add(QKeySequence(Qt::Key_F3), [this] { tbPreview->toggle(); });
  add(QKeySequence(Qt::CTRL | Qt::Key_F), [this] {
    edFilter->setFocus(Qt::ShortcutFocusReason);
    edFilter->selectAll();
  });
  // Enter in a source or mask field starts the scan, as "Fast Scan" would.
  std::vector<QLineEdit*> fields = FSource->Fields();
  const std::vector<QLineEdit*> masks = FSearch->Fields();
  fields.insert(fields.end(), masks.begin(), masks.end());
  // Enter in any of these fields runs the same handler as the Fast Scan button, tick confirmation
  // included.
  for (QLineEdit* field : fields) connect(field, &QLineEdit::returnPressed, this, &TFrmMain::tbFastScanClick);
}

// Called at construction, when the source picker changes layout, when the status bar's height
// changes and when the selection groups switch direction.
void TFrmMain::FitMinimumSize() {
  // On a narrow window the tool bar shows its icons alone (their tooltips and keys name them).
  const int tools = FToolBarIconWidth + kHelpBarWidth + 4;
  // The group boxes stack when the window is narrower than both side by side.
  const int group = std::max(FSource->minimumSizeHint().width(), FSearch->minimumSizeHint().width());
  // One margin on the left and two on the right, as the panel layout sets them: the width of the
  // groups when stacked.
  const int panelWidth = group + 3 * kGroupMargin;
  // Keeps at least the header and four rows of the list visible.
  const int listRows = lvFiles->horizontalHeader()->sizeHint().height() + 4 * lvFiles->verticalHeader()->defaultSectionSize();
  lvFiles->setMinimumHeight(listRows);
  // A status text of several lines makes the bar, and so the smallest window, taller.
  const int height = kToolStripHeight + FSelectionPanel->minimumSizeHint().height() +
                     edFilter->parentWidget()->sizeHint().height() + listRows + FStatus->height() + 8;
  FSelectionPanel->setMinimumWidth(panelWidth);
  // The minimum width needs only the icon-only bar and one group; captions and side-by-side groups
  // appear in FormResize when there is room.
  setMinimumSize(std::max(tools, panelWidth), height);
}

void TFrmMain::BuildStatusBar() {
  FStatus = new TStatusPanel(this);
  setStatusBar(FStatus);
  connect(FStatus, &TStatusPanel::HeightChanged, this, &TFrmMain::FitMinimumSize);
}

void TFrmMain::FormCreate() {
  setWindowTitle(QStringLiteral("%1 %2").arg(QLatin1String(kApplicationTitle), QLatin1String(kVersionText)));


  FSource->Fill();
  FSearch->Fill();

  ResizeResultColumns();

  // -1 means no sort column: SortResults keeps the scan order and ShowSortIndicator hides the
  // arrow.
  FSortColumn = -1;
  FSortAscending = true;

  SetStatusText("Ready.");
  lvFiles->ShowEmptyText(QStringLiteral("Choose where to look, then Fast Scan (F5)"));
}

void TFrmMain::FormDestroy() {
  SaveSettings();
  // A background key build reads FFound by reference, so it must finish before the driver that
  // owns the vector is destroyed after this body.
  if (FIndexWatcher != nullptr) FIndexWatcher->waitForFinished();
  // A scan still running is asked to stop; the driver waits for its worker when it goes.
  if (FDriver->IsRunning()) FDriver->Stop();
}

void TFrmMain::ResizeResultColumns() { lvFiles->FitColumns(); }

std::vector<TDriveItem> TFrmMain::ListDriveItems() const {
  // A ListDrives hook, when set, replaces the system's drive listing.
  return FHooks.ListDrives ? FHooks.ListDrives() : ListDrives();
}

void TFrmMain::btnDiskRefreshClick() { FSource->RefreshDisks(); }

void TFrmMain::btnRefreshRecycleBinDiskClick() { FSource->RefreshRecycleBinDisks(); }

void TFrmMain::btnDiskImageBrowseClick() { FSource->BrowseDiskImage(); }

void TFrmMain::btnFolderBrowseClick() { FSource->BrowseFolder(); }

void TFrmMain::tbWebClick() {
  const QUrl url(QStringLiteral(VANTREL_WEBSITE_URL));
  // The OpenUrl hook, when set, replaces the desktop opener; on failure the warning names the
  // address so the user can open it by hand.
  const bool opened = FHooks.OpenUrl ? FHooks.OpenUrl(url) : QDesktopServices::openUrl(url);
  if (!opened)
    ShowBox(QMessageBox::Warning, QStringLiteral("No web browser could be started to open %1.\n"
                                                 "Open the address in a browser yourself.")
                                      .arg(url.toString()));
}

// Takes the year as an argument, so the text depends only on its inputs; tbAboutClick passes the
// current year.
QString TFrmMain::AboutText(int year) {
  return QStringLiteral("%1\nVersion: %2\n\n"
                        "This program is provided as is, without warranty of any kind; you use it at your own risk.\n"
                        "Website: %3\n"
                        "Copyright © %4 Vantrel. All rights reserved.")
      .arg(QLatin1String(kApplicationTitle), QLatin1String(kVersionText), QStringLiteral(VANTREL_WEBSITE_URL))
      .arg(year);
}

void TFrmMain::tbAboutClick() { ShowBox(QMessageBox::Information, AboutText(QDate::currentDate().year())); }

void TFrmMain::ShowToolBarTexts(bool show) {
  // qt_toolbar_ext_button is the overflow arrow that Qt adds to a toolbar; it is skipped so it
  // keeps its own style and width.
  for (QToolButton* button : FCommandBar->findChildren<QToolButton*>())
    if (button->objectName() != QLatin1String("qt_toolbar_ext_button")) {
      button->setToolButtonStyle(show ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly);
      // A minimum width of 0 in icon-only mode lets the buttons shrink to the icon.
      button->setMinimumWidth(show ? kToolButtonWidth : 0);
    }
  // Invalidating the layout makes the next sizeHint reflect the new style, which the measurements
  // in BuildToolStrip rely on.
  FCommandBar->layout()->invalidate();
}

void TFrmMain::FormResize() {
  // Captions show once the window can hold the captioned bar, the help bar and the strip's 4
  // pixels of margin; e.g. a measured bar of 700 shows captions from 856 pixels on.
  const bool texts = width() >= FToolBarTextWidth + kHelpBarWidth + 4;
  // The style changes only when it differs from what is shown, so an ordinary resize does not
  // relayout the bar.
  if (texts != (tbFastScan->toolButtonStyle() == Qt::ToolButtonTextUnderIcon)) ShowToolBarTexts(texts);
  // Side by side while both fit; one above the other on a narrow window.
  const bool stack = FSelectionPanel->width() < SideBySideWidth();
  const auto direction = stack ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
  if (FSelectionLayout->direction() != direction) {
    // activate and updateGeometry make the panel's new height apply at once; FitMinimumSize then
    // sets the window minimum for the new stacking.
    FSelectionLayout->setDirection(direction);
    FSelectionLayout->activate();
    FSelectionPanel->updateGeometry();
    FitMinimumSize();
  }
  ResizeResultColumns();
}

// Two groups at the wider minimum, plus a left margin of 4, a right margin of 8 and spacing of 8
// (20 = 5*4); e.g. groups of 300 need 620.
int TFrmMain::SideBySideWidth() const {
  const int group = std::max(FSource->minimumSizeHint().width(), FSearch->minimumSizeHint().width());
  return 2 * group + 5 * kGroupMargin;
}

void TFrmMain::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // Every resize of the window reruns FormResize; resizes of the selection panel reach it through
  // eventFilter.
  FormResize();
}

void TFrmMain::closeEvent(QCloseEvent* event) {
  // A running scan is asked to stop; the close itself goes ahead.
  if (FDriver->IsRunning()) FDriver->Stop();
  QMainWindow::closeEvent(event);
}

bool TFrmMain::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize) {
    // Only resizes of the selection panel are handled; the base call still lets every event
    // through.
    if (watched == FSelectionPanel) FormResize();
  }
  return QMainWindow::eventFilter(watched, event);
}

void TFrmMain::ToggleCurrentRowCheck() {
  const QModelIndex current = lvFiles->currentIndex();
  // Does nothing with no current row, or when its file column is not checkable, as SetRunState
  // makes it during a run.
  if (!current.isValid() || !(FModel->flags(FModel->index(current.row(), rcFile)) & Qt::ItemIsUserCheckable)) return;
  std::vector<int> rows = SelectedRows();
  // Acts on the whole selection when the current row belongs to it, and otherwise on the current
  // row alone.
  if (std::find(rows.begin(), rows.end(), current.row()) == rows.end()) rows = {current.row()};
  // The new state is the opposite of the current row's, so a mixed selection all takes one state.
  FModel->SetChecked(rows, !FModel->IsChecked(current.row()));
  SetStatusText(fmt::sprintf("Checked: %d", CountChecked()));
}

TScanSelection TFrmMain::GetSelection() {
  TScanSelection s;
  // The source picker and the search group each fill their own part of the one selection.
  FSource->ReadSelection(s);
  FSearch->ReadSelection(s);
  return s;
}

void TFrmMain::ApplyStartSelection(const TStartSelection& selection) {
  FSource->ApplyStartSelection(selection);
  FSearch->ApplyStartSelection(selection);
}

void TFrmMain::ShowBox(QMessageBox::Icon icon, const QString& text) {
  // The ShowBox hook, when set, replaces the modal box entirely.
  if (FHooks.ShowBox) {
    FHooks.ShowBox(icon, text);
    return;
  }
  QMessageBox box(icon, QLatin1String(kApplicationTitle), text, QMessageBox::Ok, this);
  box.exec();
}

QString TFrmMain::ErrorBoxText(const std::string& message, const std::error_code& cause, bool runningAsRoot) {
  QString text = QString::fromStdString(message);
  // The root hint is added only for access denied while not running as root, and the partition
  // hint only for ekWholeDisk; both can apply.
  if (IsSourceAccessDenied(cause) && !runningAsRoot)
    text += QStringLiteral("\n\nRun Vantrel File Recovery as root: sudo vantrel");
  if (cause == ekWholeDisk) text += QStringLiteral("\n\nChoose one in the partition list beside the disk.");
  return text;
}

void TFrmMain::ShowWarning(const std::string& text) { ShowBox(QMessageBox::Warning, QString::fromStdString(text)); }

void TFrmMain::ShowError(const std::string& text, const std::error_code& cause) {
  // While a scan is being started (FStartingScan, set around the start calls), access denied
  // offers a restart as administrator in place of the plain box.
  if (FStartingScan && IsSourceAccessDenied(cause)) {
    OfferAdminScan(text, cause);
    return;
  }
  ShowBox(QMessageBox::Critical, ErrorBoxText(text, cause, geteuid() == 0));
}

// A source this user may not read: the window can start again as administrator with the same selection.
// Without pkexec, or when it is refused, the box with its text is all there is.
void TFrmMain::OfferAdminScan(const std::string& message, const std::error_code& cause) {
  const QString text = ErrorBoxText(message, cause, geteuid() == 0);
  // A Pkexec hook path takes the place of searching for pkexec.
  const QString pkexec = FHooks.Pkexec.isEmpty() ? FindPkexec() : FHooks.Pkexec;
  if (pkexec.isEmpty()) {
    ShowBox(QMessageBox::Critical, text);
    return;
  }
  bool chosen = false;
  if (FHooks.OfferAdminScan) {
    chosen = FHooks.OfferAdminScan(text);
  } else {
    QMessageBox box(QMessageBox::Critical, QLatin1String(kApplicationTitle), text, QMessageBox::Ok, this);
    QPushButton* asAdmin = box.addButton(QStringLiteral("Scan as administrator…"), QMessageBox::AcceptRole);
    asAdmin->setObjectName(QStringLiteral("btnScanAsAdministrator"));
    box.setDefaultButton(asAdmin);
    box.exec();
    chosen = box.clickedButton() == asAdmin;
  }
  if (!chosen) return;
  // The command carries the current selection as start arguments for the instance that is started.
  const TAdminCommand command =
      AdminCommand(pkexec, QApplication::applicationFilePath(), QStringLiteral(VANTREL_INSTALL_BINDIR "/vantrel"),
                   QProcessEnvironment::systemEnvironment(), StartSelectionArguments(GetSelection()));
  // A failure reported by RunAsAdministrator is added to the original text and shown in a new box.
  RunAsAdministrator(*this, command,
                     [this, text](const QString& why) { ShowBox(QMessageBox::Critical, text + "\n\n" + why); });
}

void TFrmMain::ShowInformation(const std::string& text) {
  ShowBox(QMessageBox::Information, QString::fromStdString(text));
}

void TFrmMain::SetRunState(bool running) {
  // What a scan or recovery works from stays as it is until it ends: the selection and the marks.
  FSelectionPanel->setEnabled(!running);
  FStatus->SetRunning(running);
  btCheckAll->setEnabled(!running);
  btUncheckAll->setEnabled(!running);
  lvFiles->SetCommandsEnabled(!running);
  FModel->SetCheckable(!running);
  tbFastScan->setEnabled(!running);
  tbDeepScan->setEnabled(!running);
  tbRecoverSel->setEnabled(!running);
  tbRecoverAll->setEnabled(!running);
  FHelpBarRecoverAll->setEnabled(!running);
  tbOpenScan->setEnabled(!running);
  tbSaveScan->setEnabled(!running);
  tbStop->setEnabled(running);
  // FBusyCursor records whether this window pushed an override cursor. Override cursors stack, so
  // repeated calls with the same state push or pop only once.
  if (running != FBusyCursor) {
    if (running)
      QApplication::setOverrideCursor(Qt::BusyCursor);
    else
      QApplication::restoreOverrideCursor();
    FBusyCursor = running;
  }
}

void TFrmMain::SetProgress(bool marquee, int position) { FStatus->SetProgress(marquee, position); }

void TFrmMain::SetStatusText(const std::string& text) { FStatus->SetText(QString::fromStdString(text)); }

QString TFrmMain::StatusText() const { return FStatus->Text(); }

void TFrmMain::ClearLogMemo() { memoLog->clear(); }

void TFrmMain::AppendLogMemo(const std::string& line) { memoLog->appendPlainText(QString::fromStdString(line)); }

void TFrmMain::ClearResultsList() {
  // Bumping the generation makes any key build still in flight drop its result when it finishes.
  ++FResultGeneration;
  // A key build still running reads FFound, which the scan about to start rewrites.
  if (FIndexWatcher != nullptr) FIndexWatcher->waitForFinished();
  FModel->Clear();
  FFolderTree->Clear();
  FPreview->ShowMessage(QStringLiteral("Select one file to preview it."));
  FIndex.Clear();
  FHasResults = false;
  lvFiles->HideEmptyText();
}

QString TFrmMain::ScanOutcomeText() const {
  const std::string& opened = FDriver->OpenedScanPath();
  // A non-empty opened path means the results came from a saved scan file, and its file name is
  // shown.
  if (!opened.empty()) return QStringLiteral("Opened scan %1.").arg(QFileInfo(QString::fromStdString(opened)).fileName());
  return FDriver->LastScanStopped() ? QStringLiteral("Scan stopped.") : QStringLiteral("Scan finished.");
}

void TFrmMain::FillResultsList() {
  const std::vector<TFoundFile>& found = FDriver->FFound;
  // The model keeps a pointer to FFound rather than a copy of the records.
  FModel->ResetRecords(&found);
  FFolderTree->Clear();
  // FHasResults stays false until the keys are ready, so filter, folder and sort handlers only
  // store their state meanwhile.
  FHasResults = false;
  BuildResultIndex();
}

void TFrmMain::BuildResultIndex() {
  const std::vector<TFoundFile>& found = FDriver->FFound;
  // Below 50000 records the keys are built here on the main thread and shown at once.
  if (found.size() < kBackgroundIndexRecords) {
    FIndex.Build(found);
    ShowNewResults();
    return;
  }
  // Seconds for a million records: the window goes on painting and answering meanwhile, and the
  // list fills when the keys are ready.
  QApplication::setOverrideCursor(Qt::BusyCursor);
  lvFiles->ShowEmptyText(QStringLiteral("Preparing the list of %1 files...").arg(found.size()));
  auto* watcher = new QFutureWatcher<TResultIndex>(this);
  FIndexWatcher = watcher;
  // This build's generation; any later clear or build raises FResultGeneration past it.
  const uint64_t generation = ++FResultGeneration;
  connect(watcher, &QFutureWatcher<TResultIndex>::finished, this, [this, watcher, generation] {
    QApplication::restoreOverrideCursor();
    // FIndexWatcher is cleared only when no newer build has replaced it.
    if (FIndexWatcher == watcher) FIndexWatcher = nullptr;
    watcher->deleteLater();
    // A stale build is dropped, but only after the cursor and the watcher are released, so the
    // override cursor stays balanced.
    if (generation != FResultGeneration) return;
    FIndex = watcher->future().takeResult();
    ShowNewResults();
  });
  // The lambda reads found by reference, so FFound must stay unchanged until it finishes;
  // ClearResultsList and FormDestroy wait on the watcher for that reason.
  watcher->setFuture(QtConcurrent::run([&found] {
    TResultIndex index;
    index.Build(found);
    return index;
  }));
}

void TFrmMain::ShowNewResults() {
  FHasResults = true;
  SortResults();
  std::vector<size_t> counts(FIndex.Folders().size(), 0);
  // Counts the records per folder position for the tree, e.g. folders A and B with records in A,
  // B, A give counts {2, 1}.
  for (size_t i = 0; i < FIndex.Size(); ++i) ++counts[FIndex.FolderOf(i)];
  {
    // Blocking the tree's signals keeps ShowFolders from emitting FolderChosen, which would run
    // ShowResultRows a second time.
    const QSignalBlocker block(FFolderTree);
    FFolderTree->ShowFolders(FIndex.Folders(), counts);
  }
  ShowResultRows();
  lvFiles->ScrollToStart();
}

// Returns the permutation applied, or an empty one when nothing was sorted (no sort column, or
// fewer than two records). order[position] is the old record number now at that position. FFound,
// the index and the model are all reordered with the same order, so their record numbers stay
// aligned.
std::vector<uint32_t> TFrmMain::SortResults() {
  std::vector<TFoundFile>& found = FDriver->FFound;
  if (FSortColumn < 0 || found.size() < 2) return {};
  std::vector<uint32_t> order = FIndex.SortOrder(FSortColumn, FSortAscending);
  ReorderRecords(found, order);
  FIndex.Reorder(order);
  FModel->ReorderRecords(order);
  return order;
}

// Keeps record numbers rather than row numbers, so the choice survives a filter or folder change;
// Current keeps its default when no index is current.
TFrmMain::TChosenRecords TFrmMain::ChosenRecords() const {
  TChosenRecords chosen;
  for (int row : SelectedRows()) chosen.Selected.push_back(FModel->RecordOfRow(row));
  const QModelIndex current = lvFiles->currentIndex();
  if (current.isValid()) chosen.Current = FModel->RecordOfRow(current.row());
  return chosen;
}

void TFrmMain::ChooseRecords(TChosenRecords chosen) {
  // Sorted so that each shown row can be looked up by binary search in a single pass.
  std::sort(chosen.Selected.begin(), chosen.Selected.end());
  std::vector<int> rows;
  int current = -1;
  const std::vector<uint32_t>& shown = FModel->Rows();
  // The scan over the shown rows is skipped when nothing was chosen.
  if (!chosen.Selected.empty() || chosen.Current >= 0)
    for (size_t row = 0; row < shown.size(); ++row) {
      if (std::binary_search(chosen.Selected.begin(), chosen.Selected.end(), shown[row]))
        rows.push_back(static_cast<int>(row));
      if (shown[row] == chosen.Current) current = static_cast<int>(row);
    }
  // When the current record is no longer shown, the first chosen row becomes current; e.g. with
  // selected records {3, 7} shown at rows 0 and 2, and the current record filtered out, row 0
  // becomes current.
  if (current < 0 && !rows.empty()) current = rows.front();
  lvFiles->ChooseRows(rows, current);
}

QString TFrmMain::ResultsStatusText(size_t total, size_t matching, bool filtered) const {
  // E.g. "Filter: 12 of 300 entries match." when filtered, else "Scan finished. Found entries:
  // 300", with " (incomplete)" after a stopped scan.
  if (filtered) return QString::fromStdString(fmt::sprintf("Filter: %d of %d entries match.", matching, total));
  return ScanOutcomeText() + QString::fromStdString(fmt::sprintf(" Found entries: %d%s", total,
                                                                 FDriver->LastScanStopped() ? " (incomplete)" : ""));
}

void TFrmMain::ShowResultRows() {
  const std::vector<TFoundFile>& found = FDriver->FFound;
  const bool narrowed = FFolderTree->Narrowed();
  // The folder mask is passed only when the tree narrows the list; a null mask lets every folder
  // through.
  const std::vector<bool> folders = narrowed ? FFolderTree->ChosenFolders() : std::vector<bool>();
  std::vector<uint32_t> rows = FIndex.Filter(FFilterNeedle, narrowed ? &folders : nullptr);
  const size_t matching = rows.size();
  FModel->ShowRecords(std::move(rows));
  ShowSortIndicator();

  // The list counts as filtered by either a text needle or a folder choice.
  const bool filtered = !FFilterNeedle.empty() || narrowed;
  FStatus->SetText(ResultsStatusText(found.size(), matching, filtered));

  // The empty text shows only when no row matches; its wording tells an empty scan from a filter
  // that hides everything.
  lvFiles->ShowEmptyText(found.empty() ? QStringLiteral("No deleted files found.")
                                       : QStringLiteral("No files match the filter."),
                         matching == 0);
  ResizeResultColumns();
  UpdatePreview();
}

void TFrmMain::ShowResultRowsKeepingChoice() {
  const TChosenRecords chosen = ChosenRecords();
  ShowResultRows();
  // Restores the chosen records, not rows, on the new set of rows.
  ChooseRecords(chosen);
}

void TFrmMain::ShowCheckedCount(int count) { FStatus->SetCheckedCount(count); }

void TFrmMain::tvFoldersChange() {
  // Ignored until the keys are built; ShowNewResults then shows the rows.
  if (!FHasResults) return;
  ShowResultRowsKeepingChoice();
}

void TFrmMain::PreviewRowClick() {
  // Turning the preview on triggers tbPreviewClick, which updates it; when it is already on, the
  // update is called directly.
  if (!tbPreview->isChecked())
    tbPreview->setChecked(true);
  else
    UpdatePreview();
}

void TFrmMain::RecoverRecords(std::vector<size_t> records) {
  // FRecoverOnly is set only for the length of the RecoverSelected call; a CheckedRows call during
  // it returns these records rather than the ticked ones.
  FRecoverOnly = std::move(records);
  FDriver->RecoverSelected();
  FRecoverOnly.reset();
}

void TFrmMain::RecoverRowsClick() {
  std::vector<size_t> records;
  for (int row : SelectedRows()) records.push_back(FModel->RecordOfRow(row));
  // The record numbers are handed over in ascending order.
  std::sort(records.begin(), records.end());
  RecoverRecords(std::move(records));
}

void TFrmMain::RecoverFolderClick() {
  if (!FHasResults || FDriver->IsRunning()) return;
  const std::vector<bool> folders = FFolderTree->ChosenFolders();
  std::vector<size_t> records;
  // An empty needle lets every record in the chosen folders through, whatever the text filter
  // shows.
  for (uint32_t position : FIndex.Filter(std::string_view(), &folders)) records.push_back(position);
  RecoverRecords(std::move(records));
}

void TFrmMain::CopyPathClick() {
  QStringList paths;
  for (int row : SelectedRows())
    paths << QString::fromStdString(EscapeControlChars(FDriver->FFound[FModel->RecordOfRow(row)].FullPath));
  if (!paths.isEmpty()) QGuiApplication::clipboard()->setText(paths.join(QLatin1Char('\n')));
}

void TFrmMain::tbPreviewClick(bool shown) {
  FPreview->setVisible(shown);
  UpdatePreview();
}

void TFrmMain::UpdatePreview() {
  // A hidden pane is cleared so it shows nothing stale when it is shown again.
  if (FPreview->isHidden()) {
    FPreview->ShowMessage(QString());
    return;
  }
  const std::vector<int> rows = SelectedRows();
  // The preview only works with exactly one selected row; none or several give the hint text.
  if (rows.size() != 1) {
    FPreview->ShowMessage(QStringLiteral("Select one file to preview it."));
    return;
  }
  // Results opened from a saved scan are read only from the volume they were made of.
  try {
    FDriver->VerifyOpenedSource();
  } catch (const std::exception& e) {
    FPreview->ShowMessage(QStringLiteral("No preview: %1").arg(QString::fromStdString(e.what())));
    return;
  }
  TPreviewSource source;
  source.Target = FDriver->Target();
  source.DeepVolumes = FDriver->LastDeepVolumes();
  FPreview->ShowFile(FDriver->FFound[FModel->RecordOfRow(rows.front())], source);
}

void TFrmMain::edFilterApplied(const QString& text) {
  // The needle is stored even before results exist, so the next ShowResultRows applies it.
  FFilterNeedle = TResultIndex::FilterText(text.toStdString());
  if (!FHasResults) return;
  ShowResultRowsKeepingChoice();
}

// Returns FRecoverOnly while a folder or row recovery is in progress, and the ticked records
// otherwise.
std::vector<size_t> TFrmMain::CheckedRows() { return FRecoverOnly ? *FRecoverOnly : FModel->CheckedRecords(); }

QString TFrmMain::WriteOverwrittenText(int count) {
  return QStringLiteral("%1 of the chosen files are overwritten: other files now use the clusters that held them, "
                        "so what would be written is those files' data.\n\nWrite them anyway?")
      .arg(count);
}

bool TFrmMain::AskWriteOverwritten(int count) {
  const QString text = WriteOverwrittenText(count);
  if (FHooks.AskYesNo) return FHooks.AskYesNo(text);
  // No is the default button, so pressing Enter does not write the overwritten data.
  return QMessageBox::question(this, QLatin1String(kApplicationTitle), text, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

bool TFrmMain::PickOutputFolder(std::string& folder) {
  // The picker starts where the last recovery went.
  QString chosen = QDir(FSettings.OutputFolder).exists() ? FSettings.OutputFolder : QString();
  if (FHooks.PickOutputFolder) {
    // The hook receives the suggested folder and may replace it; returning false cancels.
    if (!FHooks.PickOutputFolder(chosen)) return false;
  } else {
    chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("Select output folder"), chosen);
  }
  // An empty choice is a cancel; a chosen folder is remembered in FSettings and saved with the
  // window.
  if (chosen.isEmpty()) return false;
  folder = chosen.toStdString();
  FSettings.OutputFolder = chosen;
  return true;
}

// Returns true only when the user asks for another folder; with a ShowBox hook the answer is
// always false.
bool TFrmMain::RefuseOutputFolder(const std::string& reason) {
  const QString text = QString::fromStdString(reason);
  if (FHooks.ShowBox) {
    FHooks.ShowBox(QMessageBox::Warning, text);
    return false;
  }
  QMessageBox box(QMessageBox::Warning, QLatin1String(kApplicationTitle), text, QMessageBox::Cancel, this);
  QPushButton* another = box.addButton(QStringLiteral("Choose Another Folder..."), QMessageBox::AcceptRole);
  box.setDefaultButton(another);
  box.exec();
  return box.clickedButton() == another;
}

void TFrmMain::ShowRecoveryResult(const std::string& text, const std::string& outputFolder) {
  const QString message = QString::fromStdString(text);
  // Nothing came back: a warning with the reasons, not the box that offers the output folder.
  const TRecoveryCounts& counts = FDriver->LastRecovery();
  // E.g. OK 0 with Failed 3, or with an output error, gives a warning; OK 0 with Failed 0 and no
  // error still gets the ordinary box.
  if (counts.OK == 0 && (counts.Failed > 0 || !counts.OutputError.empty())) {
    ShowBox(QMessageBox::Warning, message);
    return;
  }
  bool open = false;
  if (FHooks.AskOpenOutputFolder) {
    open = FHooks.AskOpenOutputFolder(message);
  } else if (FHooks.ShowBox) {
    FHooks.ShowBox(QMessageBox::Information, message);
  } else {
    QMessageBox box(QMessageBox::Information, QLatin1String(kApplicationTitle), message, QMessageBox::Ok, this);
    QPushButton* openButton = box.addButton(QStringLiteral("Open Output Folder"), QMessageBox::ActionRole);
    openButton->setObjectName(QStringLiteral("btnOpenOutputFolder"));
    box.exec();
    open = box.clickedButton() == openButton;
  }
  if (!open) return;
  // Through the desktop's opener, as the user's own file manager shows it.
  const QUrl url = QUrl::fromLocalFile(QString::fromStdString(outputFolder));
  const bool opened = FHooks.OpenUrl ? FHooks.OpenUrl(url) : QDesktopServices::openUrl(url);
  if (!opened)
    ShowBox(QMessageBox::Warning,
            QStringLiteral("No file manager could be started to open %1.").arg(url.toLocalFile()));
}

bool TFrmMain::ConfirmDropTicks() {
  const int ticked = CountChecked();
  // No question is asked when nothing is ticked or a run is already going.
  if (ticked == 0 || FDriver->IsRunning()) return true;
  const QString text = QStringLiteral("%1 files are ticked for recovery. A new scan replaces the list and "
                                      "drops the ticks.\n\nScan anyway?")
                           .arg(ticked);
  if (FHooks.AskYesNo) return FHooks.AskYesNo(text);
  return QMessageBox::question(this, QLatin1String(kApplicationTitle), text, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

void TFrmMain::tbFastScanClick() {
  if (!ConfirmDropTicks()) return;
  // FStartingScan is true only during the start call, so an access-denied error raised from within
  // it offers the administrator restart.
  FStartingScan = true;
  FDriver->StartFastScan();
  FStartingScan = false;
}

void TFrmMain::tbDeepScanClick() {
  if (!ConfirmDropTicks()) return;
  FStartingScan = true;
  FDriver->StartDeepScan();
  FStartingScan = false;
}

void TFrmMain::tbStopClick() { FDriver->Stop(); }

void TFrmMain::tbRecoverSelClick() { FDriver->RecoverSelected(); }

void TFrmMain::tbRecoverAllClick() { FDriver->RecoverAll(); }

void TFrmMain::tbSaveScanClick() {
  QString path;
  // Nothing is saved when the picker is cancelled.
  if (PickScanFile(true, path)) FDriver->SaveScan(path.toStdString());
}

void TFrmMain::tbOpenScanClick() {
  QString path;
  // Results opened from a file are recovered as a scan's are.
  if (PickScanFile(false, path) && FDriver->OpenScan(path.toStdString())) SetRunState(false);
}

bool TFrmMain::PickScanFile(bool save, QString& path) {
  // A hook that returns true with an empty path still counts as a cancel.
  if (FHooks.PickScanFile) return FHooks.PickScanFile(save, path) && !path.isEmpty();
  const QString filter = QStringLiteral("Saved scans (*.json);;All files (*)");
  path = save ? QFileDialog::getSaveFileName(this, QStringLiteral("Save Scan"), QString(), filter)
              : QFileDialog::getOpenFileName(this, QStringLiteral("Open Scan"), QString(), filter);
  return !path.isEmpty();
}

void TFrmMain::ShowSortIndicator() {
  QHeaderView* header = lvFiles->horizontalHeader();
  // The arrow is hidden while no sort column is set.
  header->setSortIndicatorShown(FSortColumn >= 0);
  if (FSortColumn >= 0) header->setSortIndicator(FSortColumn, FSortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void TFrmMain::lvFilesColumnClick(int column) {
  // FFound belongs to the worker while a scan or recovery runs; a click then changes nothing.
  if (FDriver->IsRunning()) {
    // Puts back the indicator that the header's own click handling moved.
    ShowSortIndicator();
    return;
  }
  // Clicking the same column flips the direction; a new column starts ascending.
  if (column == FSortColumn) {
    FSortAscending = !FSortAscending;
  } else {
    FSortColumn = column;
    FSortAscending = true;
  }
  // Before the results are ready only the choice is stored; ShowNewResults applies it.
  if (!FHasResults) {
    ShowSortIndicator();
    return;
  }
  // The chosen files stay chosen where the sort moves them.
  TChosenRecords chosen = ChosenRecords();
  const std::vector<uint32_t> order = SortResults();
  if (!order.empty()) {
    // Inverts the permutation: e.g. order [2,0,1] gives moved [1,2,0], so a selected record 2
    // becomes record 0.
    std::vector<uint32_t> moved(order.size());
    for (size_t position = 0; position < order.size(); ++position)
      moved[order[position]] = static_cast<uint32_t>(position);
    for (uint32_t& record : chosen.Selected) record = moved[record];
    if (chosen.Current >= 0) chosen.Current = moved[static_cast<size_t>(chosen.Current)];
  }
  ShowResultRows();
  ChooseRecords(chosen);
}

int TFrmMain::CountChecked() const { return FModel->CountChecked(); }

std::vector<int> TFrmMain::SelectedRows() const { return lvFiles->SelectedRows(); }

// Check All and Uncheck All act on every record the list holds: those that pass the filter and lie
// in the chosen folder, wherever the list is scrolled.
void TFrmMain::btCheckAllClick() {
  // Rows() lists the records the list shows, so records hidden by the filter or folder keep their
  // ticks.
  FModel->SetRecordsChecked(FModel->Rows(), true);
  SetStatusText(fmt::sprintf("Checked: %d", CountChecked()));
}

void TFrmMain::btUncheckAllClick() {
  FModel->SetRecordsChecked(FModel->Rows(), false);
  SetStatusText(fmt::sprintf("Checked: %d", CountChecked()));
}

void TFrmMain::CheckSelected1Click() {
  // Only the selected rows change; the status line then shows the new total of ticked records.
  FModel->SetChecked(SelectedRows(), true);
  SetStatusText(fmt::sprintf("Checked: %d", CountChecked()));
}

void TFrmMain::UncheckSelected1Click() {
  FModel->SetChecked(SelectedRows(), false);
  SetStatusText(fmt::sprintf("Checked: %d", CountChecked()));
}

}  // namespace vantrel
