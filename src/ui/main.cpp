/*
 * Parses the command-line options before any QApplication exists, then prints an error, help,
 * version or man text when asked. Otherwise it styles the application, may run a startup update
 * check, and installs termination-signal handling through a socket pair. Last, it shows the main
 * window with the start selection and runs the event loop.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include <QApplication>
#include <QSocketNotifier>

#include "platform/memory_policy.h"
#include "ui/main_window.h"
#include "ui/app_style.h"
#include "ui/start_options.h"
#include "update/update_check.h"
#include "update/update_setting.h"

namespace {

// The signal handler writes to end 1, and the notifier reads end 0. Both stay -1 unless socketpair
// succeeds.
int signalPipe[2] = {-1, -1};

void OnTerminationSignal(int) {
  // write is async-signal-safe, so the handler does only this, and the quit runs later in the
  // event loop.
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM, SIGINT and SIGHUP (the terminal that started us was closed) end the event loop normally, so
// the window is destroyed and a reader child it runs is ended with it.
void QuitOnTerminationSignals(QApplication& app) {
  // On failure, no handlers are installed, and the three signals keep their default action.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
    char byte;
    // Consuming the byte keeps the notifier from firing again for the same signal.
    [[maybe_unused]] const ssize_t got = ::read(signalPipe[0], &byte, 1);
    QApplication::quit();
  });
  struct sigaction action = {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART restarts system calls that a signal interrupted.
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

}  // namespace

int main(int argc, char* argv[]) {
  vantrel::UseSeparateMappingsForLargeBuffers();
  // Read before the window toolkit starts, so that --version and --help work without a display.
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const vantrel::TStartOptions start = vantrel::ParseStartOptions(arguments);
  if (!start.Error.isEmpty()) {
    std::fprintf(stderr, "vantrel: %s\nTry 'vantrel --help'.\n", qPrintable(start.Error));
    // Bad options end the program with status 2 after the message.
    return 2;
  }
  const QString text = start.ShowHelp          ? vantrel::StartHelpText()
                       : start.ShowVersion     ? vantrel::StartVersionText() + QStringLiteral("\n")
                       : start.ShowManSections ? vantrel::StartManSections()
                                               : QString();
  if (!text.isEmpty()) {
    std::fputs(text.toLocal8Bit().constData(), stdout);
    return 0;
  }

  QApplication app(argc, argv);
  vantrel::ApplyVantrelStyle(app);
  QApplication::setApplicationName(QString::fromLatin1(vantrel::TFrmMain::kApplicationTitle));
  QGuiApplication::setDesktopFileName(QStringLiteral("vantrel"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/vantrel.svg")));

  // When the update check returns false, the program ends with status 0 and never opens a window.
  if (!start.NoUpdateCheck && vantrel::update::StartupUpdateCheckWanted() &&
      !vantrel::update::RunStartupUpdateCheck(QStringLiteral(VANTREL_UPDATE_URL)))
    return 0;

  // Installed after the update check, so it covers the main window's event loop.
  QuitOnTerminationSignals(app);
  vantrel::TFrmMain window;
  // The selection is applied before the window is shown.
  window.ApplyStartSelection(start.Selection);
  window.show();
  return app.exec();
}
