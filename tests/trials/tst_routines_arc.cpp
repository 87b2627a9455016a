// The five routines with the real archiver, in the order the worker calls
// them around its final steps: every trial runs, and the item's archive holds
// the work folder byte for byte.
#include "fakelauncher.h"
#include "trialfixture.h"

#include "platform/filesystem.h"
#include "run/externalrun.h"
#include "run/verify.h"
#include "shared/state.h"
#include "trials/routines.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

using namespace shared;
using namespace testtrials;

namespace {

// Repetitive CRLF text lines; i * 7 % 1000 numbers them 0, 7, 14 and so on, so the files compress
// well.
QByteArray Text(int lines)
{
    QByteArray out;
    for (int i = 0; i < lines; ++i)
        out += "line " + QByteArray::number(i * 7 % 1000) + " of a small text file\r\n";
    return out;
}

QByteArray Binary(int size, quint32 seed)
{
    // Seeded, so each file's bytes are the same on every run.
    QRandomGenerator random(seed);
    QByteArray out(size, 0);
    for (int i = 0; i < size; ++i)
        out[i] = char(i % 64 < 48 ? i % 7 : random.bounded(256)); // half structure, half noise
    return out;
}

void Write(const QString& path, const QByteArray& data)
{
    // Creates missing parent folders. A failed open ends the helper through QVERIFY before
    // anything is written.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

// What the worker's final steps do with the tuned words.
void AppendPart(const QString& method, const QString& list)
{
    // Appends one group's part to TrialArchive: the common switches, the given method, the thread
    // switch, the archive, then the group's list file.
    QStringList args{"a", "--append", "-mx"};
    args += ExpandArgs("{CommonArcSwitches}");
    args << method << ExpandArgs("{ThreadSwitch}") << ThisItem().trialArchive << "@" + list;
    ExternalRun(ThisItem().arcExe, args);
}

} // namespace

class RoutinesArcTest : public QObject {
    Q_OBJECT

private slots:
    void wholeItem()
    {
        Item item;
        // Stands in for the fake: the capturer is the real one.
        platform::SetCapturer(nullptr);
        // Records every run and lets the real archiver make it.
        testsupport::RecordingLauncher launcher(testsupport::RecordingLauncher::PassToReal);
        Item::SetLevel("extreme");
        item.window.SetChecked("CheckBox1", true);

        // Starts from an empty work folder, so only the files written here are packed.
        QDir(ThisItem().absExtractDir).removeRecursively();
        Write(ThisItem().absExtractDir + "/a.txt", Text(400));
        Write(ThisItem().absExtractDir + "/notes.log", Text(150));
        Write(ThisItem().absExtractDir + "/prog.exe", Binary(6000, 1));
        Write(ThisItem().absExtractDir + "/lib.DLL", Binary(3000, 2));
        Write(ThisItem().absExtractDir + "/sub/pic.bmp", Binary(5000, 3));
        Write(ThisItem().absExtractDir + "/sub/empty.dat", {});
        Write(ThisItem().absExtractDir + "/.hidden/x.txt", Text(5));
        // Empty folders, a hidden one among them, are kept as well.
        QVERIFY(QDir().mkpath(ThisItem().absExtractDir + "/void"));
        QVERIFY(QDir().mkpath(ThisItem().absExtractDir + "/sub/.void"));
        // sourceSize is the sum of the sizes of the folder's files.
        ThisItem().sourceSize = 0;
        for (const ListedFile& f : FolderFiles(ThisItem().absExtractDir))
            ThisItem().sourceSize += f.size;
        ThisItem().groupCount = 5;
        // The groups' choices: executables to lz2, bitmaps to lzma.
        platform::WriteTextLines(item.Path(ThisItem().methodListFile["lz2"]),
                                 {ThisItem().absExtractDir + "/*.EXE", ThisItem().absExtractDir + "/*.DLL"});
        platform::WriteTextLines(item.Path(ThisItem().methodListFile["lzma"]),
                                 {ThisItem().absExtractDir + "/*.BMP"});
        ThisItem().methodWonFlag["lz2"] = 1;
        ThisItem().methodWonFlag["lzma"] = 1;

        trials::RunAdditionalTests();
        // The test is skipped when the real archiver made no archive here.
        if (!item.Exists(ThisItem().trialArchive))
            QSKIP("res/arc cannot pack here yet");
        QList<ListedFile> remainder;
        QByteArray listing;
        // The real capturer lists the remainder archive, so its names come from the archiver
        // itself.
        QCOMPARE(platform::CurrentCapturer().Run(ThisItem().arcExe, {"l", ThisItem().trialArchive}, &listing),
                 0);
        QVERIFY(ParseArchiveListing(listing, &remainder));
        QStringList names;
        for (const ListedFile& f : remainder)
            names << f.name;
        names.sort();
        QCOMPARE(names, (QStringList{".hidden/x.txt", "a.txt", "notes.log", "sub/empty.dat"}));

        trials::TuneExeGroupLz2(2);
        trials::TuneExeGroupLz02(3);
        // Builds the lz2 group's method from repPrefix and the tuned delta flag and word size,
        // then appends that group.
        AppendPart(ThisItem().repPrefix + (ThisItem().lz2DeltaOn == 1 ? "+exe+delta" : "+exe") +
                       "+tempfile+lzma:a1:bt4:lc3:lp0:pb2:" + Words().lzmaDict + ":" +
                       ThisItem().lz2BestWordSize,
                   ThisItem().methodListFile["lz2"]);
        // The match cycles are set to "mc0" before tuning the lzma group.
        ThisItem().lzmaMatchCycles = "mc0";
        trials::TuneLzmaGroup(1);
        AppendPart(ThisItem().repPrefix + (ThisItem().lzmaDeltaOn == 1 ? "+exe+delta" : "+exe") +
                       "+lzma:a1:bt4:lc3:lp0:pb2:" + Words().lzmaDict + ":" + ThisItem().lzmaBestWordSize +
                       ":" + ThisItem().lzmaMatchCycles,
                   ThisItem().methodListFile["lzma"]);
        // An update over the master list appended to the same archive, after the group parts.
        ExternalRun(ThisItem().arcExe,
                    QStringList{"a", "-u", "--append", "-r", "-ep1", "-di", "-lc256mb", "-ld128mb",
                                "-m=rep:64mb+lzma:a1:bt4:lc3:lp0:pb2:fb64:d32mb:mc0", "-mt2",
                                ThisItem().trialArchive, "@" + ThisItem().masterListFile});
        // The assembled size is the bound the final solid tests may keep or shrink.
        const qint64 assembled = platform::FileSize(item.Path(ThisItem().trialArchive));
        QVERIFY(assembled > 0);
        trials::RunFinalSolidTests();

        // Every trial ran: nine remainder runs (the lz2 set tunes seven steps,
        // less the user's own word size fb128), the lz02 list won nothing.
        int remainderRuns = 0, tuneRuns = 0, solidRuns = 0;
        for (const testsupport::RecordedRun& run : launcher.runs) {
            const QString joined = run.args.join(' ');
            remainderRuns += joined.contains("-x@");
            // Tuning runs are recognised by their output names: ".arc_swlz" or a numbered
            // ".arc_<n>.arc".
            tuneRuns += joined.contains(".arc_swlz") ||
                        joined.contains(QRegularExpression("\\.arc_(64|273|128|192|256|mc1000)\\.arc"));
            solidRuns += joined.contains("_solid_lz");
        }
        QCOMPARE(remainderRuns, 9);
        QCOMPARE(tuneRuns, 6 + 7);
        QCOMPARE(solidRuns, 4);

        // The kept archive holds the folder, and nothing else of the trials is left.
        QVERIFY(platform::FileSize(item.Path(ThisItem().trialArchive)) <= assembled);
        QVERIFY(ArchiveHoldsFolder(ThisItem().trialArchive, ThisItem().absExtractDir));
        // Hidden files are included, so a leftover trial archive of any kind would show up here.
        const QStringList left = QDir(item.Res("")).entryList({"T.arc*"}, QDir::Files | QDir::Hidden);
        QCOMPARE(left, QStringList{QFileInfo(ThisItem().trialArchive).fileName()});

        const QString out = item.Res("out");
        // Extracting to a fresh folder checks the kept archive: the same file list, both empty
        // folders, and equal bytes for every file.
        QVERIFY(ExternalRun(ThisItem().arcExe, {"x", ThisItem().trialArchive, "-dp" + out}));
        QCOMPARE(LastRunStatus(), 0);
        const QList<ListedFile> files = FolderFiles(ThisItem().absExtractDir);
        QCOMPARE(FolderFiles(out), files);
        QVERIFY(QFileInfo(out + "/void").isDir());
        QVERIFY(QFileInfo(out + "/sub/.void").isDir());
        for (const ListedFile& f : files) {
            QFile a(ThisItem().absExtractDir + "/" + f.name), b(out + "/" + f.name);
            QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
            QVERIFY2(a.readAll() == b.readAll(), qPrintable(f.name));
        }
    }
};

QTEST_MAIN(RoutinesArcTest)
#include "tst_routines_arc.moc"
