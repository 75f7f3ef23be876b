/*
 * Shows the update notice dialog. When the user chooses to update, it downloads the installer and
 * its detached signature, checks the signature with libsodium and starts the installer.
 * TfrmNewVersion reads UpdateMessage and UpdateRequired set by the check, and its Tag tells
 * RunStartupUpdateCheck whether the program may go on. The download runs inside the Update Now
 * handler with nested event loops: FDownloading blocks closing meanwhile, and Abort sets
 * DownloadCancelled, which Transfer polls. TInstallerFile owns the file on disk, so every failure
 * removes it; only a verified installer that was started is kept.
 */
#include "update/update_notice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sodium.h>

#include <QApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/fd_io.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "update/update_check.h"
#include "update/update_http.h"

namespace vantrel::update {

namespace {

const char kCancelledText[] = "Download is cancelled. Please download manually.";
const char kFailedText[] = "Failed to download update. Please download manually on website.";
const char kAbortCaption[] = "Abort";
// Abort takes effect within about this interval, even while no data arrives.
constexpr int kCancelPollMs = 100;

// The installer as it is written: always a new file of ours, never whatever sat at its name before
// (an old download or a planted link), and removed again unless it was checked and kept.
class TInstallerFile {
 public:
  explicit TInstallerFile(std::string path) : FPath(std::move(path)) {
    // Removing the old file first lets O_EXCL succeed while anything that reappears at the name is
    // still refused. A missing file (ENOENT) is fine; any other unlink error throws.
    if (::unlink(FPath.c_str()) != 0 && errno != ENOENT) RaiseLastOSError(errno);
    // O_EXCL together with O_NOFOLLOW refuses an existing file or a symbolic link at the path.
    // Mode 0600 keeps the file private until MakeProgram.
    FFd = ::open(FPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (FFd < 0) RaiseLastOSError(errno);
  }
  // Also runs when an exception unwinds DownloadAndStartInstaller, so a failed or unverified
  // download is unlinked.
  ~TInstallerFile() {
    Close();
    if (!FKeep) ::unlink(FPath.c_str());
  }
  TInstallerFile(const TInstallerFile&) = delete;
  TInstallerFile& operator=(const TInstallerFile&) = delete;

  const std::string& Path() const { return FPath; }

  void Write(const QByteArray& data) {
    const size_t size = static_cast<size_t>(data.size());
    // A short write, for instance on a full disk, throws with errno; the onData callback turns
    // that into a failure reason.
    if (WriteFull(FFd, data.constData(), size) < size) RaiseLastOSError(errno);
  }

  // The bytes as they are on disk, read through our own descriptor.
  std::vector<unsigned char> ReadAll() const {
    // The size comes from fstat on the same descriptor, so the checked bytes are the ones written,
    // not whatever the path names now. A shorter read shrinks the vector to what was actually
    // read.
    struct stat st {};
    if (::fstat(FFd, &st) != 0) RaiseLastOSError(errno);
    std::vector<unsigned char> bytes(static_cast<size_t>(st.st_size));
    const ssize_t done = PreadFull(FFd, bytes.data(), bytes.size(), 0);
    if (done < 0) RaiseLastOSError(errno);
    bytes.resize(static_cast<size_t>(done));
    return bytes;
  }

  // Executable for the owner only, and closed so that it can run.
  void MakeProgram() {
    // On Linux, a file still open for writing cannot be executed (ETXTBSY), hence the close after
    // the mode change.
    if (::fchmod(FFd, 0700) != 0) RaiseLastOSError(errno);
    Close();
  }
  // Left in place for the running installer.
  void Keep() { FKeep = true; }

 private:
  void Close() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
  }

  std::string FPath;
  int FFd = -1;
  bool FKeep = false;
};

// Throws TVantrelError with ekBadSignature on every failure: no key configured, libsodium failing
// to initialise, a key that is not exactly crypto_sign_PUBLICKEYBYTES bytes of hex, or a signature
// of the wrong length or that does not verify. It returns normally only when the detached
// signature matches the whole installer.
void VerifyInstallerSignature(const std::vector<unsigned char>& installer, const QByteArray& signature,
                              const QString& publicKeyHex) {
  const QByteArray keyHex = publicKeyHex.trimmed().toLatin1();
  if (keyHex.isEmpty()) throw TVantrelError("No key to check the installer's signature is configured.", ekBadSignature);
  // sodium_init may be called more than once; it returns 1 when already initialised, which still
  // passes.
  if (sodium_init() < 0) throw TVantrelError("The signature check is not available.", ekBadSignature);
  unsigned char key[crypto_sign_PUBLICKEYBYTES];
  size_t keyLength = 0;
  const char* end = nullptr;
  // With no ignore characters, separators are refused. end must land exactly at the end of the
  // text, so any trailing non-hex character is refused too.
  if (sodium_hex2bin(key, sizeof key, keyHex.constData(), static_cast<size_t>(keyHex.size()), nullptr,
                     &keyLength, &end) != 0 ||
      keyLength != sizeof key || end != keyHex.constData() + keyHex.size()) {
    throw TVantrelError("The configured key to check the installer's signature is not valid.", ekBadSignature);
  }
  if (signature.size() != crypto_sign_BYTES ||
      crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()), installer.data(),
                                  installer.size(), key) != 0) {
    throw TVantrelError("The downloaded installer's signature is not valid.", ekBadSignature);
  }
}

// One GET without redirects or time-out; the body goes to onData as it arrives. Empty when it worked,
// else the reason. Polls DownloadCancelled so that "Abort" also ends a transfer that has stalled.
QString Transfer(QNetworkAccessManager& client, const QUrl& url,
                 const std::function<QString(const QByteArray&)>& onData,
                 const std::function<bool(const QNetworkReply&, qint64)>& onProgress) {
  const std::unique_ptr<QNetworkReply> reply(client.get(NewUpdateRequest(url)));
  QString failure;
  // Keeps only the first reason and aborts the reply. Aborting finishes the reply, which quits the
  // loop.
  const auto stop = [&](const QString& why) {
    if (!failure.isEmpty()) return;
    failure = why;
    reply->abort();
  };
  // Hands every available chunk to onData. A non-empty reason from onData stops the transfer, and
  // once it has stopped no more data is passed on.
  const auto drain = [&] {
    if (!failure.isEmpty()) return;
    const QString why = onData(reply->readAll());
    if (!why.isEmpty()) stop(why);
  };

  QEventLoop loop;
  QTimer cancelPoll;
  QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, drain);
  QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &loop, [&](qint64 received, qint64) {
    // onProgress returning false counts as a cancel, the same as the poll.
    if (onProgress && !onProgress(*reply, received)) stop(QString::fromLatin1(kCancelledText));
  });
  QObject::connect(&cancelPoll, &QTimer::timeout, &loop, [&] {
    if (DownloadCancelled) stop(QString::fromLatin1(kCancelledText));
  });
  QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
  cancelPoll.start(kCancelPollMs);
  // The loop does not exclude user input, so the Abort button can still be clicked while it runs.
  if (!reply->isFinished()) loop.exec();
  cancelPoll.stop();

  // A reason recorded by stop takes precedence over the reply's own error, since the abort itself
  // also shows as an error.
  if (!failure.isEmpty()) return failure;
  const QString status = ReplyFailure(*reply);
  if (!status.isEmpty()) return status;
  // Picks up data that arrived after the last readyRead; a failure drain reports here is returned.
  drain();
  return failure;
}

}  // namespace

TfrmNewVersion::TfrmNewVersion(const QString& baseUrl, QWidget* parent) : QDialog(parent), FBaseUrl(baseUrl) {
  setObjectName(QStringLiteral("frmNewVersion"));
  setWindowTitle(QStringLiteral("New Version"));
  setModal(true);

  Label1 = new QLabel(this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setWordWrap(true);
  Label1->setTextFormat(Qt::PlainText);
  Label1->setMinimumWidth(360);
  Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  Image1 = new QLabel(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(48, 48));
  Image1->setAlignment(Qt::AlignTop);

  btUpdateNow = new QPushButton(QStringLiteral("Update Now"), this);
  btUpdateNow->setObjectName(QStringLiteral("btUpdateNow"));
  // The default button, so Enter starts the download.
  btUpdateNow->setDefault(true);
  btCancel = new QPushButton(this);
  btCancel->setObjectName(QStringLiteral("btCancel"));

  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setVisible(false);

  auto* message = new QHBoxLayout;
  message->addWidget(Image1);
  message->addWidget(Label1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btUpdateNow);
  buttons->addWidget(btCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(message, 1);
  layout->addWidget(ProgressBar1);
  layout->addLayout(buttons);

  connect(btUpdateNow, &QPushButton::clicked, this, &TfrmNewVersion::btUpdateNowClick);
  connect(btCancel, &QPushButton::clicked, this, &TfrmNewVersion::btCancelClick);
}

void TfrmNewVersion::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Only a show the program causes, such as exec, refreshes the texts; a spontaneous show from the
  // window system does not.
  if (!event->spontaneous()) FormShow();
}

void TfrmNewVersion::done(int result) {
  // The dialog stays up while the installer downloads; "Abort" is the way out then.
  if (FDownloading) return;
  // Escape, the close box and close() all end in done, so FormClose sees every way out, and Tag is
  // settled before exec returns.
  FormClose();
  QDialog::done(result);
}

void TfrmNewVersion::FormShow() {
  // Tag 1 lets the program continue; FormClose lowers it to 0 when the update is required.
  FTag = 1;
  setWindowTitle(QStringLiteral(" ") + QString::fromLatin1(kApplicationTitle));
  btUpdateNow->setText(QStringLiteral("Update Now"));
  btCancel->setText(UpdateRequired ? QStringLiteral("Exit") : QStringLiteral("Skip"));
  // The message keeps its CR LF breaks; the label breaks at LF.
  Label1->setText(QString(UpdateMessage).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

void TfrmNewVersion::FormClose() {
  // Reached with a required update after Exit, and also after Update Now, which sets
  // UpdateRequired. So a started installer and a failed download both end the program.
  if (UpdateRequired) FTag = 0;
}

void TfrmNewVersion::btCancelClick() {
  // One button serves as Exit or Skip and as Abort, and its caption decides which. Abort only sets
  // the flag, which the running transfer notices within a poll interval.
  if (btCancel->text() == QLatin1String(kAbortCaption)) {
    DownloadCancelled = true;
    return;
  }
  close();
}

// Example: 2,500,000 of 10,000,000 bytes sets 25. Without a Content-Length, or with chunked
// encoding, the bar stays at 0; repaint draws the new value at once.
bool TfrmNewVersion::DownloadProgress(const QNetworkReply& reply, qint64 bytesSoFar) {
  if (DownloadCancelled) return false;
  const bool chunked = reply.rawHeader("Transfer-Encoding").toLower().contains("chunked");
  const qint64 length = reply.header(QNetworkRequest::ContentLengthHeader).toLongLong();
  if (!chunked && length > 0) {
    ProgressBar1->setValue(static_cast<int>(bytesSoFar * 100 / length));
    ProgressBar1->repaint();
  }
  return true;
}

void TfrmNewVersion::btUpdateNowClick() {
  // Once the user chooses to update, closing the dialog ends the program, whatever the download's
  // outcome.
  UpdateRequired = true;
  DownloadCancelled = false;
  btCancel->setText(QString::fromLatin1(kAbortCaption));
  btUpdateNow->setEnabled(false);
  ProgressBar1->setValue(0);
  ProgressBar1->setVisible(true);
  ProgressBar1->repaint();
  // Lets the Abort caption and the bar appear before the download blocks in its own loop.
  QCoreApplication::processEvents();

  // While true, done ignores close requests, so events handled in Transfer's nested loop cannot
  // close the dialog under the download.
  FDownloading = true;
  bool failed = false;
  QString failure;
  try {
    DownloadAndStartInstaller();
  } catch (const std::exception& e) {
    failed = true;
    failure = QString::fromUtf8(e.what());
  }
  FDownloading = false;

  if (failed) {
    TUpdateEnvironment& env = UpdateEnvironment();
    // The box shows kFailedText, a blank line and the exception's own text.
    env.ShowError(this, QString::fromLatin1(kFailedText) + QStringLiteral("\n\n") + failure);
    // After a failure the website opens, matching the message's advice to download by hand.
    env.OpenUrl(QUrl(env.WebsiteUrl));
  }
  close();
}

void TfrmNewVersion::DownloadAndStartInstaller() {
  const TUpdateEnvironment& env = UpdateEnvironment();
  // An empty InstallerDir means the user's temporary folder; tests can point it elsewhere.
  const std::string folder = env.InstallerDir.isEmpty() ? TempDir() : env.InstallerDir.toStdString();
  const QString installerUrl = FBaseUrl + QString::fromLatin1(kInstallerPath);
  QNetworkAccessManager client;

  // Created before the transfer, so the download streams straight into it; any exception leaving
  // this function removes the file again.
  TInstallerFile file(JoinPath(folder, kInstallerFileName));
  const QString failure = Transfer(
      client, QUrl(installerUrl),
      [&](const QByteArray& piece) {
        try {
          file.Write(piece);
        } catch (const std::exception& e) {
          return QString::fromUtf8(e.what());
        }
        return QString();
      },
      [this](const QNetworkReply& reply, qint64 bytesSoFar) { return DownloadProgress(reply, bytesSoFar); });
  if (!failure.isEmpty()) throw TVantrelError(failure.toStdString(), ekDownloadFailed);
  // Checks that the path still names a file after the writes.
  if (!FileExists(file.Path())) throw TVantrelError("Cannot find downloaded file.", ekDownloadFailed);

  QByteArray signature;
  // Fetched after the installer, from the same URL with ".sig" appended, over the same manager.
  const QString signatureFailure = Transfer(
      client, QUrl(installerUrl + QStringLiteral(".sig")),
      [&](const QByteArray& piece) {
        signature += piece;
        // Anything longer than a signature is refused while it arrives, so a large reply is never
        // buffered. A shorter one fails the length check in VerifyInstallerSignature.
        if (signature.size() > crypto_sign_BYTES) {
          return QStringLiteral("The downloaded installer's signature is not valid.");
        }
        return QString();
      },
      nullptr);
  if (!signatureFailure.isEmpty()) {
    throw TVantrelError("Cannot download the installer's signature: " + signatureFailure.toStdString(), ekBadSignature);
  }
  // The bytes are read back through the file's own descriptor, after the whole download, so the
  // verified content is what will run.
  VerifyInstallerSignature(file.ReadAll(), signature, env.PublicKeyHex);
  file.MakeProgram();
  // A false from StartInstaller throws before Keep, so the file is removed again.
  if (!env.StartInstaller(QString::fromStdString(file.Path()))) {
    throw TVantrelError("Cannot start the downloaded installer.", ekDownloadFailed);
  }
  // Only from here on does the destructor leave the file in place.
  file.Keep();
}

// A failed check or no notice due means the program continues. Otherwise the dialog runs modally,
// and a Tag of 0 (required update, or Update Now chosen) ends the program.
bool RunStartupUpdateCheck(const QString& baseUrl) {
  if (!CheckForUpdate(baseUrl)) return true;
  TfrmNewVersion notice(baseUrl);
  notice.exec();
  return notice.Tag() != 0;
}

}  // namespace vantrel::update
