// A folder with executables, text and images through the whole road with the
// real archiver: every method list is packed by one final at most, and the
// result round-trips and holds each file exactly once.
#include "e2edata.h" // ReadTree, RunArc
#include "fakedesktop.h"
#include "fakelauncher.h"
#include "fakewindow.h"
#include "finalfixture.h"

#include "platform/launcher.h"
#include "run/verify.h"
#include "shared/state.h"
#include "testsupport.h"
#include "worker/road.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace shared;

namespace {

void Put(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Code-like bytes: call instructions with nearby targets, the pattern the
// executable filters are for.
QByteArray CodeLike(int seed, int size)
{
    QByteArray out = "MZ";
    quint32 x = quint32(seed);
    while (out.size() < size) {
        x = x * 1103515245u + 12345u;
        out.append(char(0xE8));
        const quint32 target = quint32(out.size()) + (x >> 24);
        for (int i = 0; i < 4; ++i)
            out.append(char((target >> (8 * i)) & 0xff));
        out.append(QByteArray::number(x % 7).repeated(3));
    }
    return out;
}

// Text, a bitmap, executables of two extensions and a file without extension.
void WriteMix(const QString& dir)
{
    QByteArray text;
    for (int i = 0; i < 300; ++i)
        text += "Line " + QByteArray::number(i) + ": the quick brown fox jumps over the lazy dog.\n";
    Put(dir + "/notes.txt", text);
    Put(dir + "/docs/More.TXT", text.left(4000));
    QByteArray bmp = "BM";
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            bmp.append(char(x * 4)).append(char(y * 4)).append(char((x + y) * 2));
    Put(dir + "/picture.bmp", bmp);
    Put(dir + "/bin/helper.dll", CodeLike(7, 20000));
    Put(dir + "/bin/Setup.EXE", CodeLike(11, 30000));
    Put(dir + "/readme", text.left(2000));
}

QByteArray ArcOutput(const QStringList& args)
{
    QProcess p;
    p.start(testsupport::BuiltProgramDir() + "/res/arc", args);
    if (!p.waitForFinished(testsupport::LongWaitMs))
        return {};
    return p.readAllStandardOutput();
}

} // namespace

class FinalsEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void folderOfMixedFiles_data()
    {
        QTest::addColumn<QString>("level");
        // clang-format off
        QTest::newRow("normal") << "normal";
        QTest::newRow("extreme") << "extreme";
        // clang-format on
    }
    void folderOfMixedFiles()
    {
        QFETCH(QString, level);
        testsupport::ProgramFolder folder;
        testsupport::FakeWindow window;
        testsupport::FakeDesktop desktop(testsupport::FakeDesktop::Clock::Real);
        // Starts the real archiver and keeps every argument list.
        testsupport::RecordingLauncher launcher(testsupport::RecordingLauncher::PassToReal);
        QTemporaryDir items;
        const QString source = items.path() + "/mix";
        WriteMix(source);
        const auto files = testworker::ReadTree(source);

        window.List()->addItem(source);
        ThisRun().queueCount = 1;
        finalstest::SetLevel(level);
        Words().repDictMb = "64";
        Session().sessionStart = QDateTime::currentDateTime();
        // The worker's road, run here on the window thread so that its many
        // control reads need no hand-over.
        worker::RunQueue(window.options, window.progress, {source}, window.state);

        // Each method list went into the archive by one final at most, and
        // the executable group's list by exactly one.
        QStringList lists;
        int exeParts = 0;
        for (const testsupport::RecordedRun& run : launcher.runs) {
            const QStringList& args = run.args;
            if (!args.contains("--append"))
                continue;
            const QString list = args.last();
            QVERIFY2(!lists.contains(list), qPrintable(list));
            lists << list;
            const QRegularExpressionMatch m =
                QRegularExpression("_(lz0\\d|lz2|exe_\\w+|rep)_in\\.txt$").match(list);
            if (m.hasMatch())
                ++exeParts;
        }
        QVERIFY(exeParts >= 1);
        QVERIFY(lists.last().endsWith("_in.txt")); // the check run on the master list

        // The result: placed beside the folder, tested, every file once.
        const QString result = items.path() + "/mix_optimized.arc";
        QVERIFY(QFile::exists(result));
        QCOMPARE(testworker::ReadTree(source), files); // the folder is untouched
        QList<ListedFile> listed;
        QVERIFY(ParseArchiveListing(ArcOutput({"l", result}), &listed));
        QStringList names;
        for (const ListedFile& f : listed)
            names << f.name;
        names.sort();
        QStringList expected = files.keys();
        expected.sort();
        QCOMPARE(names, expected);
        const QString out = items.path() + "/out";
        QCOMPARE(testworker::RunArc({"x", result, "-dp" + out}, items.path()), 0);
        QCOMPARE(testworker::ReadTree(out), files);
        QCOMPARE(QDir(folder.path() + "/res").entryList({"~tmp_velmora_*"}, QDir::AllEntries | QDir::Hidden),
                 QStringList());
    }
};

QTEST_MAIN(FinalsEndToEndTest)
#include "tst_finals_e2e.moc"
