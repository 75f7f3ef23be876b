#pragma once
// The update notice: offers the new version, and on "Update Now" downloads the installer, checks its
// signature and starts it.
#include <QDialog>
#include <QString>

class QLabel;
class QNetworkReply;
class QProgressBar;
class QPushButton;

namespace vantrel::update {

class TfrmNewVersion : public QDialog {
  Q_OBJECT

 public:
  // baseUrl: the update server the installer comes from.
  explicit TfrmNewVersion(const QString& baseUrl, QWidget* parent = nullptr);

  // The outcome for the start sequence: 1 = go on to the main window, 0 = end the program.
  int Tag() const { return FTag; }

  void FormShow();
  void FormClose();
  void btCancelClick();
  void btUpdateNowClick();
  // Called as the installer arrives; false when the user has asked to abort.
  bool DownloadProgress(const QNetworkReply& reply, qint64 bytesSoFar);

  QLabel* Label1;
  QLabel* Image1;
  QPushButton* btUpdateNow;
  QPushButton* btCancel;
  QProgressBar* ProgressBar1;

 protected:
  void showEvent(QShowEvent* event) override;
  // Every way of closing ends here.
  void done(int result) override;

 private:
  // Throws TVantrelError with the reason when the installer cannot be fetched, checked or started.
  void DownloadAndStartInstaller();

  QString FBaseUrl;
  int FTag = 1;
  bool FDownloading = false;
};

}  // namespace vantrel::update
