// ui_screenshot IMAGE OUT.png: opens the main window, runs a Deep Scan of IMAGE as a disk image, ticks
// a few rows, chooses another and saves a picture of the window: the folder tree with the carved
// files, the conditions in their colours and the Found by column.
#include <cstdio>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <QTreeView>

#include "ui/app_style.h"
#include "ui/folder_tree.h"
#include "ui/main_window.h"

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
  // The offscreen screen is 800 pixels wide by default; the picture shows the window at 1500.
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
  window.resize(1500, 720);
  window.show();

  window.findChild<QComboBox*>(QStringLiteral("cbWhereToScan"))->setCurrentIndex(1);
  window.findChild<QLineEdit*>(QStringLiteral("EdDiskImagePath"))->setText(QString::fromLocal8Bit(argv[1]));
  window.findChild<QToolButton*>(QStringLiteral("tbDeepScan"))->click();
  QElapsedTimer timer;
  timer.start();
  while ((window.Driver().IsRunning() || !window.ResultsReady()) && timer.elapsed() < 120000) QTest::qWait(50);
  if (window.Driver().IsRunning() || failures > 0) return 1;

  // A few files ticked, one of them in good and one in poor condition, and another one chosen.
  auto* list = window.findChild<QTableView*>(QStringLiteral("lvFiles"));
  const auto rowOf = [&window](const char* name) {
    for (int row = 0; row < window.Results().rowCount(); ++row)
      if (window.Results().index(row, 0).data().toString() == QString::fromUtf8(name)) return row;
    std::fprintf(stderr, "%s is not listed\n", name);
    return -1;
  };
  // Ticked one by one, as with the mouse, so that the status line keeps the scan's outcome.
  for (const char* name : {"report_2023.docx", "café résumé.docx", "old_budget.xlsx"}) {
    const int row = rowOf(name);
    if (row < 0) return 1;
    window.Results().setData(window.Results().index(row, 0), Qt::Checked, Qt::CheckStateRole);
  }
  const int chosen = rowOf("todo.txt");
  if (chosen < 0) return 1;
  list->selectRow(chosen);
  // The carved files' folder opened, to show that what carving found has folders of its own.
  QTreeView* tree = window.Folders().View();
  const QModelIndex root = tree->model()->index(0, 0);
  for (int row = 0; row < tree->model()->rowCount(root); ++row) {
    const QModelIndex folder = tree->model()->index(row, 0, root);
    if (folder.data().toString().startsWith(QLatin1String("Carved"))) tree->expand(folder);
  }
  QTest::qWait(100);

  if (!window.grab().save(QString::fromLocal8Bit(argv[2]))) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
