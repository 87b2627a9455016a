// A whole run from the window: drop a folder, "Start!", the real worker and
// the real archiver, until "Done!".
#include "fakes.h"

#include "platform/launcher.h"
#include "shared/state.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <unistd.h>

namespace {

// An archiver that runs until it is stopped.
class EndlessLauncher : public platform::Launcher {
public:
    std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false;
    int runs = 0;
    int stops = 0;

    int Run(const QString&, const QStringList&, bool) override
    {
        std::unique_lock lock(mutex);
        ++runs;
        changed.wait(lock, [this] { return stopped; });
        return 128 + 15;
    }
    void StopCurrent() override
    {
        std::lock_guard lock(mutex);
        ++stops;
        stopped = true;
        changed.notify_all();
    }
    void ClearStop() override
    {
        std::lock_guard lock(mutex);
        stopped = false;
    }
    int Runs()
    {
        std::lock_guard lock(mutex);
        return runs;
    }
};

QString MakeFolderItem(const QString& parent)
{
    const QString item = parent + "/texts";
    QDir().mkpath(item);
    for (int i = 0; i < 3; ++i) {
        QFile file(item + QStringLiteral("/part%1.txt").arg(i));
        if (file.open(QIODevice::WriteOnly))
            for (int line = 0; line < 2000; ++line)
                file.write(QByteArray("line ") + QByteArray::number(line % 37) + " of a text that repeats\n");
    }
    return item;
}

// A folder item whose run never ends by itself: the program folder, the
// item, the endless archiver and the desktop, with the window started on it.
struct EndlessRun {
    testsupport::ProgramFolder folder;
    QTemporaryDir input;
    QString item;
    EndlessLauncher launcher;
    FakeDesktop desktop;

    EndlessRun()
    {
        for (const char* name : {"reke.png", "reke.txt"})
            QFile::copy(testsupport::BuiltProgramDir() + "/res/" + name, folder.res(name));
        item = MakeFolderItem(input.path());
        platform::SetLauncher(&launcher);
    }
    ~EndlessRun() { platform::SetLauncher(nullptr); }

    void Start(Windows& w)
    {
        w->show();
        w->FormDropFiles({item});
        QTest::mouseClick(w->Control("Button1"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(launcher.Runs() >= 1, testsupport::LongWaitMs);
    }

    // Nothing was placed beside the input, which is as it was.
    void CheckInputUntouched() const
    {
        QCOMPARE(QDir(input.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"texts"});
        QCOMPARE(QDir(item).entryList(QDir::Files).size(), 3);
    }
};

} // namespace

class RunTest : public QObject {
    Q_OBJECT

private slots:
    void folderToDone();
    void closeDuringRun();
    void elapsedMovesDuringRun();
    void stopSignalDuringRun_data();
    void stopSignalDuringRun();
};

void RunTest::folderToDone()
{
    testsupport::ProgramFolder folder;
    for (const char* name : {"reke.png", "reke.txt"})
        QFile::copy(testsupport::BuiltProgramDir() + "/res/" + name, folder.res(name));
    QTemporaryDir input;
    const QString item = MakeFolderItem(input.path());
    FakeDesktop desktop;
    Windows w;
    w->FormDropFiles({item});
    ChooseItem(w->Control<QComboBox>("ComboBox5"), 0); // fastest, FreeArc only
    QTest::mouseClick(w->Control("Button1"), Qt::LeftButton);
    QCOMPARE(w->ControlText("Button1"), QStringLiteral("Wait..."));
    QTRY_VERIFY_WITH_TIMEOUT(!w->RunInProgress(), testsupport::LongWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(w->ControlText("Button1"), QStringLiteral("Start!"), testsupport::LongWaitMs);
    QCOMPARE(w->ControlText("Label16"), QStringLiteral("Done!"));
    QCOMPARE(desktop.Count("info"), 1);
    QCOMPARE(desktop.boxes.last().text, QStringLiteral("Done!"));
    QCOMPARE(desktop.Count("error"), 0);
    const QString line = w->Control<QListWidget>("ListBox1")->item(0)->text();
    QVERIFY2(line.startsWith(item + " - Running... - Done! (") && line.endsWith(" Mb"), qPrintable(line));
    // The input folder is left as it was.
    QCOMPARE(QDir(item).entryList(QDir::Files).size(), 3);
}

void RunTest::closeDuringRun()
{
    EndlessRun scene;
    {
        Windows w;
        scene.Start(w);
        // Yes: the worker is stopped and waited for, then the window closes.
        QVERIFY(w->close());
        QVERIFY(!w->RunInProgress());
        QVERIFY(scene.launcher.stops >= 1);
        QCOMPARE(scene.desktop.Count("yesno"), 1);
    }
    scene.CheckInputUntouched();
}

// The elapsed time moves while one long archiver run goes, not only after it.
void RunTest::elapsedMovesDuringRun()
{
    EndlessRun scene;
    {
        Windows w;
        scene.Start(w);
        QStringList shown{w->ControlText("Label30")};
        for (int change = 0; change < 2; ++change) {
            QTRY_VERIFY_WITH_TIMEOUT(w->ControlText("Label30") != shown.last(), testsupport::LongWaitMs);
            shown << w->ControlText("Label30");
        }
        QCOMPARE(scene.launcher.Runs(), 1);
        const QRegularExpression elapsed(QStringLiteral("^ \\(time - \\d+s\\)$"));
        for (const QString& text : shown.mid(1))
            QVERIFY2(elapsed.match(text).hasMatch(), qPrintable(text));
        QVERIFY(w->close());
    }
    scene.CheckInputUntouched();
}

void RunTest::stopSignalDuringRun_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("Ctrl-C") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

// A stop signal to the process stops the run as closing does, without
// asking, and quits with 128 + the signal's number.
void RunTest::stopSignalDuringRun()
{
    QFETCH(int, signal);
    EndlessRun scene;
    {
        Windows w;
        QList<int> quits;
        w->QuitOnStopSignals([&](int code) { quits << code; });
        scene.Start(w);
        ::kill(::getpid(), signal);
        // A second signal while the first is handled asks nothing more.
        ::kill(::getpid(), signal);
        QTRY_VERIFY_WITH_TIMEOUT(!quits.isEmpty(), testsupport::LongWaitMs);
        QCOMPARE(quits, QList<int>{128 + signal});
        QVERIFY(!w->RunInProgress());
        QVERIFY(scene.launcher.stops >= 1);
        QCOMPARE(scene.desktop.Count("yesno"), 0);
    }
    scene.CheckInputUntouched();
}

QTEST_MAIN(RunTest)
#include "tst_run.moc"
