/*
 * Turns each item's facts into an outcome and prints it for the command line. Classify picks an
 * outcome and a reason from ItemFacts, and FinalLine, JsonLine and ExitStatus render the reports.
 * Printer takes ItemStarted, then Step, Trial, RunStarted and RunEnded as work goes, Tick for
 * redraws, and finally ItemFinished. Each public method takes mutex_ around the shared fields. The
 * live status line is redrawn in place on a terminal stream and erased before any other line is
 * written to it.
 */
#include "cli/report.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>

#include <algorithm>
#include <cmath>
#include <limits>

namespace cli {
namespace {

// Megabytes (1,000,000 bytes, as the lines say "MB") with three decimals;
// --json gives the bytes themselves.
QString Megabytes(qint64 bytes) { return QString::number(double(bytes) / 1e6, 'f', 3); }

// Shows minutes and seconds under an hour and hours beyond that: 65,000 ms gives "1:05" and
// 3,725,000 ms gives "1:02:05". Milliseconds are dropped.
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

// index is zero-based: Prefix(0, 3) gives "[1/3] ".
QString Prefix(int index, int count) { return QStringLiteral("[%1/%2] ").arg(index + 1).arg(count); }

// A name as the live line can show it: a line end, a return or an escape in
// it would break the line drawn in place, so control characters become '?'.
QString OneLine(QString text)
{
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char('?');
    return text;
}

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
    // Reached only for a value outside the enum, which is reported as a failure.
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
    // The checks run in a fixed order and the first that matches decides: missing input, stop,
    // unpack mode, placed result, then the reasons no result was placed.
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
    // A new size of zero means no archive was made. The new archive must be strictly smaller, so
    // an equal size is kept.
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
    // Reached when a smaller archive was made, no failure was named and nothing was left in res,
    // yet no result was placed.
    return no(Outcome::Failed, QStringLiteral("the new archive did not hold exactly the input's files "
                                              "(a special file, or a failed test), so it was dropped"));
}

int ExitStatus(const QList<ItemReport>& reports, int stopSignal)
{
    // A stop by signal wins over the item outcomes: signal 2 gives 130, and signal 15 gives 143.
    if (stopSignal > 0)
        return 128 + stopSignal;
    // Kept and Unpacked items count as success; one Failed or Stopped item makes the status 1.
    for (const ItemReport& r : reports)
        if (r.outcome == Outcome::Failed || r.outcome == Outcome::Stopped)
            return 1;
    return 0;
}

QByteArray JsonLine(const ItemReport& r)
{
    QJsonObject o;
    o.insert(QStringLiteral("input"), r.input);
    // Absent values become JSON null, so every line has the same keys apart from copy, note and
    // reason.
    o.insert(QStringLiteral("result"), r.result.isEmpty() ? QJsonValue() : QJsonValue(r.result));
    o.insert(QStringLiteral("input_size"), double(r.inputSize));
    o.insert(QStringLiteral("result_size"),
             r.resultSize < 0 ? QJsonValue() : QJsonValue(double(r.resultSize)));
    // Rounded to milliseconds: 1.23456 s becomes 1.235.
    o.insert(QStringLiteral("seconds"), std::round(r.seconds * 1000) / 1000);
    o.insert(QStringLiteral("status"), QString::fromLatin1(OutcomeWord(r.outcome)));
    if (!r.copy.isEmpty())
        o.insert(QStringLiteral("copy"), r.copy);
    if (!r.note.isEmpty())
        o.insert(QStringLiteral("note"), r.note);
    if (r.result.isEmpty())
        o.insert(QStringLiteral("reason"), r.reason);
    // Compact output keeps one object on one line; the caller adds the newline.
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
        // Rounded to a whole percent; a zero-size input gives 0 instead of dividing by zero. For
        // example, 10,000,000 bytes going to 7,500,000 reads "10.000 MB -> 7.500 MB, saved 2.500
        // MB (25%)".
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

// In quiet mode there is no live line and no log. A terminal on err gets the live line there.
// Otherwise err becomes a log of start and step lines, and out shows the live line when it is a
// terminal that carries no JSON.
Printer::Printer(Mode mode, std::FILE* err, std::FILE* out, std::function<qint64()> clockMs)
    : mode_(std::move(mode)), err_(err), out_(out), clockMs_(std::move(clockMs))
{
    if (mode_.quiet)
        return;
    if (mode_.terminal) {
        live_ = err_;
        return;
    }
    log_ = true;
    if (mode_.outTerminal && !mode_.json)
        live_ = out_;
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
    runStep_.clear();
    runTrial_.clear();
    loggedStep_.clear();
    running_ = false;
    runsStarted_ = runsDone_ = 0;
    // Both clocks restart with the item: elapsed time counts from here, and the offered captions
    // are new.
    itemStartMs_ = offeredMs_ = clockMs_();
    itemActive_ = true;
    if (log_)
        Write(err_, (Prefix(index, count) + path + '\n').toUtf8());
    if (live_)
        Status();
}

void Printer::Step(const QString& text)
{
    QMutexLocker lock(&mutex_);
    // A repeated caption is ignored, so it does not restart the one-second stand time.
    if (text == step_)
        return;
    step_ = text;
    trial_.clear();
    offeredMs_ = clockMs_();
}

void Printer::Trial(const QString& text)
{
    QMutexLocker lock(&mutex_);
    if (text == trial_)
        return;
    trial_ = text;
    offeredMs_ = clockMs_();
}

void Printer::RunStarted()
{
    QMutexLocker lock(&mutex_);
    running_ = true;
    ++runsStarted_;
    runStep_ = step_;
    runTrial_ = trial_;
    // In a log one line per step, not per run or trial.
    if (log_ && !runStep_.isEmpty() && runStep_ != loggedStep_) {
        loggedStep_ = runStep_;
        Write(err_, (Prefix(index_, count_) + name_ + ": " + runStep_ + " (" +
                     Elapsed(clockMs_() - itemStartMs_) + ")\n")
                        .toUtf8());
    }
    if (live_)
        Status();
}

void Printer::RunEnded()
{
    QMutexLocker lock(&mutex_);
    // A RunEnded with no run going is ignored, so runsDone_ never passes runsStarted_.
    if (!running_)
        return;
    running_ = false;
    ++runsDone_;
    if (live_)
        Status();
}

void Printer::Tick()
{
    QMutexLocker lock(&mutex_);
    // Redraws only between ItemStarted and ItemFinished, so the time moves even when no caption
    // changes.
    if (live_ && itemActive_)
        Status();
}

double Printer::ItemSeconds() const
{
    QMutexLocker lock(&mutex_);
    return double(clockMs_() - itemStartMs_) / 1000.0;
}

// Every caller holds mutex_, so Status reads the shared fields without locking again.
void Printer::Status()
{
    const qint64 now = clockMs_();
    // The run's captions; before the item's first run, and when the road has
    // stood at a later step for a while without starting one (a long copy),
    // what it offers.
    constexpr qint64 StandMs = 1000;
    // Between runs, the last run's captions stay until the newest offered caption has stood for
    // 1,000 ms. Before the first run, the offered captions show at once.
    const bool offered = !running_ && (runsStarted_ == 0 || now - offeredMs_ >= StandMs);
    const QString& step = offered ? step_ : runStep_;
    const QString& trial = offered ? trial_ : runTrial_;
    const QString head = Prefix(index_, count_) + OneLine(name_);
    QString body;
    if (!step.isEmpty())
        body += QStringLiteral("  ") + step;
    if (!trial.isEmpty() && trial != step)
        body += QStringLiteral("  trial ") + trial;
    const QString tail =
        (runsDone_ == 1 ? QStringLiteral("  1 run done") : QStringLiteral("  %1 runs done").arg(runsDone_)) +
        QStringLiteral("  ") + Elapsed(now - itemStartMs_);
    // One character short of the width, so that the terminal never wraps it;
    // the captions give way first, then the count and the time.
    const int columns = mode_.columns ? mode_.columns() : 0;
    // At 80 columns the room is 79; with no width, or a width of 0 or 1, the line is not cut. With
    // a 20-character head and a 25-character tail, the captions keep at most 34 characters.
    const qsizetype room = columns > 1 ? columns - 1 : std::numeric_limits<qsizetype>::max();
    if (head.size() + body.size() + tail.size() > room)
        body.truncate(std::max<qsizetype>(0, room - head.size() - tail.size()));
    QString line = head + body + tail;
    // A second cut covers a head and tail that alone exceed the room.
    line.truncate(std::min(line.size(), room));
    // A carriage return and erase-to-end-of-line redraw the line in place without a newline.
    Write(live_, ("\r\x1b[K" + line).toUtf8());
    statusShown_ = true;
}

void Printer::ClearStatus()
{
    // Writes only when a status line was drawn; Status needs live_ to draw one, so live_ is set
    // here.
    if (statusShown_)
        Write(live_, "\r\x1b[K");
    statusShown_ = false;
}

void Printer::ItemFinished(const ItemReport& report)
{
    QMutexLocker lock(&mutex_);
    itemActive_ = false;
    running_ = false;
    ClearStatus();
    const QByteArray line = (FinalLine(index_, count_, report) + '\n').toUtf8();
    const bool error = report.outcome == Outcome::Failed;
    // Quiet mode still prints failures.
    if (!mode_.quiet || error)
        Write(err_, line);
    // The log is elsewhere: the terminal keeps the item's outcome too.
    if (live_ && live_ != err_)
        Write(live_, line);
    if (mode_.json)
        Write(out_, JsonLine(report) + '\n');
}

void Printer::Error(const QString& text)
{
    QMutexLocker lock(&mutex_);
    ClearStatus();
    // The live line is erased first, so the message starts at the beginning of a clean line.
    Write(err_, ("zembrick-cli: " + text + '\n').toUtf8());
}

} // namespace cli
