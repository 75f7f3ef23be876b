/*
 * Serves canned HTTP responses to local test clients from a dedicated thread. The constructor
 * starts the thread and blocks until run() has bound a loopback port and published it through the
 * promise; run() then owns the listener and runs its event loop. Each accepted socket gets a
 * THttpConnection that parses the request line and User-Agent, records them, and looks up the
 * route (404 when absent). After the route's delay it writes the head and the body, either at once
 * or in timed pieces. Routes and recorded requests are shared between the test thread and the
 * server thread under FMutex.
 */
#include "update_test_server.h"

#include <memory>

#include <QHostAddress>
#include <QMutexLocker>
#include <QPointer>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace vantrel::test {

// One client connection: reads a request head, answers by the route table, then closes.
class THttpConnection : public QObject {
 public:
  // The connection is a child of the server and the socket a child of the connection, so
  // deleteLater on disconnect frees both.
  THttpConnection(TUpdateTestServer& server, QTcpSocket* socket, QObject* parent)
      : QObject(parent), FServer(server), FSocket(socket) {
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, [this] { OnReadyRead(); });
    connect(socket, &QTcpSocket::disconnected, this, [this] { deleteLater(); });
  }

 private:
  void OnReadyRead() {
    // The head may arrive over several reads, so bytes accumulate until the blank line; anything
    // after the answer is appended but ignored.
    FHead += FSocket->readAll();
    if (FAnswered) return;
    const qsizetype end = FHead.indexOf("\r\n\r\n");
    if (end < 0) return;
    FAnswered = true;
    const QList<QByteArray> lines = FHead.left(end).split('\n');
    // The path is the second token of the request line, e.g. "GET /a?x=1 HTTP/1.1" gives "/a?x=1",
    // and routes must match it exactly; trimmed() drops the '\r' left by splitting on '\n'.
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    THttpRequestSeen seen;
    seen.Path = first.value(1);
    for (const QByteArray& line : lines) {
      // The match ignores case, and 11 is the length of "user-agent:".
      if (line.toLower().startsWith("user-agent:")) seen.UserAgent = line.mid(11).trimmed();
    }
    FServer.Record(seen);
    if (!FServer.Lookup(seen.Path, FRoute)) {
      FRoute = THttpRoute{};
      FRoute.Status = 404;
      FRoute.Body = "not here";
    }
    // With this as the context object, the send is dropped if the connection is gone before the
    // delay ends.
    QTimer::singleShot(FRoute.DelayMs, this, [this] { SendHead(); });
  }

  void SendHead() {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(FRoute.Status) + " " + Reason(FRoute.Status) + "\r\n";
    for (const auto& [name, value] : FRoute.Headers) head += name + ": " + value + "\r\n";
    if (FRoute.Framing == THttpRoute::TFraming::Chunked) {
      head += "Transfer-Encoding: chunked\r\n";
    } else {
      // This is the full body size even when StallAfterBytes cuts the body short, so the client
      // sees a body that never completes.
      head += "Content-Length: " + QByteArray::number(FRoute.Body.size()) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    FSocket->write(head);
    // The timer stops once SendPiece reports nothing more, which for a stalled route leaves the
    // socket open.
    if (FRoute.TrickleMs > 0) {
      auto* timer = new QTimer(this);
      connect(timer, &QTimer::timeout, this, [this, timer] {
        if (!SendPiece(FRoute.TrickleBytes)) timer->stop();
      });
      timer->start(FRoute.TrickleMs);
    } else {
      while (SendPiece(16 * 1024)) {
      }
    }
  }

  // Sends up to `size` more body bytes; false once nothing more will be sent.
  bool SendPiece(qsizetype size) {
    qsizetype limit = FRoute.Body.size();
    if (FRoute.StallAfterBytes >= 0) limit = std::min<qsizetype>(limit, FRoute.StallAfterBytes);
    // Example: a body of 10, StallAfterBytes 4 and size 3 send 3 bytes and then 1; FSent reaches
    // the limit of 4 and the call returns false.
    const QByteArray piece = FRoute.Body.mid(FSent, std::min(size, limit - FSent));
    FSent += piece.size();
    const bool chunked = FRoute.Framing == THttpRoute::TFraming::Chunked;
    if (!piece.isEmpty()) {
      // Chunk sizes are hex, e.g. 26 bytes gives "1a".
      FSocket->write(chunked ? QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n" : piece);
    }
    if (FSent < limit) return true;
    // Only a fully sent body gets the chunk terminator and a close; a stalled one stays open until
    // the server goes away.
    if (FSent == FRoute.Body.size()) {
      if (chunked) FSocket->write("0\r\n\r\n");
      FSocket->disconnectFromHost();
    }
    return false;
  }

  static QByteArray Reason(int status) {
    switch (status) {
      case 200: return "OK";
      case 301: return "Moved Permanently";
      case 302: return "Found";
      case 404: return "Not Found";
      case 500: return "Internal Server Error";
      default: return "Status";
    }
  }

  TUpdateTestServer& FServer;
  QTcpSocket* FSocket;
  QByteArray FHead;
  bool FAnswered = false;
  THttpRoute FRoute;
  qsizetype FSent = 0;
};

TUpdateTestServer::TUpdateTestServer(const QSslCertificate& certificate, const QSslKey& key)
    : FCertificate(certificate), FKey(key) {
  start();
  // Blocks until run() has started listening, so BaseUrl() is valid right after construction.
  FPort = FListening.get_future().get();
}

TUpdateTestServer::~TUpdateTestServer() {
  // quit() ends exec(), and wait() joins the thread, whose run() destroys the listener and any
  // open connections.
  quit();
  wait();
}

void TUpdateTestServer::run() {
  {
    std::unique_ptr<QTcpServer> owned;
    if (FCertificate.isNull()) {
      owned = std::make_unique<QTcpServer>();
    } else {
      auto tls = std::make_unique<QSslServer>();
      QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
      configuration.setLocalCertificate(FCertificate);
      configuration.setPrivateKey(FKey);
      // No client certificate is asked for.
      configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
      tls->setSslConfiguration(configuration);
      owned = std::move(tls);
    }
    QTcpServer& server = *owned;
    // Port 0 lets the OS choose a free port, which is read back through serverPort().
    server.listen(QHostAddress::LocalHost, 0);
    // A TLS connection is pending only once its handshake is done.
    connect(&server, &QTcpServer::pendingConnectionAvailable, &server, [this, &server] {
      while (QTcpSocket* socket = server.nextPendingConnection()) new THttpConnection(*this, socket, &server);
    });
    FListening.set_value(server.serverPort());
    // Connections still open (a stalled response) are children of the server and go with it.
    exec();
  }
}

void TUpdateTestServer::Route(const QByteArray& path, const THttpRoute& route) {
  QMutexLocker lock(&FMutex);
  // A later call for the same path replaces the earlier route.
  FRoutes[path] = route;
}

THttpRoute TUpdateTestServer::Body(const QByteArray& body) {
  THttpRoute route;
  route.Body = body;
  return route;
}

THttpRoute TUpdateTestServer::Redirect(const QByteArray& location, int status) {
  THttpRoute route;
  route.Status = status;
  route.Headers.append({"Location", location});
  return route;
}

std::vector<THttpRequestSeen> TUpdateTestServer::Requests() const {
  QMutexLocker lock(&FMutex);
  return FRequests;
}

bool TUpdateTestServer::Lookup(const QByteArray& path, THttpRoute& route) const {
  QMutexLocker lock(&FMutex);
  const auto it = FRoutes.find(path);
  if (it == FRoutes.end()) return false;
  // The connection gets a copy, so later Route() calls don't change a response already underway.
  route = *it;
  return true;
}

void TUpdateTestServer::Record(const THttpRequestSeen& seen) {
  QMutexLocker lock(&FMutex);
  FRequests.push_back(seen);
}

}  // namespace vantrel::test
