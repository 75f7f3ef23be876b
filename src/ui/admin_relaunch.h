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

// How a pkexec run ended.
struct TAdminOutcome {
  bool Started = true;
  QString StartError;   // why it could not be started
  int ExitCode = 0;
  bool Crashed = false;  // ended by a signal
  QString ErrorOutput;   // what pkexec (and the window it started) wrote to stderr
};

// Why the window was not started as administrator, as the user would say it: the password request
// dismissed (pkexec's exit code 126), this user not authorized or no agent to ask for a password
// (127, told apart by pkexec's message), pkexec missing, or the window it started failing. pkexec's
// own last message is quoted where it says more.
QString AdminRelaunchFailure(const TAdminOutcome& outcome);

// Runs `command` with `window` hidden. When the administrator's window has run and closed, `window` is
// closed too; when pkexec is refused, fails to start or the window it starts fails, `window` is shown
// again and `onFailed` runs with AdminRelaunchFailure's text.
void RunAsAdministrator(QWidget& window, const TAdminCommand& command, std::function<void(const QString&)> onFailed);

}  // namespace vantrel
