// The window at twice the scale on a 1600 × 1000 screen: 800 × 500 points to show it in. This runs
// in a program of its own, since the screen and the scale are fixed when the application starts.
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "common/test_support.h"
#include "ui/main_window.h"

// Turning LeakSanitizer's leak report off keeps the caches Qt holds until the process ends from
// failing this separate program.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace vantrel {
namespace {

// The hooks swallow message boxes, list no drives and log into the run's temporary folder; waiting
// for exposure lets the window settle its size and position before the caller measures it.
std::unique_ptr<TFrmMain> OpenWindow(const test::TTempDir& temp) {
  TFrmMainHooks hooks;
  hooks.ShowBox = [](QMessageBox::Icon, const QString&) {};
  hooks.ListDrives = [] { return std::vector<TDriveItem>{}; };
  hooks.DebugLogPath = temp.File("debug.log");
  auto window = std::make_unique<TFrmMain>(std::move(hooks));
  window->show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  return window;
}

TEST(SmallScreen, TheWindowOpensWhollyOnScreen) {
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  // 800 × 500 follows from the 1600 × 1000 screen in main divided by the scale factor of 2; both
  // asserts stop the cases from running under any other screen.
  ASSERT_EQ(available.size(), QSize(800, 500));
  ASSERT_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), 2.0);
  test::TTempDir temp;
  struct TCase {
    const char* Name;
    QVariant Size;
    QVariant Position;
  } cases[] = {
      {"first start", {}, {}},
      {"kept from a larger screen", QSize(1500, 950), QPoint(900, 400)},
      {"kept off every screen", QSize(700, 400), QPoint(-3000, 5000)},
  };
  for (const TCase& c : cases) {
    // Each case empties the settings and writes only the keys it has, so no case inherits
    // another's size or position; sync writes them before the window reads them.
    QSettings store(QStringLiteral("vantrel"), QStringLiteral("vantrel"));
    store.clear();
    if (c.Size.isValid()) store.setValue(QStringLiteral("window/size"), c.Size);
    if (c.Position.isValid()) store.setValue(QStringLiteral("window/position"), c.Position);
    store.sync();
    auto window = OpenWindow(temp);
    // frameGeometry includes the window's frame, so the whole window and not just its inside must
    // fit.
    EXPECT_TRUE(available.contains(window->frameGeometry())) << c.Name;
    EXPECT_LE(window->minimumWidth(), available.width()) << c.Name;
    EXPECT_LE(window->minimumHeight(), available.height()) << c.Name;
    // Too narrow for the two selectors side by side: one above the other, neither cut.
    auto* where = window->findChild<QGroupBox*>(QStringLiteral("GroupBox4"));
    auto* what = window->findChild<QGroupBox*>(QStringLiteral("GroupBox5"));
    // Stacking is only checked when the two boxes' widths add up to more than the window's; a
    // wider window may keep them side by side.
    if (where->width() + what->width() > window->width()) {
      EXPECT_GE(what->y(), where->y() + where->height()) << c.Name;
    }
    EXPECT_GE(where->width(), where->minimumSizeHint().width()) << c.Name;
    EXPECT_GE(what->width(), what->minimumSizeHint().width()) << c.Name;
  }
}

}  // namespace
}  // namespace vantrel

int main(int argc, char** argv) {
  QTemporaryDir dir;
  const QString config = dir.filePath(QStringLiteral("screen.json"));
  QFile file(config);
  if (!file.open(QIODevice::WriteOnly)) return 2;
  file.write(R"({"screens": [{"name": "small", "x": 0, "y": 0, "width": 1600, "height": 1000,
                 "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
  file.close();
  // Both variables must be set before QApplication is built, since the platform plugin and the
  // scale are read then. The config file gives one screen at a ratio of 1, so the ratio of 2 comes
  // only from QT_SCALE_FACTOR.
  qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toLocal8Bit());
  qputenv("QT_SCALE_FACTOR", "2");
  qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
  // Settings go to the temporary folder both through XDG_CONFIG_HOME and through setPath, so the
  // cases' stored sizes never touch the user's own.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
