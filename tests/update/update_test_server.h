#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the update tests, running on its own thread: fixed bodies
// with a length or chunked, redirects, delays and bodies that trickle in; over TLS when given a
// certificate.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QThread>

#include <future>
#include <vector>

namespace vantrel::test {

struct THttpRoute {
  enum class TFraming { Length, Chunked };
  int Status = 200;
  QByteArray Body;
  QList<QPair<QByteArray, QByteArray>> Headers;
  TFraming Framing = TFraming::Length;
  int DelayMs = 0;         // silence before the response starts
  int TrickleMs = 0;       // > 0: the body goes out TrickleBytes at a time, one piece per TrickleMs
  int TrickleBytes = 1;
  int StallAfterBytes = -1;  // >= 0: after this much of the body, nothing more is ever sent
};

struct THttpRequestSeen {
  QByteArray Path;
  QByteArray UserAgent;
};

class TUpdateTestServer : public QThread {
 public:
  TUpdateTestServer(const QSslCertificate& certificate = QSslCertificate(), const QSslKey& key = QSslKey());
  ~TUpdateTestServer() override;

  // http://127.0.0.1:PORT (https:// with a certificate), no trailing "/".
  QString BaseUrl() const {
    return QStringLiteral("%1://127.0.0.1:%2").arg(FCertificate.isNull() ? "http" : "https").arg(FPort);
  }
  void Route(const QByteArray& path, const THttpRoute& route);
  static THttpRoute Body(const QByteArray& body);
  static THttpRoute Redirect(const QByteArray& location, int status = 302);
  std::vector<THttpRequestSeen> Requests() const;

 protected:
  void run() override;

 private:
  friend class THttpConnection;
  bool Lookup(const QByteArray& path, THttpRoute& route) const;
  void Record(const THttpRequestSeen& seen);

  const QSslCertificate FCertificate;
  const QSslKey FKey;
  mutable QMutex FMutex;
  QMap<QByteArray, THttpRoute> FRoutes;
  std::vector<THttpRequestSeen> FRequests;
  quint16 FPort = 0;
  std::promise<quint16> FListening;
};

}  // namespace vantrel::test
