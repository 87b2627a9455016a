// The item road with a recording launcher: the unpacking command lines of
// both modes, the queue line texts, the method heads, the folder sizes and the
// extension scan.
#include "fakedesktop.h"
#include "fakelauncher.h"
#include "fakewindow.h"

#include "platform/filesystem.h"
#include "platform/programdir.h"
#include "run/externalrun.h"
#include "shared/state.h"
#include "testsupport.h"
#include "worker/mythread.h"
#include "worker/road.h"

#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace shared;
using testsupport::FakeDesktop;
using testsupport::FakeWindow;
using testsupport::RecordedRun;
using testsupport::RecordingLauncher;
using testsupport::ScriptedCapturer;

namespace {

void WriteFile(const QString& path, qint64 bytes, char fill = 'a')
{
    // Parent folders are made first, so nested paths such as "sub.dir/photo.Jpeg" or
    // "/old/stale.txt" can be written in one call.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    // QVERIFY in a void helper only returns from the helper on failure; QTest still marks the
    // running test as failed, and the test goes on to its next line.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(bytes, fill));
}

// Runs the worker over the given queue lines on this thread.
void RunLines(FakeWindow& window, const QStringList& lines)
{
    // The window's list is restocked with exactly these lines, so list index i matches lines[i] in
    // the checks on item texts.
    window.List()->clear();
    window.List()->addItems(lines);
    // The items-left count starts at the number of lines; queueCountsDown sees it shown as 3, 2, 1
    // and then 0 for three items.
    ThisRun().queueCount = int(lines.size());
    // Elapsed times and the finish clock are measured from this start, so each run sets it afresh.
    Session().sessionStart = QDateTime::currentDateTime();
    // RunQueue runs synchronously on the test thread, so every launcher run and window text is in
    // place when it returns; errorEndsTheRunQuietly instead drives the road through MyThread.
    worker::RunQueue(window.options, window.progress, lines, window.state);
}

} // namespace

// Each private slot is one QTest case, and the *_data slots feed rows to the slot of the same
// name. Session(), ThisItem(), ThisRun() and Words() are process-wide state shared by all cases,
// so a case resets whatever it changes that a later case reads.
class RoadTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A fixed locale keeps number texts such as "3.000 Mb" and the clock separator the same on
        // every machine; queueEndClockText changes it and sets it back.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // The "512" dictionary size shows up in every expected method head below, as "rep:512mb".
        Words().level = shared::Level::Fastest;
        Words().repDictMb = "512";
    }

    // Runs before every case, because stopDuringARun raises the stop flag and a raised flag would
    // end later queues at once.
    void init() { Session().stopRequested = false; }

    // The first run of an item is its unpacking (or none).
    void unpackingCommandLines_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("unpackOnly");
        QTest::addColumn<bool>("oneThread");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args"); // %P the item's path, %T TempBaseName
        // clang-format off
        QTest::newRow("zip by 7-Zip") << "a.zip" << false << false << "res/7z"
                                      << QStringList{"x", "-mmt2", "%P", "-ores/%T"};
        // The extension is matched without case, so ".ZiP" still goes to res/7z; the one-thread
        // box turns "-mmt2" into "-mmt1".
        QTest::newRow("7z one thread, case ignored") << "photos.ZiP" << false << true << "res/7z"
                                                     << QStringList{"x", "-mmt1", "%P", "-ores/%T"};
        QTest::newRow("tar.gz by 7-Zip") << "a.tar.gz" << false << false << "res/7z"
                                         << QStringList{"x", "-mmt2", "%P", "-ores/%T"};
        // Outside unpack-only mode the arc unpacking carries no thread switch, and names its
        // output folder with "-dp" instead of "-o".
        QTest::newRow("arc by our archiver, no thread switch")
            << "data.arc" << false << false << "res/arc" << QStringList{"x", "%P", "-dpres/%T"};
        // In unpack-only mode the output goes beside the item, into "<item path>_ext", not into a
        // work folder under res/.
        QTest::newRow("unpacking only, 7z") << "a.7z" << true << false << "res/7z"
                                            << QStringList{"x", "-mmt2", "%P", "-o%P_ext"};
        QTest::newRow("unpacking only, 7z one thread") << "a.7z" << true << true << "res/7z"
                                                       << QStringList{"x", "-mmt1", "%P", "-o%P_ext"};
        // Here, unlike the packing road, the arc unpacking does get a thread switch, placed last
        // as "-mt2" or "-mt1".
        QTest::newRow("unpacking only, arc") << "b.arc" << true << false << "res/arc"
                                             << QStringList{"x", "%P", "-dp%P_ext", "-mt2"};
        QTest::newRow("unpacking only, arc one thread") << "b.ARC" << true << true << "res/arc"
                                                        << QStringList{"x", "%P", "-dp%P_ext", "-mt1"};
        // An empty program means no launch is expected at all for this item.
        QTest::newRow("unpacking only, text file") << "notes.txt" << true << false << QString() << QStringList{};
        // clang-format on
    }

    void unpackingCommandLines()
    {
        QFETCH(QString, name);
        QFETCH(bool, unpackOnly);
        QFETCH(bool, oneThread);
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        testsupport::ProgramFolder folder;
        FakeWindow window;
        // A real clock, unlike the default FakeDesktop whose clock stands still, so elapsed
        // seconds vary and texts that hold them are matched loosely.
        FakeDesktop desktop(FakeDesktop::Clock::Real);
        RecordingLauncher launcher;
        ScriptedCapturer capturer;
        window.SetChecked("CheckBox14", unpackOnly);
        window.SetChecked("CheckBox6", oneThread);
        QTemporaryDir items;
        // The path goes into the expected arguments unquoted, as one list element, so the blank
        // must stay inside a single argument.
        const QString dir = items.path() + "/my items"; // a blank in the path
        const QString path = dir + "/" + name;
        WriteFile(path, 100);

        RunLines(window, {path});

        // The text file row expects the worker to launch nothing and leave the item alone.
        if (program.isEmpty()) {
            QVERIFY(launcher.runs.empty());
            return;
        }
        QVERIFY(!launcher.runs.empty());
        QStringList expected;
        // %T is read from ThisItem() after the run, because the base name is claimed while the
        // item runs and follows the clock; for example "-ores/%T" becomes "-ores/" plus the
        // claimed "~tmp_velmora_..." name.
        for (QString arg : args)
            expected << arg.replace("%P", path).replace("%T", ThisItem().tempBaseName);
        QCOMPARE(launcher.runs[0].program, program);
        QCOMPARE(launcher.runs[0].args, expected);
        QCOMPARE(launcher.runs[0].hidden, true);
        // Only unpack-only mode stops after the unpacking; in the packing mode more runs follow,
        // so only the first is checked.
        if (unpackOnly)
            QCOMPARE(launcher.runs.size(), size_t(1));
    }

    void unpackOnlyLineAndFolderLeftAlone()
    {
        testsupport::ProgramFolder folder;
        FakeWindow window;
        FakeDesktop desktop(FakeDesktop::Clock::Real);
        RecordingLauncher launcher;
        window.SetChecked("CheckBox14", true);
        QTemporaryDir items;
        const QString file = items.path() + "/notes.txt";
        // 3 * 1048576 bytes is shown as "3.000 Mb" below, which shows that one Mb here is 1048576
        // bytes.
        WriteFile(file, 3 * 1048576);
        const QString dir = items.path() + "/folder";
        WriteFile(dir + "/x.txt", 10);

        // The third line already carries " - Done!", so the road passes over it and leaves its
        // text as it was.
        RunLines(window, {file, dir, "/done/a.zip - Running... - Done! (1s) - 2.000 Mb"});

        const QString first = window.List()->item(0)->text();
        // The path is escaped for the pattern, and the seconds are matched as \d+ because the
        // clock is real.
        QVERIFY2(QRegularExpression("^" + QRegularExpression::escape(file) +
                                    " - Running\\.\\.\\. - Done! \\(\\d+s\\) - 3\\.000 Mb$")
                     .match(first)
                     .hasMatch(),
                 qPrintable(first));
        // A folder in unpack-only mode gets " - Running..." but no Done tail, no launch, and its
        // contents stay.
        QCOMPARE(window.List()->item(1)->text(), dir + " - Running...");
        QCOMPARE(window.List()->item(2)->text(), QString("/done/a.zip - Running... - Done! (1s) - 2.000 Mb"));
        QVERIFY(launcher.runs.empty());
        QVERIFY(QFile::exists(dir + "/x.txt"));
        // After the queue: no items left, the finished caption, the button back to "Start!", and
        // exactly one box, the done text.
        QCOMPARE(window.Text("Label18"), QString("0"));
        QCOMPARE(window.Text("Label16"), Words().finishedText);
        QCOMPARE(window.Text("Button1"), QString("Start!"));
        QCOMPARE(desktop.BoxTexts(), QStringList{Words().doneText});
    }

    void queueCountsDown()
    {
        testsupport::ProgramFolder folder;
        FakeWindow window;
        FakeDesktop desktop(FakeDesktop::Clock::Real);
        RecordingLauncher launcher;
        QStringList shown;
        // The script runs at each launch and records the items-left label as it stands while that
        // item is being worked on.
        launcher.script = [&](const RecordedRun&) {
            shown << window.Text("Label18");
            return 0;
        };
        window.SetChecked("CheckBox14", true);
        QTemporaryDir items;
        QStringList lines;
        for (const char* name : {"a.7z", "b.7z", "c.7z"}) {
            WriteFile(items.path() + "/" + name, 10);
            lines << items.path() + "/" + name;
        }
        RunLines(window, lines);
        // Three launches see 3, 2 and 1, so the count shown during an item still includes that
        // item; it reaches 0 only after the last.
        QCOMPARE(shown, (QStringList{"3", "2", "1"}));
        QCOMPARE(window.Text("Label18"), QString("0"));
    }

    void finishedQueueStillWritesStatistics()
    {
        testsupport::ProgramFolder folder;
        FakeWindow window;
        FakeDesktop desktop(FakeDesktop::Clock::Real);
        RecordingLauncher launcher;
        // 5 << 32 is 21474836480, which needs 64 bits; size.txt must hold it whole.
        Session().totalSavedBytes = qint64(5) << 32; // beyond 32 bits
        Session().totalOptimizedFiles = 7;
        // A queue made only of finished lines launches nothing, yet still writes both statistics
        // files and shows the box.
        RunLines(window, {"/x.zip - Running... - Done! (1s) - Saved space: 1.000 (10%) Mb"});
        QVERIFY(launcher.runs.empty());
        QFile size(folder.res("size.txt"));
        QVERIFY(size.open(QIODevice::ReadOnly));
        // Each statistics file holds one decimal number ended by CR LF.
        QCOMPARE(size.readAll(), QByteArray("21474836480\r\n"));
        QFile numbers(folder.res("numbers.txt"));
        QVERIFY(numbers.open(QIODevice::ReadOnly));
        QCOMPARE(numbers.readAll(), QByteArray("7\r\n"));
        QCOMPARE(desktop.BoxTexts(), QStringList{Words().doneText});
        // an empty queue shows no box
        desktop.boxes.clear();
        // An empty queue ends with no box at all, checked after the box list is cleared.
        RunLines(window, {});
        QVERIFY(desktop.boxes.isEmpty());
        // The totals are shared across cases, so they go back to zero for the cases after this
        // one.
        Session().totalSavedBytes = 0;
        Session().totalOptimizedFiles = 0;
    }

    // A failed unpacking gives no result: no copy, no archive, nothing counted.
    void failedUnpackingGivesNoResult()
    {
        testsupport::ProgramFolder folder;
        FakeWindow window;
        FakeDesktop desktop(FakeDesktop::Clock::Real);
        RecordingLauncher launcher;
        ScriptedCapturer capturer;
        // Any res/7z run exits with 2, which the road takes as a failed unpacking; every other
        // program would return 0.
        launcher.script = [&](const RecordedRun& run) { return run.program == "res/7z" ? 2 : 0; };
        QTemporaryDir items;
        const QString path = items.path() + "/broken.zip";
        WriteFile(path, 1000);
        // The session counter is process-wide, so the case compares against its value before the
        // run, not against zero.
        const qint64 before = Session().sessionOptimizedFiles;

        RunLines(window, {path});

        QCOMPARE(launcher.runs.size(), size_t(1)); // nothing after the failed unpacking
        QVERIFY(QFile::exists(path));
        QVERIFY(!QFile::exists(items.path() + "/broken_optimized.zip"));
        QVERIFY(!QFile::exists(items.path() + "/broken_optimized.arc"));
        QCOMPARE(Session().sessionOptimizedFiles, before);
        // The item's line still gets a saved-space tail, with zero bytes and 0%.
        QVERIFY(window.List()->item(0)->text().endsWith(" - Saved space: 0.000 (0%) Mb"));
        // Every temporary name the item claimed in res/, including hidden ones, is gone after the
        // failure.
        QCOMPARE(QDir(folder.path() + "/res").entryList({"~tmp_velmora_*"}, QDir::AllEntries | QDir::Hidden),
                 QStringList());
    }

    // A stop while a program runs: the program is stopped, the item leaves
    // nothing in res/ and its input as it was, the line shows the path again.
    void stopDuringARun()
    {
        testsupport::ProgramFolder folder;
        FakeWindow window;
        FakeDesktop desktop(FakeDesktop::Clock::Real);
        RecordingLauncher launcher;
        ScriptedCapturer capturer;
        QTemporaryDir items;
        const QString path = items.path() + "/a.zip";
        WriteFile(path, 1000);
        // For 7z unpacking the last argument is "-ores/<base>", so mid(2) gives "res/<base>", the
        // work folder; a file is left there before the stop, to check that it is removed.
        launcher.script = [&](const RecordedRun& run) -> int {
            // the unpacking leaves a file, then the window closes
            WriteFile(folder.path() + "/" + run.args.last().mid(2) + "/f.txt", 10);
            MyThread::RequestStop();
            throw platform::LaunchStopped("res/7z");
        };

        // The stop comes during the first item, so the second item never launches.
        RunLines(window, {path, items.path() + "/second.zip"});

        QCOMPARE(launcher.runs.size(), size_t(1));
        // A stopped item's line goes back to the bare path, with no " - Running..." tail.
        QCOMPARE(window.List()->item(0)->text(), path);
        QCOMPARE(window.List()->item(1)->text(), items.path() + "/second.zip");
        QCOMPARE(QDir(folder.path() + "/res").entryList({"~tmp_velmora_*"}, QDir::AllEntries | QDir::Hidden),
                 QStringList());
        // Only the input is left in the items' folder: no _ext folder and no optimized copy.
        QCOMPARE(QDir(items.path()).entryList(QDir::Files), QStringList{"a.zip"});
        QVERIFY(desktop.boxes.isEmpty());
        // size.txt is still written when the queue ends on a stop.
        QVERIFY(QFile::exists(folder.res("size.txt")));
        // The stop state lives both in Session() and in the launcher; both are cleared so later
        // cases can launch.
        Session().stopRequested = false;
        launcher.ClearStop();
    }

    // An error that escapes a step (here a program that cannot be started)
    // ends the run without a message; the window keeps its last texts.
    void errorEndsTheRunQuietly()
    {
        testsupport::ProgramFolder folder;
        FakeWindow window;
        FakeDesktop desktop(FakeDesktop::Clock::Real);
        RecordingLauncher launcher;
        // Every launch throws LaunchError carrying the command line text and code 2, the way a
        // program that cannot be started is reported.
        launcher.script = [](const RecordedRun& run) -> int {
            throw platform::LaunchError(platform::CommandLineText(run.program, run.args), 2);
        };
        QTemporaryDir items;
        const QString path = items.path() + "/a.zip";
        WriteFile(path, 1000);
        window.List()->addItems({path, items.path() + "/b.zip"});
        ThisRun().queueCount = 2;
        Session().sessionStart = QDateTime::currentDateTime();
        // The road runs on MyThread here, to check that the thread ends and IsRunning turns false
        // after the error; SetRoad must come before start().
        MyThread thread;
        thread.SetRoad(window.options, window.progress, {path, items.path() + "/b.zip"});
        thread.start();
        // Waits at most LongWaitMs for the thread to finish, polling as QTRY_* does.
        QTRY_VERIFY_WITH_TIMEOUT(thread.isFinished(), testsupport::LongWaitMs);
        QVERIFY(!MyThread::IsRunning());
        QCOMPARE(launcher.runs.size(), size_t(1));
        // After the error the first line keeps " - Running...", the second is untouched, and the
        // button stays at "Wait...": nothing restores them.
        QCOMPARE(window.List()->item(0)->text(), path + " - Running...");
        QCOMPARE(window.List()->item(1)->text(), items.path() + "/b.zip");
        QCOMPARE(window.Text("Button1"), QString("Wait..."));
        QVERIFY(desktop.boxes.isEmpty());
        QVERIFY(QFile::exists(path));
    }

    // Two windows share res/: a base name something there already goes by
    // is passed over for the first free "-N" one, which is claimed at once.
    void tempBaseName_data()
    {
        QTest::addColumn<QStringList>("present"); // in res/; a name ending in "/" is a folder
        QTest::addColumn<QString>("expected");    // the suffix after the stamp
        // clang-format off
        QTest::newRow("free")                   << QStringList{} << "";
        // S stands for the stamp; each form of it here (list file, archive, folder, archiver
        // temporary) is enough to make the plain name taken.
        QTest::newRow("list file")              << QStringList{"S_in.txt"} << "-2";
        QTest::newRow("archive left by a move") << QStringList{"S.arc"} << "-2";
        QTest::newRow("work folder")            << QStringList{"S/"} << "-2";
        QTest::newRow("archiver's temporary")   << QStringList{".S.arc.arctmp-77"} << "-2";
        // With both the plain name and "-2" taken, the next free suffix is "-3".
        QTest::newRow("second taken too")       << QStringList{"S_in.txt", "S-2.arc"} << "-3";
        // A "-2" name alone does not take the plain name, so the stamp is returned with no suffix.
        QTest::newRow("only another's -2")      << QStringList{"S-2_in.txt"} << "";
        // clang-format on
    }

    void tempBaseName()
    {
        QFETCH(QStringList, present);
        QFETCH(QString, expected);
        testsupport::ProgramFolder folder;
        // The stamp has the same MM-dd-yy-HH-mm-ss shape that runBesideAnotherOfTheSameSecond
        // builds from the clock.
        const QString stamp = "~tmp_velmora_12-14-25-10-20-30";
        for (QString name : present) {
            // The stamp holds no capital S, so only the placeholder is replaced.
            name.replace("S", stamp);
            if (name.endsWith('/'))
                QVERIFY(QDir().mkpath(folder.res(name)));
            else
                WriteFile(folder.res(name), 5);
        }
        // The claim writes "<base>_in.txt" at once, so that file alone marks the name as used.
        const QString base = worker::ClaimTempBaseName(stamp);
        QCOMPARE(base, stamp + expected);
        QVERIFY(QFile::exists(folder.res(base + "_in.txt")));
        // the claim itself makes the name taken for the next window
        QVERIFY(worker::ClaimTempBaseName(stamp) != base);
    }

    // A second window's item of the same second: the run takes its own
    // names, and the other run's files stay as they were when it ends.
    void runBesideAnotherOfTheSameSecond()
    {
        testsupport::ProgramFolder folder;
        FakeWindow window;
        // With the clock standing still, both items of this run get the same stamp as the other
        // window's files.
        FakeDesktop desktop; // the clock stands still
        RecordingLauncher launcher;
        ScriptedCapturer capturer;
        // Every unpacking fails, so each item makes exactly one launch and the case counts two.
        launcher.script = [&](const RecordedRun& run) { return run.program == "res/7z" ? 2 : 0; };
        const QString other = "~tmp_velmora_" + desktop.now.toString("MM-dd-yy-HH-mm-ss");
        WriteFile(folder.res(other + "_in.txt"), 10);
        WriteFile(folder.res(other + ".arc"), 20);
        WriteFile(folder.res(other + "/f.txt"), 30);
        QTemporaryDir items;
        const QString path = items.path() + "/broken.zip";
        WriteFile(path, 1000);

        RunLines(window, {path, path});

        QCOMPARE(launcher.runs.size(), size_t(2));
        // The first item's work folder takes "-2" because the other window's files hold the plain
        // name.
        QVERIFY(launcher.runs[0].args.contains("-ores/" + other + "-2"));
        // Afterwards only the other window's three entries remain; the names this run claimed for
        // its two items are all removed.
        QCOMPARE(QDir(folder.path() + "/res").entryList({"~tmp_velmora_*"}, QDir::AllEntries | QDir::Hidden),
                 (QStringList{other, other + ".arc", other + "_in.txt"}));
        // The other's work folder keeps its file with its size, so it was neither emptied nor
        // written.
        QCOMPARE(QFileInfo(folder.res(other + "/f.txt")).size(), 30);
        QCOMPARE(QFileInfo(folder.res(other + ".arc")).size(), 20);
    }

    // "Finish - " shows the clock with the locale's time separator.
    void queueEndClockText_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("expected");
        // The fake clock reads 10:20:30 and the session began 75 seconds before it; only the time
        // separator of the locale changes between rows.
        QTest::newRow("English") << QLocale(QLocale::English, QLocale::UnitedStates) << " 10:20:30 (75s)";
        QTest::newRow("Finnish") << QLocale(QLocale::Finnish, QLocale::Finland) << " 10.20.30 (75s)";
        QTest::newRow("Danish") << QLocale(QLocale::Danish, QLocale::Denmark) << " 10.20.30 (75s)";
        QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany) << " 10:20:30 (75s)";
        QTest::newRow("words between") << QLocale(QLocale::French, QLocale::Canada) << " 10:20:30 (75s)";
    }

    void queueEndClockText()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, expected);
        testsupport::ProgramFolder folder;
        FakeWindow window;
        FakeDesktop desktop;
        // The locale is set back before the compare, so a failing compare cannot leave the Finnish
        // or other locale for later cases.
        QLocale::setDefault(locale);
        Session().sessionStart = desktop.now.addSecs(-75);
        // QueueEnd writes the finish clock and elapsed seconds into Label30.
        worker::QueueEnd(0);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QCOMPARE(window.Text("Label30"), expected);
    }

    // A work folder of the same name left by an earlier run is emptied; a
    // link in it is removed, never followed.
    void staleWorkFolderIsEmptied()
    {
        testsupport::ProgramFolder folder;
        QTemporaryDir outside;
        WriteFile(outside.path() + "/keep.txt", 10);
        // extractDir is relative to the program folder, as the "res/..." value shows.
        ThisItem().extractDir = "res/~tmp_velmora_01-01-26-00-00-00";
        const QString dir = folder.res("~tmp_velmora_01-01-26-00-00-00");
        WriteFile(dir + "/old/stale.txt", 10);
        // A link inside the stale folder points to a folder outside the program folder whose
        // keep.txt must survive the emptying.
        QVERIFY(QFile::link(outside.path(), dir + "/old/link"));
        worker::CreateWorkFolder();
        QVERIFY(QFileInfo(dir).isDir());
        // The folder exists and is empty, hidden entries included.
        QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        QVERIFY(QFile::exists(outside.path() + "/keep.txt"));
    }

    // At "fastest" every group shows its caption and writes and deletes its
    // list; the executable extensions end up empty; nothing runs.
    void groupLoopAtFastest()
    {
        testsupport::ProgramFolder folder;
        FakeWindow window;
        FakeDesktop desktop(FakeDesktop::Clock::Real);
        RecordingLauncher launcher;
        Words().level = shared::Level::Fastest;
        // The item's names and paths are set by hand to what the road would derive, so the group
        // steps can run alone.
        ThisItem().tempBaseName = "~tmp_velmora_01-01-26-00-00-01";
        ThisItem().trialArchive = "res/" + ThisItem().tempBaseName + ".arc";
        ThisItem().extractDir = "res/" + ThisItem().tempBaseName;
        ThisItem().absExtractDir = platform::ProgramPath(ThisItem().extractDir);
        ThisItem().absExtractDirMask = ThisItem().absExtractDir + "/*";
        WriteFile(ThisItem().absExtractDir + "/a.dll", 10);
        WriteFile(ThisItem().absExtractDir + "/b.exe", 10);
        WriteFile(ThisItem().absExtractDir + "/c.txt", 10);
        // List files are set up before the scan and the group loop, which use them.
        worker::ListFileSetup();
        worker::ExtensionScan();
        // The scan stores extensions in upper case, here in the files' name order.
        QCOMPARE(ThisItem().groupExt, (QStringList{".DLL", ".EXE", ".TXT"}));
        worker::GroupLoop();
        // After the loop the .DLL and .EXE entries are emptied while .TXT stays, and exeGroupDone
        // goes to 1.
        QCOMPARE(ThisItem().groupExt, (QStringList{"", "", ".TXT"}));
        QCOMPARE(ThisItem().exeGroupDone, 1);
        // The last caption shown is for group 3 of 3.
        QCOMPARE(window.Text("Label22"), QString("Test - 3 / 3"));
        QVERIFY(launcher.runs.empty());
        QVERIFY(!QFile::exists(platform::ProgramPath(ThisGroup().groupListFile)));
        QVERIFY(!QFile::exists(platform::ProgramPath(ThisItem().exeGroupListFile)));
        // The last group's list file carries the suffix "_2_in.txt".
        QVERIFY(ThisGroup().groupListFile.endsWith("_2_in.txt"));
        QStringList master;
        QVERIFY(platform::ReadTextLines(platform::ProgramPath(ThisItem().masterListFile), &master));
        // The master list holds a single line, the mask of the whole work folder.
        QCOMPARE(master, QStringList{ThisItem().absExtractDir + "/*"});
        worker::TempCleanup();
        // TempCleanup removes every "<base>_*" entry in res/.
        QCOMPARE(QDir(folder.path() + "/res").entryList({ThisItem().tempBaseName + "_*"}), QStringList());
    }

    void methodHeads_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("srep");
        QTest::addColumn<bool>("precomp");
        QTest::addColumn<bool>("intense");
        QTest::addColumn<QStringList>("heads"); // RepPrefix RepL8192Prefix RepTail PrecompRepPrefix
        // The two sizes sit one byte apart: 99999999 keeps the plain heads, and 100000000 adds
        // "tempfile".
        const qint64 small = 99999999, large = 100000000;
        // clang-format off
        QTest::newRow("small, none") << small << false << false << false
            << QStringList{"-m=rep:512mb", "-m=rep:l8192:512mb", "rep:512mb", "-m=rep:512mb"};
        // The srep box changes nothing below the size bound.
        QTest::newRow("small, srep has no effect") << small << true << false << false
            << QStringList{"-m=rep:512mb", "-m=rep:l8192:512mb", "rep:512mb", "-m=rep:512mb"};
        QTest::newRow("large, none") << large << false << false << false
            << QStringList{"-m=rep:512mb+tempfile", "-m=rep:l8192:512mb+tempfile", "tempfile+rep:512mb",
                           "-m=rep:512mb"};
        // Above the bound srep393a takes the place of rep:512mb, and precomp is appended to the
        // first two heads and put first in the last one.
        QTest::newRow("large, srep, precomp") << large << true << true << false
            << QStringList{"-m=srep393a+tempfile+precomp047:cn", "-m=srep393a:l8192+tempfile+precomp047:cn",
                           "tempfile+srep393a", "-m=precomp047:cn+srep393a"};
        QTest::newRow("small, precomp") << small << false << true << false
            << QStringList{"-m=rep:512mb+precomp047:cn", "-m=rep:l8192:512mb+precomp047:cn", "rep:512mb",
                           "-m=precomp047:cn+rep:512mb"};
        // The intense box adds "precomp047:cn:intense" even with the precomp box cleared.
        QTest::newRow("small, intense without precomp") << small << false << false << true
            << QStringList{"-m=rep:512mb+precomp047:cn:intense", "-m=rep:l8192:512mb+precomp047:cn:intense",
                           "rep:512mb", "-m=precomp047:cn:intense+rep:512mb"};
        QTest::newRow("large, srep, both") << large << true << true << true
            << QStringList{"-m=srep393a+tempfile+precomp047:cn:intense",
                           "-m=srep393a:l8192+tempfile+precomp047:cn:intense", "tempfile+srep393a",
                           "-m=precomp047:cn:intense+srep393a"};
        // qint64(4) << 30 is 4294967296, a size past 32 bits; it must still count as large.
        QTest::newRow("beyond 4 GiB is large") << (qint64(4) << 30) << false << false << false
            << QStringList{"-m=rep:512mb+tempfile", "-m=rep:l8192:512mb+tempfile", "tempfile+rep:512mb",
                           "-m=rep:512mb"};
        // clang-format on
    }

    void methodHeads()
    {
        QFETCH(qint64, size);
        QFETCH(bool, srep);
        QFETCH(bool, precomp);
        QFETCH(bool, intense);
        QFETCH(QStringList, heads);
        FakeWindow window;
        window.SetChecked("CheckBox36", srep);
        window.SetChecked("CheckBox12", precomp);
        window.SetChecked("CheckBox13", intense);
        // The heads are chosen from sourceSize and the three boxes alone.
        ThisItem().sourceSize = size;
        worker::MethodPrefixSetup();
        QCOMPARE((QStringList{ThisItem().repPrefix, ThisItem().repL8192Prefix, ThisItem().repTail,
                              ThisItem().precompRepPrefix}),
                 heads);
    }

    void dirSizeSkipsHiddenFoldersAndLinks()
    {
        QTemporaryDir dir;
        WriteFile(dir.path() + "/a.txt", 100);
        WriteFile(dir.path() + "/.hidden-file", 20);
        WriteFile(dir.path() + "/sub/b", 3);
        WriteFile(dir.path() + "/.git/objects/c", 5000);
        QTemporaryDir outside;
        WriteFile(outside.path() + "/big", 7000);
        QVERIFY(QFile::link(outside.path(), dir.path() + "/sub/link-to-folder"));
        QVERIFY(QFile::link(outside.path() + "/big", dir.path() + "/link-to-file"));
        QFile sparse(dir.path() + "/sub/huge.bin");
        QVERIFY(sparse.open(QIODevice::WriteOnly));
        // A 5 GiB sparse file counts by its length, not by the disk it uses.
        QVERIFY(sparse.resize(qint64(5) << 30));
        sparse.close();
        // 100 + 20 + 3 = 123 plus 5 GiB: the hidden file counts, while .git and both links (7000
        // bytes outside) are left out.
        QCOMPARE(worker::GetDirSize(dir.path()), (qint64(5) << 30) + 123);
    }

    void extensionScan()
    {
        testsupport::ProgramFolder folder;
        FakeWindow window;
        FakeDesktop desktop(FakeDesktop::Clock::Real);
        QTemporaryDir dir;
        // files first in name order, then subfolders
        WriteFile(dir.path() + "/a.txt", 1);
        WriteFile(dir.path() + "/b", 1);
        WriteFile(dir.path() + "/c.dll", 1);
        WriteFile(dir.path() + "/d.bin", 1);
        WriteFile(dir.path() + "/e.TXT", 1);
        WriteFile(dir.path() + "/f.", 1);
        WriteFile(dir.path() + "/sub.dir/readme", 1);
        WriteFile(dir.path() + "/sub.dir/photo.Jpeg", 1);
        WriteFile(dir.path() + "/sub.dir/.profile", 1);
        WriteFile(dir.path() + "/.hidden/x.hid", 1);
        ThisItem().extractDir = dir.path();
        worker::ExtensionScan();
        // e.TXT repeats .TXT and readme repeats "", so neither is added again; "f." gives ".";
        // ".profile" gives ".PROFILE" and sorts before photo.Jpeg; the .hidden folder is not
        // scanned.
        QCOMPARE(ThisItem().groupExt, (QStringList{".TXT", "", ".DLL", ".BIN", ".", ".PROFILE", ".JPEG"}));
        // groupCount equals the seven distinct extensions.
        QCOMPARE(ThisItem().groupCount, 7);
        QCOMPARE(ThisItem().exeGroupDone, 0);
        // The scan sets the caption to "Scan...".
        QCOMPARE(window.Text("Label22"), QString("Scan..."));
    }

    void itemNames_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("names"); // file name, ext, base, dir
        // clang-format off
        QTest::newRow("two dots") << "/in/report.final.7z" << QStringList{"report.final.7z", ".7z", "report.final", "/in/"};
        // The extension is taken from the last dot, so ".gz" and not ".tar.gz".
        QTest::newRow("extension from the end") << "/in/a.gz.tar.gz" << QStringList{"a.gz.tar.gz", ".gz", "a.gz.tar", "/in/"};
        QTest::newRow("no dot") << "/in/README" << QStringList{"README", "", "README", "/in/"};
        // A dot in a folder name does not make an extension; itemDir keeps its trailing slash.
        QTest::newRow("dot in folder only") << "/in/x.d/file" << QStringList{"file", "", "file", "/in/x.d/"};
        // clang-format on
    }

    void itemNames()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, names);
        // DeriveItemNames fills the four ThisItem() name fields from the path alone.
        worker::DeriveItemNames(path);
        QCOMPARE((QStringList{ThisItem().itemFileName, ThisItem().itemExt, ThisItem().itemBaseName,
                              ThisItem().itemDir}),
                 names);
    }
};

// QTEST_MAIN starts a GUI application, which the QListWidget in FakeWindow needs.
QTEST_MAIN(RoadTest)
#include "tst_road.moc"
