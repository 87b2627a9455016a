/*
 * Downloads one web address into a file through Qt's network stack and blocks until done.
 * GetToFile runs a local event loop until the reply finishes, while two single-shot timers bound
 * silence and total time. Signal handlers stream the body of a status-200 answer into a QSaveFile,
 * which is committed only when no failure was recorded. Every failure path funnels into one reason
 * string (the first one set wins) and cancels the save file. CurrentHttp returns the client
 * installed by SetHttp, or else a Qt client made on first use.
 */
#include "platform/http.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <memory>

namespace platform {
namespace {

constexpr int kMaxRedirects = 5;

class QtHttpClient : public HttpClient {
public:
    bool GetToFile(const QString& url, const QString& path, const HttpLimits& limits,
                   QString* error) override;
};

void SetError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

bool QtHttpClient::GetToFile(const QString& url, const QString& path, const HttpLimits& limits,
                             QString* error)
{
    // StrictMode rejects addresses with invalid characters instead of repairing them, and an empty
    // host is refused too, so a bad address fails before the target file is touched.
    const QUrl address(url, QUrl::StrictMode);
    const QString scheme = address.scheme().toLower();
    if (!address.isValid() || address.host().isEmpty() || (scheme != "http" && scheme != "https")) {
        SetError(error, QString("not a web address: %1").arg(url));
        return false;
    }

    // The answer goes to a temporary file beside the target, which replaces
    // the target only when the whole body has arrived with status 200.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        SetError(error, QString("cannot write %1: %2").arg(path, file.errorString()));
        return false;
    }

    QNetworkAccessManager manager;
    QNetworkRequest request(address);
    // Redirects are followed up to kMaxRedirects, but this policy refuses one that goes from https
    // to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);

    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QEventLoop loop;
    QString failure;
    qint64 received = 0;

    // Quiet: nothing came from the server for connectMs (no connection, no
    // headers, no data); total: the whole transfer took too long.
    QTimer quiet;
    quiet.setSingleShot(true);
    QTimer total;
    total.setSingleShot(true);
    // Only the first reason is kept: abort() makes the reply finish with a cancellation error, and
    // that error must not replace the timeout or size reason that caused it.
    auto fail = [&](const QString& why) {
        if (failure.isEmpty())
            failure = why;
        reply->abort();
    };
    QObject::connect(&quiet, &QTimer::timeout, &loop,
                     [&] { fail(QString("no answer within %1 ms").arg(limits.connectMs)); });
    QObject::connect(&total, &QTimer::timeout, &loop,
                     [&] { fail(QString("transfer not done within %1 ms").arg(limits.totalMs)); });
    // Restarted on every sign of life, so connectMs bounds each silent gap, not only the time to
    // connect.
    auto heard = [&] { quiet.start(limits.connectMs); };
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, heard);
    QObject::connect(reply.get(), &QNetworkReply::redirected, &loop, heard);
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &loop, [&](qint64, qint64 size) {
        heard();
        // size is the announced total, or -1 when unknown, so an announced body over the limit (20
        // MiB against the default 16 MiB) is refused before it arrives.
        if (size > limits.maxBytes)
            fail(QString("answer larger than %1 bytes").arg(limits.maxBytes));
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
        heard();
        // Read even after a failure or a refusal, so the reply's buffer is drained rather than
        // kept.
        const QByteArray data = reply->readAll();
        if (!failure.isEmpty())
            return;
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
            return; // the body of a refusal is not kept
        received += data.size();
        if (received > limits.maxBytes) {
            fail(QString("answer larger than %1 bytes").arg(limits.maxBytes));
            return;
        }
        if (file.write(data) != data.size())
            fail(QString("cannot write %1: %2").arg(path, file.errorString()));
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);

    quiet.start(limits.connectMs);
    total.start(limits.totalMs);
    // A reply that has already finished would never emit finished again, and the loop would then
    // wait until the total timer fires.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    quiet.stop();
    total.stop();

    // Bytes that arrived after the last readyRead are still buffered when finished ends the loop;
    // they get the same status and size checks.
    if (failure.isEmpty() && reply->bytesAvailable() > 0) {
        const QByteArray rest = reply->readAll();
        received += rest.size();
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200) {
            if (received > limits.maxBytes)
                failure = QString("answer larger than %1 bytes").arg(limits.maxBytes);
            else if (file.write(rest) != rest.size())
                failure = QString("cannot write %1: %2").arg(path, file.errorString());
        }
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Status 0 means no HTTP answer came at all (no connection or no name resolution), so the
    // network error explains it; otherwise a 404 reports "HTTP status 404".
    if (failure.isEmpty() && reply->error() != QNetworkReply::NoError && status == 0)
        failure = reply->errorString();
    if (failure.isEmpty() && status != 200)
        failure = QString("HTTP status %1").arg(status);
    // A 200 whose transfer broke off midway still fails here.
    if (failure.isEmpty() && reply->error() != QNetworkReply::NoError)
        failure = reply->errorString();

    if (!failure.isEmpty()) {
        // Discards the temporary file, so an existing target stays as it was.
        file.cancelWriting();
        SetError(error, failure);
        return false;
    }
    if (!file.commit()) {
        SetError(error, QString("cannot write %1: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

std::atomic<HttpClient*> installed{nullptr};

} // namespace

HttpClient& CurrentHttp()
{
    HttpClient* client = installed.load();
    if (client)
        return *client;
    static QtHttpClient* real = new QtHttpClient;
    return *real;
}

void SetHttp(HttpClient* client) { installed.store(client); }

} // namespace platform
