// Trial runs started early with the real archiver: an archive taken from an
// early run is the same bytes as one made in its turn, runs that no longer
// apply leave nothing behind, and a run onto an existing archive is never
// started early.
#include "fakelauncher.h"
#include "platform/filesystem.h"
#include "platform/launcher.h"
#include "run/externalrun.h"
#include "run/runahead.h"
#include "testsupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <mutex>

using shared::RunAhead;

namespace {

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList FilesIn(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

std::unique_ptr<RunAhead> NewRunAhead(int tasks, qint64 limit = qint64(4000) << 20)
{
    return std::make_unique<RunAhead>(
        tasks, limit, [] { platform::CurrentLauncher().StopCurrent(); },
        [] { platform::CurrentLauncher().ClearStop(); });
}

// Real files of Debian packages the build installs, in a folder of their own.
void FillInput(const QString& dir)
{
    QDir().mkpath(dir);
    for (const char* name : {"GPL-3", "LGPL-2.1", "Apache-2.0", "Artistic"})
        QFile::copy(QString("/usr/share/common-licenses/") + name, dir + "/" + name);
    QFile::copy("/bin/true", dir + "/true.bin");
}

// The methods of a few trials, one argument list each, writing `archive`.
QStringList TrialArgs(const QString& method, const QString& archive, const QString& input)
{
    return {"a", "-r", "-t", "-ep1", "-lc300mb", "-ld300mb", method, "-mt1", archive, input + "/*"};
}
// The packing limit those runs are made with, as the road declares it.
constexpr qint64 TrialMemory = qint64(300) << 20;

const QStringList Methods = {"-m=lzma:a1:d8mb",       "-m=ppmd:o8:mem16mb", "-m=grzip:8mb:m1",
                             "-m=rep:16mb+lzma:d4mb", "-m=delta+lzma:d1mb", "-m0"};

// The real launcher, counting the runs it made.
class CountingLauncher : public testsupport::OverRealLauncher {
public:
    int Run(const QString& program, const QStringList& args, bool hidden) override
    {
        ++runs;
        return OverRealLauncher::Run(program, args, hidden);
    }
    std::atomic<int> runs{0};
};

// The real launcher, keeping the arguments of every run it made; a run of
// the "-m0" method is held until it is stopped by exactly its own arguments
// (then it fails, as a stopped run does), so a stop that names the run
// otherwise than it was made leaves it going.
class HoldingLauncher : public testsupport::OverRealLauncher {
public:
    int Run(const QString& program, const QStringList& args, bool hidden) override
    {
        std::unique_lock<std::mutex> guard(lock_);
        made << args;
        changed_.notify_all();
        if (!args.contains("-m0")) {
            guard.unlock();
            return OverRealLauncher::Run(program, args, hidden);
        }
        held = args;
        changed_.wait_for(guard, std::chrono::milliseconds(testsupport::LongWaitMs),
                          [this] { return stoppedHeld || stoppedAll; });
        return 1;
    }
    void StopCurrent() override
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stoppedAll = true;
        }
        changed_.notify_all();
        OverRealLauncher::StopCurrent();
    }
    void StopRun(const QStringList& args) override
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stoppedHeld = stoppedHeld || (!held.isEmpty() && args == held);
        }
        changed_.notify_all();
        OverRealLauncher::StopRun(args);
    }
    // The arguments of the first run made whose arguments hold `text`.
    QStringList MadeWith(const QString& text)
    {
        std::unique_lock<std::mutex> guard(lock_);
        QStringList found;
        changed_.wait_for(guard, std::chrono::milliseconds(testsupport::LongWaitMs), [&] {
            for (const QStringList& args : made)
                if (args.join(' ').contains(text)) {
                    found = args;
                    return true;
                }
            return false;
        });
        return found;
    }
    bool StoppedHeld()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return stoppedHeld;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    QList<QStringList> made;
    QStringList held;
    bool stoppedHeld = false;
    bool stoppedAll = false;
};

// The real launcher, counting the runs that have ended.
class EndCountingLauncher : public testsupport::OverRealLauncher {
public:
    int Run(const QString& program, const QStringList& args, bool hidden) override
    {
        const int status = OverRealLauncher::Run(program, args, hidden);
        ++ended;
        return status;
    }
    std::atomic<int> ended{0};
};

} // namespace

class RunAheadTest : public QObject {
    Q_OBJECT

private slots:
    // An archive records when it was written: the archivers get a fixed
    // clock, so runs made at different moments can be compared.
    void initTestCase() { qputenv("LD_PRELOAD", FIXEDCLOCK_PATH); }

    // The memory a run is declared with reaches the pool's reckoning as it
    // was given, for a run started early and for one made in its turn,
    // whatever its arguments say (-lc300mb); none is the whole limit.
    void declaredMemoryReachesTheNeed_data()
    {
        QTest::addColumn<qint64>("declared");
        QTest::addColumn<qint64>("reckoned");
        QTest::newRow("below its -lc") << (qint64(64) << 20) << (qint64(64) << 20);
        QTest::newRow("above its -lc") << (qint64(500) << 20) << (qint64(500) << 20);
        QTest::newRow("none: the whole limit") << qint64(0) << (qint64(4000) << 20);
    }
    void declaredMemoryReachesTheNeed()
    {
        QFETCH(qint64, declared);
        QFETCH(qint64, reckoned);
        testsupport::ProgramFolder folder;
        const QString input = folder.path() + "/in";
        FillInput(input);
        QDir().mkpath(folder.res("t"));
        std::mutex lock;
        QList<qint64> given;
        RunAhead ahead(
            2, qint64(4000) << 20, [] { platform::CurrentLauncher().StopCurrent(); },
            [] { platform::CurrentLauncher().ClearStop(); },
            [&](const QString&, const QStringList&, qint64 memory) {
                std::lock_guard<std::mutex> guard(lock);
                given << memory;
                return memory;
            });
        const QStringList early = TrialArgs(Methods[0], "res/t/a.arc", input);
        const QStringList inTurn = TrialArgs(Methods[1], "res/t/b.arc", input);
        QVERIFY(ahead.Start("res/arc", early, "res/t/a.arc", true, 0, false, declared));
        QCOMPARE(ahead.Run("res/arc", early, true), 0);
        QCOMPARE(ahead.Run("res/arc", inTurn, true, declared), 0);
        std::lock_guard<std::mutex> guard(lock);
        QCOMPARE(given, (QList<qint64>{reckoned, reckoned}));
    }

    void earlyRunsGiveTheSameArchives_data()
    {
        QTest::addColumn<int>("tasks");
        QTest::addColumn<qint64>("limit");
        QTest::newRow("one task") << 1 << (qint64(4000) << 20);
        QTest::newRow("three tasks") << 3 << (qint64(4000) << 20);
        QTest::newRow("six tasks") << 6 << (qint64(4000) << 20);
        // Room for two of the 300 MB runs at once: the others wait.
        QTest::newRow("six tasks, memory for two") << 6 << (qint64(600) << 20);
    }

    // The road's order: offer the next runs, then make each in its turn. The
    // archives are the bytes the same runs give one at a time, and the folder
    // holds exactly what running them one at a time leaves.
    void earlyRunsGiveTheSameArchives()
    {
        QFETCH(int, tasks);
        QFETCH(qint64, limit);
        testsupport::ProgramFolder folder;
        const QString input = folder.path() + "/in";
        FillInput(input);
        const QString serialDir = folder.res("serial");
        const QString aheadDir = folder.res("ahead");
        QDir().mkpath(serialDir);
        QDir().mkpath(aheadDir);

        QList<QByteArray> serial;
        for (qsizetype k = 0; k < Methods.size(); ++k) {
            const QString archive = QString("res/serial/t%1.arc").arg(k);
            QCOMPARE(platform::CurrentLauncher().Run("res/arc", TrialArgs(Methods[k], archive, input), true),
                     0);
            serial << ReadAll(shared::FilePath(archive));
            QVERIFY(!serial.last().isEmpty());
        }

        std::unique_ptr<RunAhead> ahead = NewRunAhead(tasks, limit);
        for (qsizetype k = 0; k < Methods.size(); ++k) {
            for (qsizetype n = k; n < Methods.size() && ahead->Pending() < tasks; ++n) {
                const QString archive = QString("res/ahead/t%1.arc").arg(n);
                ahead->Start("res/arc", TrialArgs(Methods[n], archive, input), archive, true, 0, false,
                             TrialMemory);
            }
            QVERIFY(ahead->Pending() <= tasks);
            const QString archive = QString("res/ahead/t%1.arc").arg(k);
            const QStringList args = TrialArgs(Methods[k], archive, input);
            QVERIFY(ahead->Has("res/arc", args));
            QCOMPARE(ahead->Run("res/arc", args, true, TrialMemory), 0);
            QCOMPARE(ReadAll(shared::FilePath(archive)), serial[k]);
        }
        QCOMPARE(ahead->Pending(), 0);
        ahead.reset();
        QCOMPARE(FilesIn(aheadDir), FilesIn(serialDir));
    }

    // Runs that add parts to one archive (an item's finals): started early
    // each into an archive of its own, then moved or joined in their turns,
    // they give the archive the same runs give one after another, and leave
    // nothing else. One that fails early is made again in its turn; one
    // under -u, which depends on the archive, is never started early.
    void appendingRunsGiveTheSameArchive_data()
    {
        QTest::addColumn<int>("tasks");
        QTest::addColumn<qint64>("limit");
        QTest::newRow("three tasks") << 3 << (qint64(4000) << 20);
        QTest::newRow("six tasks, memory for two") << 6 << (qint64(600) << 20);
    }
    void appendingRunsGiveTheSameArchive()
    {
        QFETCH(int, tasks);
        QFETCH(qint64, limit);
        testsupport::ProgramFolder folder;
        const QString input = folder.path() + "/in";
        FillInput(input);
        QDir().mkpath(folder.res("serial"));
        QDir().mkpath(folder.res("ahead"));
        // The runs in order; the second names a file that is not there yet
        // (a list written late), so its early run fails and its turn packs it.
        const QString late = folder.path() + "/late/late.txt";
        QDir().mkpath(folder.path() + "/late");
        auto writeLate = [&] {
            QFile::copy("/usr/share/common-licenses/GPL-2", late);
            QFile file(late);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime::fromSecsSinceEpoch(1700000000),
                                     QFileDevice::FileModificationTime));
        };
        auto args = [&](qsizetype k, const QString& archive) {
            QStringList a = TrialArgs(Methods[k % Methods.size()], archive, input);
            a.last() = k == 1 ? late : input + (k % 2 ? "/*.bin" : "/*");
            return a;
        };
        const int runs = 5;
        for (int k = 0; k < runs; ++k) {
            if (k == 1)
                writeLate();
            QCOMPARE(platform::CurrentLauncher().Run("res/arc", args(k, "res/serial/all.arc"), true), 0);
        }
        QFile::remove(late);
        const QByteArray serial = ReadAll(folder.res("serial/all.arc"));

        CountingLauncher counting;
        std::unique_ptr<RunAhead> ahead = NewRunAhead(tasks, limit);
        const QString archive = "res/ahead/all.arc";
        for (int k = 0; k < runs; ++k) {
            for (int n = k; n < runs && ahead->Pending() < tasks; ++n)
                ahead->Start("res/arc", args(n, archive), archive, true, 0, true, TrialMemory);
            if (k == 0) {
                QStringList update = args(4, archive);
                update.insert(1, "-u");
                QVERIFY(!ahead->Start("res/arc", update, archive, true, 0, true));
            }
            if (k == 1)
                writeLate();
            QCOMPARE(ahead->Run("res/arc", args(k, archive), true, TrialMemory), 0);
        }
        QCOMPARE(ahead->Pending(), 0);
        ahead.reset();
        // Each run once early, and the failed one again in its turn.
        QCOMPARE(counting.runs.load(), runs + 1);
        QCOMPARE(ReadAll(folder.res("ahead/all.arc")), serial);
        QCOMPARE(FilesIn(folder.res("ahead")), QStringList{"all.arc"});
    }

    // Runs offered for rows whose gate closed, or whose arguments changed,
    // are made again in their turn or dropped; nothing of them remains.
    void runsThatNoLongerApply()
    {
        testsupport::ProgramFolder folder;
        const QString input = folder.path() + "/in";
        FillInput(input);
        const QString dir = folder.res("t");
        QDir().mkpath(dir);
        std::unique_ptr<RunAhead> ahead = NewRunAhead(4);
        const QStringList offered = TrialArgs(Methods[0], "res/t/a.arc", input);
        QVERIFY(ahead->Start("res/arc", offered, "res/t/a.arc", true));
        QVERIFY(!ahead->Start("res/arc", offered, "res/t/a.arc", true)); // already pending
        QVERIFY(ahead->Start("res/arc", TrialArgs(Methods[1], "res/t/b.arc", input), "res/t/b.arc", true));
        QVERIFY(ahead->Start("res/arc", TrialArgs(Methods[2], "res/t/c.arc", input), "res/t/c.arc", true));

        // Its arguments changed since it was offered: made now, in its turn.
        const QStringList changed = TrialArgs(Methods[3], "res/t/a2.arc", input);
        QCOMPARE(ahead->Run("res/arc", changed, true), 0);
        QVERIFY(QFile::exists(dir + "/a2.arc"));
        QCOMPARE(ahead->Pending(), 3);
        // The group ends: the rest are dropped, spare archives and all.
        ahead->DropAll();
        QCOMPARE(ahead->Pending(), 0);
        QCOMPARE(FilesIn(dir), QStringList{"a2.arc"});
        // Later runs start again after the drop stopped the others.
        QCOMPARE(ahead->Run("res/arc", TrialArgs(Methods[5], "res/t/d.arc", input), true), 0);
        ahead.reset();
        QCOMPARE(FilesIn(dir), (QStringList{"a2.arc", "d.arc"}));
    }

    // The end of a group that offered runs of the next one: those stay and
    // give what their turn gives; of the others, a waiting one never starts
    // and a going one ends on its own and leaves nothing.
    void dropAllButKeepsTheNextGroup()
    {
        testsupport::ProgramFolder folder;
        const QString input = folder.path() + "/in";
        FillInput(input);
        QDir().mkpath(folder.res("s"));
        QDir().mkpath(folder.res("t"));
        QCOMPARE(
            platform::CurrentLauncher().Run("res/arc", TrialArgs(Methods[1], "res/s/b.arc", input), true), 0);
        QCOMPARE(
            platform::CurrentLauncher().Run("res/arc", TrialArgs(Methods[3], "res/s/d.arc", input), true), 0);

        // Each run declares 300 MB of 300: one at a time, in the order offered.
        std::unique_ptr<RunAhead> ahead = NewRunAhead(4, qint64(300) << 20);
        const QStringList a = TrialArgs(Methods[0], "res/t/a.arc", input);
        const QStringList b = TrialArgs(Methods[1], "res/t/b.arc", input);
        const QStringList c = TrialArgs(Methods[2], "res/t/c.arc", input);
        const QStringList d = TrialArgs(Methods[3], "res/t/d.arc", input);
        QVERIFY(ahead->Start("res/arc", a, "res/t/a.arc", true, 0));
        QVERIFY(ahead->Start("res/arc", b, "res/t/b.arc", true, 1));
        QVERIFY(ahead->Start("res/arc", c, "res/t/c.arc", true, 0));
        QVERIFY(ahead->Start("res/arc", d, "res/t/d.arc", true, 1));
        ahead->DropAllBut({1});
        QCOMPARE(ahead->Pending(), 2);
        QVERIFY(!ahead->Has("res/arc", a));
        QVERIFY(!ahead->Has("res/arc", c));
        QCOMPARE(ahead->Run("res/arc", b, true), 0);
        QCOMPARE(ReadAll(folder.res("t/b.arc")), ReadAll(folder.res("s/b.arc")));
        QCOMPARE(ahead->Run("res/arc", d, true), 0);
        QCOMPARE(ReadAll(folder.res("t/d.arc")), ReadAll(folder.res("s/d.arc")));
        // The run that went has ended before b started and its archive is
        // gone; the one that waited never wrote one.
        QCOMPARE(FilesIn(folder.res("t")), (QStringList{"b.arc", "d.arc"}));
        ahead.reset();
        QCOMPARE(FilesIn(folder.res("t")), (QStringList{"b.arc", "d.arc"}));
    }

    void sameOutputOneAfterAnother_data()
    {
        QTest::addColumn<bool>("keepFirst");
        QTest::newRow("the first archive measured and deleted") << false;
        QTest::newRow("the first archive left in place") << true;
    }

    // The probes all write one archive name, one after another. Started
    // early side by side, each still gives what its own turn gives: the
    // second adds to the first archive when that was left in place.
    void sameOutputOneAfterAnother()
    {
        QFETCH(bool, keepFirst);
        testsupport::ProgramFolder folder;
        const QString input = folder.path() + "/in";
        FillInput(input);
        QDir().mkpath(folder.res("s"));
        QDir().mkpath(folder.res("t"));
        const QString first = Methods[0], second = Methods[4];

        QCOMPARE(platform::CurrentLauncher().Run("res/arc", TrialArgs(first, "res/s/p.arc", input), true), 0);
        const QByteArray serialFirst = ReadAll(folder.res("s/p.arc"));
        if (!keepFirst)
            QVERIFY(QFile::remove(folder.res("s/p.arc")));
        QCOMPARE(platform::CurrentLauncher().Run("res/arc", TrialArgs(second, "res/s/p.arc", input), true),
                 0);
        const QByteArray serialSecond = ReadAll(folder.res("s/p.arc"));

        std::unique_ptr<RunAhead> ahead = NewRunAhead(3);
        const QStringList a = TrialArgs(first, "res/t/p.arc", input);
        const QStringList b = TrialArgs(second, "res/t/p.arc", input);
        QVERIFY(ahead->Start("res/arc", a, "res/t/p.arc", true));
        QVERIFY(ahead->Start("res/arc", b, "res/t/p.arc", true));
        QCOMPARE(ahead->Run("res/arc", a, true), 0);
        QCOMPARE(ReadAll(folder.res("t/p.arc")), serialFirst);
        if (!keepFirst)
            QVERIFY(QFile::remove(folder.res("t/p.arc")));
        QCOMPARE(ahead->Run("res/arc", b, true), 0);
        QCOMPARE(ReadAll(folder.res("t/p.arc")), serialSecond);
        ahead.reset();
        QCOMPARE(FilesIn(folder.res("t")), QStringList{"p.arc"});
    }

    void listChangedSinceOffered_data()
    {
        QTest::addColumn<bool>("appends");
        QTest::addColumn<bool>("offeredAgain"); // offered once more after the change
        QTest::newRow("a trial into its own archive") << false << false;
        QTest::newRow("a final part after another") << true << false;
        QTest::newRow("a trial, offered again") << false << true;
        QTest::newRow("a final part, offered again") << true << true;
    }

    // A run offered early on a list file (a method's list) that gains a line
    // before the run's turn: the arguments are the same, the files are not.
    // The early archive is not used; the turn packs the list as it is then,
    // and gives what a run made at that moment gives.
    void listChangedSinceOffered()
    {
        QFETCH(bool, appends);
        QFETCH(bool, offeredAgain);
        testsupport::ProgramFolder folder;
        const QString input = folder.path() + "/in";
        FillInput(input);
        QDir().mkpath(folder.res("s"));
        QDir().mkpath(folder.res("t"));
        const QStringList before{input + "/GPL-3"};
        const QStringList after{input + "/GPL-3", input + "/Artistic"};
        auto listArgs = [&](const QString& dir) {
            QStringList a = TrialArgs(Methods[1], "res/" + dir + "/all.arc", input);
            a.last() = "@" + folder.res(dir + "/list.txt");
            return a;
        };
        const QStringList firstPart = TrialArgs(Methods[0], "res/s/all.arc", input);
        if (appends)
            QCOMPARE(platform::CurrentLauncher().Run("res/arc", firstPart, true), 0);
        QVERIFY(platform::WriteTextLines(folder.res("s/list.txt"), after));
        QCOMPARE(platform::CurrentLauncher().Run("res/arc", listArgs("s"), true), 0);
        const QByteArray serial = ReadAll(folder.res("s/all.arc"));

        EndCountingLauncher counting;
        std::unique_ptr<RunAhead> ahead = NewRunAhead(2);
        QVERIFY(platform::WriteTextLines(folder.res("t/list.txt"), before));
        QVERIFY(ahead->Start("res/arc", listArgs("t"), "res/t/all.arc", true, 0, appends));
        int made = 1;
        if (appends) {
            QStringList first = firstPart;
            first[first.indexOf("res/s/all.arc")] = "res/t/all.arc";
            QCOMPARE(ahead->Run("res/arc", first, true), 0);
            ++made;
        }
        // The early run has packed the list as it was.
        QVERIFY(QTest::qWaitFor([&] { return counting.ended.load() == made; }, testsupport::LongWaitMs));
        QVERIFY(platform::WriteTextLines(folder.res("t/list.txt"), after));
        if (offeredAgain) {
            // The stale run gives its place to one on the list as it is now,
            // which its turn takes; offered once more, nothing new starts.
            QVERIFY(ahead->Start("res/arc", listArgs("t"), "res/t/all.arc", true, 0, appends));
            QVERIFY(!ahead->Start("res/arc", listArgs("t"), "res/t/all.arc", true, 0, appends));
            QCOMPARE(ahead->Pending(), 1);
        }
        QCOMPARE(ahead->Run("res/arc", listArgs("t"), true), 0);
        QCOMPARE(counting.ended.load(), made + 1);
        QCOMPARE(ahead->Pending(), 0);
        ahead.reset();
        QCOMPARE(ReadAll(folder.res("t/all.arc")), serial);
        QCOMPARE(FilesIn(folder.res("t")), (QStringList{"all.arc", "list.txt"}));
    }

    // With cores to spare, a run is made with more threads than its
    // arguments say: alone, the most it may take; beside a run that holds
    // the cores, its own. Either way its turn takes it by the arguments as
    // offered and gets the archive one thread gives; a run dropped while it
    // goes is stopped by the arguments it was made with.
    void moreThreadsWhenCoresAreSpare()
    {
        testsupport::ProgramFolder folder;
        const QString input = folder.path() + "/in";
        FillInput(input);
        QDir().mkpath(folder.res("s"));
        QDir().mkpath(folder.res("t"));
        QCOMPARE(
            platform::CurrentLauncher().Run("res/arc", TrialArgs(Methods[0], "res/s/a.arc", input), true), 0);
        QCOMPARE(
            platform::CurrentLauncher().Run("res/arc", TrialArgs(Methods[1], "res/s/b.arc", input), true), 0);

        HoldingLauncher launcher;
        auto threads = [](const QString&, const QStringList& args) {
            shared::ThreadSwitchAt at;
            at.prefix = "-mt";
            at.at = int(args.indexOf("-mt1"));
            at.most = 4;
            return at;
        };
        auto ahead = std::make_unique<RunAhead>(
            3, qint64(4000) << 20, [] { platform::CurrentLauncher().StopCurrent(); },
            [] { platform::CurrentLauncher().ClearStop(); }, shared::RunNeed{}, 0, threads, 4);
        const QStringList a = TrialArgs(Methods[0], "res/t/a.arc", input);
        QVERIFY(ahead->Start("res/arc", a, "res/t/a.arc", true, 0, false, TrialMemory));
        QVERIFY(launcher.MadeWith("res/t/a.arc").contains("-mt4"));
        QCOMPARE(ahead->Run("res/arc", a, true), 0);
        QCOMPARE(ReadAll(folder.res("t/a.arc")), ReadAll(folder.res("s/a.arc")));

        const QStringList held = TrialArgs(Methods[5], "res/t/h.arc", input);
        const QStringList b = TrialArgs(Methods[1], "res/t/b.arc", input);
        QVERIFY(ahead->Start("res/arc", held, "res/t/h.arc", true, 0, false, TrialMemory));
        QVERIFY(launcher.MadeWith("res/t/h.arc").contains("-mt4"));
        QCOMPARE(ahead->ThreadsInUse(), 4);
        QVERIFY(ahead->Start("res/arc", b, "res/t/b.arc", true, 0, false, TrialMemory));
        QVERIFY(launcher.MadeWith("res/t/b.arc").contains("-mt1"));
        ahead->Drop("res/arc", held);
        QVERIFY(launcher.StoppedHeld());
        QCOMPARE(ahead->Run("res/arc", b, true), 0);
        QCOMPARE(ReadAll(folder.res("t/b.arc")), ReadAll(folder.res("s/b.arc")));
        ahead.reset();
        QCOMPARE(FilesIn(folder.res("t")), (QStringList{"a.arc", "b.arc"}));
    }

    // A run onto an archive that exists adds a part to it, so it is never
    // made early; nor is a run that does not name its archive as one argument.
    void existingArchiveIsNotStartedEarly()
    {
        testsupport::ProgramFolder folder;
        const QString input = folder.path() + "/in";
        FillInput(input);
        QDir().mkpath(folder.res("t"));
        QFile existing(folder.res("t/a.arc"));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.close();
        RunAhead ahead(4, qint64(4000) << 20, {}, {});
        QVERIFY(!ahead.Start("res/arc", TrialArgs(Methods[0], "res/t/a.arc", input), "res/t/a.arc", true));
        QVERIFY(!ahead.Start("res/arc", TrialArgs(Methods[0], "res/t/b.arc", input), "res/t/c.arc", true));
        QCOMPARE(ahead.Pending(), 0);
    }
};

QTEST_GUILESS_MAIN(RunAheadTest)
#include "tst_runahead.moc"
