/*
 * Checks the command-line options in both directions: StartSelectionArguments turns a
 * TScanSelection into arguments, and ParseStartOptions turns arguments back into a TStartOptions
 * with a selection, flags and an Error text. Round trips check that the two agree. The last test
 * starts the built window program, found at VANTREL_WINDOW, as a child process with no display,
 * and checks its version text, its roff manual and its exit code on bad usage.
 */
#include <gtest/gtest.h>

#include <QProcess>

#include "common/test_support.h"
#include "ui/main_window.h"
#include "ui/start_options.h"

namespace vantrel {
namespace {

TEST(StartOptions, SelectionComesBackFromItsArguments) {
  test::TTempDir dir;
  TScanSelection chosen;
  chosen.WhereIndex = swDiskImage;
  // The blanks in the name check that the path comes back as one argument.
  chosen.DiskImagePath = dir.File("disk with blanks.img");
  // The disk text is set though the image is chosen; the parsed Source must still be the image
  // path.
  chosen.DiskText = "/dev/never-used";
  chosen.PartitionNumber = 2;
  chosen.WhatIndex = 1;
  chosen.MaskTexts[1] = "*.pdf,*.doc";
  const TStartOptions parsed = ParseStartOptions(StartSelectionArguments(chosen));
  ASSERT_TRUE(parsed.Error.isEmpty()) << parsed.Error.toStdString();
  EXPECT_EQ(parsed.Selection.WhereIndex, swDiskImage);
  EXPECT_EQ(parsed.Selection.Source.toStdString(), chosen.DiskImagePath);
  EXPECT_EQ(parsed.Selection.PartitionNumber, 2);
  EXPECT_EQ(parsed.Selection.WhatIndex, 1);
  EXPECT_EQ(parsed.Selection.Masks, QStringLiteral("*.pdf,*.doc"));

  // Only the where changes on the same selection, so Source must now come from RecycleBinDiskText
  // and the old image path must not leak through.
  chosen.WhereIndex = swRecycleBin;
  chosen.RecycleBinDiskText = "/dev/sdb1";
  chosen.PartitionNumber = 0;
  const TStartOptions recycle = ParseStartOptions(StartSelectionArguments(chosen));
  EXPECT_EQ(recycle.Selection.WhereIndex, swRecycleBin);
  EXPECT_EQ(recycle.Selection.Source, QStringLiteral("/dev/sdb1"));
  EXPECT_EQ(recycle.Selection.PartitionNumber, 0);
}

TEST(StartOptions, WhereFollowsTheSourceUnlessGivenAndBadUsageIsAnError) {
  test::TTempDir dir;
  // Without --where, the where is taken from the source: a directory gives swFolder, a path ending
  // in .img gives swDiskImage.
  EXPECT_EQ(ParseStartOptions({"--source", QString::fromStdString(dir.Path())}).Selection.WhereIndex, swFolder);
  EXPECT_EQ(ParseStartOptions({"--source", QString::fromStdString(dir.File("x.img"))}).Selection.WhereIndex,
            swDiskImage);
  // With no arguments nothing is chosen, shown as -1.
  EXPECT_EQ(ParseStartOptions({}).Selection.WhereIndex, -1);
  EXPECT_TRUE(ParseStartOptions({"--version"}).ShowVersion);
  EXPECT_TRUE(ParseStartOptions({"--help"}).ShowHelp);
  EXPECT_TRUE(ParseStartOptions({"--no-update-check"}).NoUpdateCheck);
  EXPECT_FALSE(ParseStartOptions({}).NoUpdateCheck);
  // Each list breaks one rule: an unknown where or what value, a partition of 0 or not a number,
  // an unknown option, a bare word, or --source without its value.
  for (const QStringList& bad : {QStringList{"--where", "cloud"}, QStringList{"--what", "mail"},
                                 QStringList{"--partition", "0"}, QStringList{"--partition", "two"},
                                 QStringList{"--bogus"}, QStringList{"stray"}, QStringList{"--source"}}) {
    // The trace names the failing argument list in any failure inside this loop pass.
    SCOPED_TRACE(bad.join(' ').toStdString());
    EXPECT_FALSE(ParseStartOptions(bad).Error.isEmpty());
  }
}

// The window prints the version its caption and the update check use, without a display.
TEST(StartOptions, WindowPrintsItsVersionAndManualWithoutADisplay) {
  EXPECT_EQ(StartVersionText(), QStringLiteral("vantrel ") + QLatin1String(TFrmMain::kVersionText));
  QProcess window;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // With these three variables gone the child has nowhere to show a window, so --version and
  // --help-man must be answered without one.
  env.remove(QStringLiteral("DISPLAY"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  env.remove(QStringLiteral("QT_QPA_PLATFORM"));
  window.setProcessEnvironment(env);
  window.start(QStringLiteral(VANTREL_WINDOW), {QStringLiteral("--version")});
  ASSERT_TRUE(window.waitForFinished(30000));
  EXPECT_EQ(window.exitCode(), 0);
  // Standard output must be exactly the version text and one newline, nothing else.
  EXPECT_EQ(window.readAllStandardOutput(), StartVersionText().toUtf8() + "\n");

  window.start(QStringLiteral(VANTREL_WINDOW), {QStringLiteral("--help-man")});
  ASSERT_TRUE(window.waitForFinished(30000));
  const QByteArray man = window.readAllStandardOutput();
  // The manual is roff: --source in bold with SOURCE in italics, dashes escaped.
  EXPECT_TRUE(man.contains("\\fB\\-\\-source\\fR \\fISOURCE\\fR\n")) << man.toStdString();
  EXPECT_TRUE(man.contains(".\\\" -- options --\n"));

  window.start(QStringLiteral(VANTREL_WINDOW), {QStringLiteral("--where"), QStringLiteral("cloud")});
  ASSERT_TRUE(window.waitForFinished(30000));
  // A bad option value makes the program exit with 2.
  EXPECT_EQ(window.exitCode(), 2);
}

}  // namespace
}  // namespace vantrel
