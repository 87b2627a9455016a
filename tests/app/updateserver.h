/*
 * The constructor starts thread_, moves the object into it and waits until Listen has bound a free
 * loopback port, so host() is usable as soon as construction returns. The server, the sockets and
 * pending_ are touched only in that thread. The answer table and the request log are shared with
 * the caller's thread under mutex_. Each connection is answered once its header block is complete,
 * and is then closed.
 */
#pragma once
// A small HTTP server on 127.0.0.1 in its own thread: answers each path from
// a table and records the paths asked for, in order.
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

class UpdateServer : public QObject {
    Q_OBJECT
public:
    struct Answer {
        QByteArray status = "200 OK";
        QByteArray body;
        QByteArray headers; // extra header lines, each ended by CR LF
    };

    UpdateServer()
    {
        thread_.start();
        moveToThread(&thread_);
        // Blocking works only because the object now lives in thread_; it makes port_ valid before
        // the constructor returns.
        QMetaObject::invokeMethod(this, &UpdateServer::Listen, Qt::BlockingQueuedConnection);
    }
    ~UpdateServer() override
    {
        // server_ is deleted in the thread it lives in, before that thread's event loop is
        // stopped.
        QMetaObject::invokeMethod(this, &UpdateServer::Close, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }

    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }

    // The answer for "/quillfen/<name>"; any other path gets 404.
    void Set(const QString& name, const Answer& answer)
    {
        QMutexLocker lock(&mutex_);
        answers_.insert("/quillfen/" + name, answer);
    }
    void Set(const QString& name, const QByteArray& body) { Set(name, Answer{"200 OK", body, {}}); }

    // The server files asked for, in order ("version.txt", ...).
    QStringList requests() const
    {
        QMutexLocker lock(&mutex_);
        return requests_;
    }
    void clearRequests()
    {
        QMutexLocker lock(&mutex_);
        requests_.clear();
    }

private:
    void Listen()
    {
        server_ = new QTcpServer(this);
        connect(server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_->nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Serve(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // Port 0 lets the system choose a free port, which is read back into port_.
        server_->listen(QHostAddress::LocalHost, 0);
        port_ = server_->serverPort();
    }
    void Close() { delete server_; }

    void Serve(QTcpSocket* socket)
    {
        // Bytes are gathered per socket until the blank line that ends the headers arrives; any
        // body after it is ignored.
        QByteArray& request = pending_[socket];
        request += socket->readAll();
        if (!request.contains("\r\n\r\n"))
            return;
        // From "GET /quillfen/version.txt HTTP/1.1" the second space-separated field is the path;
        // a request line without one gives an empty path.
        const QString path = QString::fromLatin1(request.split(' ').value(1));
        pending_.remove(socket);
        Answer answer{"404 Not Found", "no such file", {}};
        {
            QMutexLocker lock(&mutex_);
            // Only the last path segment is logged, e.g. "version.txt", and it is logged for paths
            // that get 404 too.
            requests_ << path.section('/', -1);
            answer = answers_.value(path, answer);
        }
        socket->write("HTTP/1.1 " + answer.status +
                      "\r\nContent-Length: " + QByteArray::number(answer.body.size()) + "\r\n" +
                      answer.headers + "Connection: close\r\n\r\n" + answer.body);
        socket->disconnectFromHost();
    }

    QThread thread_;
    QTcpServer* server_ = nullptr;
    quint16 port_ = 0;
    mutable QMutex mutex_;
    QHash<QString, Answer> answers_;
    QStringList requests_;
    QHash<QTcpSocket*, QByteArray> pending_;
};
