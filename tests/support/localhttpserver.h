// A small HTTP server on 127.0.0.1 for tests: it answers every GET with what the test's handler
// says for the request target, and remembers the targets it was asked for. It lives on the
// test's thread and serves while the test waits in the event loop.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>

struct HttpAnswer
{
    int status = 200;
    QByteArray body;
    bool hangUp = false; // close the connection without answering
};

class LocalHttpServer : public QObject
{
public:
    using Handler = std::function<HttpAnswer(const QString &target)>;

    explicit LocalHttpServer(Handler h = {})
        : handler(std::move(h))
    {
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] { accept(); });
        server.listen(QHostAddress::LocalHost);
    }

    void setHandler(Handler h) { handler = std::move(h); }
    quint16 port() const { return server.serverPort(); }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

    QStringList targets; // the request targets, in order

    // A port on 127.0.0.1 where nothing listens: taken from the system, then let go.
    static quint16 closedPort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        const quint16 port = probe.serverPort();
        probe.close();
        return port;
    }

private:
    void accept()
    {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            socket->setParent(this);
            auto *buffer = new QByteArray;
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                buffer->append(socket->readAll());
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                const QList<QByteArray> requestLine = buffer->left(buffer->indexOf("\r\n")).split(' ');
                const QString target = requestLine.size() > 1 ? QString::fromLatin1(requestLine.at(1)) : QString();
                buffer->clear();
                targets << target;
                const HttpAnswer a = handler ? handler(target) : HttpAnswer{200, QByteArrayLiteral("<p>ok</p>")};
                if (!a.hangUp) {
                    socket->write("HTTP/1.1 " + QByteArray::number(a.status) + " Answer\r\nContent-Type: text/html\r\n"
                                  "Content-Length: " + QByteArray::number(a.body.size()) +
                                  "\r\nConnection: close\r\n\r\n" + a.body);
                }
                socket->disconnectFromHost();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, buffer] {
                delete buffer;
                socket->deleteLater();
            });
        }
    }

    QTcpServer server;
    Handler handler;
};
