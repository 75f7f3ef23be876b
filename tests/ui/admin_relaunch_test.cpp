/*
 * Checks the route to a scan as administrator. AdminCommand builds the pkexec call and the
 * environment the new window needs, and AdminRelaunchFailure turns pkexec's outcome into the line
 * shown to the user. The window tests give TFrmMain a source this process may not open, plus hooks
 * that record boxes and offers. A shell script stands in for pkexec: it writes down its arguments
 * and exits with a code the test puts in a file.
 */
#include "ui/admin_relaunch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include "common/test_support.h"
#include "platform/os_error.h"
#include "ui/main_window.h"

namespace vantrel {
namespace {

using test::TTempDir;

// The source holds a space, a semicolon and $( ), and the expected arguments keep it as the same
// words, unchanged.
const QStringList kSelection = {"--where", "image", "--source", "/tmp/a b;$(rm -rf ~).img"};

// The started path equals the third argument, so pkexec runs the window directly. DISPLAY and PATH
// are kept, and a missing XAUTHORITY is filled in as HOME + "/.Xauthority".
TEST(AdminCommand, InstalledWindowLetsPkexecKeepTheDisplay) {
  QProcessEnvironment env;
  env.insert("DISPLAY", ":0");
  env.insert("HOME", "/home/user");
  env.insert("PATH", "/usr/bin");
  const TAdminCommand command =
      AdminCommand("/usr/bin/pkexec", "/usr/bin/vantrel", "/usr/bin/vantrel", env, kSelection);
  EXPECT_EQ(command.Program, "/usr/bin/pkexec");
  EXPECT_EQ(command.Arguments, QStringList{"/usr/bin/vantrel"} + kSelection);
  EXPECT_EQ(command.Environment.value("DISPLAY"), ":0");
  EXPECT_EQ(command.Environment.value("XAUTHORITY"), "/home/user/.Xauthority");
  EXPECT_EQ(command.Environment.value("PATH"), "/usr/bin");
}

// A different path runs through /usr/bin/env with the display passed as NAME=value words.
// WAYLAND_DISPLAY is joined to XDG_RUNTIME_DIR, so "wayland-0" becomes "/run/user/1000/wayland-0",
// and XAUTHORITY passes as it was.
TEST(AdminCommand, OtherCopiesGetTheDisplayThroughEnv) {
  QProcessEnvironment env;
  env.insert("DISPLAY", ":1");
  env.insert("XAUTHORITY", "/run/user/1000/xauth_abc");
  env.insert("WAYLAND_DISPLAY", "wayland-0");
  env.insert("XDG_RUNTIME_DIR", "/run/user/1000");
  const TAdminCommand command =
      AdminCommand("/usr/bin/pkexec", "/home/user/build/bin/vantrel", "/usr/bin/vantrel", env, kSelection);
  EXPECT_EQ(command.Arguments, QStringList({"/usr/bin/env", "DISPLAY=:1", "WAYLAND_DISPLAY=/run/user/1000/wayland-0",
                                            "XAUTHORITY=/run/user/1000/xauth_abc", "/home/user/build/bin/vantrel"}) +
                                   kSelection);

  // Without any display nothing is passed but the window and its selection.
  const TAdminCommand bare = AdminCommand("pkexec", "/opt/vantrel", "/usr/bin/vantrel", {}, {});
  EXPECT_EQ(bare.Arguments, QStringList({"/usr/bin/env", "/opt/vantrel"}));
}

// Why pkexec did not start the window, from its exit code and, where the code alone cannot tell,
// its message.
TEST(AdminRelaunchFailure, TellsTheCauseFromPkexecsEnd) {
  const QString head = "The window was not started as administrator: ";
  // Builds an outcome that ran and ended with exitCode and the given error text. Every other field
  // keeps TAdminOutcome's default.
  const auto ended = [](int exitCode, const QString& errors = {}) {
    TAdminOutcome outcome;
    outcome.ExitCode = exitCode;
    outcome.ErrorOutput = errors;
    return outcome;
  };
  TAdminOutcome missing;
  missing.Started = false;
  missing.StartError = "execve: No such file or directory";
  TAdminOutcome crashed;
  crashed.Crashed = true;
  struct TCase {
    TAdminOutcome Outcome;
    QString Text;
  };
  // Exit 126 with "Request dismissed" and 127 with "Not authorized" get plain causes, the latter
  // adding the last non-empty message line. A missing agent adds advice. Any other 127 quotes its
  // message without the newline, or nothing when it is empty. A pkexec that did not start quotes
  // StartError, any other exit code is named, and a crash gives no detail.
  const TCase cases[] = {
      {ended(126, "Error executing command as another user: Request dismissed\n"),
       head + "the password request was dismissed."},
      {ended(127, "==== AUTHENTICATION FAILED ====\nError executing command as another user: Not authorized\n\n"
                  "This incident has been reported.\n"),
       head + "this user is not authorized to do so (This incident has been reported.)."},
      {ended(127, "Error executing command as another user: No authentication agent found.\n"),
       head + "no authentication agent is running to ask for the password (Error executing command as another "
              "user: No authentication agent found.). Start your desktop's polkit agent, or start the program as "
              "root yourself."},
      {ended(127, "Cannot run program /opt/vantrel: No such file or directory\n"),
       head + "pkexec could not do it (Cannot run program /opt/vantrel: No such file or directory)."},
      {ended(127), head + "pkexec could not do it."},
      {missing, head + "pkexec could not be started (execve: No such file or directory). Install the polkit package "
                       "that provides pkexec, or start the program as root yourself."},
      {ended(1, "qt.qpa.xcb: could not connect to display :0\n"),
       head + "it failed (exit code 1) (qt.qpa.xcb: could not connect to display :0)."},
      {crashed, head + "it ended unexpectedly."},
  };
  for (const TCase& c : cases) EXPECT_EQ(AdminRelaunchFailure(c.Outcome), c.Text) << c.Outcome.ErrorOutput.toStdString();
}

// A disk image this process may not open: a private file for a user, a sysfs attribute without a
// read method for root (root passes every permission check of an ordinary file).
std::string UnreadableSource(const TTempDir& dir) {
  // A non-root process is refused the 4096-byte file it wrote once chmod 0 has removed every
  // permission.
  if (geteuid() != 0) {
    const std::string path = dir.File("locked disk;1.img");
    test::WriteFileBytes(path, std::vector<uint8_t>(4096, 0));
    chmod(path.c_str(), 0);
    return path;
  }
  // Root passes file permissions, so the sysfs attributes are tried instead, and the first whose
  // open fails with EACCES is kept. One that opens, or fails otherwise, is skipped. An empty
  // result makes the tests skip.
  for (const char* path : {"/sys/bus/pci/rescan", "/sys/bus/cpu/uevent", "/sys/power/sync_on_suspend"}) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      close(fd);
    } else if (errno == EACCES) {
      return path;
    }
  }
  return {};
}

// "Scan as administrator…" starts the window again through pkexec with the selection as argument words;
// a refused pkexec brings the window and its error box back, a finished one ends this window.
TEST(AdminRelaunch, ScanThatMayNotReadItsSourceOffersToStartAgainAsAdministrator) {
  TTempDir dir;
  const std::string source = UnreadableSource(dir);
  if (source.empty()) GTEST_SKIP() << "no file here refuses to be read by this user";

  const std::string record = dir.File("pkexec-arguments");
  const std::string pkexec = dir.File("pkexec");
  const std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record + "'\nexit \"$(cat '" +
                             dir.File("exit-code") + "')\"\n";
  test::WriteFileBytes(pkexec, std::vector<uint8_t>(script.begin(), script.end()));
  ASSERT_EQ(chmod(pkexec.c_str(), 0755), 0);
  test::WriteFileBytes(dir.File("exit-code"), {'1', '2', '6'});

  std::vector<QString> boxes;
  std::vector<QString> offers;
  TFrmMainHooks hooks;
  hooks.ShowBox = [&boxes](QMessageBox::Icon, const QString& text) { boxes.push_back(text); };
  hooks.OfferAdminScan = [&offers](const QString& text) {
    offers.push_back(text);
    return true;
  };
  hooks.ListDrives = [] { return std::vector<TDriveItem>{}; };
  hooks.DebugLogPath = dir.File("debug.log");
  hooks.Pkexec = QString::fromStdString(pkexec);
  TFrmMain window(std::move(hooks));
  TStartSelection selection;
  selection.WhereIndex = swDiskImage;
  selection.Source = QString::fromStdString(source);
  window.ApplyStartSelection(selection);
  window.show();

  // The scan fails with the EACCES text, which is offered once and accepted. No box shows yet, and
  // the window stays hidden until pkexec ends, then comes back within 20 s.
  window.tbFastScanClick();
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_TRUE(offers[0].contains(QString::fromStdString(ErrnoText(EACCES)))) << offers[0].toStdString();
  EXPECT_TRUE(boxes.empty());
  EXPECT_FALSE(window.isVisible());
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.isVisible(); }, 20000));
  ASSERT_EQ(boxes.size(), 1u);
  // The box repeats the offer, then a blank line, then the failure text for exit code 126.
  EXPECT_EQ(boxes[0], offers[0] + "\n\nThe window was not started as administrator: the password request was dismissed.");

  QFile arguments(QString::fromStdString(record));
  ASSERT_TRUE(arguments.open(QIODevice::ReadOnly));
  // The script's final newline leaves an empty last word, which removeLast drops.
  QStringList words = QString::fromUtf8(arguments.readAll()).split('\n');
  words.removeLast();
  // The window's own program path must come after at least one word. The words after it are the
  // selection with --what and --masks added.
  const qsizetype at = words.indexOf(QApplication::applicationFilePath());
  ASSERT_GE(at, 1) << words.join(' ').toStdString();
  EXPECT_EQ(words.mid(at + 1),
            QStringList({"--where", "image", "--source", QString::fromStdString(source), "--what", "all", "--masks",
                         "*.*"}));

  // pkexec ran the administrator's window to its end: this one closes.
  test::WriteFileBytes(dir.File("exit-code"), {'0'});
  // With exit code 0 the window stays hidden, and once its QProcess children are gone no further
  // box has appeared.
  window.tbFastScanClick();
  ASSERT_EQ(offers.size(), 2u);
  QTest::qWait(100);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.findChildren<QProcess*>().isEmpty(); }, 20000));
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(boxes.size(), 1u);
}

TEST(AdminRelaunch, WithoutPkexecTheErrorBoxStaysAsItWas) {
  TTempDir dir;
  const std::string source = UnreadableSource(dir);
  if (source.empty()) GTEST_SKIP() << "no file here refuses to be read by this user";
  std::vector<QString> boxes;
  TFrmMainHooks hooks;
  hooks.ShowBox = [&boxes](QMessageBox::Icon, const QString& text) { boxes.push_back(text); };
  hooks.OfferAdminScan = [](const QString&) -> bool {
    ADD_FAILURE() << "offered without pkexec";
    return false;
  };
  hooks.ListDrives = [] { return std::vector<TDriveItem>{}; };
  hooks.DebugLogPath = dir.File("debug.log");
  // PATH points at the temporary folder and no Pkexec hook is set, so no pkexec is found and the
  // offer hook must not run.
  const QByteArray savedPath = qgetenv("PATH");
  qputenv("PATH", QByteArray::fromStdString(dir.Path()));
  {
    TFrmMain window(std::move(hooks));
    TStartSelection selection;
    selection.WhereIndex = swDiskImage;
    selection.Source = QString::fromStdString(source);
    window.ApplyStartSelection(selection);
    window.tbFastScanClick();
  }
  // PATH is restored after the window's scope ends and before any assertion, so a failure below
  // cannot leave it changed.
  qputenv("PATH", savedPath);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].contains(QString::fromStdString(ErrnoText(EACCES)))) << boxes[0].toStdString();
}

// The offer comes from the error's cause: a missing source whose name says "Permission denied" is
// told as missing, with no offer and no advice to run as root.
TEST(AdminRelaunch, ANameThatSaysPermissionDeniedIsNoOffer) {
  TTempDir dir;
  std::vector<QString> boxes;
  TFrmMainHooks hooks;
  hooks.ShowBox = [&boxes](QMessageBox::Icon, const QString& text) { boxes.push_back(text); };
  hooks.OfferAdminScan = [](const QString&) -> bool {
    ADD_FAILURE() << "offered for a name";
    return false;
  };
  hooks.ListDrives = [] { return std::vector<TDriveItem>{}; };
  hooks.DebugLogPath = dir.File("debug.log");
  hooks.Pkexec = QStringLiteral("/bin/true");
  TFrmMain window(std::move(hooks));
  TStartSelection selection;
  selection.WhereIndex = swDiskImage;
  // The folder named "Permission denied" is never created, so the source is missing. Its cause,
  // not its name, keeps the offer away, even with /bin/true as pkexec.
  selection.Source = QString::fromStdString(dir.File("Permission denied") + "/disk.img");
  window.ApplyStartSelection(selection);
  window.tbFastScanClick();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_FALSE(boxes[0].contains(QStringLiteral("as root"))) << boxes[0].toStdString();
}

}  // namespace
}  // namespace vantrel
