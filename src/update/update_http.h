#pragma once
// What every request to the update server shares.
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

class QNetworkReply;

namespace vantrel::update {

// A GET request with the program's user agent; redirects are not followed unless the caller says so.
QNetworkRequest NewUpdateRequest(const QUrl& url);

// Whether a redirect from `from` to `to` may be followed: only to https, never from https to plain http;
// plain http only between addresses of this machine (the tests' server).
bool RedirectAllowed(const QUrl& from, const QUrl& to);

// Empty when the finished reply is a success (no network error, HTTP status below 300); else its reason.
QString ReplyFailure(const QNetworkReply& reply);

}  // namespace vantrel::update
