#include <QApplication>

#include "ui/UMainForm.h"
#include "ui/app_style.h"
#include "update/uNewVersionCheck.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  vantrel::ApplyVantrelStyle(app);
  QApplication::setApplicationName(QString::fromLatin1(vantrel::TFrmMain::kApplicationTitle));
  QGuiApplication::setDesktopFileName(QStringLiteral("vantrel"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/vantrel.svg")));

  if (!vantrel::update::RunStartupUpdateCheck(QStringLiteral(VANTREL_UPDATE_URL))) return 0;

  vantrel::TFrmMain window;
  window.show();
  return app.exec();
}
