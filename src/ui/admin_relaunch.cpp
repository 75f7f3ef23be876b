/*
 * Builds and runs the pkexec command that restarts the window as root, and turns a failed run into
 * a message for the user. AdminCommand collects the display variables through DisplayEnvironment.
 * It puts them either into pkexec's own environment or, as NAME=value words, after /usr/bin/env.
 * RunAsAdministrator hides the window, starts the command and gathers pkexec's stderr. When the
 * run ends, it either closes the window or shows it again and passes AdminRelaunchFailure's text
 * to the callback.
 */
#include "ui/admin_relaunch.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QWidget>

namespace vantrel {

namespace {

// The display variables of `env` as pkexec should see them for root's window.
QProcessEnvironment DisplayEnvironment(const QProcessEnvironment& env) {
  // Holds only display variables, so the result is empty when there is neither DISPLAY nor a
  // usable WAYLAND_DISPLAY.
  QProcessEnvironment display;
  if (env.contains(QStringLiteral("DISPLAY"))) {
    display.insert(QStringLiteral("DISPLAY"), env.value(QStringLiteral("DISPLAY")));
    QString xauthority = env.value(QStringLiteral("XAUTHORITY"));
    // The ~/.Xauthority fallback applies only when DISPLAY is set and XAUTHORITY is unset or
    // empty.
    if (xauthority.isEmpty() && env.contains(QStringLiteral("HOME")))
      xauthority = QDir(env.value(QStringLiteral("HOME"))).filePath(QStringLiteral(".Xauthority"));
    if (!xauthority.isEmpty()) display.insert(QStringLiteral("XAUTHORITY"), xauthority);
  }
  QString wayland = env.value(QStringLiteral("WAYLAND_DISPLAY"));
  // WAYLAND_DISPLAY=wayland-0 with XDG_RUNTIME_DIR=/run/user/1000 becomes
  // /run/user/1000/wayland-0. A relative name with no XDG_RUNTIME_DIR stays relative and is
  // dropped below.
  if (!wayland.isEmpty() && !QDir::isAbsolutePath(wayland) && env.contains(QStringLiteral("XDG_RUNTIME_DIR")))
    wayland = QDir(env.value(QStringLiteral("XDG_RUNTIME_DIR"))).filePath(wayland);
  if (QDir::isAbsolutePath(wayland)) display.insert(QStringLiteral("WAYLAND_DISPLAY"), wayland);
  return display;
}

}  // namespace

TAdminCommand AdminCommand(const QString& pkexec, const QString& window, const QString& installedWindow,
                           const QProcessEnvironment& env, const QStringList& windowArguments) {
  TAdminCommand command;
  command.Program = pkexec;
  // pkexec always gets the caller's whole environment; only the installed window's case adds to
  // it.
  command.Environment = env;
  const QProcessEnvironment display = DisplayEnvironment(env);
  // On this path WAYLAND_DISPLAY is left out, so the installed window reaches the display only
  // through DISPLAY and XAUTHORITY.
  if (window == installedWindow) {
    // pkexec keeps DISPLAY and XAUTHORITY of its own environment for an action that allows a GUI.
    for (const QString& name : display.keys())
      if (name != QStringLiteral("WAYLAND_DISPLAY")) command.Environment.insert(name, display.value(name));
    command.Arguments << window;
  } else {
    // For example: pkexec /usr/bin/env DISPLAY=:0 XAUTHORITY=/home/u/.Xauthority ./vantrel
    // followed by the window arguments, each one word.
    command.Arguments << QStringLiteral("/usr/bin/env");
    for (const QString& name : display.keys()) command.Arguments << name + QStringLiteral("=") + display.value(name);
    command.Arguments << window;
  }
  command.Arguments << windowArguments;
  return command;
}

QString FindPkexec() {
  // The result is empty both for root and for a missing pkexec, so callers cannot tell these two
  // cases apart.
  if (geteuid() == 0) return {};
  return QStandardPaths::findExecutable(QStringLiteral("pkexec"));
}

QString AdminRelaunchFailure(const TAdminOutcome& outcome) {
  const QString head = QStringLiteral("The window was not started as administrator: ");
  if (!outcome.Started)
    return head + QStringLiteral("pkexec could not be started (%1). Install the polkit package that provides "
                                 "pkexec, or start the program as root yourself.")
                      .arg(outcome.StartError);
  // Keeps the last non-blank stderr line, trimmed, and quotes it in parentheses after the reason.
  QString last;
  for (const QString& line : outcome.ErrorOutput.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
    if (!line.trimmed().isEmpty()) last = line.trimmed();
  const QString quoted = last.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(last);
  // A crash is checked before any exit code, so a crash never reports one.
  if (outcome.Crashed) return head + QStringLiteral("it ended unexpectedly%1.").arg(quoted);
  // pkexec ends with 127 for every refusal but a dismissed dialog; its message tells them apart.
  if (outcome.ExitCode == 126) return head + QStringLiteral("the password request was dismissed.");
  if (outcome.ExitCode == 127) {
    if (outcome.ErrorOutput.contains(QLatin1String("No authentication agent")))
      return head + QStringLiteral("no authentication agent is running to ask for the password%1. Start your "
                                   "desktop's polkit agent, or start the program as root yourself.")
                        .arg(quoted);
    if (outcome.ErrorOutput.contains(QLatin1String("Not authorized")))
      return head + QStringLiteral("this user is not authorized to do so%1.").arg(quoted);
    return head + QStringLiteral("pkexec could not do it%1.").arg(quoted);
  }
  // Any other non-zero code lands here, such as a failure code from the window that pkexec
  // started.
  return head + QStringLiteral("it failed (exit code %1)%2.").arg(outcome.ExitCode).arg(quoted);
}

void RunAsAdministrator(QWidget& window, const TAdminCommand& command, std::function<void(const QString&)> onFailed) {
  // The process is parented to the window, and every ending path calls deleteLater on it.
  auto* process = new QProcess(&window);
  process->setProgram(command.Program);
  process->setArguments(command.Arguments);
  process->setProcessEnvironment(command.Environment);
  // Its messages are kept to say why it failed, and passed on as they come.
  process->setProcessChannelMode(QProcess::ForwardedOutputChannel);
  // The buffer is shared, so the copy of takeErrors held by the finished handler fills the same
  // buffer that handler reads.
  auto errors = std::make_shared<QByteArray>();
  auto takeErrors = [process, errors] {
    const QByteArray chunk = process->readAllStandardError();
    std::fwrite(chunk.constData(), 1, static_cast<size_t>(chunk.size()), stderr);
    errors->append(chunk);
    constexpr qsizetype kKept = 8192;
    // Only the last 8192 bytes are kept. After 10000 bytes have arrived, the first 1808 are
    // dropped, and the closing message survives.
    if (errors->size() > kKept) errors->remove(0, errors->size() - kKept);
  };
  QObject::connect(process, &QProcess::readyReadStandardError, &window, takeErrors);
  auto failed = [&window, process, onFailed](const TAdminOutcome& outcome) {
    process->deleteLater();
    window.show();
    onFailed(AdminRelaunchFailure(outcome));
  };
  QObject::connect(process, &QProcess::finished, &window,
                   [&window, process, failed, takeErrors, errors](int exitCode, QProcess::ExitStatus status) {
                     // Drains any stderr still unread before the buffer is turned into the
                     // outcome.
                     takeErrors();
                     if (status == QProcess::NormalExit && exitCode == 0) {
                       process->deleteLater();
                       window.close();
                       return;
                     }
                     TAdminOutcome outcome;
                     outcome.ExitCode = exitCode;
                     outcome.Crashed = status == QProcess::CrashExit;
                     outcome.ErrorOutput = QString::fromLocal8Bit(*errors);
                     failed(outcome);
                   });
  QObject::connect(process, &QProcess::errorOccurred, &window, [process, failed](QProcess::ProcessError error) {
    // Other errors are followed by finished, which reports them; a failed start is handled here.
    if (error != QProcess::FailedToStart) return;
    TAdminOutcome outcome;
    outcome.Started = false;
    outcome.StartError = process->errorString();
    failed(outcome);
  });
  // The window is hidden before the start, so that each failure path can show it again.
  window.hide();
  process->start();
}

}  // namespace vantrel
