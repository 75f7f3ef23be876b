#include "ui/admin_relaunch.h"

#include <unistd.h>

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QWidget>

namespace vantrel {

namespace {

// The display variables of `env` as pkexec should see them for root's window.
QProcessEnvironment DisplayEnvironment(const QProcessEnvironment& env) {
  QProcessEnvironment display;
  if (env.contains(QStringLiteral("DISPLAY"))) {
    display.insert(QStringLiteral("DISPLAY"), env.value(QStringLiteral("DISPLAY")));
    QString xauthority = env.value(QStringLiteral("XAUTHORITY"));
    if (xauthority.isEmpty() && env.contains(QStringLiteral("HOME")))
      xauthority = QDir(env.value(QStringLiteral("HOME"))).filePath(QStringLiteral(".Xauthority"));
    if (!xauthority.isEmpty()) display.insert(QStringLiteral("XAUTHORITY"), xauthority);
  }
  QString wayland = env.value(QStringLiteral("WAYLAND_DISPLAY"));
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
  command.Environment = env;
  const QProcessEnvironment display = DisplayEnvironment(env);
  if (window == installedWindow) {
    // pkexec keeps DISPLAY and XAUTHORITY of its own environment for an action that allows a GUI.
    for (const QString& name : display.keys())
      if (name != QStringLiteral("WAYLAND_DISPLAY")) command.Environment.insert(name, display.value(name));
    command.Arguments << window;
  } else {
    command.Arguments << QStringLiteral("/usr/bin/env");
    for (const QString& name : display.keys()) command.Arguments << name + QStringLiteral("=") + display.value(name);
    command.Arguments << window;
  }
  command.Arguments << windowArguments;
  return command;
}

QString FindPkexec() {
  if (geteuid() == 0) return {};
  return QStandardPaths::findExecutable(QStringLiteral("pkexec"));
}

void RunAsAdministrator(QWidget& window, const TAdminCommand& command, std::function<void()> onFailed) {
  auto* process = new QProcess(&window);
  process->setProgram(command.Program);
  process->setArguments(command.Arguments);
  process->setProcessEnvironment(command.Environment);
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  auto failed = [&window, process, onFailed] {
    process->deleteLater();
    window.show();
    onFailed();
  };
  QObject::connect(process, &QProcess::finished, &window,
                   [&window, process, failed](int exitCode, QProcess::ExitStatus status) {
                     if (status == QProcess::NormalExit && exitCode == 0) {
                       process->deleteLater();
                       window.close();
                     } else {
                       failed();
                     }
                   });
  QObject::connect(process, &QProcess::errorOccurred, &window, [failed](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) failed();
  });
  window.hide();
  process->start();
}

}  // namespace vantrel
