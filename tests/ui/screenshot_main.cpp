// ui_screenshot IMAGE OUT.png: opens the main window, scans IMAGE as a disk image, ticks a few rows,
// filters the list to the holiday pictures, previews one of them and saves a picture of the window.
#include <cstdio>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "ui/main_window.h"
#include "ui/preview_pane.h"
#include "ui/folder_tree.h"
#include "ui/result_sort.h"
#include "ui/app_style.h"

extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s IMAGE OUT.png\n", argv[0]);
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The picture shows the window as it first opens, whatever the user's own settings say.
  QTemporaryDir settings;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
  // The offscreen screen is 800 pixels wide by default; the picture shows the window at 1280.
  if (qgetenv("QT_QPA_PLATFORM") == "offscreen") {
    QFile screen(settings.filePath(QStringLiteral("screen.json")));
    if (screen.open(QIODevice::WriteOnly)) {
      screen.write(R"({"screens": [{"name": "shot", "x": 0, "y": 0, "width": 1920, "height": 1080,
                       "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
      screen.close();
      qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screen.fileName()).toLocal8Bit());
    }
  }
  QApplication app(argc, argv);
  vantrel::ApplyVantrelStyle(app);
  QApplication::setApplicationName(QString::fromLatin1(vantrel::TFrmMain::kApplicationTitle));

  int failures = 0;
  vantrel::TFrmMainHooks hooks;
  hooks.ShowBox = [&failures](QMessageBox::Icon, const QString& text) {
    std::fprintf(stderr, "box: %s\n", qPrintable(text));
    ++failures;
  };
  hooks.DebugLogPath = QDir::temp().filePath(QStringLiteral("vantrel_screenshot_debug.log")).toStdString();
  vantrel::TFrmMain window(hooks);
  window.resize(1280, 720);
  window.show();

  window.findChild<QComboBox*>(QStringLiteral("cbWhereToScan"))->setCurrentIndex(1);
  window.findChild<QLineEdit*>(QStringLiteral("EdDiskImagePath"))->setText(QString::fromLocal8Bit(argv[1]));
  window.findChild<QToolButton*>(QStringLiteral("tbFastScan"))->click();
  QElapsedTimer timer;
  timer.start();
  while (window.Driver().IsRunning() && timer.elapsed() < 120000) QTest::qWait(50);
  if (window.Driver().IsRunning() || failures > 0) return 1;

  window.lvFilesColumnClick(1);
  auto* list = window.findChild<QTableView*>(QStringLiteral("lvFiles"));
  for (int row = 0; row < std::min(3, window.Results().rowCount()); ++row)
    list->selectionModel()->select(window.Results().index(row * 2, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
  window.CheckSelected1Click();
  list->clearSelection();

  // The folder of the holiday pictures chosen in the tree, one of them in the preview pane.
  std::string folder;
  for (const vantrel::TFoundFile& f : window.Driver().FFound)
    if (vantrel::DisplayFileName(f.FullPath) == "beach_sunset.png") folder = vantrel::DisplayFolder(f.FullPath);
  if (folder.empty() || !window.Folders().ChooseFolder(QString::fromStdString(folder))) {
    std::fprintf(stderr, "beach_sunset.png has no folder in the tree\n");
    return 1;
  }
  window.findChild<QToolButton*>(QStringLiteral("tbPreview"))->setChecked(true);
  int picture = -1;
  for (int row = 0; row < window.Results().rowCount(); ++row)
    if (window.Results().index(row, 0).data().toString() == QLatin1String("beach_sunset.png")) picture = row;
  if (picture < 0) {
    std::fprintf(stderr, "beach_sunset.png is not listed\n");
    return 1;
  }
  list->selectRow(picture);
  timer.restart();
  while (window.Preview().Reading() && timer.elapsed() < 30000) QTest::qWait(50);
  if (window.Preview().Kind() != vantrel::pkImage) {
    std::fprintf(stderr, "the preview shows no picture: %s\n", qPrintable(window.Preview().BodyText()));
    return 1;
  }
  QTest::qWait(100);

  if (!window.grab().save(QString::fromLocal8Bit(argv[2]))) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
