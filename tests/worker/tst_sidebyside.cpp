// The whole road with the real archivers, one task against several side by
// side: the result archive is the same bytes, the item leaves the same files,
// and the window shows the same captions at every step.
#include "e2edata.h"
#include "fakedesktop.h"
#include "fakelauncher.h"
#include "fakewindow.h"

#include "platform/launcher.h"
#include "run/sidebyside.h"
#include "shared/state.h"
#include "testsupport.h"
#include "worker/mythread.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <mutex>

using namespace shared;
using testsupport::FakeDesktop;
using testsupport::FakeWindow;

namespace {

struct Outcome {
    QByteArray result;   // the item's "_optimized.arc"
    QStringList files;   // every file left in the items' folder and res/, with a digest
    QStringList label24; // the trial caption at every elapsed-time step
    QStringList label22; // the group caption at every elapsed-time step
    QString line;        // the item's queue line
    int mostAtOnce = 0;  // archiver runs going at one moment
    int early = 0;       // runs started before their turn
    qint64 sleptMs = 0;  // the road's fixed pauses, in milliseconds
    // A part of the final packing started early before the last remainder
    // run (the files no method list claims, "-x@LIST") had started.
    bool finalsBeforeRemainder = false;
    // The largest -mtN an archiver packing run without a grzip stage was
    // made with, and the -mtN of those with one (their count comes from
    // the grzip switch), each once.
    int mostThreads = 0;
    QList<int> grzipThreads;
};

// The -mtN of a run's arguments, 0 when none.
int ThreadsOf(const QStringList& args)
{
    for (const QString& arg : args)
        if (arg.startsWith("-mt"))
            return arg.mid(3).toInt();
    return 0;
}

bool HasGrzipStage(const QStringList& args)
{
    return std::any_of(args.begin(), args.end(), [](const QString& a) {
        const QString chain = a.startsWith("-m=") ? a.mid(3) : a;
        return (a.startsWith("-m=") || !a.startsWith('-')) &&
               (chain.startsWith("grzip:") || chain.contains("+grzip:"));
    });
}

bool FinalsBeforeRemainder(const QList<QStringList>& starts)
{
    qsizetype firstFinal = -1, lastRemainder = -1;
    for (qsizetype k = 0; k < starts.size(); ++k) {
        const QStringList& args = starts[k];
        const bool early =
            std::any_of(args.begin(), args.end(), [](const QString& a) { return a.contains(".ahead"); });
        const bool excludes =
            std::any_of(args.begin(), args.end(), [](const QString& a) { return a.startsWith("-x@"); });
        if (args.contains("--append")) {
            if (early && firstFinal < 0)
                firstFinal = k;
        } else if (excludes) {
            lastRemainder = k;
        }
    }
    return firstFinal >= 0 && firstFinal < lastRemainder;
}

// The real launcher, counting how many runs go at once.
class CountingLauncher : public testsupport::OverRealLauncher {
public:
    int Run(const QString& program, const QStringList& args, bool hidden) override
    {
        bool isEarly = false;
        {
            std::lock_guard<std::mutex> guard(lock_);
            mostAtOnce = std::max(mostAtOnce, ++atOnce_);
            for (const QString& arg : args)
                isEarly = isEarly || arg.contains(".ahead");
            early += isEarly ? 1 : 0;
            starts << args;
        }
        if (isEarly && onEarly)
            onEarly();
        struct Leave {
            CountingLauncher* self;
            ~Leave()
            {
                std::lock_guard<std::mutex> guard(self->lock_);
                --self->atOnce_;
            }
        } leave{this};
        return OverRealLauncher::Run(program, args, hidden);
    }

    int AtOnce()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return atOnce_;
    }

    int mostAtOnce = 0;
    int early = 0;
    QList<QStringList> starts;     // every run's arguments, in the order they started
    std::function<void()> onEarly; // from the thread of the early run

private:
    std::mutex lock_;
    int atOnce_ = 0;
};

// Every file below dir with its size and digest, names relative to dir.
QStringList Listing(const QString& dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        QByteArray digest;
        if (file.open(QIODevice::ReadOnly))
            digest = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex().left(16);
        out << QDir(dir).relativeFilePath(path) + " " + QString::number(QFileInfo(path).size()) + " " +
                   digest;
    }
    out.sort();
    return out;
}

// One "Start!" on the zip of the sample files, in a program folder of its
// own; `tasks` 0 leaves the box unticked; limitMb: the packing limit.
// cores: those the runs share (0: the machine's).
Outcome RunOnce(const QString& level, int tasks, const QString& zipSource, const QString& limitMb = "2000",
                const QStringList& ticked = {}, int cores = 0)
{
    SetRunCores(cores);
    testsupport::ProgramFolder folder;
    CountingLauncher launcher;
    FakeWindow window;
    FakeDesktop desktop(FakeDesktop::Clock::Fixed);
    desktop.watchedLabels = {"Label24", "Label22"};
    window.SetChecked("CheckBox7", tasks > 0);
    window.SetSpin("SpinEdit1", std::max(tasks, 1));
    for (const QString& box : ticked)
        window.SetChecked(qPrintable(box), true);
    QTemporaryDir items;
    const QString zip = items.path() + "/x.zip";
    QFile::copy(zipSource, zip);

    window.List()->clear();
    window.List()->addItem(zip);
    ThisRun().queueCount = 1;
    testsupport::SetLevel(level);
    testsupport::SetDesignedMemory();
    Words().memLimitCompressMb = limitMb.toInt();
    Words().repDictMb = "64";
    Words().taskCount = std::max(tasks, 1);
    Session().totalSavedBytes = 0;
    Session().totalOptimizedFiles = 0;
    Session().sessionStart = desktop.now;
    {
        MyThread thread;
        thread.SetRoad(window.options, window.progress, {zip});
        thread.start();
        if (!QTest::qWaitFor([&] { return thread.isFinished(); }, testsupport::LongWaitMs))
            qFatal("the road did not end");
    }

    Outcome out;
    QFile result(items.path() + "/x_optimized.arc");
    if (result.open(QIODevice::ReadOnly))
        out.result = result.readAll();
    out.files = Listing(items.path());
    for (const QString& f : Listing(folder.path() + "/res"))
        out.files << "res/" + f;
    for (const QStringList& reading : desktop.readings) {
        out.label24 << reading.value(0);
        out.label22 << reading.value(1);
    }
    out.line = window.List()->item(0)->text().replace(items.path(), "ITEMS");
    out.mostAtOnce = launcher.mostAtOnce;
    out.early = launcher.early;
    out.sleptMs = desktop.sleptMs;
    out.finalsBeforeRemainder = FinalsBeforeRemainder(launcher.starts);
    for (const QStringList& args : launcher.starts) {
        if (args.value(0) != "a")
            continue;
        if (!HasGrzipStage(args))
            out.mostThreads = std::max(out.mostThreads, ThreadsOf(args));
        else if (!out.grzipThreads.contains(ThreadsOf(args)))
            out.grzipThreads << ThreadsOf(args);
    }
    std::sort(out.grzipThreads.begin(), out.grzipThreads.end());
    SetRunCores(0);
    return out;
}

} // namespace

class SideBySideTest : public QObject {
    Q_OBJECT

private slots:
    // An archive records when it was written: the archivers get a fixed
    // clock, so the results of runs made at different moments compare.
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        qputenv("LD_PRELOAD", FIXEDCLOCK_PATH);
    }

    void sameResultWithMoreTasks_data()
    {
        QTest::addColumn<QString>("level");
        QTest::addColumn<int>("tasks");
        QTest::addColumn<QString>("limitMb");
        QTest::addColumn<int>("bigTextKb");      // a further text file of this size, 0: none
        QTest::addColumn<bool>("overlap");       // the runs must go side by side
        QTest::addColumn<QStringList>("ticked"); // strong compressors' boxes ticked besides the level's
        QTest::addColumn<int>("cores");          // the cores the runs share, 0: the machine's
        QTest::newRow("fast, 4 tasks") << "fast" << 4 << "2000" << 0 << true << QStringList() << 0;
        QTest::newRow("normal, 6 tasks") << "normal" << 6 << "2000" << 0 << true << QStringList() << 0;
        // MCM, whose trials and final parts are the longest runs.
        QTest::newRow("normal, 6 tasks, MCM ticked")
            << "normal" << 6 << "2000" << 0 << true << QStringList{"CheckBox22", "CheckBox21", "CheckBox23"}
            << 0;
        // The archiver cuts its chunks and tables to the packing limit each
        // run is given: with a tight limit, a share of it would pack a 3 MB
        // group in other chunks than the whole limit does.
        QTest::newRow("fast, 6 tasks, 48 MB limit, 3 MB of text")
            << "fast" << 6 << "48" << 3072 << false << QStringList() << 0;
        // Runs that start while cores are idle are made with more threads
        // (up to 8, every one alone with one task): the same bytes.
        QTest::newRow("normal, 6 tasks, MCM ticked, 16 cores")
            << "normal" << 6 << "2000" << 0 << true << QStringList{"CheckBox22", "CheckBox21", "CheckBox23"}
            << 16;
        QTest::newRow("fast, 6 tasks, 48 MB limit, 3 MB of text, 16 cores")
            << "fast" << 6 << "48" << 3072 << false << QStringList() << 16;
        QTest::newRow("normal, 1 task ticked, 8 cores")
            << "normal" << 1 << "2000" << 0 << false << QStringList() << 8;
    }

    void sameResultWithMoreTasks()
    {
        QFETCH(QString, level);
        QFETCH(int, tasks);
        QFETCH(QString, limitMb);
        QFETCH(int, bigTextKb);
        QFETCH(bool, overlap);
        QFETCH(QStringList, ticked);
        QFETCH(int, cores);
        QTemporaryDir made;
        const QString source = made.path() + "/source";
        testworker::WriteSampleFiles(source);
        if (bigTextKb > 0) {
            // Words drawn by a fixed generator: text that packs, but not to nothing.
            QByteArray text;
            quint32 seed = 12345;
            while (text.size() < bigTextKb * 1024) {
                seed = seed * 1103515245u + 12345u;
                text += "word" + QByteArray::number((seed >> 16) % 5000) + ((seed >> 8) % 11 ? " " : ".\n");
            }
            QFile big(source + "/big.log");
            QVERIFY(big.open(QIODevice::WriteOnly) && big.write(text) == text.size());
        }
        const QString zip = made.path() + "/x.zip";
        QVERIFY(testworker::MakeStoredZip(source, zip));

        const Outcome one = RunOnce(level, 0, zip, limitMb, ticked);
        const Outcome many = RunOnce(level, tasks, zip, limitMb, ticked, cores);
        QVERIFY(!one.result.isEmpty());
        QCOMPARE(many.result, one.result);
        QCOMPARE(many.files, one.files);
        QCOMPARE(many.label24, one.label24);
        QCOMPARE(many.label22, one.label22);
        QCOMPARE(many.line, one.line);
        // The runs did go side by side, never more than the tasks.
        QCOMPARE(one.mostAtOnce, 1);
        QCOMPARE(one.early, 0);
        // Unticked the road pauses as designed; ticked it does not pause at all.
        QVERIFY(one.sleptMs > 0);
        QCOMPARE(many.sleptMs, 0);
        QVERIFY2(many.mostAtOnce <= tasks, qPrintable(QString::number(many.mostAtOnce)));
        if (overlap) {
            QVERIFY(many.mostAtOnce > 1);
            QVERIFY(many.early > 0);
            // The final packing does not wait for the remainder and the tuning.
            QVERIFY(many.finalsBeforeRemainder);
        }
        QVERIFY(!one.finalsBeforeRemainder);
        // Unticked every run keeps the designed thread switch; ticked, with
        // cores given, some went with more, the most only up to 8, and a
        // grzip stage's count is never changed.
        QCOMPARE(one.mostThreads, 2);
        QCOMPARE(many.grzipThreads, one.grzipThreads);
        QVERIFY2(many.mostThreads <= kMostRunThreads, qPrintable(QString::number(many.mostThreads)));
        if (cores > 0)
            QVERIFY2(many.mostThreads > 2, qPrintable(QString::number(many.mostThreads)));
    }

    // The window's Stop while runs go side by side: every archiver ends, the
    // item places nothing, and neither its work files nor any spare archive
    // of an early run is left.
    void stopWhileSideBySide()
    {
        testsupport::ProgramFolder folder;
        CountingLauncher launcher;
        launcher.onEarly = [] { MyThread::RequestStop(); };
        FakeWindow window;
        FakeDesktop desktop(FakeDesktop::Clock::Fixed);
        window.SetChecked("CheckBox7", true);
        window.SetSpin("SpinEdit1", 4);
        QTemporaryDir items;
        const QString source = items.path() + "/source";
        testworker::WriteSampleFiles(source);
        const QString zip = items.path() + "/x.zip";
        QVERIFY(testworker::MakeStoredZip(source, zip));
        const QByteArray before = [&] {
            QFile f(zip);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        window.List()->clear();
        window.List()->addItem(zip);
        ThisRun().queueCount = 1;
        testsupport::SetLevel("normal");
        testsupport::SetDesignedMemory();
        Words().taskCount = 4;
        Session().sessionStart = desktop.now;
        {
            MyThread thread;
            thread.SetRoad(window.options, window.progress, {zip});
            thread.start();
            QVERIFY(QTest::qWaitFor([&] { return thread.isFinished(); }, testsupport::LongWaitMs));
        }
        QVERIFY(launcher.early > 0);
        QCOMPARE(launcher.AtOnce(), 0);
        QCOMPARE(desktop.BoxTexts(), QStringList());
        QDir dir(items.path());
        QCOMPARE(dir.entryList(QDir::Files), QStringList{"x.zip"});
        QFile input(zip);
        QVERIFY(input.open(QIODevice::ReadOnly));
        QCOMPARE(input.readAll(), before);
        QCOMPARE(testworker::ItemLeftovers(folder.path()), QStringList());
        for (const QString& f : Listing(folder.path() + "/res"))
            QVERIFY2(!f.contains(".ahead") && !f.contains("arctmp"), qPrintable(f));
        QCOMPARE(window.List()->item(0)->text(), zip);
    }
};

QTEST_MAIN(SideBySideTest)
#include "tst_sidebyside.moc"
