/*
 * Tests the update notice dialog, TfrmNewVersion, and the start-up hook that shows it, against a
 * local test server. Each test swaps the hooks in UpdateEnvironment, so opening the website,
 * showing an error and starting the installer are only recorded, and downloads land in a temporary
 * folder. A fresh libsodium key pair signs each served installer; the notice gets the hex public
 * key, fetches the installer and then its signature from the same path plus ".sig". The dialog's
 * Tag gives the outcome, 1 to go on and 0 to end, and RunStartupUpdateCheck returns true or false
 * to match.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "common/test_support.h"
#include "platform/paths.h"
#include "update/update_notice.h"
#include "update/update_check.h"
#include "update_test_server.h"

namespace vantrel::update {
namespace {

using test::THttpRoute;
using test::TUpdateTestServer;

// Each failed download shows an error that starts with this text and then names its reason; an
// abort uses kCancelledText as that reason.
const QString kFailurePrefix =
    QStringLiteral("Failed to download update. Please download manually on website.\n\n");
const QString kCancelledText = QStringLiteral("Download is cancelled. Please download manually.");

// Byte i is (131 * i + 7) mod 256, so byte 0 is 7 and byte 1 is 138; a changed or shifted byte
// changes the content.
QByteArray Installer(int size) {
  QByteArray bytes(size, '\0');
  for (int i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return bytes;
}

// Clicks the named button of the notice once it is up, after letting `inspect` look at it.
void AnswerNotice(const char* button, std::function<void(TfrmNewVersion&)> inspect = {}) {
  // The notice appears inside a call the test is waiting on, so a timer on the event loop looks
  // for it every 20 ms. The timer stops and deletes itself at the first visible notice, so it
  // answers only once.
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, poll, [poll, button, inspect] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* notice = qobject_cast<TfrmNewVersion*>(w);
      if (notice == nullptr || !notice->isVisible()) continue;
      poll->stop();
      poll->deleteLater();
      if (inspect) inspect(*notice);
      notice->findChild<QPushButton*>(QString::fromLatin1(button))->click();
      return;
    }
  });
  poll->start(20);
}

class UpdateNoticeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetUpdateState();
    ASSERT_GE(sodium_init(), 0);
    // A new key pair per test. The public key becomes 64 hex characters, and the extra array byte
    // holds the terminating NUL.
    crypto_sign_keypair(FPublicKey, FSecretKey);
    char hex[crypto_sign_PUBLICKEYBYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, FPublicKey, sizeof FPublicKey);

    TUpdateEnvironment& env = UpdateEnvironment();
    env.PublicKeyHex = QString::fromLatin1(hex);
    env.InstallerDir = QString::fromStdString(FTemp.Path());
    env.OpenUrl = [this](const QUrl& url) {
      FOpened.push_back(url.toString());
      return true;
    };
    env.ShowError = [this](QWidget*, const QString& text) { FErrors.push_back(text); };
    // lstat does not follow links, so a link gives mode 0, while a regular file keeps only its
    // permission bits. Its bytes are read when the start is requested.
    env.StartInstaller = [this](const QString& path) {
      FStarted.push_back(path);
      struct stat st {};
      FStartedMode = ::lstat(path.toStdString().c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_mode & 07777 : 0;
      FStartedBytes = test::ReadFileBytes(path.toStdString());
      return FStartSucceeds;
    };
  }
  void TearDown() override { ResetUpdateState(); }

  // A detached signature of crypto_sign_BYTES bytes over data, made with the fixture's secret key.
  QByteArray Sign(const QByteArray& data) const {
    QByteArray signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(data.constData()), static_cast<size_t>(data.size()),
                         FSecretKey);
    return signature;
  }

  void ServeInstaller(const THttpRoute& installer, const QByteArray& signature) {
    FServer.Route(kInstallerPath, installer);
    FServer.Route(QByteArray(kInstallerPath) + ".sig", TUpdateTestServer::Body(signature));
  }

  std::string InstallerPath() const { return FTemp.File(kInstallerFileName); }

  // Shows an optional notice and presses "Update Now"; returns the notice's outcome.
  int UpdateNow(const std::function<void(TfrmNewVersion&)>& whileShown = {}) {
    UpdateMessage = QStringLiteral("The new version 1.1 is available\r\n\r\nWhat's new:\r\n");
    TfrmNewVersion notice(FServer.BaseUrl());
    notice.show();
    if (whileShown) whileShown(notice);
    // The click returns only after the download has ended and the dialog is hidden, so the
    // recorded calls can be checked at once.
    notice.btUpdateNow->click();
    EXPECT_FALSE(notice.isVisible());
    return notice.Tag();
  }

  // A failure shows exactly one error, opens the website once, starts nothing and leaves no
  // installer file behind.
  void ExpectFailedDownload(const QString& reasonPart) {
    ASSERT_EQ(FErrors.size(), 1u);
    EXPECT_TRUE(FErrors[0].startsWith(kFailurePrefix)) << FErrors[0].toStdString();
    EXPECT_TRUE(FErrors[0].contains(reasonPart)) << FErrors[0].toStdString();
    EXPECT_EQ(FOpened, std::vector<QString>{QUrl(QStringLiteral(VANTREL_WEBSITE_URL)).toString()});
    EXPECT_TRUE(FStarted.empty());
    EXPECT_FALSE(FileExists(InstallerPath()));
  }

  test::TTempDir FTemp;
  TUpdateTestServer FServer;
  unsigned char FPublicKey[crypto_sign_PUBLICKEYBYTES];
  unsigned char FSecretKey[crypto_sign_SECRETKEYBYTES];
  std::vector<QString> FOpened;
  std::vector<QString> FErrors;
  std::vector<QString> FStarted;
  unsigned FStartedMode = 0;
  std::vector<uint8_t> FStartedBytes;
  bool FStartSucceeds = true;
};

// The title changes when the dialog is shown, and the label turns CRLF into LF. Skip sets Tag 1
// and contacts no server.
TEST_F(UpdateNoticeTest, OptionalNoticeOffersUpdateNowAndSkip) {
  UpdateMessage = QStringLiteral("The new version 1.1 is available\r\n\r\nWhat's new:\r\nFaster\r\n");
  TfrmNewVersion notice(FServer.BaseUrl());
  EXPECT_EQ(notice.windowTitle(), "New Version");
  notice.show();

  EXPECT_EQ(notice.windowTitle(), " Vantrel File Recovery");
  auto* label = notice.findChild<QLabel*>("Label1");
  auto* updateNow = notice.findChild<QPushButton*>("btUpdateNow");
  auto* cancel = notice.findChild<QPushButton*>("btCancel");
  auto* progress = notice.findChild<QProgressBar*>("ProgressBar1");
  ASSERT_TRUE(label && updateNow && cancel && progress);
  EXPECT_TRUE(label->wordWrap());
  EXPECT_EQ(label->text(), "The new version 1.1 is available\n\nWhat's new:\nFaster\n");
  EXPECT_EQ(updateNow->text(), "Update Now");
  EXPECT_EQ(cancel->text(), "Skip");
  EXPECT_FALSE(progress->isVisible());

  cancel->click();
  EXPECT_FALSE(notice.isVisible());
  EXPECT_EQ(notice.Tag(), 1);
  EXPECT_TRUE(FServer.Requests().empty());
}

// With UpdateRequired set the button reads Exit, and Exit, the close box and reject all give Tag
// 0.
TEST_F(UpdateNoticeTest, EveryWayOfClosingARequiredNoticeEndsTheProgram) {
  const std::vector<std::pair<const char*, std::function<void(TfrmNewVersion&)>>> ways = {
      {"Exit", [](TfrmNewVersion& n) { n.btCancel->click(); }},
      {"close box", [](TfrmNewVersion& n) { n.close(); }},
      {"Escape", [](TfrmNewVersion& n) { n.reject(); }},
  };
  for (const auto& [name, closeIt] : ways) {
    SCOPED_TRACE(name);
    UpdateRequired = true;
    TfrmNewVersion notice(FServer.BaseUrl());
    notice.show();
    EXPECT_EQ(notice.btCancel->text(), "Exit");
    closeIt(notice);
    EXPECT_FALSE(notice.isVisible());
    EXPECT_EQ(notice.Tag(), 0);
  }
  // An optional notice closed by its close box lets the program go on.
  UpdateRequired = false;
  TfrmNewVersion notice(FServer.BaseUrl());
  notice.show();
  notice.close();
  EXPECT_EQ(notice.Tag(), 1);
}

// "10/10" shows nothing and gives true, "11/10" answered with Skip gives true, and "12/11"
// answered with Exit gives false. AnswerNotice is armed before each call because the call blocks.
TEST_F(UpdateNoticeTest, StartupHookFollowsTheNoticeOutcome) {
  FServer.Route(kChangesDocumentPath, TUpdateTestServer::Body("Change one\r\n\r\nChange two\r\n"));

  FServer.Route(kVersionDocumentPath, TUpdateTestServer::Body("10/10"));
  EXPECT_TRUE(RunStartupUpdateCheck(FServer.BaseUrl()));

  FServer.Route(kVersionDocumentPath, TUpdateTestServer::Body("11/10"));
  QString shownText;
  AnswerNotice("btCancel", [&](TfrmNewVersion& n) {
    shownText = n.Label1->text();
    EXPECT_EQ(n.btCancel->text(), "Skip");
  });
  EXPECT_TRUE(RunStartupUpdateCheck(FServer.BaseUrl()));
  EXPECT_EQ(shownText, "The new version 1.1 is available\n\nWhat's new:\nChange one\nChange two\n");

  ResetUpdateState();
  FServer.Route(kVersionDocumentPath, TUpdateTestServer::Body("12/11"));
  AnswerNotice("btCancel", [&](TfrmNewVersion& n) {
    shownText = n.Label1->text();
    EXPECT_EQ(n.btCancel->text(), "Exit");
  });
  EXPECT_FALSE(RunStartupUpdateCheck(FServer.BaseUrl()));
  EXPECT_TRUE(shownText.contains("current version 1.2 to continue")) << shownText.toStdString();
}

TEST_F(UpdateNoticeTest, SignedInstallerIsSavedAndStarted) {
  const QByteArray installer = Installer(300 * 1024);
  ServeInstaller(TUpdateTestServer::Body(installer), Sign(installer));

  EXPECT_EQ(UpdateNow(), 0);
  EXPECT_TRUE(FErrors.empty()) << (FErrors.empty() ? "" : FErrors[0].toStdString());
  EXPECT_TRUE(FOpened.empty());
  ASSERT_EQ(FStarted.size(), 1u);
  EXPECT_EQ(FStarted[0].toStdString(), InstallerPath());
  // The saved installer has read, write and execute bits for the owner only.
  EXPECT_EQ(FStartedMode, 0700u);
  EXPECT_EQ(FStartedBytes, std::vector<uint8_t>(installer.begin(), installer.end()));
  // After a successful start Tag is 0 and UpdateRequired is set.
  EXPECT_TRUE(UpdateRequired);

  const auto requests = FServer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Path, kInstallerPath);
  EXPECT_EQ(requests[1].Path, QByteArray(kInstallerPath) + ".sig");
  for (const auto& r : requests) EXPECT_EQ(r.UserAgent, kUserAgent);
}

TEST_F(UpdateNoticeTest, InstallerThatFailsTheCheckIsDeletedAndNeverStarted) {
  const QByteArray installer = Installer(20 * 1024);
  QByteArray tampered = installer;
  // One flipped bit breaks the signature, which was made over the unchanged bytes.
  tampered[100] = static_cast<char>(tampered[100] ^ 1);
  THttpRoute missing;
  missing.Status = 404;

  struct TCase {
    const char* Name;
    std::function<void()> Arrange;
    QString Reason;
  };
  // Before each case the key is restored and the records are cleared. Routes carry over from
  // earlier cases, so the last case replaces only the installer route.
  const std::vector<TCase> cases = {
      {"tampered installer", [&] { ServeInstaller(TUpdateTestServer::Body(tampered), Sign(installer)); },
       "signature is not valid"},
      {"signature of another key",
       [&] {
         unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
         crypto_sign_keypair(pk, sk);
         QByteArray other(crypto_sign_BYTES, '\0');
         crypto_sign_detached(reinterpret_cast<unsigned char*>(other.data()), nullptr,
                              reinterpret_cast<const unsigned char*>(installer.constData()), installer.size(), sk);
         ServeInstaller(TUpdateTestServer::Body(installer), other);
       },
       "signature is not valid"},
      {"short signature", [&] { ServeInstaller(TUpdateTestServer::Body(installer), Sign(installer).left(63)); },
       "signature is not valid"},
      {"long signature", [&] { ServeInstaller(TUpdateTestServer::Body(installer), Sign(installer) + "\n"); },
       "signature is not valid"},
      {"missing signature",
       [&] {
         FServer.Route(kInstallerPath, TUpdateTestServer::Body(installer));
         FServer.Route(QByteArray(kInstallerPath) + ".sig", missing);
       },
       "Cannot download the installer's signature"},
      {"no key configured",
       [&] {
         ServeInstaller(TUpdateTestServer::Body(installer), Sign(installer));
         UpdateEnvironment().PublicKeyHex.clear();
       },
       "No key to check the installer's signature is configured."},
      {"malformed key",
       [&] {
         ServeInstaller(TUpdateTestServer::Body(installer), Sign(installer));
         // Two hex characters fewer leave 62, one byte short of a public key.
         UpdateEnvironment().PublicKeyHex.chop(2);
       },
       "key to check the installer's signature is not valid"},
      {"installer missing on the server", [&] { FServer.Route(kInstallerPath, missing); }, "Not Found"},
  };
  const QString goodKey = UpdateEnvironment().PublicKeyHex;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FErrors.clear();
    FOpened.clear();
    UpdateEnvironment().PublicKeyHex = goodKey;
    c.Arrange();
    EXPECT_EQ(UpdateNow(), 0);
    ExpectFailedDownload(c.Reason);
  }
}

// The start is attempted once and fails, and FStarted is cleared so ExpectFailedDownload's
// no-start check holds.
TEST_F(UpdateNoticeTest, InstallerThatCannotBeStartedCountsAsFailed) {
  const QByteArray installer = Installer(1024);
  ServeInstaller(TUpdateTestServer::Body(installer), Sign(installer));
  FStartSucceeds = false;
  EXPECT_EQ(UpdateNow(), 0);
  ASSERT_EQ(FStarted.size(), 1u);
  FStarted.clear();
  ExpectFailedDownload("Cannot start the downloaded installer.");
}

TEST_F(UpdateNoticeTest, PlantedLinkAtTheInstallerNameIsNotFollowed) {
  const std::string victim = FTemp.File("victim");
  test::WriteFileBytes(victim, {'k', 'e', 'e', 'p'});
  ASSERT_EQ(::symlink(victim.c_str(), InstallerPath().c_str()), 0);

  const QByteArray installer = Installer(4096);
  ServeInstaller(TUpdateTestServer::Body(installer), Sign(installer));
  EXPECT_EQ(UpdateNow(), 0);
  // The link's target keeps its four bytes, so the download did not write through the link.
  EXPECT_EQ(test::ReadFileBytes(victim), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
  ASSERT_EQ(FStarted.size(), 1u);
  EXPECT_EQ(FStartedMode, 0700u);  // a regular file of its own, not the link
}

TEST_F(UpdateNoticeTest, ProgressMovesOnlyWhenTheLengthIsKnown) {
  // 2 MiB arrives in 256 KiB pieces every 30 ms, eight pieces: first with a Content-Length, then
  // chunked without one.
  const QByteArray installer = Installer(2 * 1024 * 1024);
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with length");
    FStarted.clear();
    THttpRoute route = TUpdateTestServer::Body(installer);
    route.Framing = chunked ? THttpRoute::TFraming::Chunked : THttpRoute::TFraming::Length;
    route.TrickleMs = 30;
    route.TrickleBytes = 256 * 1024;
    ServeInstaller(route, Sign(installer));

    std::vector<int> positions;
    UpdateNow([&](TfrmNewVersion& n) {
      QObject::connect(n.ProgressBar1, &QProgressBar::valueChanged, [&](int v) { positions.push_back(v); });
    });
    EXPECT_TRUE(FErrors.empty());
    ASSERT_EQ(FStarted.size(), 1u);
    // Without a length the bar never moves. With a length it passes some value between 0 and 100,
    // ends at 100 and never goes back.
    if (chunked) {
      EXPECT_TRUE(positions.empty());
    } else {
      ASSERT_FALSE(positions.empty());
      EXPECT_EQ(positions.back(), 100);
      EXPECT_TRUE(std::any_of(positions.begin(), positions.end(), [](int v) { return v > 0 && v < 100; }));
      EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    }
  }
}

TEST_F(UpdateNoticeTest, AbortEndsTheDownload) {
  // 256 KiB at 1 KiB per 20 ms takes about five seconds, and the stalled case stops after 4 KiB,
  // so both are still downloading at 300 ms.
  const QByteArray installer = Installer(256 * 1024);
  struct TCase {
    const char* Name;
    int StallAfterBytes;
  };
  for (const TCase c : {TCase{"arriving", -1}, TCase{"stalled", 4096}}) {
    SCOPED_TRACE(c.Name);
    FErrors.clear();
    FOpened.clear();
    THttpRoute route = TUpdateTestServer::Body(installer);
    route.TrickleMs = 20;
    route.TrickleBytes = 1024;
    route.StallAfterBytes = c.StallAfterBytes;
    ServeInstaller(route, Sign(installer));

    QString captionWhileDownloading;
    const int tag = UpdateNow([&](TfrmNewVersion& n) {
      // While downloading, the button reads Abort, Update Now is disabled and the bar shows; Abort
      // then ends in a cancelled failure with Tag 0.
      QTimer::singleShot(300, &n, [&n, &captionWhileDownloading] {
        captionWhileDownloading = n.btCancel->text();
        EXPECT_FALSE(n.btUpdateNow->isEnabled());
        EXPECT_TRUE(n.ProgressBar1->isVisible());
        n.close();  // ignored while downloading
        EXPECT_TRUE(n.isVisible());
        n.btCancel->click();
      });
    });
    EXPECT_EQ(captionWhileDownloading, "Abort");
    EXPECT_EQ(tag, 0);
    ExpectFailedDownload(kCancelledText);
    EXPECT_TRUE(FErrors[0].endsWith(kCancelledText));
  }
}

}  // namespace
}  // namespace vantrel::update
