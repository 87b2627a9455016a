// The whole road with the real archivers: a zip made here is dropped, the
// worker runs on its own thread, and the result is unpacked again and
// compared byte for byte.
#include "e2edata.h"
#include "fakedesktop.h"
#include "fakelauncher.h"
#include "fakewindow.h"
#include "rarwriter.h"

#include "platform/filesystem.h"
#include "shared/state.h"
#include "testsupport.h"
#include "worker/mythread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace shared;
using testsupport::FakeDesktop;
using testsupport::FakeWindow;

namespace {

// What "Start!" does for the worker: the setting words and a fresh thread.
void StartAndWait(FakeWindow& window, const QStringList& lines, const QString& level)
{
    // Replaces the queue with the given item lines and makes queueCount agree with the list
    // length.
    window.List()->clear();
    window.List()->addItems(lines);
    ThisRun().queueCount = int(lines.size());
    // The level must be a word LevelOfWord recognizes; the remaining settings fix the dictionary
    // size and the memory limits for the run.
    Words().level = shared::LevelOfWord(level).value();
    Words().repDictMb = "64";
    Words().memLimitCompressMb = 2000;
    Words().memLimitDecompressMb = 1600;
    // The elapsed-time caption counts from this moment.
    Session().sessionStart = QDateTime::currentDateTime();
    MyThread thread;
    // The road is set before start() so the thread never sees a half-set queue.
    thread.SetRoad(window.options, window.progress, lines);
    thread.start();
    // QTRY_VERIFY_WITH_TIMEOUT processes events while polling, so signals the worker thread queues
    // for the window are delivered before the checks that follow.
    QTRY_VERIFY_WITH_TIMEOUT(thread.isFinished(), testsupport::LongWaitMs);
}

} // namespace

class EndToEndTest : public QObject {
    Q_OBJECT

private slots:
    // The English locale gives "." as the decimal point, which the line matchers and the expected
    // " 0.000 (0%) " texts rely on.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void zipBecomesSmallerArc_data()
    {
        QTest::addColumn<QString>("level");
        // clang-format off
        QTest::newRow("fastest") << "fastest";
        QTest::newRow("normal") << "normal";
        // clang-format on
    }

    void zipBecomesSmallerArc()
    {
        QFETCH(QString, level);
        testsupport::ProgramFolder folder;
        FakeWindow window;
        FakeDesktop desktop(FakeDesktop::Clock::Real);
        QTemporaryDir items;
        const QString source = items.path() + "/source";
        const auto files = testworker::WriteSampleFiles(source);
        // The blank checks that a path containing a space reaches the archivers as one argument.
        const QString zip = items.path() + "/in put/x.zip"; // a blank in the path
        QDir().mkpath(items.path() + "/in put");
        QVERIFY(testworker::MakeStoredZip(source, zip));
        const qint64 zipSize = QFileInfo(zip).size();
        // Seeded totals: after one optimized item the statistics must read 1000 + saved bytes and
        // 3 files.
        Session().totalSavedBytes = 1000;
        Session().totalOptimizedFiles = 2;

        StartAndWait(window, {zip}, level);

        // Exactly one box, the done text, with no error boxes.
        QCOMPARE(desktop.BoxTexts(), QStringList{Words().doneText});
        const QString line = window.List()->item(0)->text();
        QVERIFY2(testworker::IsOptimizedLine(line, zip), qPrintable(line));
        // The result sits beside the input, named after it with "_optimized.arc".
        const QString result = items.path() + "/in put/x_optimized.arc";
        QVERIFY(QFile::exists(result));
        // The input zip must be left at its original size.
        QCOMPARE(QFileInfo(zip).size(), zipSize);
        const qint64 saved = zipSize - QFileInfo(result).size();
        // The zip is stored without compression, so a smaller result shows real compression
        // happened.
        QVERIFY(saved > 0);

        // Unpacking the result must give back every sample file byte for byte.
        QCOMPARE(testworker::UnpackArc(result, items.path() + "/out"), files);
        QCOMPARE(testworker::StatisticsLines(folder.path()),
                 (QStringList{QString::number(1000 + saved), "3"}));
        QCOMPARE(testworker::ItemLeftovers(folder.path()), QStringList());
        // After the run, the button is back to "Start!" and Label18 shows "0".
        QCOMPARE(window.Text("Button1"), QString("Start!"));
        QCOMPARE(window.Text("Label18"), QString("0"));
    }

    // A zip cut short: 7-Zip unpacks part of it and reports the failure; the
    // item gets no result and its input stays as it was.
    void truncatedZipGivesNoResult()
    {
        testsupport::ProgramFolder folder;
        FakeWindow window;
        FakeDesktop desktop(FakeDesktop::Clock::Real);
        QTemporaryDir items;
        testworker::WriteSampleFiles(items.path() + "/source");
        const QString zip = items.path() + "/x.zip";
        QVERIFY(testworker::MakeStoredZip(items.path() + "/source", zip));
        QFile input(zip);
        QVERIFY(input.open(QIODevice::ReadWrite));
        // Keeps the first two thirds; the bytes are snapshotted after the cut so the check below
        // compares against the damaged file.
        QVERIFY(input.resize(input.size() * 2 / 3));
        input.seek(0);
        const QByteArray before = input.readAll();
        input.close();
        const qint64 files = Session().totalOptimizedFiles;

        StartAndWait(window, {zip}, "fastest");

        QVERIFY(input.open(QIODevice::ReadOnly));
        QCOMPARE(input.readAll(), before);
        // Only files are listed, so the source folder does not count; no result or scrap file may
        // sit beside the zip.
        QCOMPARE(QDir(items.path()).entryList(QDir::Files), QStringList{"x.zip"});
        QCOMPARE(Session().totalOptimizedFiles, files);
        // A failed item still ends with a zero saving rather than a Done line.
        QVERIFY(window.List()->item(0)->text().endsWith(" - Saved space: 0.000 (0%) Mb"));
        QCOMPARE(testworker::ItemLeftovers(folder.path()), QStringList());
    }

    // RAR inputs, which Debian's 7-Zip cannot read, go through libarchive
    // and end like any other archive; a broken one ends like a broken zip.
    void rarInputs_data()
    {
        // Selects the Rar4 or the Rar5 writer.
        QTest::addColumn<int>("layout"); // 4 or 5
        // One of "", "encrypted", "damaged" or "cut short".
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("unpackOnly");
        // clang-format off
        QTest::newRow("RAR 4")                 << 4 << "" << false;
        QTest::newRow("RAR 5")                 << 5 << "" << false;
        QTest::newRow("RAR 5, unpacking only") << 5 << "" << true;
        QTest::newRow("RAR 4, encrypted")      << 4 << "encrypted" << false;
        QTest::newRow("RAR 5, encrypted")      << 5 << "encrypted" << false;
        QTest::newRow("RAR 4, damaged")        << 4 << "damaged" << false;
        QTest::newRow("RAR 5, cut short")      << 5 << "cut short" << false;
        // clang-format on
    }

    void rarInputs()
    {
        QFETCH(int, layout);
        QFETCH(QString, fault);
        QFETCH(bool, unpackOnly);
        testsupport::ProgramFolder folder;
        FakeWindow window;
        FakeDesktop desktop(FakeDesktop::Clock::Real);
        window.SetChecked("CheckBox14", unpackOnly);
        QTemporaryDir items;
        const auto files = testworker::WriteSampleFiles(items.path() + "/source");
        testsupport::RarArchive archive;
        // The entries follow the QMap key order, so last() is "tool.exe".
        for (auto it = files.begin(); it != files.end(); ++it)
            archive.entries << testsupport::RarEntry{it.key().toUtf8(), it.value()};
        if (fault == "encrypted")
            archive.entries.last().encrypted = true;
        QByteArray bytes = layout == 4 ? testsupport::Rar4(archive) : testsupport::Rar5(archive);
        // The largest member is notes.txt; its contents are searched for in the archive bytes.
        const QByteArray& largest =
            *std::max_element(files.begin(), files.end(),
                              [](const QByteArray& a, const QByteArray& b) { return a.size() < b.size(); });
        const qsizetype at = bytes.indexOf(largest);
        // A match can only be found if the writer stores the member as plain bytes; the check
        // guards the damage offsets below.
        QVERIFY(at > 0);
        if (fault == "damaged")
            bytes[at + largest.size() / 2] = char(bytes[at + largest.size() / 2] ^ 0x20);
        if (fault == "cut short")
            bytes.truncate(at + largest.size() / 2);
        const QString rar = items.path() + "/x.rar";
        {
            QFile f(rar);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        // The source folder is removed, so x.rar is the only thing left in the items folder.
        QDir(items.path() + "/source").removeRecursively();
        const qint64 files0 = Session().totalOptimizedFiles;

        StartAndWait(window, {rar}, "fastest");

        QFile input(rar);
        QVERIFY(input.open(QIODevice::ReadOnly));
        // The input must come through every case unchanged.
        QCOMPARE(input.readAll(), bytes);
        const QString line = window.List()->item(0)->text();
        if (unpackOnly) {
            // Unpacking only puts the members in a folder named after the archive plus "_ext".
            QCOMPARE(testworker::ReadTree(rar + "_ext"), files);
            // The size on the line is that of the RAR itself.
            QVERIFY2(testworker::IsUnpackedLine(line, rar, bytes.size()), qPrintable(line));
        } else if (fault.isEmpty()) {
            QVERIFY2(testworker::IsOptimizedLine(line, rar), qPrintable(line));
            const QString result = items.path() + "/x_optimized.arc";
            QCOMPARE(testworker::UnpackArc(result, items.path() + "/out"), files);
            QCOMPARE(Session().totalOptimizedFiles, files0 + 1);
        } else {
            // A faulty RAR leaves no result and no scrap beside the input, and the counter does
            // not move.
            QCOMPARE(QDir(items.path()).entryList(QDir::Files), QStringList{"x.rar"});
            QCOMPARE(Session().totalOptimizedFiles, files0);
            QVERIFY2(line.endsWith(" - Saved space: 0.000 (0%) Mb"), qPrintable(line));
        }
        QCOMPARE(testworker::ItemLeftovers(folder.path()), QStringList());
    }

    // A RAR item is taken whole or not at all: an encrypted member among
    // plain ones fails the item, and the line says which; a folder of files,
    // an empty folder and a link unpack whole, and a link keeps an
    // optimized item from a result as in a zip.
    void rarMembers_data()
    {
        QTest::addColumn<int>("layout");
        QTest::addColumn<QString>("archive");
        QTest::addColumn<bool>("unpackOnly");
        // Two layouts, two archives and two modes give 8 rows, named for example "RAR 4, partly
        // encrypted, unpacking only".
        for (int layout : {4, 5})
            for (const char* archive : {"partly encrypted", "subfolder and link"})
                for (bool unpackOnly : {true, false})
                    QTest::addRow("RAR %d, %s%s", layout, archive, unpackOnly ? ", unpacking only" : "")
                        << layout << QString(archive) << unpackOnly;
    }

    void rarMembers()
    {
        QFETCH(int, layout);
        QFETCH(QString, archive);
        QFETCH(bool, unpackOnly);
        testsupport::ProgramFolder folder;
        FakeWindow window;
        FakeDesktop desktop(FakeDesktop::Clock::Real);
        window.SetChecked("CheckBox14", unpackOnly);
        QTemporaryDir items;
        using testsupport::RarEntry;
        testsupport::RarArchive a;
        const QByteArray text = QByteArray("a line of text that packs well\n").repeated(400);
        if (archive == "partly encrypted") {
            a.entries = {
                {"a.txt", text}, {"b.txt", text + "b"}, {"c.txt", text + "c"}, {"d/e.txt", text + "e"}};
            // Only b.txt, the second entry, is encrypted.
            a.entries[1].encrypted = true;
        } else {
            // The link's stored target is the relative text "sub/file.txt"; "empty" is a folder
            // with no members.
            a.entries = {{"sub", {}, RarEntry::Folder},
                         {"empty", {}, RarEntry::Folder},
                         {"link", "sub/file.txt", RarEntry::Link},
                         {"sub/file.txt", text}};
        }
        const QByteArray bytes = layout == 4 ? testsupport::Rar4(a) : testsupport::Rar5(a);
        const QString rar = items.path() + "/x.rar";
        {
            QFile f(rar);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }

        StartAndWait(window, {rar}, "fastest");

        QFile input(rar);
        QVERIFY(input.open(QIODevice::ReadOnly));
        QCOMPARE(input.readAll(), bytes);
        const QString line = window.List()->item(0)->text();
        const QString out = rar + "_ext";
        if (archive == "partly encrypted" && unpackOnly) {
            // The failure line names the encrypted member; only the prefix up to "(" is fixed.
            const QString failed = rar + " - Running... - Failed: encrypted archive: member b.txt (";
            QVERIFY2(line.startsWith(failed), qPrintable(line));
            // ReadTree of an output folder that is missing or empty gives an empty map, so nothing
            // may have been unpacked.
            QCOMPARE(testworker::ReadTree(out), (QMap<QString, QByteArray>{}));
        } else if (unpackOnly) {
            QVERIFY2(testworker::IsUnpackedLine(line, rar, bytes.size()), qPrintable(line));
            // ReadTree skips links, so the link is checked separately through symLinkTarget, which
            // resolves to an absolute path.
            QCOMPARE(testworker::ReadTree(out), (QMap<QString, QByteArray>{{"sub/file.txt", text}}));
            QVERIFY(QFileInfo(out + "/empty").isDir());
            QCOMPARE(QFileInfo(out + "/link").symLinkTarget(),
                     QFileInfo(out + "/sub/file.txt").absoluteFilePath());
        } else if (archive == "subfolder and link") {
            // The link is kept as the link it is, beside the empty folder.
            QVERIFY2(testworker::IsOptimizedLine(line, rar), qPrintable(line));
            const QString unpacked = items.path() + "/out";
            // Only the regular file comes back as data; the link and the empty folder are checked
            // by the next two lines.
            QCOMPARE(testworker::UnpackArc(items.path() + "/x_optimized.arc", unpacked),
                     (QMap<QString, QByteArray>{{"sub/file.txt", text}}));
            // ReadLinks gives the stored target text, so the link must still point relatively at
            // "sub/file.txt".
            QCOMPARE(testworker::ReadLinks(unpacked), (QMap<QString, QByteArray>{{"link", "sub/file.txt"}}));
            // "sub" is not listed because it holds file.txt.
            QCOMPARE(testworker::EmptyFolders(unpacked), QStringList{"empty"});
        } else {
            // no result: the input stays alone
            QCOMPARE(QDir(items.path()).entryList(QDir::Files), QStringList{"x.rar"});
            QVERIFY2(line.endsWith(" - Saved space: 0.000 (0%) Mb"), qPrintable(line));
        }
        QCOMPARE(testworker::ItemLeftovers(folder.path()), QStringList());
    }

    void folderItemStaysWhereItIs()
    {
        testsupport::ProgramFolder folder;
        FakeWindow window;
        FakeDesktop desktop(FakeDesktop::Clock::Real);
        QTemporaryDir items;
        const QString source = items.path() + "/album";
        const auto files = testworker::WriteSampleFiles(source);

        StartAndWait(window, {source}, "fastest");

        // The folder's own files must be left as they were.
        QCOMPARE(testworker::ReadTree(source), files);
        // The result lands beside the folder, not inside it.
        const QString result = items.path() + "/album_optimized.arc";
        QVERIFY(QFile::exists(result));
        QCOMPARE(testworker::UnpackArc(result, items.path() + "/out"), files);
        QCOMPARE(testworker::ItemLeftovers(folder.path()), QStringList());
    }

    void unpackingOnly()
    {
        testsupport::ProgramFolder folder;
        FakeWindow window;
        FakeDesktop desktop(FakeDesktop::Clock::Real);
        // CheckBox14 selects unpacking only.
        window.SetChecked("CheckBox14", true);
        QTemporaryDir items;
        const auto files = testworker::WriteSampleFiles(items.path() + "/source");
        const QString zip = items.path() + "/x.zip";
        QVERIFY(testworker::MakeStoredZip(items.path() + "/source", zip));

        StartAndWait(window, {zip}, "normal");

        // Unpacked into x.zip_ext beside the zip.
        QCOMPARE(testworker::ReadTree(zip + "_ext"), files);
        const QString line = window.List()->item(0)->text();
        QVERIFY2(testworker::IsUnpackedLine(line, zip, QFileInfo(zip).size()), qPrintable(line));
        QVERIFY(QFile::exists(zip));
        // Unpacking only must create no arc result.
        QVERIFY(!QFile::exists(items.path() + "/x_optimized.arc"));
        QCOMPARE(testworker::ItemLeftovers(folder.path()), QStringList());
    }
};

QTEST_MAIN(EndToEndTest)
#include "tst_endtoend.moc"
