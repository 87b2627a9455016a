// The worker's road driven through plain options and a recording progress,
// with no window at all: what a front end without a window gets.
#include "fakedesktop.h"
#include "fakelauncher.h"
#include "testsupport.h"

#include "app/controls.h"
#include "shared/options.h"
#include "shared/progress.h"
#include "shared/state.h"
#include "worker/road.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace shared;

namespace {

// Every call as "Purpose: text".
struct RecordingProgress final : Progress {
    QStringList calls;
    // Each override appends one entry to calls, so the list keeps every call in the order the road
    // made it.
    void ItemName(const QString& name) override { calls << "ItemName: " + name; }
    void Step(const QString& text) override { calls << "Step: " + text; }
    void Trial(const QString& text) override { calls << "Trial: " + text; }
    // The elapsed text depends on the clock, so only the fact of the call is recorded.
    void Elapsed(const QString&) override { calls << "Elapsed"; }
    void ItemsLeft(int count) override { calls << "ItemsLeft: " + QString::number(count); }
    void Status(const QString& text) override { calls << "Status: " + text; }
    void OptimizedFiles(qint64 total, qint64 session) override
    {
        calls << QStringLiteral("OptimizedFiles: %1 %2").arg(total).arg(session);
    }
    void SavedSpace(const QString& item, const QString&, const QString&) override
    {
        // Only the item name is kept; the two size texts are dropped.
        calls << "SavedSpace: " + item;
    }
    void StartCaption(const QString& text) override { calls << "StartCaption: " + text; }
    void Line(int index, const QString& text) override
    {
        calls << QStringLiteral("Line %1: ").arg(index) + text;
    }
    void QueueDone(const QString& text) override { calls << "QueueDone: " + text; }
};

} // namespace

class WindowlessTest : public QObject {
    Q_OBJECT
private slots:
    // A plain level word names its level and back; other words name none.
    void levelWords()
    {
        // Every level index from 0 to LevelCount - 1 must survive the trip to its word and back.
        for (int i = 0; i < LevelCount; ++i)
            QCOMPARE(LevelOfWord(LevelWord(Level(i))), std::optional<Level>(Level(i)));
        // Words that are not level words, including an empty one, give no level.
        QCOMPARE(LevelOfWord("Fastest"), std::nullopt);
        QCOMPARE(LevelOfWord("extreme3"), std::nullopt);
        QCOMPARE(LevelOfWord(""), std::nullopt);
    }

    // The unpacking-only road of a file that is no archive: nothing is
    // started, and every step reaches the progress, in order, with the
    // already finished line (" Mb") skipped.
    void unpackOnlyRoad()
    {
        testsupport::ProgramFolder folder;
        testsupport::FakeDesktop desktop;
        testsupport::RecordingLauncher launcher;
        // No main window exists here, so the road runs with nothing but the options and the
        // progress below.
        QVERIFY(app::MainWindow() == nullptr);
        QTemporaryDir items;
        const QString path = items.path() + "/notes.txt";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("plain words");
        file.close();

        PlainOptions options;
        // Only the unpacking-only switch is set; every other option keeps its PlainOptions value.
        options.Set(Switch::UnpackOnly, true);
        RecordingProgress progress;
        Session().sessionStart = desktop.Now();
        worker::RunQueue(options, progress, {"/old/item.zip - Done! (3s) - 1,000 Mb", path});

        // A plain text file is no archive, so no archiver may be launched at all.
        QVERIFY(launcher.runs.empty());
        const QStringList expected = {
            "Line 1: " + path + " - Running...",
            "ItemsLeft: 1",
            "ItemName: notes.txt",
            "Step: Extract...",
            "Elapsed",
            "Line 1: " + path + " - Running... - Done!",
        };
        QCOMPARE(progress.calls.mid(0, expected.size()), expected);
        // The line after the six fixed calls carries the run time, so only its start and its end
        // are compared.
        QVERIFY(
            progress.calls.value(expected.size()).startsWith("Line 1: " + path + " - Running... - Done! ("));
        // The size part is 0.000 Mb because nothing was unpacked.
        QVERIFY(progress.calls.value(expected.size()).endsWith("s) - 0.000 Mb"));
        const QStringList end = {"Step: Finish",
                                 "Elapsed",
                                 "ItemsLeft: 0",
                                 "Status: " + Words().finishedText,
                                 "Step: Finish",
                                 "StartCaption: " + Words().startCaption,
                                 "QueueDone: " + Words().doneText};
        // The calls after the timed line must be exactly these seven, with "Step: Finish"
        // appearing twice.
        QCOMPARE(progress.calls.mid(expected.size() + 1), end);
        // The input file must still exist after the road.
        QVERIFY(QFile::exists(path));
    }
};

QTEST_MAIN(WindowlessTest)
#include "tst_windowless.moc"
