// The real zembrick-cli, run as a user runs it, on small archives made here
// (zip, tar.gz, 7z by 7-Zip, RAR 4 and RAR 5 written by the test) and a
// folder: the results unpack to the inputs, the result is the window's at
// the same level, the exit status and the JSON of each item, the statistics
// files, and Ctrl-C during a run.
#include "e2edata.h"
#include "fakedesktop.h"
#include "rarwriter.h"

#include "app/form2.h"
#include "app/update.h"
#include "clifolder.h"
#include "shared/state.h"
#include "testsupport.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <csignal>

namespace {

using Files = QMap<QString, QByteArray>;

struct Ran {
    int code = -1;
    bool crashed = true;
    QByteArray out, err;
    QList<QJsonObject> objects; // the JSON lines of standard output
};

Ran Run(const CliFolder& folder, const QStringList& args)
{
    QProcess p;
    p.setWorkingDirectory(QDir::tempPath());
    p.start(folder.program(), args);
    Ran ran;
    if (!p.waitForFinished(testsupport::LongWaitMs)) {
        p.kill();
        p.waitForFinished();
        return ran;
    }
    ran.crashed = p.exitStatus() != QProcess::NormalExit;
    ran.code = p.exitCode();
    ran.out = p.readAllStandardOutput();
    ran.err = p.readAllStandardError();
    for (const QByteArray& line : ran.out.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        ran.objects << (error.error == QJsonParseError::NoError ? doc.object()
                                                                : QJsonObject{{"unparsed", QString(line)}});
    }
    return ran;
}

bool Run7z(const QString& folder, const QStringList& args)
{
    QProcess p;
    p.setWorkingDirectory(folder);
    p.start(testsupport::BuiltProgramDir() + "/res/7z", args);
    return p.waitForFinished(testsupport::LongWaitMs) && p.exitStatus() == QProcess::NormalExit &&
           p.exitCode() == 0;
}

QByteArray Read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

void Write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The sample files, and a text from a Debian package beside them.
Files WriteSources(const QString& dir)
{
    Files files = testworker::WriteSampleFiles(dir);
    const QByteArray license = Read("/usr/share/common-licenses/GPL-3");
    if (license != "(missing)") {
        Write(dir + "/GPL-3", license);
        files.insert("GPL-3", license);
    }
    return files;
}

// The input of one kind in items/, made from the sample files in items/source.
// Files that are no part of the input go to scratch.
QString MakeInput(const QString& kind, const QString& items, const Files& files, const QString& scratch)
{
    const QString source = items + "/source";
    if (kind == "folder")
        return source;
    if (kind == "zip") {
        testworker::MakeStoredZip(source, items + "/x.zip");
        return items + "/x.zip";
    }
    if (kind == "7z") {
        Run7z(source, {"a", "-t7z", "-mx=1", "-r", items + "/x.7z", "*"});
        return items + "/x.7z";
    }
    if (kind == "tar.gz") {
        Run7z(source, {"a", "-ttar", "-r", items + "/x.tar", "*"});
        Run7z(items, {"a", "-tgzip", "-mx=1", items + "/x.tar.gz", items + "/x.tar"});
        // The tar under the gzip layer is unpacked in turn: the result holds
        // its files.
        QFile::rename(items + "/x.tar", scratch + "/x.tar");
        return items + "/x.tar.gz";
    }
    testsupport::RarArchive rar;
    for (auto it = files.begin(); it != files.end(); ++it)
        rar.entries << testsupport::RarEntry{it.key().toUtf8(), it.value()};
    Write(items + "/x.rar", kind == "rar4" ? testsupport::Rar4(rar) : testsupport::Rar5(rar));
    return items + "/x.rar";
}

// The data of every part of an arc archive: what the packing wrote, without
// the records, which also hold the moment they were written.
QList<QByteArray> PartData(const QByteArray& archive)
{
    QList<QByteArray> parts;
    qsizetype at = 8;
    while (at + 32 <= archive.size() && archive.mid(at, 4) == "ZPRT") {
        const auto data = qsizetype(qFromLittleEndian<quint64>(archive.constData() + at + 8));
        const auto record = qsizetype(qFromLittleEndian<quint64>(archive.constData() + at + 16));
        parts << archive.mid(at + 32, data);
        at += 32 + data + record + 16;
    }
    return parts;
}

// The listing of an archive (methods, names, sizes, times, part sizes)
// without the moments of writing.
QString Listing(const QString& archive)
{
    QProcess p;
    p.start(testsupport::BuiltProgramDir() + "/res/arc", {"l", archive});
    if (!p.waitForFinished(testsupport::LongWaitMs))
        return "(no listing)";
    QString text = QString::fromUtf8(p.readAllStandardOutput());
    text.replace(QRegularExpression(", written [^,]*,"), ",");
    return text;
}

} // namespace

class CliRunTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QVERIFY(QFile::exists(QStringLiteral(CLI_PATH)));
    }

    void inputs_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("result"); // its name beside the input
        QTest::newRow("zip") << "zip"
                             << "x_optimized.arc";
        QTest::newRow("tar.gz") << "tar.gz"
                                << "x.tar_optimized.arc";
        QTest::newRow("7z") << "7z"
                            << "x_optimized.arc";
        QTest::newRow("RAR 4") << "rar4"
                               << "x_optimized.arc";
        QTest::newRow("RAR 5") << "rar5"
                               << "x_optimized.arc";
        QTest::newRow("folder") << "folder"
                                << "source_optimized.arc";
    }

    // Each kind of input gets its result beside it, which unpacks to the
    // input's files; the input stays as it was.
    void inputs()
    {
        QFETCH(QString, kind);
        QFETCH(QString, result);
        CliFolder folder;
        QTemporaryDir items, scratch;
        const Files files = WriteSources(items.path() + "/source");
        const QString input = MakeInput(kind, items.path(), files, scratch.path());
        QVERIFY(QFileInfo::exists(input));
        const Files before = testworker::ReadTree(items.path());

        const Ran ran = Run(folder, {"--level", "fastest", "--json", input});
        QVERIFY2(!ran.crashed && ran.code == 0, ran.err.constData());
        QCOMPARE(ran.objects.size(), 1);
        const QJsonObject o = ran.objects[0];
        QCOMPARE(o.value("status").toString(), QString("optimized"));
        QCOMPARE(o.value("input").toString(), input);
        const QString archive = items.path() + "/" + result;
        QCOMPARE(o.value("result").toString(), archive);
        QCOMPARE(o.value("result_size").toInteger(), QFileInfo(archive).size());
        QCOMPARE(o.value("input_size").toInteger(),
                 kind == "folder" ? o.value("input_size").toInteger() : QFileInfo(input).size());
        QVERIFY(o.value("result_size").toInteger() < o.value("input_size").toInteger());
        QVERIFY(o.value("seconds").toDouble() >= 0);
        QVERIFY(!o.contains("reason"));

        QCOMPARE(testworker::UnpackArc(archive, scratch.path() + "/out"), files);
        Files after = testworker::ReadTree(items.path());
        after.remove(result);
        QCOMPARE(after, before);
        // The final line on standard error names the sizes and the saving.
        QVERIFY2(ran.err.contains("MB -> ") && ran.err.contains(", saved "), ran.err.constData());
        QCOMPARE(folder.leftovers(), QStringList());
    }

    // At the same level the command's result holds the same packed data,
    // names, sizes, times and methods as the window's.
    void sameAsTheWindow()
    {
        QTemporaryDir items;
        const Files files = WriteSources(items.path() + "/source");
        QVERIFY(testworker::MakeStoredZip(items.path() + "/source", items.path() + "/w.zip"));
        QDir().mkpath(items.path() + "/cli");
        QVERIFY(QFile::copy(items.path() + "/w.zip", items.path() + "/cli/w.zip"));

        {
            testsupport::ProgramFolder programFolder;
            // The window shows the shipped pictures.
            for (const char* name : {"reke.png", "rek.png", "reke.txt", "rek.txt"})
                if (!QFile::exists(programFolder.res(name)))
                    QFile::copy(testsupport::BuiltProgramDir() + "/res/" + name, programFolder.res(name));
            testsupport::FakeDesktop desktop(testsupport::FakeDesktop::Clock::Real);
            TForm2 form;
            TForm3 form3;
            form.show();
            auto* presets = form.Control<QComboBox>("ComboBox5");
            presets->setCurrentIndex(0);
            emit presets->activated(0);
            form.FormDropFiles({items.path() + "/w.zip"});
            QWidget* start = form.Control("Button1");
            QTest::mouseClick(start, Qt::LeftButton, {}, start->rect().center());
            QTRY_VERIFY_WITH_TIMEOUT(desktop.BoxTexts().contains(shared::Words().doneText) &&
                                         !form.RunInProgress(),
                                     testsupport::LongWaitMs);
        }
        CliFolder folder;
        const Ran ran = Run(folder, {"--preset", "0", "--quiet", items.path() + "/cli/w.zip"});
        QVERIFY2(!ran.crashed && ran.code == 0, ran.err.constData());

        const QString window = items.path() + "/w_optimized.arc",
                      command = items.path() + "/cli/w_optimized.arc";
        QVERIFY(QFileInfo::exists(window));
        QVERIFY(QFileInfo::exists(command));
        const QList<QByteArray> windowParts = PartData(Read(window));
        QVERIFY(!windowParts.isEmpty());
        QCOMPARE(PartData(Read(command)), windowParts);
        QCOMPARE(Listing(command), Listing(window));
    }

    void exitStatus_data()
    {
        QTest::addColumn<QStringList>("args"); // "IN": a good stored zip, "BAD": a damaged one
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("statuses");
        // clang-format off
        QTest::newRow("good")            << QStringList{"--level", "fastest", "IN"} << 0 << QStringList{"optimized"};
        QTest::newRow("no gain, kept")   << QStringList{"--level", "fastest", "TINY"} << 0 << QStringList{"kept"};
        QTest::newRow("damaged archive") << QStringList{"--level", "fastest", "BAD", "IN"} << 1 << QStringList{"failed", "optimized"};
        QTest::newRow("missing path")    << QStringList{"--level", "fastest", "IN", "MISSING"} << 1 << QStringList{"optimized", "failed"};
        QTest::newRow("unknown option")  << QStringList{"--fastest", "IN"} << 2 << QStringList{};
        QTest::newRow("no path")         << QStringList{"--json"} << 2 << QStringList{};
        QTest::newRow("bad number")      << QStringList{"--lc", "lots", "IN"} << 2 << QStringList{};
        // clang-format on
    }

    // 0 when every item got a result or was kept, 1 when one failed (with
    // its reason, the others still done), 2 on a usage error (one line,
    // nothing done).
    void exitStatus()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QStringList, statuses);
        CliFolder folder;
        QTemporaryDir items;
        WriteSources(items.path() + "/source");
        QVERIFY(testworker::MakeStoredZip(items.path() + "/source", items.path() + "/in.zip"));
        Write(items.path() + "/bad.zip", QByteArray("PK\x03\x04 this is no zip archive at all").repeated(50));
        Write(items.path() + "/tiny.txt", "a");
        for (QString& arg : args) {
            if (arg == "IN")
                arg = items.path() + "/in.zip";
            else if (arg == "BAD")
                arg = items.path() + "/bad.zip";
            else if (arg == "TINY")
                arg = items.path() + "/tiny.txt";
            else if (arg == "MISSING")
                arg = items.path() + "/none.zip";
        }
        const QStringList before = QDir(items.path()).entryList(QDir::Files);
        const Ran ran = Run(folder, QStringList{"--json"} + args);
        QVERIFY(!ran.crashed);
        QCOMPARE(ran.code, code);
        if (code == 2) {
            QCOMPARE(ran.err.count('\n'), 1);
            QVERIFY(ran.err.startsWith("zembrick-cli: "));
            QVERIFY(ran.out.isEmpty());
            QCOMPARE(QDir(items.path()).entryList(QDir::Files), before);
            QCOMPARE(folder.leftovers(), QStringList());
            return;
        }
        QCOMPARE(ran.objects.size(), statuses.size());
        for (int i = 0; i < statuses.size(); ++i) {
            const QJsonObject o = ran.objects[i];
            QCOMPARE(o.value("status").toString(), statuses[i]);
            const bool result = statuses[i] == "optimized";
            QCOMPARE(o.value("result").isString(), result);
            QCOMPARE(o.contains("reason"), !result);
            if (!result)
                QVERIFY(!o.value("reason").toString().isEmpty());
            if (statuses[i] == "failed")
                QVERIFY2(ran.err.contains("failed: " + o.value("reason").toString().toUtf8()),
                         ran.err.constData());
        }
        QCOMPARE(folder.leftovers(), QStringList());
    }

    // --replace puts NAME.arc in the input's place; --unpack-only unpacks
    // beside the input and packs nothing; --quiet prints nothing on success.
    void modes()
    {
        CliFolder folder;
        QTemporaryDir items, scratch;
        const Files files = WriteSources(items.path() + "/source");
        QVERIFY(testworker::MakeStoredZip(items.path() + "/source", items.path() + "/r.zip"));
        QVERIFY(testworker::MakeStoredZip(items.path() + "/source", items.path() + "/u.zip"));

        Ran ran = Run(folder, {"--level", "fastest", "--replace", "--quiet", items.path() + "/r.zip"});
        QCOMPARE(ran.code, 0);
        QCOMPARE(ran.err, QByteArray());
        QVERIFY(!QFileInfo::exists(items.path() + "/r.zip"));
        QCOMPARE(testworker::UnpackArc(items.path() + "/r.arc", scratch.path() + "/out"), files);

        ran = Run(folder, {"--unpack-only", "--json", items.path() + "/u.zip"});
        QCOMPARE(ran.code, 0);
        QCOMPARE(ran.objects.size(), 1);
        QCOMPARE(ran.objects[0].value("status").toString(), QString("unpacked"));
        QCOMPARE(ran.objects[0].value("result").toString(), items.path() + "/u.zip_ext");
        QCOMPARE(testworker::ReadTree(items.path() + "/u.zip_ext"), files);
        QVERIFY(!QFileInfo::exists(items.path() + "/u_optimized.arc"));
        QCOMPARE(folder.leftovers(), QStringList());
    }

    void statistics_data()
    {
        QTest::addColumn<bool>("stats");
        QTest::newRow("kept apart") << false;
        QTest::newRow("--stats") << true;
    }

    // The window's statistics files change only with --stats, and then by
    // what the run saved.
    void statistics()
    {
        QFETCH(bool, stats);
        CliFolder folder;
        Write(folder.res("size.txt"), "1000\r\n");
        Write(folder.res("numbers.txt"), "7\r\n");
        QTemporaryDir items;
        WriteSources(items.path() + "/source");
        QVERIFY(testworker::MakeStoredZip(items.path() + "/source", items.path() + "/s.zip"));
        const qint64 zipSize = QFileInfo(items.path() + "/s.zip").size();
        QStringList args{"--level", "fastest", "--json", items.path() + "/s.zip"};
        if (stats)
            args.prepend("--stats");
        const Ran ran = Run(folder, args);
        QCOMPARE(ran.code, 0);
        const qint64 saved = zipSize - QFileInfo(items.path() + "/s_optimized.arc").size();
        QVERIFY(saved > 0);
        const QStringList expected =
            stats ? QStringList{QString::number(1000 + saved), "8"} : QStringList{"1000", "7"};
        QCOMPARE(testworker::StatisticsLines(folder.path()), expected);
        QStringList left = folder.leftovers();
        left.removeAll("size.txt");
        left.removeAll("numbers.txt");
        QCOMPARE(left, QStringList());
    }

    void stop_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("Ctrl-C") << int(SIGINT);
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    // A stop while the archiver runs ends the command: the item in progress
    // places nothing and its input stays as it was, later items are not
    // begun, and nothing is left in res/.
    void stop()
    {
        QFETCH(int, signal);
        CliFolder folder;
        QTemporaryDir items;
        WriteSources(items.path() + "/source");
        QVERIFY(testworker::MakeStoredZip(items.path() + "/source", items.path() + "/c.zip"));
        QVERIFY(testworker::MakeStoredZip(items.path() + "/source", items.path() + "/d.zip"));
        const QByteArray before = Read(items.path() + "/c.zip");

        QProcess p;
        p.setWorkingDirectory(QDir::tempPath());
        p.start(folder.program(), {"--json", items.path() + "/c.zip", items.path() + "/d.zip"});
        QVERIFY(p.waitForStarted(testsupport::LongWaitMs));
        QByteArray err;
        // The designed level tries many methods per group: wait until one runs.
        QTRY_VERIFY_WITH_TIMEOUT((err += p.readAllStandardError()).contains(": Test - "),
                                 testsupport::LongWaitMs);
        ::kill(pid_t(p.processId()), signal);
        QVERIFY(p.waitForFinished(testsupport::LongWaitMs));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 128 + signal);
        const QList<QByteArray> lines = p.readAllStandardOutput().split('\n');
        QCOMPARE(QJsonDocument::fromJson(lines.value(0)).object().value("status").toString(),
                 QString("stopped"));
        QCOMPARE(Read(items.path() + "/c.zip"), before);
        QCOMPARE(QDir(items.path()).entryList(QDir::Files), (QStringList{"c.zip", "d.zip"}));
        QCOMPARE(folder.leftovers(), QStringList());
    }
};

QTEST_MAIN(CliRunTest)
#include "tst_clirun.moc"
