// What zembrick-cli prints: the progress and final lines on standard error
// in each mode, the JSON object of an item, and the exit status of a run.
#include "cli/report.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <cstdio>

using cli::ItemReport;
using cli::Outcome;

Q_DECLARE_METATYPE(Outcome)

namespace {

ItemReport Report(Outcome outcome)
{
    ItemReport r;
    r.input = "/data/x.zip";
    r.inputSize = 1 << 20;
    r.seconds = 12.3456;
    r.outcome = outcome;
    switch (outcome) {
    case Outcome::Optimized:
        r.result = "/data/x_optimized.arc";
        r.resultSize = 3 << 18;
        break;
    case Outcome::Unpacked:
        r.result = "/data/x.zip_ext";
        break;
    case Outcome::Kept:
        r.copy = "/data/x_optimized.zip";
        r.reason = "no smaller archive";
        break;
    case Outcome::Failed:
        r.reason = "the archive could not be unpacked";
        break;
    case Outcome::Stopped:
        r.reason = "stopped";
        break;
    }
    return r;
}

// A stream the printer writes to, read back as text.
class Capture {
public:
    Capture() : file_(std::tmpfile()) {}
    ~Capture() { std::fclose(file_); }
    std::FILE* file() { return file_; }
    QByteArray text()
    {
        std::fflush(file_);
        QByteArray bytes;
        std::rewind(file_);
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0)
            bytes.append(buffer, qsizetype(n));
        return bytes;
    }

private:
    std::FILE* file_;
};

// Plays a script on a printer, items separated by '|': "S:text" a step,
// "T:text" a trial, "R" a run starts, "E" it ends, "+N" N seconds pass,
// "K" the clock's tick.
void Play(cli::Printer& printer, qint64& now, const QString& script)
{
    for (const QString& item : script.split('|', Qt::SkipEmptyParts)) {
        if (item.startsWith("S:"))
            printer.Step(item.mid(2));
        else if (item.startsWith("T:"))
            printer.Trial(item.mid(2));
        else if (item == "R")
            printer.RunStarted();
        else if (item == "E")
            printer.RunEnded();
        else if (item == "K")
            printer.Tick();
        else if (item.startsWith('+'))
            now += item.mid(1).toLongLong() * 1000;
        else
            QFAIL(qPrintable("unknown script item " + item));
    }
}

// The last live line drawn, without its return and clear.
QByteArray LastLiveLine(const QByteArray& text)
{
    const qsizetype at = text.lastIndexOf("\r\x1b[K");
    return at < 0 ? QByteArray() : text.mid(at + 4);
}

} // namespace

class CliPrinterTest : public QObject {
    Q_OBJECT

private slots:
    void json_data()
    {
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("status");
        QTest::newRow("optimized") << Outcome::Optimized << "optimized";
        QTest::newRow("kept") << Outcome::Kept << "kept";
        QTest::newRow("unpacked") << Outcome::Unpacked << "unpacked";
        QTest::newRow("failed") << Outcome::Failed << "failed";
        QTest::newRow("stopped") << Outcome::Stopped << "stopped";
    }

    // One object on one line: input, result, sizes, seconds, status, and the
    // reason exactly when there is no result.
    void json()
    {
        QFETCH(Outcome, outcome);
        QFETCH(QString, status);
        const ItemReport r = Report(outcome);
        const QByteArray line = cli::JsonLine(r);
        QVERIFY(!line.contains('\n'));
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        const QJsonObject o = doc.object();
        QCOMPARE(o.value("input").toString(), r.input);
        QCOMPARE(o.value("status").toString(), status);
        QCOMPARE(o.value("input_size").toInteger(), r.inputSize);
        QCOMPARE(o.value("seconds").toDouble(), 12.346);
        if (r.result.isEmpty()) {
            QVERIFY(o.value("result").isNull());
            QVERIFY(o.value("result_size").isNull());
            QCOMPARE(o.value("reason").toString(), r.reason);
        } else {
            QCOMPARE(o.value("result").toString(), r.result);
            QVERIFY(!o.contains("reason"));
        }
        if (r.resultSize >= 0)
            QCOMPARE(o.value("result_size").toInteger(), r.resultSize);
        QCOMPARE(o.contains("copy"), !r.copy.isEmpty());
    }

    // A path with quotes, backslashes, line ends and non-ASCII letters stays
    // one line of valid JSON and comes back as it was.
    void jsonEscapesPaths()
    {
        ItemReport r = Report(Outcome::Failed);
        r.input = QString::fromUtf8("/d/\"a\\b\"\nc\tgrün.zip");
        const QJsonObject o = QJsonDocument::fromJson(cli::JsonLine(r)).object();
        QCOMPARE(o.value("input").toString(), r.input);
        QVERIFY(!cli::JsonLine(r).contains('\n'));
    }

    void classify_data()
    {
        QTest::addColumn<QString>("facts"); // the fields set apart from a plain file item
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("reason"); // a part of it
        // clang-format off
        QTest::newRow("placed")           << "placed" << Outcome::Optimized << "/d/x_optimized.arc" << "";
        QTest::newRow("missing")          << "missing placed" << Outcome::Failed << "" << "no such file";
        QTest::newRow("stopped")          << "stopped" << Outcome::Stopped << "" << "stopped";
        QTest::newRow("stopped, placed")  << "stopped placed" << Outcome::Optimized << "/d/x_optimized.arc" << "";
        QTest::newRow("stopped, missing") << "stopped missing" << Outcome::Failed << "" << "no such file";
        QTest::newRow("not unpacked")     << "notunpacked" << Outcome::Failed << "" << "could not be unpacked";
        QTest::newRow("larger, copy")     << "larger copy" << Outcome::Kept << "" << "no smaller archive";
        QTest::newRow("no archive made")  << "" << Outcome::Kept << "" << "no new archive";
        QTest::newRow("move failed")      << "smaller left" << Outcome::Failed << "" << "stays as res/~tmp.arc";
        QTest::newRow("check failed")     << "smaller" << Outcome::Failed << "" << "dropped";
        QTest::newRow("road's failure")   << "failure" << Outcome::Failed << "" << "encrypted archive";
        QTest::newRow("road's failure, smaller") << "failure smaller" << Outcome::Failed << "" << "encrypted archive";
        QTest::newRow("placed, name taken") << "placed note" << Outcome::Optimized << "/d/x_optimized.arc" << "";
        QTest::newRow("unpack only")      << "unpackonly" << Outcome::Unpacked << "/d/x.zip_ext" << "";
        QTest::newRow("unpack failed")    << "unpackonly notunpacked" << Outcome::Failed << "" << "could not be unpacked";
        QTest::newRow("unpack, folder")   << "unpackonly folder" << Outcome::Kept << "" << "folder";
        QTest::newRow("unpack, no arch.") << "unpackonly notarchive" << Outcome::Kept << "" << "not a kind of archive";
        // clang-format on
    }

    // The outcome of an item from what its road left behind.
    void classify()
    {
        QFETCH(QString, facts);
        QFETCH(Outcome, outcome);
        QFETCH(QString, result);
        QFETCH(QString, reason);
        const QStringList set = facts.split(' ', Qt::SkipEmptyParts);
        cli::ItemFacts f;
        f.input = "/d/x.zip";
        f.originalSize = 1000;
        f.resultSize = 1000;
        f.resultPath = set.contains("unpackonly") ? "/d/x.zip_ext" : "/d/x_optimized.arc";
        f.existed = !set.contains("missing");
        f.stopped = set.contains("stopped");
        f.unpacked = !set.contains("notunpacked");
        f.unpackOnly = set.contains("unpackonly");
        f.folder = set.contains("folder");
        f.archive = !set.contains("notarchive");
        if (set.contains("placed")) {
            f.newSize = f.resultSize = 600;
            f.resultPlaced = true;
        }
        if (set.contains("larger"))
            f.newSize = 1200;
        if (set.contains("smaller"))
            f.newSize = 600;
        if (set.contains("copy"))
            f.copy = "/d/x_optimized.zip";
        if (set.contains("left"))
            f.leftInRes = "res/~tmp.arc";
        if (set.contains("failure"))
            f.failure = "encrypted archive";
        if (set.contains("note"))
            f.note = "x_optimized.arc: the name is taken, the result goes to x_optimized-2.arc";
        const ItemReport r = cli::Classify(f);
        QCOMPARE(r.note, f.resultPlaced ? f.note : QString());
        QCOMPARE(r.outcome, outcome);
        QCOMPARE(r.result, result);
        QCOMPARE(r.input, f.input);
        QCOMPARE(r.inputSize, qint64(1000));
        if (result.isEmpty())
            QVERIFY2(r.reason.contains(reason), qPrintable(r.reason));
        QCOMPARE(r.resultSize, outcome == Outcome::Optimized ? qint64(600) : qint64(-1));
        QCOMPARE(r.copy, set.contains("copy") ? f.copy : QString());
    }

    void exitStatus_data()
    {
        QTest::addColumn<QList<Outcome>>("outcomes");
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("status");
        using O = Outcome;
        // clang-format off
        QTest::newRow("all optimized")    << QList<O>{O::Optimized, O::Optimized} << 0 << 0;
        QTest::newRow("kept and unpacked") << QList<O>{O::Kept, O::Unpacked, O::Optimized} << 0 << 0;
        QTest::newRow("one failed")       << QList<O>{O::Optimized, O::Failed, O::Kept} << 0 << 1;
        QTest::newRow("Ctrl-C")           << QList<O>{O::Optimized, O::Stopped} << 2 << 130;
        QTest::newRow("SIGTERM")          << QList<O>{O::Stopped} << 15 << 143;
        QTest::newRow("signal wins")      << QList<O>{O::Failed, O::Stopped} << 2 << 130;
        // clang-format on
    }

    void exitStatus()
    {
        QFETCH(QList<Outcome>, outcomes);
        QFETCH(int, signal);
        QFETCH(int, status);
        QList<ItemReport> reports;
        for (Outcome o : outcomes)
            reports << Report(o);
        QCOMPARE(cli::ExitStatus(reports, signal), status);
    }

    void finalLine_data()
    {
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("note");
        // clang-format off
        QTest::newRow("optimized") << Outcome::Optimized << "[2/3] x.zip: 1.049 MB -> 0.786 MB, saved 0.262 MB (25%) in 12.3 s -> /data/x_optimized.arc" << "";
        QTest::newRow("optimized, name taken") << Outcome::Optimized << "[2/3] x.zip: 1.049 MB -> 0.786 MB, saved 0.262 MB (25%) in 12.3 s -> /data/x_optimized.arc (x.arc: the name is taken)"
                                   << "x.arc: the name is taken";
        QTest::newRow("kept")      << Outcome::Kept << "[2/3] x.zip: 1.049 MB, kept as it was (no smaller archive), copy /data/x_optimized.zip in 12.3 s" << "";
        QTest::newRow("unpacked")  << Outcome::Unpacked << "[2/3] x.zip: unpacked into /data/x.zip_ext in 12.3 s" << "";
        QTest::newRow("failed")    << Outcome::Failed << "[2/3] x.zip: failed: the archive could not be unpacked in 12.3 s" << "";
        QTest::newRow("stopped")   << Outcome::Stopped << "[2/3] x.zip: stopped, left as it was in 12.3 s" << "";
        // clang-format on
    }

    void finalLine()
    {
        QFETCH(Outcome, outcome);
        QFETCH(QString, line);
        QFETCH(QString, note);
        ItemReport r = Report(outcome);
        r.note = note;
        QCOMPARE(cli::FinalLine(1, 3, r), line);
        QCOMPARE(cli::JsonLine(r).contains("\"note\":"), !note.isEmpty());
    }

    void modes_data()
    {
        QTest::addColumn<bool>("quiet");
        QTest::addColumn<bool>("json");
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<int>("jsonLines");
        const QByteArray log = "[1/1] /data/x.zip\n"
                               "[1/1] x.zip: Extract... (0:00)\n"
                               "[1/1] x.zip: Test - 1 / 2 (1:05)\n";
        const QByteArray done = cli::FinalLine(0, 1, Report(Outcome::Optimized)).toUtf8() + '\n';
        const QByteArray failed = cli::FinalLine(0, 1, Report(Outcome::Failed)).toUtf8() + '\n';
        // clang-format off
        QTest::newRow("log")         << false << false << false << Outcome::Optimized << log + done << 0;
        QTest::newRow("log, json")   << false << true  << false << Outcome::Optimized << log + done << 1;
        QTest::newRow("quiet")       << true  << false << false << Outcome::Optimized << QByteArray() << 0;
        QTest::newRow("quiet, json") << true  << true  << false << Outcome::Kept << QByteArray() << 1;
        QTest::newRow("quiet error") << true  << false << false << Outcome::Failed << failed << 0;
        QTest::newRow("quiet term")  << true  << false << true  << Outcome::Failed << failed << 0;
        // clang-format on
    }

    // Without a terminal: a line per step with runs (none per trial or run,
    // none for a step shown already) and the final line; --quiet keeps only
    // errors; --json writes to standard output only.
    void modes()
    {
        QFETCH(bool, quiet);
        QFETCH(bool, json);
        QFETCH(bool, terminal);
        QFETCH(Outcome, outcome);
        QFETCH(QByteArray, err);
        QFETCH(int, jsonLines);
        Capture errStream, outStream;
        qint64 now = 5000;
        cli::Printer printer({quiet, json, terminal, false, nullptr}, errStream.file(), outStream.file(),
                             [&] { return now; });
        printer.ItemStarted(0, 1, "/data/x.zip");
        printer.Step("Extract...");
        printer.Step("Extract...");
        printer.RunStarted();
        printer.RunEnded();
        now += 65'000;
        printer.Trial("1 / 6");
        printer.Step("Test - 1 / 2");
        printer.Trial("2 / 6");
        printer.RunStarted();
        printer.RunEnded();
        printer.Trial("3 / 6");
        printer.RunStarted();
        printer.ItemFinished(Report(outcome));
        QCOMPARE(errStream.text(), err);
        const QByteArray out = outStream.text();
        QCOMPARE(out.count('\n'), jsonLines);
        if (jsonLines)
            QCOMPARE(out, cli::JsonLine(Report(outcome)) + '\n');
    }

    void logLines_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("steps"); // the step lines after the item's first line
        // clang-format off
        QTest::newRow("no run")             << "S:Extract...|S:Scan...|+3|S:Finish" << QStringList{};
        QTest::newRow("one step, runs")     << "S:Test - 1 / 1|T:a|R|E|+2|T:b|R|E" << QStringList{"Test - 1 / 1 (0:00)"};
        QTest::newRow("shut rows between")  << "S:Extract...|R|E|S:Scan...|S:Test - 1 / 2|T:a|T:b|+7|R|E|S:Final - 1|S:Final - 2|R|E|S:Clean"
                                            << QStringList{"Extract... (0:00)", "Test - 1 / 2 (0:07)", "Final - 2 (0:07)"};
        QTest::newRow("back to a step")     << "S:A|R|E|S:B|S:A|R|E" << QStringList{"A (0:00)"};
        QTest::newRow("a step each run")    << "S:Extra - 1|R|E|S:Extra - 2|S:Extra - 3|R|E|S:Extra - 4"
                                            << QStringList{"Extra - 1 (0:00)", "Extra - 3 (0:00)"};
        // clang-format on
    }

    // The log names a step when its first run starts, with the time then:
    // the captions of rows whose gates stay shut (no run) leave no line.
    void logLines()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, steps);
        Capture errStream, outStream;
        qint64 now = 0;
        cli::Printer printer({}, errStream.file(), outStream.file(), [&] { return now; });
        printer.ItemStarted(0, 1, "/data/x.zip");
        Play(printer, now, script);
        QByteArray expected = "[1/1] /data/x.zip\n";
        for (const QString& step : steps)
            expected += "[1/1] x.zip: " + step.toUtf8() + '\n';
        QCOMPARE(errStream.text(), expected);
        QCOMPARE(outStream.text(), QByteArray());
    }

    // On a terminal one live line is rewritten in place with the item, the
    // step, the run's caption, the runs done and the time, and cleared
    // before the final line.
    void terminalStatusLine()
    {
        Capture errStream, outStream;
        qint64 now = 0;
        cli::Printer printer({false, false, true, false, nullptr}, errStream.file(), outStream.file(),
                             [&] { return now; });
        printer.ItemStarted(1, 2, "/data/y.tar.gz");
        printer.Step("Test - 3 / 5");
        now = 3'725'000;
        printer.Trial("6 / 27");
        printer.RunStarted();
        printer.Tick();
        printer.ItemFinished(Report(Outcome::Optimized));
        const QByteArray text = errStream.text();
        QVERIFY2(text.contains("\r\x1b[K[2/2] y.tar.gz  Test - 3 / 5  trial 6 / 27  0 runs done  1:02:05"),
                 text.constData());
        QVERIFY(text.endsWith("\r\x1b[K" + cli::FinalLine(1, 2, Report(Outcome::Optimized)).toUtf8() + '\n'));
        QCOMPARE(text.count('\n'), 1);
        QCOMPARE(outStream.text(), QByteArray());
    }

    void liveLine_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("columns"); // 0: not known
        QTest::addColumn<QByteArray>("line");
        const QByteArray item = "[1/1] x.zip  ";
        // clang-format off
        QTest::newRow("before any run")           << "/data/x.zip" << "S:Extract...|+3|K" << 0 << item + "Extract...  0 runs done  0:03";
        QTest::newRow("the run's caption")        << "/data/x.zip" << "S:Test - 1 / 2|T:LZMA|R|+5|K" << 0 << item + "Test - 1 / 2  trial LZMA  0 runs done  0:05";
        QTest::newRow("time moves")               << "/data/x.zip" << "S:Test - 1 / 2|T:LZMA|R|K|+61|K" << 0 << item + "Test - 1 / 2  trial LZMA  0 runs done  1:01";
        QTest::newRow("shut rows in a run")       << "/data/x.zip" << "S:Test|T:a|R|T:b|S:Final - 3|T:c|+2|K" << 0 << item + "Test  trial a  0 runs done  0:02";
        QTest::newRow("shut rows after one")      << "/data/x.zip" << "S:Test|T:a|R|E|T:b|S:Final - 1|S:Final - 2|K" << 0 << item + "Test  trial a  1 run done  0:00";
        QTest::newRow("a step that stands")       << "/data/x.zip" << "S:Test|T:a|R|E|R|E|S:Copy result archive|+2|K" << 0 << item + "Copy result archive  2 runs done  0:02";
        QTest::newRow("caption as the step")      << "/data/x.zip" << "S:Additional test - 4|T:Additional test - 4|R|K" << 0 << item + "Additional test - 4  0 runs done  0:00";
        QTest::newRow("cut to the width")         << "/data/x.zip" << "S:Final compression - 12 / 36|R|E|R|+9|K" << 40 << QByteArray("[1/1] x.zip  Final co  1 run done  0:09");
        QTest::newRow("a very narrow one")        << "/data/x.zip" << "S:Final|R|K" << 12 << QByteArray("[1/1] x.zip");
        QTest::newRow("control characters")       << "/data/a\nb\x1b[2J.zip" << "S:Test|R|K" << 0 << QByteArray("[1/1] a?b?[2J.zip  Test  0 runs done  0:00");
        // clang-format on
    }

    // The live line shows the run in progress, or the last one, and moves
    // with the clock; it never grows wider than the terminal.
    void liveLine()
    {
        QFETCH(QString, path);
        QFETCH(QString, script);
        QFETCH(int, columns);
        QFETCH(QByteArray, line);
        Capture errStream, outStream;
        qint64 now = 0;
        cli::Printer printer({false, false, true, false, [columns] { return columns; }}, errStream.file(),
                             outStream.file(), [&] { return now; });
        printer.ItemStarted(0, 1, path);
        Play(printer, now, script);
        const QByteArray text = errStream.text();
        QCOMPARE(LastLiveLine(text), line);
        QVERIFY(!text.contains('\n'));
    }

    void liveLineOnOutput_data()
    {
        QTest::addColumn<bool>("json");
        QTest::newRow("plain") << false;
        QTest::newRow("json") << true;
    }

    // Standard error goes elsewhere (a file) and standard output is a
    // terminal: the log as without one, and the live line and the final
    // line on standard output; with --json it holds the JSON alone.
    void liveLineOnOutput()
    {
        QFETCH(bool, json);
        Capture errStream, outStream;
        qint64 now = 0;
        cli::Printer printer({false, json, false, true, nullptr}, errStream.file(), outStream.file(),
                             [&] { return now; });
        printer.ItemStarted(0, 1, "/data/x.zip");
        Play(printer, now, "S:Test - 1 / 2|T:LZMA|R|+4|K");
        const QByteArray final = cli::FinalLine(0, 1, Report(Outcome::Optimized)).toUtf8() + '\n';
        const QByteArray log = "[1/1] /data/x.zip\n[1/1] x.zip: Test - 1 / 2 (0:00)\n";
        if (json) {
            printer.ItemFinished(Report(Outcome::Optimized));
            QCOMPARE(errStream.text(), log + final);
            QCOMPARE(outStream.text(), cli::JsonLine(Report(Outcome::Optimized)) + '\n');
            return;
        }
        QCOMPARE(LastLiveLine(outStream.text()),
                 QByteArray("[1/1] x.zip  Test - 1 / 2  trial LZMA  0 runs done  0:04"));
        printer.ItemFinished(Report(Outcome::Optimized));
        QCOMPARE(errStream.text(), log + final);
        QVERIFY(outStream.text().endsWith("\r\x1b[K" + final));
    }
};

QTEST_GUILESS_MAIN(CliPrinterTest)
#include "tst_cliprinter.moc"
