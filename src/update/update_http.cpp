/*
 * Holds the request and reply rules shared by the update check and the installer download: how a
 * request is built, which redirects may be followed, and when a finished reply counts as a
 * failure. FetchDocument and Transfer both build their requests here and judge replies with
 * ReplyFailure.
 */
#include "update/update_http.h"

#include <QNetworkReply>

#include "update/update_check.h"

namespace vantrel::update {

QNetworkRequest NewUpdateRequest(const QUrl& url) {
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::UserAgentHeader, QString::fromLatin1(kUserAgent));
  // The manual policy leaves every redirect to the caller, which must then ask RedirectAllowed
  // itself.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  return request;
}

namespace {

bool IsLoopbackHttp(const QUrl& url) {
  static const QStringList kLoopbackHosts = {QStringLiteral("127.0.0.1"), QStringLiteral("localhost"),
                                             QStringLiteral("::1")};
  // The host is compared in lower case, so "LOCALHOST" counts. QUrl gives an IPv6 host without
  // brackets, which is why "::1" matches.
  return url.scheme() == u"http" && kLoopbackHosts.contains(url.host().toLower());
}

}  // namespace

bool RedirectAllowed(const QUrl& from, const QUrl& to) {
  if (!to.isValid() || to.host().isEmpty()) return false;
  if (to.scheme() == u"https") return from.scheme() == u"https" || IsLoopbackHttp(from);
  return IsLoopbackHttp(from) && IsLoopbackHttp(to);
}

QString ReplyFailure(const QNetworkReply& reply) {
  if (reply.error() != QNetworkReply::NoError) return reply.errorString();
  const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // Without a status attribute no HTTP response arrived at all, as with a URL that is not HTTP.
  if (!status.isValid()) return QStringLiteral("No HTTP response from ") + reply.url().toString();
  // A redirect that was not followed is no document either.
  if (status.toInt() >= 300) {
    return QStringLiteral("HTTP/1.1 %1 %2")
        .arg(status.toInt())
        .arg(reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
  }
  return {};
}

}  // namespace vantrel::update
