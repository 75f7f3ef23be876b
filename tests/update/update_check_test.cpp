/*
 * Tests the update check, from its pure helpers up to full HTTP round trips. Table tests pin down
 * how a version line is parsed, how a version is shown, how a document splits into lines, how the
 * notice text is built and which redirects may be followed, and DecideUpdate combines these. The
 * fixture tests serve both documents from a local TUpdateTestServer and call CheckForUpdate. They
 * read its result from the return value and from the shared UpdateRequired and UpdateMessage
 * globals, with ResetUpdateState called around each test. Errors, time-outs, redirect limits, TLS
 * trust and unreachable servers must each end in no notice within a bounded wait.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QTcpServer>

#include "update/update_check.h"
#include "update/update_http.h"
#include "common/test_support.h"
#include "update_test_server.h"

namespace vantrel::update {
namespace {

using test::THttpRoute;
using test::TUpdateTestServer;

// Expected texts for the served version lines: "11/10" gives the optional notice and "12/11" the
// required one, each naming the latest version in its display form.
const QString kOptionalNotice = QStringLiteral("The new version 1.1 is available");
const QString kRequiredNotice = QStringLiteral(
    "This version of the software is out of date. You must download the current version 1.2 to continue using the "
    "software.");

// Parsing succeeds only for two base-ten ints with nothing around them. A plus sign, leading zeros
// and a negative minimum pass ("+12/011" gives 12 and 11), while spaces, a hex prefix and one past
// the int maximum fail.
TEST(VersionLine, ParsesTwoDecimalIntegersSplitAtTheFirstSlash) {
  struct TCase {
    const char* Line;
    bool Ok;
    int Latest;
    int Minimum;
  };
  const TCase cases[] = {
      {"11/10", true, 11, 10},
      {"10/10", true, 10, 10},
      {"105/-3", true, 105, -3},
      {"+12/011", true, 12, 11},
      {"11", false, 0, 0},
      {"", false, 0, 0},
      {"/", false, 0, 0},
      {"11/", false, 0, 0},
      {"/10", false, 0, 0},
      {"1a/10", false, 0, 0},
      {"11/ten", false, 0, 0},
      {"11/10/9", false, 0, 0},  // the second part is "10/9"
      {" 11/10", false, 0, 0},
      {"11/10 ", false, 0, 0},
      {"0x11/10", false, 0, 0},
      {"2147483648/10", false, 0, 0},
      {"2147483647/10", true, 2147483647, 10},
      {"\xd9\xa1\xd9\xa1/10", false, 0, 0},  // Arabic-Indic digits are no decimal digits here
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Line);
    const auto parsed = ParseVersionLine(QString::fromUtf8(c.Line));
    ASSERT_EQ(parsed.has_value(), c.Ok);
    if (!c.Ok) continue;
    EXPECT_EQ(parsed->Latest, c.Latest);
    EXPECT_EQ(parsed->Minimum, c.Minimum);
  }
}

// The point goes before the last digit with no padding in front, so 105 shows as "10.5" and 9 as
// ".9".
TEST(VersionLine, DisplayFormPutsAPointBeforeTheLastDigit) {
  EXPECT_EQ(VersionDisplayForm(10), "1.0");
  EXPECT_EQ(VersionDisplayForm(11), "1.1");
  EXPECT_EQ(VersionDisplayForm(105), "10.5");
  EXPECT_EQ(VersionDisplayForm(9), ".9");
  EXPECT_EQ(VersionDisplayForm(0), ".0");
  // The integer the server's numbers are compared with is the version the programs show.
  EXPECT_EQ(VersionDisplayForm(kOwnVersion), QLatin1String(VANTREL_VERSION_TEXT));
}

// CR, LF and CRLF each end a line, and one trailing break adds no empty last line while repeated
// breaks keep theirs. The leading three bytes are not part of the first line, and the text is read
// as UTF-8.
TEST(Documents, SplitIntoLinesLikeATextList) {
  EXPECT_EQ(DocumentLines(""), QStringList());
  EXPECT_EQ(DocumentLines("12/11"), QStringList({"12/11"}));
  EXPECT_EQ(DocumentLines("\xEF\xBB\xBF" "12/11\r\nmore"), QStringList({"12/11", "more"}));
  EXPECT_EQ(DocumentLines("a\nb\rc\r\n"), QStringList({"a", "b", "c"}));
  EXPECT_EQ(DocumentLines("a\r\n\r\n\nb\n\n"), QStringList({"a", "", "", "b", ""}));
  EXPECT_EQ(DocumentLines("Gr\xC3\xBC\xC3\x9F" "e"), QStringList({QString::fromUtf8("Grüße")}));
}

TEST(Documents, EmptyLinesAreRemovedFromTheChanges) {
  EXPECT_EQ(RemoveEmptyLines({"", "a", "", "", "b", " ", ""}), QStringList({"a", "b", " "}));
  EXPECT_EQ(RemoveEmptyLines({"", ""}), QStringList());
}

// Every line, the last included, ends in CRLF, and the heading is there even with no changes.
TEST(Documents, UpdateMessageJoinsWithCrLf) {
  EXPECT_EQ(BuildUpdateMessage("Notice", {"Fix one", "Fix two"}),
            "Notice\r\n\r\nWhat's new:\r\nFix one\r\nFix two\r\n");
  EXPECT_EQ(BuildUpdateMessage("Notice", {}), "Notice\r\n\r\nWhat's new:\r\n");
}

// The expected results hold for an own version of 10. Required follows the minimum alone, and the
// notice then names the latest version, so "10/11" asks for 1.0. The empty line in the changes is
// dropped.
TEST(Decision, ComparesStrictlyAgainstTheOwnVersion) {
  struct TCase {
    const char* Version;
    bool Show;
    bool Required;
    const char* Notice;
  };
  const TCase cases[] = {
      {"10/10", false, false, ""},
      {"9/1", false, false, ""},
      {"11/10", true, false, "The new version 1.1 is available"},
      {"11/10\r\n99/99", true, false, "The new version 1.1 is available"},  // only the first line counts
      {"12/11", true, true,
       "This version of the software is out of date. You must download the current version 1.2 to continue using "
       "the software."},
      // A minimum above the own version forces the notice even when "latest" is not newer.
      {"10/11", true, true,
       "This version of the software is out of date. You must download the current version 1.0 to continue using "
       "the software."},
      {"", false, false, ""},
      {"11-10", false, false, ""},
      {"eleven/10", false, false, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Version);
    const TUpdateDecision d = DecideUpdate(c.Version, "One\n\nTwo\n");
    EXPECT_EQ(d.ShowNotice, c.Show);
    EXPECT_EQ(d.Required, c.Required);
    if (c.Show) {
      EXPECT_EQ(d.Message, QString::fromUtf8(c.Notice) + "\r\n\r\nWhat's new:\r\nOne\r\nTwo\r\n");
    }
  }
}

// https may go to any https host, but plain http only runs from a loopback address to another
// loopback name or address, or up to https. Hosts are compared whole, so 127.0.0.1.example.org is
// not loopback.
TEST(Redirects, OnlyToHttpsOrBetweenAddressesOfThisMachine) {
  struct TCase {
    const char* From;
    const char* To;
    bool Allowed;
  };
  const TCase cases[] = {
      {"https://update.example.org/v", "https://cdn.example.org/v", true},
      {"https://update.example.org/v", "http://update.example.org/v", false},
      {"https://update.example.org/v", "http://127.0.0.1/v", false},
      {"https://update.example.org/v", "ftp://update.example.org/v", false},
      {"https://update.example.org/v", "file:///etc/passwd", false},
      {"http://127.0.0.1:8000/v", "http://localhost:9000/v", true},
      {"http://127.0.0.1:8000/v", "http://[::1]:9000/v", true},
      {"http://127.0.0.1:8000/v", "https://update.example.org/v", true},
      {"http://127.0.0.1:8000/v", "http://update.example.org/v", false},
      {"http://127.0.0.1:8000/v", "http://127.0.0.1.example.org/v", false},
      {"http://update.example.org/v", "http://update.example.org/w", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.From) + " -> " + c.To);
    EXPECT_EQ(RedirectAllowed(QUrl(QString::fromLatin1(c.From)), QUrl(QString::fromLatin1(c.To))), c.Allowed);
  }
}

// Serve sets both document routes at once; later Route calls for the same path replace them.
class CheckForUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetUpdateState(); }
  void TearDown() override { ResetUpdateState(); }

  void Serve(const QByteArray& version, const QByteArray& changes) {
    FServer.Route(kVersionDocumentPath, TUpdateTestServer::Body(version));
    FServer.Route(kChangesDocumentPath, TUpdateTestServer::Body(changes));
  }

  TUpdateTestServer FServer;
};

TEST_F(CheckForUpdateTest, SameVersionGivesNoNotice) {
  Serve("10/10\r\n", "Nothing\r\n");
  EXPECT_FALSE(CheckForUpdate(FServer.BaseUrl()));
  EXPECT_FALSE(UpdateRequired);
  EXPECT_TRUE(UpdateMessage.isEmpty());
}

TEST_F(CheckForUpdateTest, NewerVersionGivesAnOptionalNotice) {
  Serve("11/10\r\n", "Faster scan\r\n\r\nNew icons\r\n\r\n");
  ASSERT_TRUE(CheckForUpdate(FServer.BaseUrl()));
  EXPECT_FALSE(UpdateRequired);
  EXPECT_EQ(UpdateMessage, kOptionalNotice + "\r\n\r\nWhat's new:\r\nFaster scan\r\nNew icons\r\n");

  // The version document is fetched before the changes, and both requests carry the program's user
  // agent.
  const auto requests = FServer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Path, kVersionDocumentPath);
  EXPECT_EQ(requests[1].Path, kChangesDocumentPath);
  for (const auto& r : requests) EXPECT_EQ(r.UserAgent, kUserAgent);
}

TEST_F(CheckForUpdateTest, RaisedMinimumGivesARequiredNotice) {
  // An LF-only line with three leading bytes, and changes with leading empty lines and no final
  // break, still give the plain required notice.
  Serve("\xEF\xBB\xBF" "12/11\n", "\n\nMust have\n\n\nAlso this");
  ASSERT_TRUE(CheckForUpdate(FServer.BaseUrl()));
  EXPECT_TRUE(UpdateRequired);
  EXPECT_EQ(UpdateMessage, kRequiredNotice + "\r\n\r\nWhat's new:\r\nMust have\r\nAlso this\r\n");
}

TEST_F(CheckForUpdateTest, UnreadableVersionDocumentGivesNoNotice) {
  // Each body fails in its first line: no slash, a letter O for zero, markup, or an empty line
  // ahead of a valid one.
  for (const QByteArray& version : {QByteArray("11"), QByteArray("11/1O"), QByteArray("<html>11/10</html>"),
                                   QByteArray("\r\n11/10"), QByteArray("")}) {
    SCOPED_TRACE(version.toStdString());
    Serve(version, "Change\r\n");
    EXPECT_FALSE(CheckForUpdate(FServer.BaseUrl()));
    EXPECT_FALSE(UpdateRequired);
  }
}

TEST_F(CheckForUpdateTest, HttpErrorsGiveNoNotice) {
  THttpRoute failing = TUpdateTestServer::Body("12/11");
  failing.Status = 500;
  FServer.Route(kVersionDocumentPath, failing);
  FServer.Route(kChangesDocumentPath, TUpdateTestServer::Body("Change"));
  EXPECT_FALSE(CheckForUpdate(FServer.BaseUrl()));

  // A good version document is not enough when the changes are missing.
  FServer.Route(kVersionDocumentPath, TUpdateTestServer::Body("12/11"));
  // A 404 on the changes cancels even a required notice: neither global is set.
  FServer.Route(kChangesDocumentPath, [] {
    THttpRoute missing;
    missing.Status = 404;
    return missing;
  }());
  EXPECT_FALSE(CheckForUpdate(FServer.BaseUrl()));
  EXPECT_FALSE(UpdateRequired);
  EXPECT_TRUE(UpdateMessage.isEmpty());
}

TEST_F(CheckForUpdateTest, RedirectsAreFollowedUpToTen) {
  Serve("11/10", "Change");
  // The version document goes to /moved/version-1, then a 301 leads to /moved/version-2, whose
  // "12/11" overrides the "11/10" from Serve.
  FServer.Route("/moved/version-1", TUpdateTestServer::Redirect("/moved/version-2", 301));
  FServer.Route("/moved/version-2", TUpdateTestServer::Body("12/11"));
  FServer.Route(kVersionDocumentPath, TUpdateTestServer::Redirect("/moved/version-1"));
  ASSERT_TRUE(CheckForUpdate(FServer.BaseUrl()));
  EXPECT_TRUE(UpdateRequired);

  // Ten hops arrive; eleven are too many.
  ResetUpdateState();
  // /hop/0 to /hop/10 each point one further. Starting at /hop/2 makes one redirect from the
  // version document plus nine more, ten in all; starting at /hop/1 makes eleven.
  for (int i = 0; i < 11; ++i) {
    FServer.Route("/hop/" + QByteArray::number(i), TUpdateTestServer::Redirect("/hop/" + QByteArray::number(i + 1)));
  }
  FServer.Route("/hop/11", TUpdateTestServer::Body("11/10"));
  FServer.Route(kVersionDocumentPath, TUpdateTestServer::Redirect("/hop/2"));
  EXPECT_TRUE(CheckForUpdate(FServer.BaseUrl()));
  FServer.Route(kVersionDocumentPath, TUpdateTestServer::Redirect("/hop/1"));
  EXPECT_FALSE(CheckForUpdate(FServer.BaseUrl()));
}

// 127.0.0.2 is this machine too, but not one of the addresses plain http is allowed for: a stand-in
// for any other host, which shows whether a connection was attempted.
TEST_F(CheckForUpdateTest, PlainHttpRedirectAwayFromTheAllowedAddressesIsNeverFollowed) {
  QTcpServer other;
  if (!other.listen(QHostAddress(QStringLiteral("127.0.0.2")), 0)) GTEST_SKIP() << "cannot listen on 127.0.0.2";
  Serve("11/10", "Change");
  FServer.Route(kVersionDocumentPath,
                TUpdateTestServer::Redirect("http://127.0.0.2:" + QByteArray::number(other.serverPort()) + "/v"));
  EXPECT_FALSE(CheckForUpdate(FServer.BaseUrl(), 3000));
  // Nothing connected, even after half a second more, so the refused redirect was not attempted;
  // only the version document reached FServer.
  EXPECT_FALSE(other.hasPendingConnections() || other.waitForNewConnection(500));
  EXPECT_EQ(FServer.Requests().size(), 1u);

  FServer.Route(kVersionDocumentPath, TUpdateTestServer::Redirect((FServer.BaseUrl() + "/moved").toUtf8()));
  FServer.Route("/moved", TUpdateTestServer::Body("11/10"));
  EXPECT_TRUE(CheckForUpdate(FServer.BaseUrl()));
}

// A self-signed certificate for 127.0.0.1, made by openssl for the test.
bool MakeCertificate(const test::TTempDir& dir, QSslCertificate& certificate, QSslKey& key) {
  // Writes an unencrypted P-256 key and a two-day self-signed certificate whose subject
  // alternative name is IP 127.0.0.1.
  QProcess openssl;
  openssl.start(QStringLiteral("openssl"),
                {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                 "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                 QString::fromStdString(dir.File("key.pem")), "-out", QString::fromStdString(dir.File("cert.pem"))});
  // A missing openssl, a run past 30 seconds or a non-zero exit gives false, as does a file that
  // cannot be read or parsed.
  if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) return false;
  QFile certFile(QString::fromStdString(dir.File("cert.pem")));
  QFile keyFile(QString::fromStdString(dir.File("key.pem")));
  if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) return false;
  certificate = QSslCertificate(&certFile, QSsl::Pem);
  key = QSslKey(&keyFile, QSsl::Ec, QSsl::Pem);
  return !certificate.isNull() && !key.isNull();
}

// The check believes an https server only with a certificate it trusts, and never follows it to http.
TEST_F(CheckForUpdateTest, HttpsServerMustShowATrustedCertificateAndStayOnHttps) {
  test::TTempDir dir;
  QSslCertificate certificate;
  QSslKey key;
  ASSERT_TRUE(MakeCertificate(dir, certificate, key));
  TUpdateTestServer tls(certificate, key);
  tls.Route(kVersionDocumentPath, TUpdateTestServer::Body("11/10"));
  tls.Route(kChangesDocumentPath, TUpdateTestServer::Body("Change"));
  // Without trust the handshake fails, so the server records no request at all.
  EXPECT_FALSE(CheckForUpdate(tls.BaseUrl(), 3000));
  EXPECT_TRUE(tls.Requests().empty());

  // The same server, its certificate now trusted by this test process only.
  const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
  QSslConfiguration trusting = saved;
  trusting.addCaCertificate(certificate);
  QSslConfiguration::setDefaultConfiguration(trusting);
  EXPECT_TRUE(CheckForUpdate(tls.BaseUrl(), 3000));

  // A redirect from https to plain http is not followed, not even to this machine.
  ResetUpdateState();
  // Loopback accepts plain http when coming from http, but not from https, so FServer sees no
  // request.
  FServer.Route("/v", TUpdateTestServer::Body("12/11"));
  tls.Route(kVersionDocumentPath, TUpdateTestServer::Redirect((FServer.BaseUrl() + "/v").toUtf8()));
  EXPECT_FALSE(CheckForUpdate(tls.BaseUrl(), 3000));
  EXPECT_TRUE(FServer.Requests().empty());
  QSslConfiguration::setDefaultConfiguration(saved);
}

TEST_F(CheckForUpdateTest, SilentServerIsAbandonedAfterTheReadTimeOut) {
  Serve("11/10", "Change");
  THttpRoute silent = TUpdateTestServer::Body("11/10");
  // The reply is held 20 s against a 1 s time-out; ending under 5 s shows the check gave up.
  silent.DelayMs = 20000;
  FServer.Route(kVersionDocumentPath, silent);
  QElapsedTimer clock;
  clock.start();
  EXPECT_FALSE(CheckForUpdate(FServer.BaseUrl(), 1000));
  EXPECT_LT(clock.elapsed(), 5000);
}

TEST_F(CheckForUpdateTest, TricklingServerCannotDelayTheStartBeyondTheTimeOut) {
  // A byte every 200 ms never trips the read time-out on its own.
  Serve("11/10", "Change");
  // 207 bytes at one per 200 ms take about 41 s, though no gap reaches 1 s, so ending under 5 s
  // shows the time-out bounds the whole fetch.
  THttpRoute trickle = TUpdateTestServer::Body("11/10\r\n" + QByteArray(200, 'x'));
  trickle.TrickleMs = 200;
  FServer.Route(kChangesDocumentPath, trickle);
  QElapsedTimer clock;
  clock.start();
  EXPECT_FALSE(CheckForUpdate(FServer.BaseUrl(), 1000));
  EXPECT_LT(clock.elapsed(), 5000);
}

TEST_F(CheckForUpdateTest, NothingListeningGivesNoNotice) {
  EXPECT_FALSE(CheckForUpdate(QStringLiteral("http://127.0.0.1:1"), 1000));
  EXPECT_FALSE(CheckForUpdate(QStringLiteral("not a url at all"), 1000));
}

TEST_F(CheckForUpdateTest, DefaultServerWithoutNetworkGivesNoNotice) {
  QElapsedTimer clock;
  clock.start();
  // Uses the built-in address and the default time-out, allowing 3 s beyond kReadTimeoutMs.
  EXPECT_FALSE(CheckForUpdate(QStringLiteral(VANTREL_UPDATE_URL)));
  EXPECT_LT(clock.elapsed(), kReadTimeoutMs + 3000);
  EXPECT_TRUE(UpdateMessage.isEmpty());
}

}  // namespace
}  // namespace vantrel::update
