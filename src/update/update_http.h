#pragma once
// What every request to the update server shares.
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

class QNetworkReply;

namespace vantrel::update {

// A GET request with the program's user agent; redirects are not followed unless the caller says so.
QNetworkRequest NewUpdateRequest(const QUrl& url);

// Empty when the finished reply is a success (no network error, HTTP status below 300); else its reason.
QString ReplyFailure(const QNetworkReply& reply);

}  // namespace vantrel::update
