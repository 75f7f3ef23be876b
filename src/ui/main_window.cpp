#include "ui/main_window.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <thread>

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QDate>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QFileInfo>
#include <QVBoxLayout>

#include <fmt/printf.h>

#include "platform/os_error.h"
#include "scan/masks.h"
#include "scan/partition_list.h"
#include "scan/text.h"
#include "ui/admin_relaunch.h"
#include "ui/preview_pane.h"
#include "ui/result_filter.h"
#include "ui/result_sort.h"
#include "vantrel_config.h"

// The icons live in the window's static library; their resource is registered explicitly.
static void InitIconResources() { Q_INIT_RESOURCE(icons); }

namespace vantrel {

namespace {

constexpr int kToolStripHeight = 64;
constexpr int kToolBar2Width = 152;
constexpr int kSelectionPanelHeight = 82;
constexpr int kStatusBarHeight = 20;
constexpr int kGroupMargin = 4;
constexpr int kSelectorWidth = 170;
constexpr int kCardButtonWidth = 80;
// From this many records on, the sort and filter keys are built off the main thread.
constexpr size_t kBackgroundIndexRecords = 50000;

const char* const kWhereItems[] = {"Disk", "Disk Image", "Folder", "Recycle Bin"};
const char* const kWhatItems[] = {"All / Custom Formats", "Documents", "Images", "Music", "Videos"};
const char* const kMaskEditNames[] = {"EdAllCustomFormats", "EdDocumentsFilter", "EdImages", "EdMusic", "EdVideos"};

const char kDiskImageFilter[] =
    "Disk images (*.dd;*.img;*.raw;*.bin;*.aff;*.E01;*.ewf;*.Ex01;*.vmdk;*.vhd;*.vhdx;*.qcow2;*.qcow;*.001)|*.dd;*.img;*.raw;*.bin;*.aff;*.E01;*.ewf;*.Ex01;*.vmdk;*.vhd;*.vhdx;*.qcow2;*.qcow;*.001|"
    "Raw images (*.dd;*.img;*.raw;*.bin)|*.dd;*.img;*.raw;*.bin|AFF images (*.aff)|*.aff|"
    "EWF images (*.E01;*.ewf)|*.E01;*.ewf|All files (*.*)|*.*";

QIcon ToolIcon(const char* themeName, const char* fallback) {
  return QIcon::fromTheme(QString::fromLatin1(themeName), QIcon(QStringLiteral(":/icons/%1.svg").arg(fallback)));
}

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
  button->setMinimumWidth(70);
  button->setAutoRaise(true);
  bar->addWidget(button);
  return button;
}

// One card of a card panel: a stretching control with an optional button on its right.
QWidget* AddCard(QStackedWidget* panel, const char* name, QWidget* control, QPushButton* button) {
  auto* card = new QWidget(panel);
  card->setObjectName(QString::fromLatin1(name));
  auto* layout = new QHBoxLayout(card);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kGroupMargin);
  control->setParent(card);
  layout->addWidget(control, 1);
  if (button) {
    button->setParent(card);
    button->setFixedWidth(kCardButtonWidth);
    layout->addWidget(button);
  }
  panel->addWidget(card);
  return card;
}

QComboBox* MakeDriveCombo(const char* name) {
  auto* combo = new QComboBox;
  combo->setObjectName(QString::fromLatin1(name));
  combo->setEditable(true);
  combo->setInsertPolicy(QComboBox::NoInsert);
  // Completion in the field itself: a completion pop-up stayed over the window and ate the next click.
  combo->completer()->setCompletionMode(QCompleter::InlineCompletion);
  // Long drive texts must not widen the window's smallest size.
  combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  combo->setMinimumContentsLength(12);
  // A narrow field shows where the text begins: the device name.
  QObject::connect(combo, &QComboBox::currentIndexChanged, combo, [combo] { combo->lineEdit()->setCursorPosition(0); });
  return combo;
}

// A partition chooser beside a card's source field; hidden until the source has a partition table.
QComboBox* AddPartitionCombo(QWidget* card, const char* name) {
  auto* combo = new QComboBox(card);
  combo->setObjectName(QString::fromLatin1(name));
  combo->setToolTip(QStringLiteral("Partition to scan"));
  combo->hide();
  static_cast<QHBoxLayout*>(card->layout())->insertWidget(1, combo);
  return combo;
}

// The partition a card's chooser names, 0 when it is hidden (the source as it is).
int ChosenPartition(const QComboBox* combo) { return combo->isHidden() ? 0 : combo->currentData().toInt(); }

QPushButton* MakeButton(const char* name, const char* text) {
  auto* button = new QPushButton(QString::fromLatin1(text));
  button->setObjectName(QString::fromLatin1(name));
  return button;
}

QString DriveToolTip(const TDriveItem& drive) {
  QString tip = QString::fromStdString(drive.DevicePath) + QStringLiteral(" — ") +
                QString::fromStdString(FormatSizeText(static_cast<int64_t>(drive.SizeBytes),
                                                      QLocale().decimalPoint().toStdString()));
  tip += drive.IsWholeDisk ? QStringLiteral(", whole disk") : QStringLiteral(", partition");
  if (!drive.FileSystem.empty()) tip += QStringLiteral(", ") + QString::fromStdString(drive.FileSystem);
  return tip;
}

}  // namespace

TFrmMain::TFrmMain(TFrmMainHooks hooks, QWidget* parent)
    : QMainWindow(parent), FHooks(std::move(hooks)), FQueue(this) {
  InitIconResources();
  setObjectName(QStringLiteral("FrmMain"));
  FDriver = FHooks.DebugLogPath.empty() ? std::make_unique<TScanDriver>(FQueue, *this)
                                        : std::make_unique<TScanDriver>(FQueue, *this, FHooks.DebugLogPath);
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

  memoLog = new QPlainTextEdit(central);
  memoLog->setObjectName(QStringLiteral("memoLog"));
  memoLog->setReadOnly(true);
  memoLog->hide();

  dlgOpen = new QFileDialog(this);
  dlgOpen->setObjectName(QStringLiteral("dlgOpen"));
  dlgOpen->setFileMode(QFileDialog::ExistingFile);
  dlgOpen->setAcceptMode(QFileDialog::AcceptOpen);

  dlgOpen->setWindowTitle(QStringLiteral("Select disk image to scan"));

  resize(1024, 590);
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());

  FormCreate();
  BuildShortcuts();
  FitMinimumSize();
  ApplySettings();
}

void TFrmMain::ApplySettings() {
  FSettings = TWindowSettings::Load();
  if (FSettings.Size.isValid()) {
    QSize size = FSettings.Size.expandedTo(minimumSize());
    if (const QScreen* screen = QGuiApplication::primaryScreen())
      size = size.boundedTo(screen->availableGeometry().size()).expandedTo(minimumSize());
    resize(size);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
      move(screen->availableGeometry().center() - rect().center());
  }
  if (FSettings.ColumnWidths.size() == kResultColumnCount) {
    FColumnsByUser = true;
    for (int column = 0; column < kResultColumnCount; ++column) lvFiles->setColumnWidth(column, FSettings.ColumnWidths[column]);
  }
  tbPreview->setChecked(FSettings.PreviewVisible);
  if (FSettings.Maximized) setWindowState(windowState() | Qt::WindowMaximized);
}

void TFrmMain::SaveSettings() {
  FSettings.Maximized = isMaximized();
  FSettings.Size = FSettings.Maximized ? normalGeometry().size() : size();
  FSettings.ColumnWidths.clear();
  if (FColumnsByUser)
    for (int column = 0; column < kResultColumnCount; ++column) FSettings.ColumnWidths.push_back(lvFiles->columnWidth(column));
  FSettings.PreviewVisible = tbPreview->isChecked();
  FSettings.Save();
}

TFrmMain::~TFrmMain() { FormDestroy(); }

void TFrmMain::BuildToolStrip(QWidget* parent) {
  auto* strip = new QWidget(parent);
  strip->setObjectName(QStringLiteral("ToolStrip"));
  strip->setFixedHeight(kToolStripHeight);
  auto* layout = new QHBoxLayout(strip);
  layout->setContentsMargins(2, 0, 2, 0);
  layout->setSpacing(0);

  ToolBar1 = new QToolBar(strip);
  ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
  ToolBar1->setMovable(false);
  tbFastScan = AddToolButton(ToolBar1, "tbFastScan", "Fast Scan", "Fast MFT Scan (F5)", "system-search", "search");
  tbDeepScan = AddToolButton(ToolBar1, "tbDeepScan", "Deep Scan",
                             "Deep Scan: read the whole source for lost volumes and earlier file systems (Shift+F5)",
                             "edit-find", "search");
  tbStop = AddToolButton(ToolBar1, "tbStop", "Stop", "Stop (Esc)", "process-stop", "forbidden");
  tbStop->setEnabled(false);
  ToolBar1->addSeparator();
  btCheckAll = AddToolButton(ToolBar1, "btCheckAll", "Check All", "Check All", "edit-select-all", "select");
  btUncheckAll = AddToolButton(ToolBar1, "btUncheckAll", "Uncheck All", "Uncheck All", "edit-clear", "select-none");
  tbRecoverSel = AddToolButton(ToolBar1, "tbRecoverSel", "Recover Sel", "Recover...", "document-save", "recycle");
  tbRecoverSel->setEnabled(false);
  tbRecoverAll = AddToolButton(ToolBar1, "tbRecoverAll", "Recover All", "Recover All", "document-save-all", "recycle");
  // A QToolBar shows its widgets through actions; hiding the button alone would leave a gap.
  ToolBar1->actions().last()->setVisible(false);
  ToolBar1->addSeparator();
  tbPreview = AddToolButton(ToolBar1, "tbPreview", "Preview", "Show the beginning of the selected file (F3)",
                            "document-preview", "preview");
  tbPreview->setCheckable(true);
  layout->addWidget(ToolBar1, 1);

  ToolBar2 = new QToolBar(strip);
  ToolBar2->setObjectName(QStringLiteral("ToolBar2"));
  ToolBar2->setMovable(false);
  ToolBar2->setFixedWidth(kToolBar2Width);
  tbWeb = AddToolButton(ToolBar2, "tbWeb", "Analyze", "Visit Website", "applications-internet", "web");
  tbAbout = AddToolButton(ToolBar2, "tbAbout", "About", "About Program...", "help-about", "info");
  ToolButton10 = AddToolButton(ToolBar2, "ToolButton10", "Recover All", "Recover All", "document-save-all", "recycle");
  ToolBar2->actions().last()->setVisible(false);
  layout->addWidget(ToolBar2);
  parent->layout()->addWidget(strip);

  connect(tbFastScan, &QToolButton::clicked, this, &TFrmMain::tbFastScanClick);
  connect(tbDeepScan, &QToolButton::clicked, this, &TFrmMain::tbDeepScanClick);
  connect(tbStop, &QToolButton::clicked, this, &TFrmMain::tbStopClick);
  connect(btCheckAll, &QToolButton::clicked, this, &TFrmMain::btCheckAllClick);
  connect(btUncheckAll, &QToolButton::clicked, this, &TFrmMain::btUncheckAllClick);
  connect(tbRecoverSel, &QToolButton::clicked, this, &TFrmMain::tbRecoverSelClick);
  connect(tbRecoverAll, &QToolButton::clicked, this, &TFrmMain::tbRecoverAllClick);
  connect(ToolButton10, &QToolButton::clicked, this, &TFrmMain::tbRecoverAllClick);
  connect(tbWeb, &QToolButton::clicked, this, &TFrmMain::tbWebClick);
  connect(tbPreview, &QToolButton::toggled, this, &TFrmMain::tbPreviewClick);
  connect(tbAbout, &QToolButton::clicked, this, &TFrmMain::tbAboutClick);
}

void TFrmMain::BuildSelectionPanel(QWidget* parent) {
  FSelectionPanel = new QWidget(parent);
  FSelectionPanel->setObjectName(QStringLiteral("SelectionPanel"));
  FSelectionPanel->setFixedHeight(kSelectionPanelHeight);
  FSelectionPanel->installEventFilter(this);

  auto makeGroup = [this](const char* name, const char* title, const char* comboName, QComboBox*& combo,
                          const char* panelName, QStackedWidget*& panel) {
    auto* group = new QGroupBox(QString::fromLatin1(title), FSelectionPanel);
    group->setObjectName(QString::fromLatin1(name));
    auto* layout = new QHBoxLayout(group);
    layout->setContentsMargins(8, 4, 8, 6);
    layout->setSpacing(6);
    combo = new QComboBox(group);
    combo->setObjectName(QString::fromLatin1(comboName));
    combo->setFixedWidth(kSelectorWidth);
    layout->addWidget(combo, 0, Qt::AlignVCenter);
    panel = new QStackedWidget(group);
    panel->setObjectName(QString::fromLatin1(panelName));
    layout->addWidget(panel, 1, Qt::AlignVCenter);
    return group;
  };

  GroupBox4 = makeGroup("GroupBox4", "Where to Scan", "cbWhereToScan", cbWhereToScan, "CardPanelWhereToScan",
                        CardPanelWhereToScan);
  cbDisk = MakeDriveCombo("cbDisk");
  btnDiskRefresh = MakeButton("btnDiskRefresh", "Update");
  cbDiskPartition = AddPartitionCombo(AddCard(CardPanelWhereToScan, "CardDisk", cbDisk, btnDiskRefresh),
                                      "cbDiskPartition");
  EdDiskImagePath = new QLineEdit;
  EdDiskImagePath->setObjectName(QStringLiteral("EdDiskImagePath"));
  btnDiskImageBrowse = MakeButton("btnDiskImageBrowse", "Browse...");
  cbPartition = AddPartitionCombo(
      AddCard(CardPanelWhereToScan, "CardDiskImage", EdDiskImagePath, btnDiskImageBrowse), "cbPartition");
  edFolder = new QLineEdit;
  edFolder->setObjectName(QStringLiteral("edFolder"));
  btnFolderBrowse = MakeButton("btnFolderBrowse", "Browse...");
  AddCard(CardPanelWhereToScan, "CardFolder", edFolder, btnFolderBrowse);
  cbRecycleBinDisk = MakeDriveCombo("cbRecycleBinDisk");
  btnRefreshRecycleBinDisk = MakeButton("btnRefreshRecycleBinDisk", "Update");
  AddCard(CardPanelWhereToScan, "CardRecycleBin", cbRecycleBinDisk, btnRefreshRecycleBinDisk);

  GroupBox5 = makeGroup("GroupBox5", "What to Search", "cbWhatToSearch", cbWhatToSearch, "CardPanelWhatToSearch",
                        CardPanelWhatToSearch);
  for (size_t i = 0; i < FMaskEdits.size(); ++i) {
    FMaskEdits[i] = new QLineEdit;
    FMaskEdits[i]->setObjectName(QString::fromLatin1(kMaskEditNames[i]));
    const std::string cardName = std::string("Card") + kMaskEditNames[i];
    AddCard(CardPanelWhatToSearch, cardName.c_str(), FMaskEdits[i], nullptr);
  }
  parent->layout()->addWidget(FSelectionPanel);

  connect(cbWhereToScan, &QComboBox::currentIndexChanged, this, &TFrmMain::cbWhereToScanChange);
  connect(cbWhatToSearch, &QComboBox::currentIndexChanged, this, &TFrmMain::cbWhatToSearchChange);
  connect(btnDiskRefresh, &QPushButton::clicked, this, &TFrmMain::btnDiskRefreshClick);
  connect(btnRefreshRecycleBinDisk, &QPushButton::clicked, this, &TFrmMain::btnRefreshRecycleBinDiskClick);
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
  lvFiles = new QTableView(FResultsSplitter);
  lvFiles->setObjectName(QStringLiteral("lvFiles"));
  FModel = new TResultsModel(lvFiles);
  lvFiles->setModel(FModel);
  lvFiles->viewport()->installEventFilter(this);
  lvFiles->installEventFilter(this);
  FEmptyText = new QLabel(lvFiles->viewport());
  FEmptyText->setObjectName(QStringLiteral("EmptyListText"));
  FEmptyText->setAlignment(Qt::AlignCenter);
  FEmptyText->setAttribute(Qt::WA_TransparentForMouseEvents);
  FEmptyText->hide();

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  QAction* checkSelected = PopupMenu1->addAction(QStringLiteral("Check Selected"));
  checkSelected->setObjectName(QStringLiteral("CheckSelected1"));
  QAction* uncheckSelected = PopupMenu1->addAction(QStringLiteral("Uncheck Selected"));
  uncheckSelected->setObjectName(QStringLiteral("UncheckSelected1"));
  connect(checkSelected, &QAction::triggered, this, &TFrmMain::CheckSelected1Click);
  connect(uncheckSelected, &QAction::triggered, this, &TFrmMain::UncheckSelected1Click);
  lvFiles->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(lvFiles, &QWidget::customContextMenuRequested, this, &TFrmMain::ShowRowMenu);
  connect(lvFiles->horizontalHeader(), &QHeaderView::sectionClicked, this, &TFrmMain::lvFilesColumnClick);
  connect(lvFiles->horizontalHeader(), &QHeaderView::sectionResized, this, [this] {
    if (!FFittingColumns) FColumnsByUser = true;
  });
  connect(lvFiles->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TFrmMain::UpdatePreview);

  FPreview = new TPreviewPane(FResultsSplitter);
  FPreview->hide();
  FResultsSplitter->addWidget(lvFiles);
  FResultsSplitter->addWidget(FPreview);
  FResultsSplitter->setStretchFactor(0, 3);
  FResultsSplitter->setStretchFactor(1, 2);
  static_cast<QBoxLayout*>(parent->layout())->addWidget(FResultsSplitter, 1);
}

void TFrmMain::BuildShortcuts() {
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
  add(QKeySequence(Qt::Key_Escape), [this] {
    if (tbStop->isEnabled()) tbStopClick();
  });
  add(QKeySequence(Qt::Key_F3), [this] { tbPreview->toggle(); });
  add(QKeySequence(Qt::CTRL | Qt::Key_F), [this] {
    edFilter->setFocus(Qt::ShortcutFocusReason);
    edFilter->selectAll();
  });
  // Enter in a source or mask field starts the scan, as "Fast Scan" would.
  std::vector<QLineEdit*> fields = {EdDiskImagePath, edFolder, cbDisk->lineEdit(), cbRecycleBinDisk->lineEdit()};
  fields.insert(fields.end(), FMaskEdits.begin(), FMaskEdits.end());
  for (QLineEdit* field : fields) connect(field, &QLineEdit::returnPressed, this, &TFrmMain::tbFastScanClick);
}

void TFrmMain::FitMinimumSize() {
  const int tools = ToolBar1->sizeHint().width() + kToolBar2Width + 4;
  const int group = std::max(GroupBox4->minimumSizeHint().width(), GroupBox5->minimumSizeHint().width());
  // FormResize gives each group box about half the panel less three margins.
  const int panel = 2 * group + 7 * kGroupMargin;
  const int listRows = lvFiles->horizontalHeader()->sizeHint().height() + 4 * lvFiles->verticalHeader()->defaultSectionSize();
  const int height = kToolStripHeight + kSelectionPanelHeight + edFilter->parentWidget()->sizeHint().height() +
                     listRows + kStatusBarHeight + 8;
  lvFiles->setMinimumHeight(listRows);
  // A status text of several lines makes the bar, and so the smallest window, taller.
  setMinimumSize(std::max(tools, panel), height + StatusBar1->height() - kStatusBarHeight);
}

void TFrmMain::BuildStatusBar() {
  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
  StatusBar1->setFixedHeight(kStatusBarHeight);
  StatusBar1->setSizeGripEnabled(false);
  FStatusLabel = new QLabel(StatusBar1);
  FStatusLabel->setObjectName(QStringLiteral("StatusText"));
  FStatusLabel->setTextFormat(Qt::PlainText);
  StatusBar1->addWidget(FStatusLabel, 1);
  StatusBar1->installEventFilter(this);
  setStatusBar(StatusBar1);
}

void TFrmMain::FormCreate() {
  setWindowTitle(QStringLiteral("%1 %2").arg(QLatin1String(kApplicationTitle), QLatin1String(kVersionText)));


  {
    const QSignalBlocker blockWhere(cbWhereToScan);
    const QSignalBlocker blockWhat(cbWhatToSearch);
    for (const char* item : kWhereItems) cbWhereToScan->addItem(QString::fromLatin1(item));
    cbWhereToScan->setCurrentIndex(0);
    for (const char* item : kWhatItems) cbWhatToSearch->addItem(QString::fromLatin1(item));
    cbWhatToSearch->setCurrentIndex(0);
  }
  for (size_t i = 0; i < FMaskEdits.size(); ++i) FMaskEdits[i]->setText(QString::fromStdString(kDefaultMaskTexts[i]));
  cbWhereToScanChange(cbWhereToScan->currentIndex());
  cbWhatToSearchChange(cbWhatToSearch->currentIndex());

  const std::vector<TDriveItem> drives = ListDriveItems();
  FillDriveList(cbDisk, QString(), drives);
  FillDriveList(cbRecycleBinDisk, QString(), drives);
  const int systemIndex = cbRecycleBinDisk->findData(QString::fromStdString(SystemRecycleBinDrive(drives)));
  if (systemIndex >= 0) cbRecycleBinDisk->setCurrentIndex(systemIndex);

  connect(btnDiskImageBrowse, &QPushButton::clicked, this, &TFrmMain::btnDiskImageBrowseClick);
  connect(EdDiskImagePath, &QLineEdit::textChanged, this,
          [this](const QString& path) { FillPartitionList(cbPartition, path); });
  connect(cbDisk, &QComboBox::currentTextChanged, this,
          [this] { FillPartitionList(cbDiskPartition, DriveValue(cbDisk)); });
  FillPartitionList(cbDiskPartition, DriveValue(cbDisk));
  connect(btnFolderBrowse, &QPushButton::clicked, this, &TFrmMain::btnFolderBrowseClick);

  SetupResultColumns();
  ResizeResultColumns();

  FProgress = new QProgressBar(StatusBar1);
  FProgress->setObjectName(QStringLiteral("FProgress"));
  FProgress->setRange(0, 100);
  FProgress->setValue(0);
  FProgress->setTextVisible(false);
  FProgress->hide();

  FDriver->FLastSrcForFls.clear();
  FDriver->FLastPathFilterNorm.clear();
  FDriver->FLastFsSwitch.clear();
  FDriver->FLastImgSwitch.clear();
  FDriver->FLastWhereMode = swDisk;
  FDriver->FLastMasks.clear();
  FSortColumn = -1;
  FSortAscending = true;

  SetStatusText("Ready.");
}

void TFrmMain::FormDestroy() {
  SaveSettings();
  // A scan still running is asked to stop; the driver waits for its worker when it goes.
  if (FDriver->IsRunning()) FDriver->Stop();
}

void TFrmMain::SetupResultColumns() {
  lvFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvFiles->setShowGrid(true);
  lvFiles->setWordWrap(false);
  lvFiles->setSortingEnabled(false);
  lvFiles->verticalHeader()->hide();
  lvFiles->verticalHeader()->setDefaultSectionSize(lvFiles->fontMetrics().height() + 6);
  lvFiles->horizontalHeader()->setSectionsClickable(true);
  lvFiles->horizontalHeader()->setStretchLastSection(false);
  lvFiles->horizontalHeader()->setHighlightSections(false);
  lvFiles->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  lvFiles->horizontalHeader()->setSortIndicatorShown(false);
}

void TFrmMain::ResizeResultColumns() {
  if (FColumnsByUser) return;
  const auto widths = ResultColumnWidths(lvFiles->viewport()->width());
  FFittingColumns = true;
  for (int column = 0; column < kResultColumnCount; ++column) lvFiles->setColumnWidth(column, widths[column]);
  FFittingColumns = false;
}

std::vector<TDriveItem> TFrmMain::ListDriveItems() const {
  return FHooks.ListDrives ? FHooks.ListDrives() : ListDrives();
}

QString TFrmMain::DriveItemText(const TDriveItem& drive) {
  QString name = QString::fromStdString(drive.DevicePath);
  if (name.startsWith(QStringLiteral("/dev/"))) name = name.mid(5);
  const double size = static_cast<double>(drive.SizeBytes);
  const char* const units[] = {"KB", "MB", "GB", "TB"};
  double value = size / 1024.0;
  int unit = 0;
  while (value >= 1024.0 && unit < 3) {
    value /= 1024.0;
    ++unit;
  }
  QString text = name + QStringLiteral(" — ");
  text += drive.SizeBytes < 1024 ? QStringLiteral("%1 B").arg(drive.SizeBytes)
                                 : QStringLiteral("%1 %2").arg(QLocale().toString(value, 'f', 1), QLatin1String(units[unit]));
  if (!drive.FileSystem.empty()) text += QLatin1Char(' ') + QString::fromStdString(drive.FileSystem);
  if (!drive.Label.empty())
    text += QStringLiteral(" \"%1\"").arg(QString::fromStdString(EscapeControlChars(drive.Label)));
  return text;
}

QString TFrmMain::DriveValue(const QComboBox* combo) {
  const QString text = combo->currentText().trimmed();
  const int index = combo->findText(text);
  if (index >= 0) return combo->itemData(index).toString();
  return text;
}

void TFrmMain::FillDriveList(QComboBox* combo, QString preferred, const std::vector<TDriveItem>& drives) {
  if (preferred.isEmpty()) preferred = DriveValue(combo);
  const QSignalBlocker block(combo);
  combo->clear();
  for (const TDriveItem& drive : drives) {
    combo->addItem(DriveItemText(drive), QString::fromStdString(drive.DevicePath));
    combo->setItemData(combo->count() - 1, DriveToolTip(drive), Qt::ToolTipRole);
  }
  const int index = combo->findData(preferred);
  if (index >= 0)
    combo->setCurrentIndex(index);
  else if (combo->count() > 0)
    combo->setCurrentIndex(0);
  combo->lineEdit()->setCursorPosition(0);
}

void TFrmMain::btnDiskRefreshClick() {
  const QString remembered = DriveValue(cbDisk);
  const std::vector<TDriveItem> drives = ListDriveItems();
  FillDriveList(cbDisk, QString(), drives);
  FillDriveList(cbRecycleBinDisk, QString(), drives);
  const int index = cbDisk->findData(remembered);
  if (index >= 0) cbDisk->setCurrentIndex(index);
  FillPartitionList(cbDiskPartition, DriveValue(cbDisk));
  SetStatusText("Drive list refreshed.");
}

void TFrmMain::btnRefreshRecycleBinDiskClick() {
  FillDriveList(cbRecycleBinDisk, QString(), ListDriveItems());
  SetStatusText("Recycle Bin drive list refreshed.");
}

void TFrmMain::cbWhereToScanChange(int index) {
  if (index >= 0 && index < CardPanelWhereToScan->count()) CardPanelWhereToScan->setCurrentIndex(index);
}

void TFrmMain::cbWhatToSearchChange(int index) {
  if (index >= 0 && index < CardPanelWhatToSearch->count()) CardPanelWhatToSearch->setCurrentIndex(index);
}

QStringList TFrmMain::ToQtNameFilters(const QString& pairs) {
  const QStringList parts = pairs.split(QLatin1Char('|'));
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString description = parts[i];
    const qsizetype open = description.lastIndexOf(QStringLiteral(" ("));
    if (open >= 0) description.truncate(open);
    QStringList patterns;
    for (const QString& pattern : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts))
      patterns << (pattern == QStringLiteral("*.*") ? QStringLiteral("*") : pattern.trimmed());
    filters << QStringLiteral("%1 (%2)").arg(description, patterns.join(QLatin1Char(' ')));
  }
  return filters;
}

void TFrmMain::btnDiskImageBrowseClick() {
  dlgOpen->setNameFilters(ToQtNameFilters(QString::fromLatin1(kDiskImageFilter)));
  const bool accepted = dlgOpen->exec() == QDialog::Accepted;
  HideCompletionPopups(dlgOpen);
  if (accepted && !dlgOpen->selectedFiles().isEmpty()) EdDiskImagePath->setText(dlgOpen->selectedFiles().constFirst());
}

void TFrmMain::HideCompletionPopups(QWidget* dialog) {
  for (QCompleter* completer : dialog->findChildren<QCompleter*>())
    if (completer->popup() != nullptr) completer->popup()->hide();
}

void TFrmMain::FillPartitionList(QComboBox* combo, const QString& sourcePath) {
  combo->clear();
  combo->hide();
  const std::string path = sourcePath.trimmed().toStdString();
  // Only files and block devices: opening a pipe would block the window.
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) return;
  TDiskPartitions disk;
  try {
    disk = ListDiskPartitions(path);
  } catch (const std::exception&) {
    return;  // not (yet) a readable source; the scan reports why
  }
  if (disk.Table.Partitions.empty()) return;
  QString tip = QStringLiteral("Partition to scan");
  for (const std::string& problem : disk.Table.Problems) tip += QLatin1Char('\n') + QString::fromStdString(problem);
  combo->setToolTip(tip);
  const int chosen = DefaultPartitionNumber(disk);
  for (size_t i = 0; i < disk.Table.Partitions.size(); ++i) {
    const TPartition& partition = disk.Table.Partitions[i];
    combo->addItem(QString::fromStdString(PartitionChoiceText(partition, disk.Kinds[i])), partition.Number);
    if (partition.Number == chosen) combo->setCurrentIndex(combo->count() - 1);
  }
  combo->show();
  FitMinimumSize();
}

void TFrmMain::btnFolderBrowseClick() {
  const QString current = edFolder->text().trimmed();
  const QString start = !current.isEmpty() && QDir(current).exists() ? current : QString();
  const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Select folder to scan"), start);
  if (!folder.isEmpty()) edFolder->setText(QDir::toNativeSeparators(folder));
}

void TFrmMain::tbWebClick() {
  const QUrl url(QStringLiteral(VANTREL_WEBSITE_URL));
  const bool opened = FHooks.OpenUrl ? FHooks.OpenUrl(url) : QDesktopServices::openUrl(url);
  if (!opened)
    ShowBox(QMessageBox::Warning, QStringLiteral("No web browser could be started to open %1.\n"
                                                 "Open the address in a browser yourself.")
                                      .arg(url.toString()));
}

QString TFrmMain::AboutText(int year) {
  return QStringLiteral("%1\nVersion: %2\n\n"
                        "This program is provided as is, without warranty of any kind; you use it at your own risk.\n"
                        "Website: %3\n"
                        "Copyright © %4 Vantrel. All rights reserved.")
      .arg(QLatin1String(kApplicationTitle), QLatin1String(kVersionText), QStringLiteral(VANTREL_WEBSITE_URL))
      .arg(year);
}

void TFrmMain::tbAboutClick() { ShowBox(QMessageBox::Information, AboutText(QDate::currentDate().year())); }

void TFrmMain::FormResize() {
  const int panelWidth = FSelectionPanel->width();
  const int height = FSelectionPanel->height() - 2 * kGroupMargin;
  const int width4 = static_cast<int>(std::lrint(panelWidth / 2.0)) - 2 * kGroupMargin;
  GroupBox4->setGeometry(kGroupMargin, kGroupMargin, width4, height);
  const int left5 = width4 + 3 * kGroupMargin;
  GroupBox5->setGeometry(left5, kGroupMargin, panelWidth - left5 - 2 * kGroupMargin, height);
  ResizeResultColumns();
}

void TFrmMain::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  FormResize();
}

void TFrmMain::closeEvent(QCloseEvent* event) {
  if (FDriver->IsRunning()) FDriver->Stop();
  QMainWindow::closeEvent(event);
}

bool TFrmMain::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize) {
    if (watched == FSelectionPanel) {
      FormResize();
    } else if (watched == lvFiles->viewport()) {
      ResizeResultColumns();
      FEmptyText->setGeometry(lvFiles->viewport()->rect());
    } else if (watched == StatusBar1 && FProgress && FProgress->isVisible()) {
      PlaceProgress();
    }
  } else if (event->type() == QEvent::KeyPress && watched == lvFiles) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
      ToggleCurrentRowCheck();
      return true;
    }
    if (key->key() == Qt::Key_Menu || (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier)) {
      const QModelIndex current = lvFiles->currentIndex();
      ShowRowMenu(current.isValid() ? lvFiles->visualRect(current).center() : QPoint(0, 0));
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void TFrmMain::ShowRowMenu(const QPoint& pos) { PopupMenu1->popup(lvFiles->viewport()->mapToGlobal(pos)); }

void TFrmMain::ToggleCurrentRowCheck() {
  const QModelIndex current = lvFiles->currentIndex();
  if (!current.isValid() || !(FModel->flags(FModel->index(current.row(), rcFile)) & Qt::ItemIsUserCheckable)) return;
  std::vector<int> rows = SelectedRows();
  if (std::find(rows.begin(), rows.end(), current.row()) == rows.end()) rows = {current.row()};
  FModel->SetChecked(rows, !FModel->IsChecked(current.row()));
  SetStatusText(fmt::sprintf("Checked: %d", CountChecked()));
}

TScanSelection TFrmMain::GetSelection() {
  TScanSelection s;
  s.WhereIndex = cbWhereToScan->currentIndex();
  s.WhatIndex = cbWhatToSearch->currentIndex();
  s.WhereText = cbWhereToScan->currentText().toStdString();
  s.WhatText = cbWhatToSearch->currentText().toStdString();
  s.DiskText = DriveValue(cbDisk).toStdString();
  s.DiskImagePath = EdDiskImagePath->text().toStdString();
  s.FolderText = edFolder->text().toStdString();
  s.RecycleBinDiskText = DriveValue(cbRecycleBinDisk).toStdString();
  if (s.WhereIndex == swDisk) s.PartitionNumber = ChosenPartition(cbDiskPartition);
  if (s.WhereIndex == swDiskImage) s.PartitionNumber = ChosenPartition(cbPartition);
  for (size_t i = 0; i < FMaskEdits.size(); ++i) s.MaskTexts[i] = FMaskEdits[i]->text().toStdString();
  return s;
}

void TFrmMain::ApplyStartSelection(const TStartSelection& selection) {
  if (selection.WhereIndex >= 0) cbWhereToScan->setCurrentIndex(selection.WhereIndex);
  QComboBox* partitions = nullptr;
  switch (selection.WhereIndex) {
    case swDisk:
      cbDisk->setCurrentText(selection.Source);
      partitions = cbDiskPartition;
      break;
    case swDiskImage:
      EdDiskImagePath->setText(selection.Source);
      partitions = cbPartition;
      break;
    case swFolder:
      edFolder->setText(selection.Source);
      break;
    case swRecycleBin:
      cbRecycleBinDisk->setCurrentText(selection.Source);
      break;
    default:
      break;
  }
  if (partitions && selection.PartitionNumber > 0) {
    const int index = partitions->findData(selection.PartitionNumber);
    if (index >= 0) partitions->setCurrentIndex(index);
  }
  if (selection.WhatIndex >= 0) cbWhatToSearch->setCurrentIndex(selection.WhatIndex);
  if (selection.Masks) FMaskEdits[static_cast<size_t>(cbWhatToSearch->currentIndex())]->setText(*selection.Masks);
}

void TFrmMain::ShowBox(QMessageBox::Icon icon, const QString& text) {
  if (FHooks.ShowBox) {
    FHooks.ShowBox(icon, text);
    return;
  }
  QMessageBox box(icon, QLatin1String(kApplicationTitle), text, QMessageBox::Ok, this);
  box.exec();
}

QString TFrmMain::ErrorBoxText(const std::string& message, const std::error_code& cause, bool runningAsRoot) {
  QString text = QString::fromStdString(message);
  if (IsSourceAccessDenied(cause) && !runningAsRoot)
    text += QStringLiteral("\n\nRun Vantrel File Recovery as root: sudo vantrel");
  if (cause == ekWholeDisk) text += QStringLiteral("\n\nChoose one in the partition list beside the disk.");
  return text;
}

void TFrmMain::ShowWarning(const std::string& text) { ShowBox(QMessageBox::Warning, QString::fromStdString(text)); }

void TFrmMain::ShowError(const std::string& text, const std::error_code& cause) {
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
  const TAdminCommand command =
      AdminCommand(pkexec, QApplication::applicationFilePath(), QStringLiteral(VANTREL_INSTALL_BINDIR "/vantrel"),
                   QProcessEnvironment::systemEnvironment(), StartSelectionArguments(GetSelection()));
  RunAsAdministrator(*this, command, [this, text] { ShowBox(QMessageBox::Critical, text); });
}

void TFrmMain::ShowInformation(const std::string& text) {
  ShowBox(QMessageBox::Information, QString::fromStdString(text));
}

void TFrmMain::PlaceProgress() {
  const int height = std::min(StatusBar1->height(), kStatusBarHeight) - 4;
  FProgress->setGeometry(StatusBar1->width() - 220, (StatusBar1->height() - height) / 2, 210, height);
}

void TFrmMain::FitStatusBar() {
  const int lines = static_cast<int>(FStatusLabel->text().count(QLatin1Char('\n'))) + 1;
  const int height = std::max(kStatusBarHeight, lines * FStatusLabel->fontMetrics().lineSpacing() + 6);
  if (StatusBar1->height() != height) {
    StatusBar1->setFixedHeight(height);
    FitMinimumSize();
  }
  if (FProgress != nullptr && FProgress->isVisible()) PlaceProgress();
}

void TFrmMain::SetRunState(bool running) {
  // What a scan or recovery works from stays as it is until it ends: the selection and the marks.
  FSelectionPanel->setEnabled(!running);
  btCheckAll->setEnabled(!running);
  btUncheckAll->setEnabled(!running);
  for (QAction* action : PopupMenu1->actions()) action->setEnabled(!running);
  FModel->SetCheckable(!running);
  FStatusLabel->setContentsMargins(0, 0, running ? 224 : 0, 0);
  tbFastScan->setEnabled(!running);
  tbDeepScan->setEnabled(!running);
  tbRecoverSel->setEnabled(!running);
  tbRecoverAll->setEnabled(!running);
  ToolButton10->setEnabled(!running);
  tbStop->setEnabled(running);
  if (running != FBusyCursor) {
    if (running)
      QApplication::setOverrideCursor(Qt::BusyCursor);
    else
      QApplication::restoreOverrideCursor();
    FBusyCursor = running;
  }
  if (FProgress) {
    PlaceProgress();
    FProgress->setRange(0, 1000);
    FProgress->setValue(0);
    FProgress->setVisible(running);
    FProgress->raise();
  }
}

void TFrmMain::SetProgress(bool marquee, int position) {
  if (!FProgress) return;
  if (marquee) {
    FProgress->setRange(0, 0);
  } else {
    FProgress->setRange(0, 1000);
    FProgress->setValue(std::clamp(position, 0, 1000));
  }
}

void TFrmMain::SetStatusText(const std::string& text) {
  FStatusLabel->setText(QString::fromStdString(text));
  FitStatusBar();
}

QString TFrmMain::StatusText() const { return FStatusLabel->text(); }

void TFrmMain::ClearLogMemo() { memoLog->clear(); }

void TFrmMain::AppendLogMemo(const std::string& line) { memoLog->appendPlainText(QString::fromStdString(line)); }

void TFrmMain::ClearResultsList() {
  FModel->Clear();
  FPreview->ShowMessage(QStringLiteral("Select one file to preview it."));
  FIndex.Clear();
  FHasResults = false;
  FEmptyText->hide();
}

const char* TFrmMain::ScanOutcomeText() const { return FDriver->LastScanStopped() ? "Scan stopped." : "Scan finished."; }

void TFrmMain::FillResultsList() {
  const std::vector<TFoundFile>& found = FDriver->FFound;
  FModel->ResetRecords(found.size());
  BuildResultIndex();
  FHasResults = true;
  SortResults();
  ShowResultRows(true);
}

void TFrmMain::BuildResultIndex() {
  const std::vector<TFoundFile>& found = FDriver->FFound;
  if (found.size() < kBackgroundIndexRecords) {
    FIndex.Build(found);
    return;
  }
  // Seconds for a million records: the window goes on painting meanwhile, and what the user does
  // waits until the list is ready.
  QApplication::setOverrideCursor(Qt::BusyCursor);
  QEventLoop loop;
  std::thread builder([&] {
    FIndex.Build(found);
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  builder.join();
  QApplication::restoreOverrideCursor();
}

void TFrmMain::SortResults() {
  std::vector<TFoundFile>& found = FDriver->FFound;
  if (FSortColumn < 0 || found.size() < 2) return;
  const std::vector<uint32_t> order = FIndex.SortOrder(FSortColumn, FSortAscending);
  ReorderRecords(found, order);
  FIndex.Reorder(order);
  FModel->ReorderRecords(order);
}

QString TFrmMain::ResultsStatusText(size_t total, size_t matching, size_t shown, bool filtered) const {
  std::string text;
  if (filtered)
    text = fmt::sprintf("Filter: %d of %d entries match.", matching, total);
  else
    text = fmt::sprintf("%s Found entries: %d%s", ScanOutcomeText(), total,
                        FDriver->LastScanStopped() ? " (incomplete)" : "");
  if (shown < matching) text += fmt::sprintf(filtered ? " Showing first %d." : ". Showing first %d.", shown);
  return QString::fromStdString(text);
}

void TFrmMain::ShowResultRows(bool afterScan) {
  const std::vector<TFoundFile>& found = FDriver->FFound;
  std::vector<uint32_t> rows = FIndex.Filter(FFilterNeedle);
  const size_t matching = rows.size();
  const size_t shown = std::min(matching, kMaxDisplayedRows);
  rows.resize(shown);
  FModel->ShowRecords(found, rows);
  ShowSortIndicator();

  const bool filtered = !FFilterNeedle.empty();
  if (afterScan && shown < matching)
    FDriver->RunLog().Log(fmt::sprintf(
        "UI display limit: showing first %d of %d results. Narrow the file type/folder filter to see fewer results.",
        shown, matching));
  FStatusLabel->setText(ResultsStatusText(found.size(), matching, shown, filtered));
  FitStatusBar();

  FEmptyText->setText(found.empty() ? QStringLiteral("No deleted files found.")
                                    : QStringLiteral("No files match the filter."));
  FEmptyText->setVisible(shown == 0);
  FEmptyText->setGeometry(lvFiles->viewport()->rect());
  ResizeResultColumns();
  UpdatePreview();
}

void TFrmMain::tbPreviewClick(bool shown) {
  FPreview->setVisible(shown);
  UpdatePreview();
}

void TFrmMain::UpdatePreview() {
  if (FPreview->isHidden()) {
    FPreview->ShowMessage(QString());
    return;
  }
  const std::vector<int> rows = SelectedRows();
  if (rows.size() != 1) {
    FPreview->ShowMessage(QStringLiteral("Select one file to preview it."));
    return;
  }
  TPreviewSource source;
  source.SourcePath = FDriver->FLastSrcForFls;
  source.FsSwitch = FDriver->FLastFsSwitch;
  source.ImgSwitch = FDriver->FLastImgSwitch;
  source.OffsetSwitch = FDriver->FLastOffsetSwitch;
  source.Window = FDriver->FLastSourceWindow;
  source.DeepVolumes = FDriver->LastDeepVolumes();
  FPreview->ShowFile(FDriver->FFound[FModel->RecordOfRow(rows.front())], source);
}

void TFrmMain::edFilterApplied(const QString& text) {
  FFilterNeedle = TResultIndex::FilterText(text.toStdString());
  if (FHasResults) ShowResultRows(false);
}

std::vector<size_t> TFrmMain::CheckedRows() { return FModel->CheckedRecords(); }

QString TFrmMain::WriteOverwrittenText(int count) {
  return QStringLiteral("%1 of the chosen files are overwritten: other files now use the clusters that held them, "
                        "so what would be written is those files' data.\n\nWrite them anyway?")
      .arg(count);
}

bool TFrmMain::AskWriteOverwritten(int count) {
  const QString text = WriteOverwrittenText(count);
  if (FHooks.AskYesNo) return FHooks.AskYesNo(text);
  return QMessageBox::question(this, QLatin1String(kApplicationTitle), text, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

bool TFrmMain::PickOutputFolder(std::string& folder) {
  // The picker starts where the last recovery went.
  QString chosen = QDir(FSettings.OutputFolder).exists() ? FSettings.OutputFolder : QString();
  if (FHooks.PickOutputFolder) {
    if (!FHooks.PickOutputFolder(chosen)) return false;
  } else {
    chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("Select output folder"), chosen);
  }
  if (chosen.isEmpty()) return false;
  folder = chosen.toStdString();
  FSettings.OutputFolder = chosen;
  return true;
}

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
  if (FHooks.ShowBox) {
    FHooks.ShowBox(QMessageBox::Information, QString::fromStdString(text));
    return;
  }
  QMessageBox box(QMessageBox::Information, QLatin1String(kApplicationTitle), QString::fromStdString(text),
                  QMessageBox::Ok, this);
  QPushButton* open = box.addButton(QStringLiteral("Open Folder"), QMessageBox::ActionRole);
  box.exec();
  if (box.clickedButton() == open) QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(outputFolder)));
}

void TFrmMain::tbFastScanClick() {
  FStartingScan = true;
  FDriver->StartFastScan();
  FStartingScan = false;
}

void TFrmMain::tbDeepScanClick() {
  FStartingScan = true;
  FDriver->StartDeepScan();
  FStartingScan = false;
}

void TFrmMain::tbStopClick() { FDriver->Stop(); }

void TFrmMain::tbRecoverSelClick() { FDriver->RecoverSelected(); }

void TFrmMain::tbRecoverAllClick() { FDriver->RecoverAll(); }

void TFrmMain::ShowSortIndicator() {
  QHeaderView* header = lvFiles->horizontalHeader();
  header->setSortIndicatorShown(FSortColumn >= 0);
  if (FSortColumn >= 0) header->setSortIndicator(FSortColumn, FSortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void TFrmMain::lvFilesColumnClick(int column) {
  // FFound belongs to the worker while a scan or recovery runs; a click then changes nothing.
  if (FDriver->IsRunning()) {
    ShowSortIndicator();
    return;
  }
  if (column == FSortColumn) {
    FSortAscending = !FSortAscending;
  } else {
    FSortColumn = column;
    FSortAscending = true;
  }
  if (!FHasResults) {
    ShowSortIndicator();
    return;
  }
  SortResults();
  ShowResultRows(false);
}

int TFrmMain::CountChecked() const { return FModel->CountChecked(); }

std::vector<int> TFrmMain::SelectedRows() const {
  std::vector<int> rows;
  for (const QModelIndex& index : lvFiles->selectionModel()->selectedRows()) rows.push_back(index.row());
  return rows;
}

// Check All and Uncheck All act on every record that passes the filter, also those beyond the
// display limit: what the list cannot show is still recovered.
void TFrmMain::btCheckAllClick() {
  FModel->SetRecordsChecked(FIndex.Filter(FFilterNeedle), true);
  SetStatusText(fmt::sprintf("Checked: %d", CountChecked()));
}

void TFrmMain::btUncheckAllClick() {
  FModel->SetRecordsChecked(FIndex.Filter(FFilterNeedle), false);
  SetStatusText(fmt::sprintf("Checked: %d", CountChecked()));
}

void TFrmMain::CheckSelected1Click() {
  FModel->SetChecked(SelectedRows(), true);
  SetStatusText(fmt::sprintf("Checked: %d", CountChecked()));
}

void TFrmMain::UncheckSelected1Click() {
  FModel->SetChecked(SelectedRows(), false);
  SetStatusText(fmt::sprintf("Checked: %d", CountChecked()));
}

}  // namespace vantrel
