#pragma once
// Starting the window again as administrator through pkexec, with the selection the user had made,
// when a disk cannot be read for lack of rights. No shell is involved: every argument is one word.
#include <functional>

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class QWidget;

namespace vantrel {

struct TAdminCommand {
  QString Program;
  QStringList Arguments;
  QProcessEnvironment Environment;  // what pkexec itself is started with
};

// The pkexec command that starts `window` with `windowArguments`. The installed window
// (`installedWindow`, which the polkit action names and lets pkexec keep DISPLAY and XAUTHORITY for)
// is started directly; any other copy (a build tree) through env(1) with the display variables.
// XAUTHORITY defaults to the user's ~/.Xauthority, and a relative WAYLAND_DISPLAY is made absolute
// below XDG_RUNTIME_DIR, so that root's window reaches the user's display.
TAdminCommand AdminCommand(const QString& pkexec, const QString& window, const QString& installedWindow,
                           const QProcessEnvironment& env, const QStringList& windowArguments);

// pkexec on PATH; empty when there is none or this program already runs as root.
QString FindPkexec();

// Runs `command` with `window` hidden. When the administrator's window has run and closed, `window` is
// closed too; when pkexec is refused (exit code 126 or 127), fails to start or the window it starts
// fails, `window` is shown again and `onFailed` runs.
void RunAsAdministrator(QWidget& window, const TAdminCommand& command, std::function<void()> onFailed);

}  // namespace vantrel
