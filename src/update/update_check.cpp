/*
 * Runs the update check at start. It fetches two documents from the update server and parses the
 * version document's first line into a latest and a minimum version. These are compared with
 * kOwnVersion, and the notice text is built from the changes document. The check and the notice
 * share UpdateRequired, DownloadCancelled and UpdateMessage, and reach the desktop through the
 * replaceable TUpdateEnvironment. Each fetch runs a local event loop, handles redirects by hand
 * and shares one deadline for the whole check; every failure becomes an empty optional or false.
 */
#include "update/update_check.h"

#include <limits>
#include <memory>

#include <fmt/printf.h>

#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QEventLoop>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTimer>

#include "update/update_http.h"

namespace vantrel::update {

// Set by the check when the minimum version is above ours, and by the notice when the user chooses
// to update. The notice reads it to pick Exit or Skip and to decide its outcome.
bool UpdateRequired = false;
bool DownloadCancelled = false;
QString UpdateMessage;

namespace {

// The line break used inside the notice message; the notice turns it into LF for its label.
const QString kCrLf = QStringLiteral("\r\n");

// Each call builds fresh callbacks; ResetUpdateState relies on this to drop any that tests
// replaced.
TUpdateEnvironment DefaultEnvironment() {
  TUpdateEnvironment env;
  env.OpenUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  env.StartInstaller = [](const QString& path) { return QProcess::startDetached(path, {}); };
  env.ShowError = [](QWidget* parent, const QString& text) {
    QMessageBox::critical(parent, QString::fromLatin1(kApplicationTitle), text);
  };
  return env;
}

// Optional sign and ASCII digits only, within the range of int.
std::optional<int> ParseDecimal(const QString& text) {
  qsizetype i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  // An empty string or a lone sign is refused.
  if (i == text.size()) return std::nullopt;
  long long value = 0;
  for (; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    // Only ASCII digits count, so " 12", "1.2" and full-width digits all fail.
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 + (c - u'0');
    // The value is checked after every digit, so it never overflows long long. The limit is
    // INT_MAX + 1, so "-2147483648" still parses, while "+2147483648" is refused by the range
    // check after the sign.
    if (value > static_cast<long long>(std::numeric_limits<int>::max()) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min()) return std::nullopt;
  return static_cast<int>(value);
}

QString FromStd(const std::string& text) { return QString::fromStdString(text); }

// One GET into memory. Redirects are followed here, up to kMaxRedirects, and only where
// RedirectAllowed permits, so no request ever goes to an address it refuses. A transfer is abandoned
// after readTimeoutMs without data or when the check's deadline passes.
std::optional<QByteArray> FetchDocument(QNetworkAccessManager& client, QUrl url, int readTimeoutMs,
                                        const QDeadlineTimer& deadline) {
  // Each pass is one request. A followed redirect continues with the resolved URL, so redirects
  // counts the requests after the first.
  for (int redirects = 0;; ++redirects) {
    QNetworkRequest request = NewUpdateRequest(url);
    request.setTransferTimeout(readTimeoutMs);
    const std::unique_ptr<QNetworkReply> reply(client.get(request));

    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    // The deadline timer aborts the reply, which finishes it and quits the loop. Both documents
    // share one deadline, so the second fetch gets only the time the first one left.
    QObject::connect(&limit, &QTimer::timeout, reply.get(), &QNetworkReply::abort);
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A deadline that has already passed gives a remaining time of 0 or less, clamped to 0, so the
    // abort fires at once.
    limit.start(static_cast<int>(std::max<qint64>(0, deadline.remainingTime())));
    // No user input reaches anything before the first window exists; keep it that way.
    if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
    limit.stop();
    if (!reply->isFinished()) return std::nullopt;

    const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    // Only a redirect answer without a network error is followed; resolved() handles a relative
    // Location. With kMaxRedirects at 10, ten redirects are followed and the eleventh gives no
    // document, as does any redirect RedirectAllowed refuses.
    if (reply->error() == QNetworkReply::NoError && target.isValid()) {
      const QUrl next = url.resolved(target);
      if (redirects == kMaxRedirects || !RedirectAllowed(url, next)) return std::nullopt;
      url = next;
      continue;
    }
    // Any network error or HTTP status of 300 or above, an unfollowed redirect included, gives no
    // document.
    if (!ReplyFailure(*reply).isEmpty()) return std::nullopt;
    return reply->readAll();
  }
}

}  // namespace

// A function-local static, so it is built on first use; callers and tests change members through
// the returned reference.
TUpdateEnvironment& UpdateEnvironment() {
  static TUpdateEnvironment env = DefaultEnvironment();
  return env;
}

void ResetUpdateState() {
  UpdateEnvironment() = DefaultEnvironment();
  UpdateRequired = false;
  DownloadCancelled = false;
  UpdateMessage.clear();
}

// Example: "12/10" gives Latest 12 and Minimum 10. "12" has no slash, and "12/10/9" fails because
// "10/9" is not a decimal.
std::optional<TVersionPair> ParseVersionLine(const QString& line) {
  const qsizetype slash = line.indexOf(u'/');
  if (slash < 0) return std::nullopt;
  const std::optional<int> latest = ParseDecimal(line.left(slash));
  const std::optional<int> minimum = ParseDecimal(line.mid(slash + 1));
  if (!latest || !minimum) return std::nullopt;
  return TVersionPair{*latest, *minimum};
}

// Trace for 0: "0" becomes "00", then ".0".
QString VersionDisplayForm(int version) {
  QString text = QString::number(version);
  text.append(text.back());
  text[text.size() - 2] = u'.';
  return text;
}

QStringList DocumentLines(const QByteArray& body) {
  QString text = QString::fromUtf8(body);
  // The byte order mark is dropped only at the very start, so it never becomes part of the version
  // line.
  if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
  QStringList lines;
  QString current;
  bool open = false;  // a line has begun that no break has ended yet
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == u'\r' || c == u'\n') {
      // CR followed by LF is taken as one break, and a lone CR or LF each ends a line, so
      // "a\r\n\nb" gives "a", "", "b".
      if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      lines.append(current);
      current.clear();
      open = false;
    } else {
      current.append(c);
      open = true;
    }
  }
  // open is false after a final break, so "a\n" gives one line and an empty body gives none.
  if (open) lines.append(current);
  return lines;
}

QStringList RemoveEmptyLines(QStringList lines) {
  // Walks backwards, so removeAt does not shift the indices still to be visited.
  for (qsizetype i = lines.size() - 1; i >= 0; --i) {
    if (lines[i].isEmpty()) lines.removeAt(i);
  }
  return lines;
}

QString BuildUpdateMessage(const QString& notice, const QStringList& changes) {
  QString message = notice + kCrLf + kCrLf + QStringLiteral("What's new:") + kCrLf;
  for (const QString& line : changes) message += line + kCrLf;
  return message;
}

// Only the version document's first line is read. A minimum above our version makes the update
// required, and a newer latest version alone gives an optional notice; otherwise ShowNotice stays
// false. Example with an own version of 10: "12/11" is required, "12/10" optional, "10/9" gives no
// notice.
TUpdateDecision DecideUpdate(const QByteArray& versionDocument, const QByteArray& changesDocument) {
  TUpdateDecision decision;
  const QStringList versionLines = DocumentLines(versionDocument);
  if (versionLines.isEmpty()) return decision;
  const std::optional<TVersionPair> versions = ParseVersionLine(versionLines.front());
  if (!versions) return decision;
  // The notice always names the latest version, even when only the minimum forces the update.
  const std::string shown = VersionDisplayForm(versions->Latest).toStdString();

  QString notice;
  if (versions->Minimum > kOwnVersion) {
    decision.Required = true;
    notice = FromStd(fmt::sprintf(
        "This version of the software is out of date. You must download the current version %s to continue "
        "using the software.",
        shown));
  } else if (versions->Latest > kOwnVersion) {
    notice = FromStd(fmt::sprintf("The new version %s is available", shown));
  } else {
    return decision;
  }
  decision.ShowNotice = true;
  decision.Message = BuildUpdateMessage(notice, RemoveEmptyLines(DocumentLines(changesDocument)));
  return decision;
}

bool CheckForUpdate(const QString& baseUrl, int readTimeoutMs) {
  try {
    // One deadline of readTimeoutMs covers both fetches together, on top of each transfer's own
    // silence timeout.
    const QDeadlineTimer deadline(readTimeoutMs);
    std::optional<QByteArray> versionDocument;
    std::optional<QByteArray> changesDocument;
    {
      QNetworkAccessManager client;
      versionDocument =
          FetchDocument(client, QUrl(baseUrl + QString::fromLatin1(kVersionDocumentPath)), readTimeoutMs, deadline);
      if (!versionDocument) return false;
      changesDocument =
          FetchDocument(client, QUrl(baseUrl + QString::fromLatin1(kChangesDocumentPath)), readTimeoutMs, deadline);
      if (!changesDocument) return false;
    }
    const TUpdateDecision decision = DecideUpdate(*versionDocument, *changesDocument);
    if (!decision.ShowNotice) return false;
    // An optional update leaves UpdateRequired as it was.
    if (decision.Required) UpdateRequired = true;
    UpdateMessage = decision.Message;
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace vantrel::update
