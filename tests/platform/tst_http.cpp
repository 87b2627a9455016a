// The real HTTP client against a small server on 127.0.0.1, run by the test
// on its own thread (the client blocks the test's thread in its own loop).
#include "platform/http.h"

#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

using platform::CurrentHttp;
using platform::HttpLimits;

namespace {

// Builds a raw HTTP/1.1 reply; with withLength false the Content-Length header is left out, so the
// body's end is known only from the closed connection.
QByteArray Answer(const QByteArray& status, const QByteArray& body, const QByteArray& extraHeaders = {},
                  bool withLength = true)
{
    QByteArray text = "HTTP/1.1 " + status + "\r\n" + extraHeaders;
    if (withLength)
        text += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return text + "Connection: close\r\n\r\n" + body;
}

} // namespace

// Answers by path: /ok, /moved (302 to /ok), /missing (404), /silent (never
// answers), /big (a body with its length), /bigstream (a body without length),
// /loop (redirects to itself), /short (closes before the body is complete),
// /drip (a byte at a time, never done).
class TestServer : public QObject {
    Q_OBJECT
public:
    // Set by start on the server thread and read by the test only after the blocking call that
    // runs start.
    quint16 port = 0;

public slots:
    void start()
    {
        server_ = new QTcpServer(this);
        connect(server_, &QTcpServer::newConnection, this, &TestServer::accept);
        // Port 0 lets the system choose a free port, read back right after listen.
        server_->listen(QHostAddress::LocalHost, 0);
        port = server_->serverPort();
    }

private slots:
    void accept()
    {
        while (QTcpSocket* socket = server_->nextPendingConnection()) {
            // Each socket's incoming bytes go to serve; deleteLater on disconnect frees the socket
            // through its own thread's loop.
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

private:
    void serve(QTcpSocket* socket)
    {
        // Requests can arrive in pieces, so each socket's bytes gather in pending_ until the blank
        // line that ends the headers.
        QByteArray& request = pending_[socket];
        request += socket->readAll();
        if (!request.contains("\r\n\r\n"))
            return;
        // The path is the second word of the request line, so "GET /ok HTTP/1.1" gives /ok.
        const QByteArray path = request.split(' ').value(1);
        pending_.remove(socket);
        const QByteArray big(5000, 'x');
        QByteArray answer;
        if (path == "/ok")
            answer = Answer("200 OK", "fresh body");
        else if (path == "/moved")
            answer = Answer("302 Found", "", "Location: /ok\r\n");
        else if (path == "/missing")
            answer = Answer("404 Not Found", "no such page");
        else if (path == "/silent")
            return;
        else if (path == "/big")
            answer = Answer("200 OK", big);
        else if (path == "/bigstream")
            answer = Answer("200 OK", big, {}, false);
        else if (path == "/loop")
            answer = Answer("302 Found", "", "Location: /loop\r\n");
        else if (path == "/short")
            answer = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\ncut short";
        else if (path == "/drip")
            return Drip(socket);
        else
            answer = Answer("500 Internal Server Error", "");
        // After writing, the server closes its side, which ends a reply sent without a length.
        socket->write(answer);
        socket->disconnectFromHost();
    }

    // Headers at once, then one byte every 50 ms, never done.
    void Drip(QTcpSocket* socket)
    {
        // The length promises 500 bytes; at one every 50 ms the body would take 25 seconds, and
        // 500 stays under the test's 1000-byte limit, so only the total time limit can end it.
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n");
        // The timer is the socket's child, so it goes away when the socket is deleted.
        auto* timer = new QTimer(socket);
        connect(timer, &QTimer::timeout, socket, [socket] { socket->write("x"); });
        timer->start(50);
    }

    QTcpServer* server_ = nullptr;
    // Partial requests by socket; an entry is removed once its request is complete.
    QHash<QTcpSocket*, QByteArray> pending_;
};

class HttpTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void getToFile_data();
    void getToFile();
    void closedPortFails();
    void missingFolderFails();

private:
    QThread serverThread_;
    TestServer* server_ = nullptr;
};

void HttpTest::initTestCase()
{
    // The local server is reached directly, whatever the environment says.
    qunsetenv("http_proxy");
    qunsetenv("HTTP_PROXY");
    server_ = new TestServer;
    // The server lives on its own thread because the client's own loop blocks the test thread
    // while it waits.
    server_->moveToThread(&serverThread_);
    // deleteLater on finished removes the server on its thread once that thread's loop stops.
    connect(&serverThread_, &QThread::finished, server_, &QObject::deleteLater);
    serverThread_.start();
    // BlockingQueuedConnection waits for start to finish on the server thread, so port is already
    // set when checked.
    QMetaObject::invokeMethod(server_, &TestServer::start, Qt::BlockingQueuedConnection);
    QVERIFY(server_->port != 0);
}

void HttpTest::cleanupTestCase()
{
    serverThread_.quit();
    // wait makes sure the thread has stopped before the test object, which owns the QThread, is
    // destroyed.
    serverThread_.wait();
}

void HttpTest::getToFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("errorPart");
    QTest::addColumn<int>("totalMs");

    // clang-format off
    QTest::newRow("200") << "/ok" << true << QByteArray("fresh body") << "" << 5000;
    QTest::newRow("302 then 200") << "/moved" << true << QByteArray("fresh body") << "" << 5000;
    QTest::newRow("404") << "/missing" << false << QByteArray() << "404" << 5000;
    QTest::newRow("never answers") << "/silent" << false << QByteArray() << "no answer" << 5000;
    QTest::newRow("body over the limit") << "/big" << false << QByteArray() << "larger" << 5000;
    QTest::newRow("stream over the limit") << "/bigstream" << false << QByteArray() << "larger" << 5000;
    QTest::newRow("endless redirects") << "/loop" << false << QByteArray() << "" << 5000;
    QTest::newRow("body cut short") << "/short" << false << QByteArray() << "" << 5000;
    // 600 ms in total instead of 5000 keeps this case short; the drip never finishes on its own.
    QTest::newRow("transfer over the limit") << "/drip" << false << QByteArray() << "transfer" << 600;
    // clang-format on
}

void HttpTest::getToFile()
{
    QFETCH(QString, path);
    QFETCH(bool, ok);
    QFETCH(QByteArray, body);
    QFETCH(QString, errorPart);
    QFETCH(int, totalMs);

    HttpLimits limits;
    limits.connectMs = 300;
    limits.totalMs = totalMs;
    // 1000 bytes is under the 5000-byte bodies of /big and /bigstream, so both fail on size
    // whether or not the length is sent.
    limits.maxBytes = 1000;
    const QString url = QString("http://127.0.0.1:%1%2").arg(server_->port).arg(path);

    QTemporaryDir tmp;
    // Into a file that exists: replaced on success, kept on failure.
    const QString target = tmp.path() + "/version.txt";
    {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("old");
    }
    QString error;
    QCOMPARE(CurrentHttp().GetToFile(url, target, limits, &error), ok);
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // On failure the old contents remain.
    QCOMPARE(file.readAll(), ok ? body : QByteArray("old"));
    if (ok) {
        QVERIFY(error.isEmpty());
    } else {
        QVERIFY(!error.isEmpty());
        QVERIFY2(error.contains(errorPart), qPrintable(error));
    }

    // Into a file that does not exist yet: created only on success.
    const QString fresh = tmp.path() + "/fresh.txt";
    QCOMPARE(CurrentHttp().GetToFile(url, fresh, limits, &error), ok);
    QCOMPARE(QFile::exists(fresh), ok);
    // On success only version.txt and fresh.txt are there, on failure only version.txt, so no
    // temporary file is left either way.
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden).size(), ok ? 2 : 1);
}

void HttpTest::closedPortFails()
{
    QTcpServer probe;
    // Listening on port 0 and closing at once gives a port with nothing listening on it at that
    // moment.
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();

    QTemporaryDir tmp;
    const QString target = tmp.path() + "/x";
    QString error;
    QVERIFY(
        !CurrentHttp().GetToFile(QString("http://127.0.0.1:%1/ok").arg(port), target, HttpLimits(), &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFile::exists(target));
    // A file: URL and an empty URL are both refused, and neither creates the target.
    QVERIFY(!CurrentHttp().GetToFile("file:///etc/hostname", target, HttpLimits(), &error));
    QVERIFY(!CurrentHttp().GetToFile("", target, HttpLimits(), &error));
    QVERIFY(!QFile::exists(target));
}

void HttpTest::missingFolderFails()
{
    QTemporaryDir tmp;
    QString error;
    // The target's folder does not exist, so the download fails with an error text even though the
    // server answers.
    QVERIFY(!CurrentHttp().GetToFile(QString("http://127.0.0.1:%1/ok").arg(server_->port),
                                     tmp.path() + "/no/such/file", HttpLimits(), &error));
    QVERIFY(!error.isEmpty());
}

QTEST_GUILESS_MAIN(HttpTest)
#include "tst_http.moc"
