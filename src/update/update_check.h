#pragma once
// The update check at start: asks the update server for its version and changes documents and
// decides whether the update notice is shown.
#include <functional>
#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "vantrel_config.h"

class QWidget;

namespace vantrel::update {

// The program's own version; 10 is shown as "1.0".
inline constexpr int kOwnVersion = VANTREL_VERSION_NUMBER;
inline constexpr char kApplicationTitle[] = "Vantrel File Recovery";

inline constexpr char kVersionDocumentPath[] = "/download/version/vantreldisk-version.html";
inline constexpr char kChangesDocumentPath[] = "/download/version/vantreldisk-changes.html";
inline constexpr char kInstallerPath[] = "/download/vantreldisk.exe";
// The downloaded installer's name in the user's temporary folder.
inline constexpr char kInstallerFileName[] = "vantrel_update.run";

inline constexpr char kUserAgent[] = "Mozilla/4.0 (compatible; MyApp)";
inline constexpr int kMaxRedirects = 10;
inline constexpr int kReadTimeoutMs = 10000;

// Process-wide state shared by the check and the notice.
extern bool UpdateRequired;
extern bool DownloadCancelled;
extern QString UpdateMessage;

// What the notice and the download call out to; tests replace the members to record the calls
// instead of launching anything or showing a box.
struct TUpdateEnvironment {
  std::function<bool(const QUrl&)> OpenUrl;                   // the default browser
  std::function<bool(const QString&)> StartInstaller;         // a detached process, no shell
  std::function<void(QWidget*, const QString&)> ShowError;    // a modal error box
  QString WebsiteUrl = QStringLiteral(VANTREL_WEBSITE_URL);
  QString PublicKeyHex = QStringLiteral(VANTREL_UPDATE_PUBKEY);  // Ed25519, 64 hex digits
  QString InstallerDir;  // empty: the user's temporary folder
};
TUpdateEnvironment& UpdateEnvironment();
// Back to the defaults above and the process-wide state to its start values.
void ResetUpdateState();

struct TVersionPair {
  int Latest = 0;
  int Minimum = 0;
};

// The version document's first line: two decimal integers split at the first "/"; nothing else parses.
std::optional<TVersionPair> ParseVersionLine(const QString& line);

// 11 → "1.1", 105 → "10.5", 9 → ".9": a copy of the last character appended, the second-to-last
// overwritten with ".".
QString VersionDisplayForm(int version);

// A UTF-8 document as lines: a leading byte order mark dropped, CR LF, LF and CR all end a line, and a
// final line break makes no empty last line.
QStringList DocumentLines(const QByteArray& body);

QStringList RemoveEmptyLines(QStringList lines);

// notice + CRLF CRLF "What's new:" CRLF, then every change followed by CRLF.
QString BuildUpdateMessage(const QString& notice, const QStringList& changes);

struct TUpdateDecision {
  bool ShowNotice = false;
  bool Required = false;
  QString Message;
};

// The check's verdict from the two documents as received; a document that does not parse gives no notice.
TUpdateDecision DecideUpdate(const QByteArray& versionDocument, const QByteArray& changesDocument);

// Fetches both documents below baseUrl, sets UpdateMessage and UpdateRequired, and says whether the
// notice must be shown. Every failure gives false. A transfer that stays silent for readTimeoutMs is
// abandoned, and the whole check ends after about readTimeoutMs.
bool CheckForUpdate(const QString& baseUrl, int readTimeoutMs = kReadTimeoutMs);

// The start sequence's step: the check, then the notice shown modally when it is due. False when the
// program must end now (the notice's outcome 0).
bool RunStartupUpdateCheck(const QString& baseUrl = QStringLiteral(VANTREL_UPDATE_URL));

}  // namespace vantrel::update
