#include "cli/report.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>

#include <cmath>

namespace cli {
namespace {

// Megabytes of 1 MiB with three decimals, as the window shows the saving.
QString Megabytes(qint64 bytes) { return QString::number(double(bytes) / 1024 / 1024, 'f', 3); }

QString Elapsed(qint64 ms)
{
    const qint64 s = ms / 1000;
    if (s >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(s / 3600)
            .arg(s / 60 % 60, 2, 10, QChar('0'))
            .arg(s % 60, 2, 10, QChar('0'));
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QChar('0'));
}

QString Prefix(int index, int count) { return QStringLiteral("[%1/%2] ").arg(index + 1).arg(count); }

} // namespace

const char* OutcomeWord(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Optimized:
        return "optimized";
    case Outcome::Kept:
        return "kept";
    case Outcome::Unpacked:
        return "unpacked";
    case Outcome::Failed:
        return "failed";
    case Outcome::Stopped:
        return "stopped";
    }
    return "failed";
}

ItemReport Classify(const ItemFacts& f)
{
    ItemReport r;
    r.input = f.input;
    r.inputSize = f.originalSize;
    r.seconds = f.seconds;
    auto no = [&](Outcome outcome, const QString& reason) {
        r.outcome = outcome;
        r.reason = reason;
        return r;
    };
    if (!f.existed)
        return no(Outcome::Failed, QStringLiteral("no such file or folder"));
    // A stop that comes once the result is in place leaves the result.
    if (f.stopped && !f.resultPlaced)
        return no(Outcome::Stopped, QStringLiteral("stopped; left as it was"));
    if (f.unpackOnly) {
        if (f.folder)
            return no(Outcome::Kept, QStringLiteral("a folder is not unpacked"));
        if (!f.archive)
            return no(Outcome::Kept, QStringLiteral("not a kind of archive that is unpacked"));
        if (!f.unpacked)
            return no(Outcome::Failed,
                      f.failure.isEmpty() ? QStringLiteral("the archive could not be unpacked") : f.failure);
        r.outcome = Outcome::Unpacked;
        r.result = f.resultPath;
        return r;
    }
    if (f.resultPlaced) {
        r.outcome = Outcome::Optimized;
        r.result = f.resultPath;
        r.resultSize = f.resultSize;
        r.note = f.note;
        return r;
    }
    if (!f.failure.isEmpty())
        return no(Outcome::Failed, f.failure);
    if (!f.unpacked)
        return no(Outcome::Failed, QStringLiteral("the input could not be unpacked"));
    const bool smaller = f.newSize > 0 && f.newSize < f.originalSize;
    if (!smaller) {
        r.copy = f.copy;
        return no(Outcome::Kept, f.newSize > 0 ? QStringLiteral("no smaller archive")
                                               : QStringLiteral("no new archive was made"));
    }
    if (!f.leftInRes.isEmpty())
        return no(Outcome::Failed, QStringLiteral("%1 could not be written (the name is taken, or the folder "
                                                  "refuses it); the new archive stays as %2")
                                       .arg(f.resultPath, f.leftInRes));
    return no(Outcome::Failed,
              QStringLiteral("the new archive did not hold exactly the input's files "
                             "(a link or special file, or a failed test), so it was dropped"));
}

int ExitStatus(const QList<ItemReport>& reports, int stopSignal)
{
    if (stopSignal > 0)
        return 128 + stopSignal;
    for (const ItemReport& r : reports)
        if (r.outcome == Outcome::Failed || r.outcome == Outcome::Stopped)
            return 1;
    return 0;
}

QByteArray JsonLine(const ItemReport& r)
{
    QJsonObject o;
    o.insert(QStringLiteral("input"), r.input);
    o.insert(QStringLiteral("result"), r.result.isEmpty() ? QJsonValue() : QJsonValue(r.result));
    o.insert(QStringLiteral("input_size"), double(r.inputSize));
    o.insert(QStringLiteral("result_size"),
             r.resultSize < 0 ? QJsonValue() : QJsonValue(double(r.resultSize)));
    o.insert(QStringLiteral("seconds"), std::round(r.seconds * 1000) / 1000);
    o.insert(QStringLiteral("status"), QString::fromLatin1(OutcomeWord(r.outcome)));
    if (!r.copy.isEmpty())
        o.insert(QStringLiteral("copy"), r.copy);
    if (!r.note.isEmpty())
        o.insert(QStringLiteral("note"), r.note);
    if (r.result.isEmpty())
        o.insert(QStringLiteral("reason"), r.reason);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QString FinalLine(int index, int count, const ItemReport& r)
{
    const QString name = QFileInfo(r.input).fileName();
    const QString time = QStringLiteral(" in %1 s").arg(r.seconds, 0, 'f', 1);
    QString line = Prefix(index, count) + name + ": ";
    switch (r.outcome) {
    case Outcome::Optimized: {
        const qint64 saved = r.inputSize - r.resultSize;
        const long long share =
            r.inputSize > 0 ? std::llround(100.0 * double(saved) / double(r.inputSize)) : 0;
        line += QStringLiteral("%1 MB -> %2 MB, saved %3 MB (%4%)")
                    .arg(Megabytes(r.inputSize), Megabytes(r.resultSize), Megabytes(saved))
                    .arg(share);
        line += time + QStringLiteral(" -> ") + r.result;
        if (!r.note.isEmpty())
            line += QStringLiteral(" (") + r.note + ')';
        break;
    }
    case Outcome::Kept:
        line += QStringLiteral("%1 MB, kept as it was (%2)").arg(Megabytes(r.inputSize), r.reason);
        if (!r.copy.isEmpty())
            line += QStringLiteral(", copy ") + r.copy;
        line += time;
        break;
    case Outcome::Unpacked:
        line += QStringLiteral("unpacked into %1").arg(r.result) + time;
        break;
    case Outcome::Failed:
        line += QStringLiteral("failed: ") + r.reason + time;
        break;
    case Outcome::Stopped:
        line += QStringLiteral("stopped, left as it was") + time;
        break;
    }
    return line;
}

Printer::Printer(Mode mode, std::FILE* err, std::FILE* out, std::function<qint64()> clockMs)
    : mode_(mode), err_(err), out_(out), clockMs_(std::move(clockMs))
{
}

void Printer::Write(std::FILE* to, const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
    std::fflush(to);
}

void Printer::ItemStarted(int index, int count, const QString& path)
{
    QMutexLocker lock(&mutex_);
    index_ = index;
    count_ = count;
    name_ = QFileInfo(path).fileName();
    step_.clear();
    trial_.clear();
    itemStartMs_ = clockMs_();
    if (mode_.quiet)
        return;
    if (mode_.terminal)
        Status();
    else
        Write(err_, (Prefix(index, count) + path + '\n').toUtf8());
}

void Printer::Step(const QString& text)
{
    QMutexLocker lock(&mutex_);
    if (text == step_)
        return;
    step_ = text;
    trial_.clear();
    if (mode_.quiet || text.isEmpty())
        return;
    if (mode_.terminal) {
        Status();
        return;
    }
    // In a log one line per step, not per trial.
    Write(err_,
          (Prefix(index_, count_) + name_ + ": " + text + " (" + Elapsed(clockMs_() - itemStartMs_) + ")\n")
              .toUtf8());
}

void Printer::Trial(const QString& text)
{
    QMutexLocker lock(&mutex_);
    if (text == trial_)
        return;
    trial_ = text;
    if (!mode_.quiet && mode_.terminal)
        Status();
}

void Printer::Tick()
{
    QMutexLocker lock(&mutex_);
    if (!mode_.quiet && mode_.terminal && statusShown_)
        Status();
}

double Printer::ItemSeconds() const
{
    QMutexLocker lock(&mutex_);
    return double(clockMs_() - itemStartMs_) / 1000.0;
}

void Printer::Status()
{
    QString line = Prefix(index_, count_) + name_;
    if (!step_.isEmpty())
        line += QStringLiteral("  ") + step_;
    if (!trial_.isEmpty())
        line += QStringLiteral("  trial ") + trial_;
    line += QStringLiteral("  ") + Elapsed(clockMs_() - itemStartMs_);
    Write(err_, ("\r\x1b[K" + line).toUtf8());
    statusShown_ = true;
}

void Printer::ClearStatus()
{
    if (statusShown_)
        Write(err_, "\r\x1b[K");
    statusShown_ = false;
}

void Printer::ItemFinished(const ItemReport& report)
{
    QMutexLocker lock(&mutex_);
    const bool error = report.outcome == Outcome::Failed;
    if (!mode_.quiet || error) {
        ClearStatus();
        Write(err_, (FinalLine(index_, count_, report) + '\n').toUtf8());
    }
    if (mode_.json)
        Write(out_, JsonLine(report) + '\n');
}

void Printer::Error(const QString& text)
{
    QMutexLocker lock(&mutex_);
    ClearStatus();
    Write(err_, ("zembrick-cli: " + text + '\n').toUtf8());
}

} // namespace cli
