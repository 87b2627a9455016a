// The queue, "Clear list of files", "Start!" and what the window refuses
// while a run is in progress.
#include "fakes.h"

#include "app/appstate.h"
#include "app/layout.h"
#include "app/mainprogram.h"
#include "app/pages.h"
#include "app/queue.h"
#include "platform/launcher.h"
#include "shared/settingwords.h"
#include "shared/state.h"
#include "testsupport.h"
#include "worker/mythread.h"

#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <atomic>

namespace {

// What a worker finds when it starts.
struct Seen {
    // Most of these are kept as the text the window handed over, and the two memory limits are
    // turned into text here, so each check compares strings.
    QString level, dict, wordSize, mem, order, memCompress, memDecompress, repDict;
    int tasks = 0;
    QList<int> switches; // normal+, good+, solid 1..4, mc1000, trials, exe trials
    // startWords expects this to equal the fake desktop's clock, which shows the session start is
    // stamped before the worker begins.
    QDateTime sessionStart;
    // The start button's caption as the worker sees it on starting; the tests expect the busy
    // caption, so the window changes it before the thread runs.
    QString button;
};

// Stands in for the worker: records the words, then waits for a release or
// the stop request while it keeps using the window.
class RecordingThread : public MyThread {
public:
    // Both pointers are filled in by WorkerScope's factory; a null hold means the run records and
    // ends at once.
    Seen* seen = nullptr;
    QSemaphore* hold = nullptr;

protected:
    // Everything is recorded before hold is looked at, so a held run and a free one record the
    // same words.
    void run() override
    {
        seen->level = shared::LevelWord(shared::Words().level);
        seen->dict = shared::Words().lzmaDict;
        seen->wordSize = shared::Words().lzmaWordSize;
        seen->mem = shared::Words().ppmdMem;
        seen->order = shared::Words().ppmdOrder;
        seen->memCompress = QString::number(shared::Words().memLimitCompressMb);
        seen->memDecompress = QString::number(shared::Words().memLimitDecompressMb);
        seen->repDict = shared::Words().repDictMb;
        seen->tasks = shared::Words().taskCount;
        // The switch row of the level that was chosen, copied in the order startWords_data lists
        // its nine values.
        const shared::LevelSwitches& row = shared::ThisLevel();
        seen->switches = {row.normalOrHigher, row.goodOrHigher, row.solid1,     row.solid2,       row.solid3,
                          row.solid4,         row.mc1000,       row.trialTotal, row.exeTrialTotal};
        seen->sessionStart = shared::Session().sessionStart;
        seen->button = app::Caption("Button1");
        if (!hold)
            return;
        // The semaphore is polled every 5 ms so that a stop request is seen quickly; each pass
        // writes "working" into Label22, which is what refusedWhileRunning and closeWhileRunning
        // wait for before they act on a run in progress.
        while (!hold->tryAcquire(1, 5)) {
            // Returning on the stop request is what lets a window that is closing with Yes see the
            // run end.
            if (shared::Session().stopRequested)
                return;
            app::SetCaption("Label22", QStringLiteral("working"));
        }
    }
};

// Counts the stop requests that reach the launcher.
class StopRecorder : public platform::Launcher {
public:
    // closeWhileRunning expects at least one stop after Yes and none after No.
    std::atomic<int> stops{0};
    // No program is launched: each run reports success at once.
    int Run(const QString&, const QStringList&, bool) override { return 0; }
    void StopCurrent() override { ++stops; }
    void ClearStop() override {}
};

// Installs StopRecorder as the launcher and a factory that makes RecordingThreads. Each start of a
// run calls the factory once, and the destructor undoes both settings. The destructor must first
// free and wait for the last thread, because that thread points at seen and hold; those are
// members that die right after the destructor's body.
struct WorkerScope {
    Seen seen;
    QSemaphore hold;
    // Read when the factory runs, so it must be set before "Start!" is clicked; it has no effect
    // on a thread that already exists.
    bool holding = false;
    // The number of runs the window actually started; a refused click leaves it unchanged.
    int created = 0;
    // A QPointer becomes null if the thread object is deleted, so WaitEnd and the destructor never
    // touch a freed thread.
    QPointer<MyThread> last;
    StopRecorder launcher;
    WorkerScope()
    {
        platform::SetLauncher(&launcher);
        app::SetWorkerFactory([this] {
            auto* thread = new RecordingThread;
            thread->seen = &seen;
            thread->hold = holding ? &hold : nullptr;
            ++created;
            last = thread;
            return thread;
        });
    }
    ~WorkerScope()
    {
        // Far more permits than one held thread takes, so a thread still in its loop leaves it at
        // once.
        hold.release(100);
        if (last)
            last->wait();
        app::SetWorkerFactory({});
        platform::SetLauncher(nullptr);
    }
    // Polls every 5 ms with qWait, which keeps the event loop turning, for up to LongWaitMs. A
    // last processEvents lets the window take the thread's final updates. It returns true when no
    // thread was ever made or the last one has finished.
    bool WaitEnd()
    {
        QDeadlineTimer deadline(testsupport::LongWaitMs);
        while (last && !last->isFinished() && !deadline.hasExpired())
            QTest::qWait(5);
        QCoreApplication::processEvents();
        return !last || last->isFinished();
    }
};

// Every row of ListBox1 in order, including the hint line and rows left blank by clearing.
QStringList Lines(TForm2* form)
{
    QStringList lines;
    auto* list = form->Control<QListWidget>("ListBox1");
    for (int i = 0; i < list->count(); ++i)
        lines << list->item(i)->text();
    return lines;
}

// The shipped announcement, in the test's program folder.
void CopyAnnouncement(const testsupport::ProgramFolder& folder)
{
    // The last part of announcementOnDrop leaves out this copy to get the case where the banner
    // picture is missing.
    for (const char* name : {"reke.png", "rek.png", "reke.txt", "rek.txt"})
        QFile::copy(testsupport::BuiltProgramDir() + "/res/" + name, folder.res(name));
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and each slot named with _data
// supplies the rows for the slot of the same name without it.
class QueueTest : public QObject {
    Q_OBJECT

private slots:
    void dropsAndClear();
    void commandLinePaths_data();
    void commandLinePaths();
    void dropsOnChildren_data();
    void commandLineIsDropped_data();
    void commandLineIsDropped();
    void dropsOnChildren();
    void announcementOnDrop();
    void startWithEmptyQueue();
    void startWords_data();
    void startWords();
    void startListWords();
    void startClockUsesLocaleSeparator();
    void queueScrollsOverFixedWidth();
    void refusedWhileRunning();
    void closeWhileRunning_data();
    void closeWhileRunning();
};

// After a clear the list keeps as many rows as it had, all blanked, and a later drop writes again
// from the top. For example, five paths followed by a clear give five empty rows, and one more
// drop fills only the first of them. The count and Label18 follow the number of paths, not the
// number of rows.
void QueueTest::dropsAndClear()
{
    testsupport::ProgramFolder folder;
    CopyAnnouncement(folder);
    FakeDesktop desktop;
    Windows w;
    TForm2* form = w.form2.get();
    // A fresh window shows this hint as its only row.
    const QString hint = QString::fromUtf8(app::ListLine0);
    struct Step {
        const char* what;
        QStringList drop; // empty: "Clear list of files"
        QStringList lines;
        int count;
    };
    const QString dir = folder.path() + "/some folder";
    QDir().mkpath(dir);
    // clang-format off
    const Step steps[] = {
        {"fresh window", {}, {hint}, 0},
        {"three paths", {"/data/a.zip", dir, "/data/README"}, {"/data/a.zip", dir, "/data/README"}, 3},
        {"two more",
         {"/data/b.7z", "/data/c.weird"},
         {"/data/a.zip", dir, "/data/README", "/data/b.7z", "/data/c.weird"},
         5},
        {"clear", {}, {"", "", "", "", ""}, 0},
        {"one after clear", {"/data/d.rar"}, {"/data/d.rar", "", "", "", ""}, 1},
        {"clear again", {}, {"", "", "", "", ""}, 0},
    };
    // clang-format on
    for (const Step& step : steps) {
        // The first step only checks the window as it was built.
        if (QByteArray(step.what) == "fresh window") {
        } else if (step.drop.isEmpty()) {
            // Button3 clears the list, and the status label returns to the ready text.
            QTest::mouseClick(form->Control("Button3"), Qt::LeftButton);
            QCOMPARE(form->ControlText("Label16"), app::State().readyText);
        } else {
            form->FormDropFiles(step.drop);
        }
        QVERIFY2(Lines(form) == step.lines, step.what);
        QCOMPARE(app::State().queueCount, step.count);
        QCOMPARE(form->ControlText("Label18"), QString::number(step.count));
    }
    // None of the steps may open a message box.
    QVERIFY(desktop.boxes.isEmpty());
}

// Controls of several kinds, to show that a drop over any of them reaches the form's queue.
void QueueTest::dropsOnChildren_data()
{
    QTest::addColumn<QString>("child");
    for (const char* name : {"ListBox1", "ComboBox5", "ComboBox1", "SpinEdit7", "SpinEdit4", "CheckBox14",
                             "Label16", "Button1", "PageControl1", "Image2"})
        QTest::newRow(name) << name;
}

void QueueTest::dropsOnChildren()
{
    QFETCH(QString, child);
    testsupport::ProgramFolder folder;
    CopyAnnouncement(folder);
    FakeDesktop desktop;
    Windows w;
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.form2.get()));
    QWidget* target = w->Control(qPrintable(child));
    const QStringList paths{folder.path() + "/x.zip", folder.path() + "/y.tar.gz"};
    // Drops at the centre of the child, so the child under the mouse is the first to get the drop.
    QVERIFY(DropPaths(w.form2.get(), CentreOf(w.form2.get(), target), paths));
    QCOMPARE(Lines(w.form2.get()), paths);
    QCOMPARE(app::State().queueCount, 2);
    // An edit field under the mouse keeps its text.
    if (auto* combo = qobject_cast<QComboBox*>(target))
        QCOMPARE(combo->currentText(), combo->itemText(combo->currentIndex()));
    if (auto* spin = qobject_cast<QSpinBox*>(target))
        QVERIFY(!spin->text().contains("zip"));
}

void QueueTest::commandLineIsDropped_data()
{
    // The program's name is prepended in commandLineIsDropped, so these rows give only what
    // follows it.
    QTest::addColumn<QStringList>("arguments"); // after the program's name
    QTest::addColumn<QStringList>("queued");
    const QString here = QDir::currentPath();
    // clang-format off
    QTest::newRow("none")         << QStringList{} << QStringList{};
    QTest::newRow("absolute")     << QStringList{"/data/a b.zip", "/data/site"} << QStringList{"/data/a b.zip", "/data/site"};
    // Relative paths are resolved against the current folder and cleaned: "sub/./z.tar.gz" becomes
    // "<here>/sub/z.tar.gz".
    QTest::newRow("relative")     << QStringList{"x.7z", "../y.rar", "sub/./z.tar.gz"}
                                  << QStringList{here + "/x.7z", QDir::cleanPath(here + "/../y.rar"), here + "/sub/z.tar.gz"};
    // File URLs are decoded ("%20" becomes a space) whatever the case of their scheme.
    QTest::newRow("file URLs")    << QStringList{"file:///data/a%20b.zip", "FILE:///data/c.rar"}
                                  << QStringList{"/data/a b.zip", "/data/c.rar"};
    QTest::newRow("empty skipped") << QStringList{"", "/data/a.zip"} << QStringList{"/data/a.zip"};
    // clang-format on
}

// Paths on the window's command line, as a file manager's "Open with"
// gives them, are queued as a drop of them is, and a drop after goes on
// the queue after them.
void QueueTest::commandLineIsDropped()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, queued);
    testsupport::ProgramFolder folder;
    CopyAnnouncement(folder);
    FakeDesktop desktop;
    Windows w;
    ShowAndQueue(w.form2.get(), QStringList{"zembrick"} + arguments);
    QVERIFY(QTest::qWaitForWindowExposed(w.form2.get()));
    // Only the leading rows are compared, because the list may hold more rows after the queued
    // paths.
    QCOMPARE(Lines(w.form2.get()).mid(0, int(queued.size())), queued);
    QCOMPARE(app::State().queueCount, int(queued.size()));
    QCOMPARE(w->ControlText("Label18"), QString::number(queued.size()));
    QVERIFY(desktop.boxes.isEmpty());
    const QStringList dropped{folder.path() + "/later.zip"};
    QVERIFY(DropPaths(w.form2.get(), CentreOf(w.form2.get(), w->Control("ListBox1")), dropped));
    // The path dropped afterwards takes the next row after the command-line paths.
    QCOMPARE(Lines(w.form2.get()).mid(0, int(queued.size()) + 1), queued + dropped);
    QCOMPARE(app::State().queueCount, int(queued.size()) + 1);
}

// The banner and the advert pictures are loaded only on the first drop, and the link depends on
// the desktop's locale id.
void QueueTest::announcementOnDrop()
{
    struct Case {
        int localeId;
        const char* link;
    };
    for (const Case c :
         {Case{1033, "https://zembrick.example.org/en/"}, Case{1049, "https://zembrick.example.org/ru/"}}) {
        testsupport::ProgramFolder folder;
        CopyAnnouncement(folder);
        FakeDesktop desktop;
        desktop.localeId = c.localeId;
        Windows w;
        auto* banner = w->Control<QLabel>("Image2");
        auto* advert = w->Control<QLabel>("Image3");
        QVERIFY(banner->pixmap().isNull() && advert->pixmap().isNull());
        w->FormDropFiles({"/data/a.zip"});
        QCOMPARE(banner->pixmap().size(), QSize(909, 111));
        QCOMPARE(advert->pixmap().size(), QSize(82, 19));
        // The link is kept with a CRLF line ending, yet the click opens it without one.
        QCOMPARE(app::State().bannerLink, QString(c.link) + "\r\n");
        // The click lands inside the label, at point (5,5).
        QTest::mouseClick(banner, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(desktop.opened, QStringList{c.link});
        QTest::mouseClick(advert, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(desktop.opened.last(), app::PageUrl("AdvertPageUrl"));
        QVERIFY(desktop.boxes.isEmpty());
    }

    // A missing banner picture: one error box, the paths are queued all the same.
    testsupport::ProgramFolder folder;
    // This folder gets no announcement copied in, so the banner picture is missing.
    FakeDesktop desktop;
    Windows w;
    w->Guarded([&] { w->FormDropFiles({"/data/a.zip", "/data/b.zip"}); });
    // Two paths in one drop give a single error box, not one for each path.
    QCOMPARE(desktop.Count("error"), 1);
    QCOMPARE(app::State().queueCount, 2);
    QCOMPARE(Lines(w.form2.get()), (QStringList{"/data/a.zip", "/data/b.zip"}));
    // The advert stays empty when the banner fails to load.
    QVERIFY(w->Control<QLabel>("Image3")->pixmap().isNull());
}

// For each locale, "Start!" on an empty queue shows exactly one info box whose text is the list's
// tooltip. No worker is made, and the caption, status and start clock stay as they were.
void QueueTest::startWithEmptyQueue()
{
    for (int localeId : {1033, 1049}) {
        testsupport::ProgramFolder folder;
        FakeDesktop desktop;
        desktop.localeId = localeId;
        WorkerScope worker;
        Windows w;
        const QString caption = w->ControlText("Button1");
        QTest::mouseClick(w->Control("Button1"), Qt::LeftButton);
        QCOMPARE(desktop.boxes.size(), 1);
        QCOMPARE(desktop.boxes[0].kind, QStringLiteral("info"));
        QCOMPARE(desktop.boxes[0].text, w->Control("ListBox1")->toolTip());
        QCOMPARE(worker.created, 0);
        QCOMPARE(w->ControlText("Button1"), caption);
        QCOMPARE(w->ControlText("Label16"), app::State().readyText);
        QCOMPARE(w->ControlText("Label29"), QString());
    }
}

// Items 8 to 13 of ComboBox5 map back onto earlier level words. For example, item 11 gives "best"
// with switches {1,1,1,1,1,1,0,15,6}, and item 13 gives "extreme2".
void QueueTest::startWords_data()
{
    QTest::addColumn<int>("item");
    QTest::addColumn<QString>("level");
    QTest::addColumn<QList<int>>("switches");
    // Each list has nine values in Seen::switches order; the last two are the trial totals.
    const QList<int> fastest{0, 0, 0, 0, 0, 0, 0, 1, 1}, fast{0, 0, 0, 0, 1, 0, 0, 3, 2},
        normal{1, 0, 1, 1, 1, 1, 0, 6, 5}, good{1, 1, 1, 1, 1, 1, 0, 12, 5}, best{1, 1, 1, 1, 1, 1, 0, 15, 6},
        ultra{1, 1, 1, 1, 1, 1, 0, 20, 9}, extreme{1, 1, 1, 1, 1, 1, 1, 27, 9},
        extreme2{1, 1, 1, 1, 1, 1, 1, 32, 9};
    // clang-format off
    const std::tuple<int, const char*, QList<int>> rows[] = {
        {0, "fastest", fastest}, {1, "fast", fast},          {2, "normal", normal},
        {3, "good", good},       {4, "best", best},          {5, "ultra", ultra},
        {6, "extreme", extreme}, {7, "extreme2", extreme2},  {8, "normal", normal},
        {9, "normal", normal},   {10, "fast", fast},         {11, "best", best},
        {12, "ultra", ultra},    {13, "extreme2", extreme2},
    };
    // clang-format on
    for (const auto& [item, level, switches] : rows)
        QTest::addRow("item %d", item) << item << QString(level) << switches;
}

// Only the level combo is changed here, so the dictionary, word-size, memory and order words must
// come out as the window's defaults.
void QueueTest::startWords()
{
    QFETCH(int, item);
    QFETCH(QString, level);
    QFETCH(QList<int>, switches);
    testsupport::ProgramFolder folder;
    CopyAnnouncement(folder);
    FakeDesktop desktop;
    WorkerScope worker;
    Windows w;
    w->FormDropFiles({"/data/a.zip"});
    ChooseItem(w->Control<QComboBox>("ComboBox5"), item);
    QTest::mouseClick(w->Control("Button1"), Qt::LeftButton);
    QVERIFY(worker.WaitEnd());
    QCOMPARE(worker.created, 1);
    QCOMPARE(worker.seen.level, level);
    QCOMPARE(worker.seen.switches, switches);
    // The designed window's words.
    QCOMPARE(worker.seen.dict, QStringLiteral("d128mb"));
    QCOMPARE(worker.seen.wordSize, QStringLiteral("fb128"));
    QCOMPARE(worker.seen.mem, QStringLiteral("mem512mb"));
    QCOMPARE(worker.seen.order, QStringLiteral("o16"));
    QCOMPARE(worker.seen.memCompress, QStringLiteral("2000"));
    QCOMPARE(worker.seen.memDecompress, QStringLiteral("1600"));
    QCOMPARE(worker.seen.repDict, QStringLiteral("512"));
    QCOMPARE(worker.seen.tasks, 1);
    QCOMPARE(worker.seen.sessionStart, desktop.now);
    // The worker already sees the busy caption, so the caption is set before the thread starts.
    QCOMPARE(worker.seen.button, QStringLiteral("Wait..."));
    QCOMPARE(w->ControlText("Label16"), QStringLiteral("Running..."));
    // Label29 shows the start clock, taken from the same clock as sessionStart; the elapsed label
    // stays empty at the start.
    QCOMPARE(w->ControlText("Label29"), QStringLiteral("10:20:30"));
    QCOMPARE(w->ControlText("Label30"), QString());
    QVERIFY(desktop.boxes.isEmpty());
}

// Each case sets an item index in the four list combos and checks the word the worker gets. For
// example, {9,5,10,30} gives d1536mb, fb273, mem2048mb and o31. An index of -1 clears the choice,
// and each word keeps its default.
void QueueTest::startListWords()
{
    struct Case {
        int dict, word, mem, order;
        const char *dictWord, *wordWord, *memWord, *orderWord;
    };
    // clang-format off
    const Case cases[] = {
        {0, 0, 0, 0, "d64mb", "fb64", "mem64mb", "o32"},
        {1, 1, 1, 1, "d96mb", "fb96", "mem96mb", "o2"},
        {9, 5, 10, 30, "d1536mb", "fb273", "mem2048mb", "o31"},
        {6, 3, 5, 15, "d512mb", "fb192", "mem384mb", "o16"},
        // No chosen item: the word keeps its value.
        {-1, -1, -1, -1, "d128mb", "fb128", "mem512mb", "o16"},
    };
    // clang-format on
    for (const Case& c : cases) {
        testsupport::ProgramFolder folder;
        CopyAnnouncement(folder);
        FakeDesktop desktop;
        // This locale id gives the other captions, which are checked at the end of the loop.
        desktop.localeId = 1049;
        WorkerScope worker;
        Windows w;
        w->FormDropFiles({"/data/a.zip"});
        const int items[] = {c.dict, c.word, c.mem, c.order};
        const char* const combos[] = {"ComboBox1", "ComboBox2", "ComboBox3", "ComboBox4"};
        for (int i = 0; i < 4; ++i)
            w->Control<QComboBox>(combos[i])->setCurrentIndex(items[i]);
        // SpinEdit2, SpinEdit3 and SpinEdit4 feed the compress limit, the decompress limit and the
        // rep dictionary size, in that order.
        w->Control<QSpinBox>("SpinEdit2")->setValue(3100);
        w->Control<QSpinBox>("SpinEdit3")->setValue(200);
        w->Control<QSpinBox>("SpinEdit4")->setValue(1024);
        QTest::mouseClick(w->Control("Button1"), Qt::LeftButton);
        QVERIFY(worker.WaitEnd());
        QCOMPARE(worker.seen.dict, QString(c.dictWord));
        QCOMPARE(worker.seen.wordSize, QString(c.wordWord));
        QCOMPARE(worker.seen.mem, QString(c.memWord));
        QCOMPARE(worker.seen.order, QString(c.orderWord));
        QCOMPARE(worker.seen.memCompress, QStringLiteral("3100"));
        QCOMPARE(worker.seen.memDecompress, QStringLiteral("200"));
        QCOMPARE(worker.seen.repDict, QStringLiteral("1024"));
        QCOMPARE(worker.seen.button, QStringLiteral("Ждите..."));
        QCOMPARE(w->ControlText("Label16"), QStringLiteral("Обработка..."));
    }
}

// "Start - " shows the clock with the locale's time separator.
void QueueTest::startClockUsesLocaleSeparator()
{
    testsupport::ProgramFolder folder;
    CopyAnnouncement(folder);
    FakeDesktop desktop;
    WorkerScope worker;
    Windows w;
    w->FormDropFiles({"/data/a.zip"});
    // The default locale is changed only around the click, because the clock text is made at the
    // moment "Start!" is handled.
    QLocale::setDefault(QLocale(QLocale::Finnish, QLocale::Finland));
    QTest::mouseClick(w->Control("Button1"), Qt::LeftButton);
    // It is set back right away so that later checks and tests do not format with the Finnish
    // locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QVERIFY(worker.WaitEnd());
    QCOMPARE(w->ControlText("Label29"), QStringLiteral("10.20.30"));
}

// The queue scrolls sideways over 2560 designed pixels, whether its lines
// are short or longer than that.
void QueueTest::queueScrollsOverFixedWidth()
{
    testsupport::ProgramFolder folder;
    CopyAnnouncement(folder);
    FakeDesktop desktop;
    Windows w;
    w->show();
    auto* list = w->Control<QListWidget>("ListBox1");
    // The designed pixels scale with the screen's logical DPI over 120; at 96 dpi the scale is 0.8
    // and the extent is qRound(2048.0) = 2048.
    const double scale = QGuiApplication::primaryScreen()->logicalDotsPerInchY() / 120.0;
    const int extent = qRound(2560 * scale);
    // The viewport must be laid out first, or its width of 0 would make the sum wrong.
    QTRY_VERIFY_WITH_TIMEOUT(list->viewport()->width() > 0, testsupport::LongWaitMs);
    for (const QString& line : {QStringLiteral("/a.zip"), QString(3000, 'w')}) {
        w->FormDropFiles({line});
        QCoreApplication::processEvents();
        // The scroll range plus the visible width is the full content width, and it stays fixed
        // whether the line is short or 3000 characters long.
        QCOMPARE(list->horizontalScrollBar()->maximum() + list->viewport()->width(), extent);
    }
}

// With the worker held in its loop, every action tried during the run must leave the queue, the
// level and the boxes as they were. Once the worker is released, "Start!" must work again.
void QueueTest::refusedWhileRunning()
{
    testsupport::ProgramFolder folder;
    CopyAnnouncement(folder);
    FakeDesktop desktop;
    WorkerScope worker;
    worker.holding = true;
    Windows w;
    TForm2* form = w.form2.get();
    form->FormDropFiles({"/data/a.zip", "/data/b.zip"});
    // Item 11 is the "best" level, as startWords_data shows.
    ChooseItem(form->Control<QComboBox>("ComboBox5"), 11);
    QTest::mouseClick(form->Control("Button1"), Qt::LeftButton);
    // "working" in Label22 shows that the worker has reached its hold loop, so the run is in
    // progress.
    QTRY_VERIFY_WITH_TIMEOUT(form->ControlText("Label22") == "working", testsupport::LongWaitMs);
    QVERIFY(form->RunInProgress());

    const QStringList lines = Lines(form);
    form->Control<QCheckBox>("CheckBox6")->setChecked(true);
    QTest::mouseClick(form->Control("Button1"), Qt::LeftButton);
    form->FormDropFiles({"/data/c.zip"});
    QTest::mouseClick(form->Control("Button3"), Qt::LeftButton);
    ChooseItem(form->Control<QComboBox>("ComboBox5"), 0);
    QTest::mouseClick(form->Control("Button2"), Qt::LeftButton);

    // The second "Start!" click made no new worker.
    QCOMPARE(worker.created, 1);
    QCOMPARE(Lines(form), lines);
    QCOMPARE(app::State().queueCount, 2);
    QCOMPARE(form->ControlText("Label18"), QStringLiteral("2"));
    // Choosing item 0 during the run did not change the level word, and the combo stays at item
    // 11.
    QCOMPARE(shared::LevelWord(shared::Words().level), QStringLiteral("best"));
    QCOMPARE(form->Control<QComboBox>("ComboBox5")->currentIndex(), 11);
    QVERIFY(form->Control<QCheckBox>("CheckBox12")->isChecked());
    QVERIFY(form->Control<QCheckBox>("CheckBox6")->isChecked());
    QVERIFY(desktop.boxes.isEmpty());

    // Once the run has ended, "Start!" starts the next one.
    worker.hold.release();
    QVERIFY(worker.WaitEnd());
    QVERIFY(!form->RunInProgress());
    // The next thread gets no semaphore, so it records and ends at once.
    worker.holding = false;
    QTest::mouseClick(form->Control("Button1"), Qt::LeftButton);
    QVERIFY(worker.WaitEnd());
    QCOMPARE(worker.created, 2);
}

void QueueTest::closeWhileRunning_data()
{
    QTest::addColumn<bool>("answer");
    // clang-format off
    QTest::newRow("Yes") << true;
    QTest::newRow("No") << false;
    // clang-format on
}

// The yes/no answer decides whether closing during a run goes ahead. Either way it is asked
// exactly once, and the product page is opened. With No, the run goes on, and WorkerScope's
// destructor frees the thread.
void QueueTest::closeWhileRunning()
{
    QFETCH(bool, answer);
    testsupport::ProgramFolder folder;
    CopyAnnouncement(folder);
    FakeDesktop desktop;
    desktop.answer = answer;
    WorkerScope worker;
    worker.holding = true;
    Windows w;
    w->show();
    w->FormDropFiles({"/data/a.zip"});
    QTest::mouseClick(w->Control("Button1"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w->ControlText("Label22") == "working", testsupport::LongWaitMs);

    // QWidget::close returns true only when the window did close.
    QCOMPARE(w->close(), answer);
    QCOMPARE(desktop.Count("yesno"), 1);
    QCOMPARE(desktop.opened, QStringList{app::PageUrl("ProductPageUrl")});
    if (answer) {
        // The worker was asked to stop, its program was stopped, and it has
        // ended before the window closed.
        QVERIFY(shared::Session().stopRequested);
        QVERIFY(worker.launcher.stops >= 1);
        QVERIFY(!w->RunInProgress());
        QVERIFY(!w->isVisible());
    } else {
        QVERIFY(!shared::Session().stopRequested);
        QCOMPARE(worker.launcher.stops.load(), 0);
        QVERIFY(w->RunInProgress());
        QVERIFY(w->isVisible());
    }
}

// The first argument is the program's name and is dropped. Relative paths are resolved against
// "/home/u" and cleaned, so "../x/b.rar" becomes "/home/x/b.rar" and "/srv/www//" becomes
// "/srv/www".
void QueueTest::commandLinePaths_data()
{
    // The paths a file manager's "Open with" gives the window (Exec=zembrick
    // %F), against the working folder "/home/u".
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("paths");
    // clang-format off
    QTest::newRow("none")          << QStringList{"zembrick"}                            << QStringList{};
    QTest::newRow("absolute")      << QStringList{"zembrick", "/data/a.zip", "/data/b.7z"} << QStringList{"/data/a.zip", "/data/b.7z"};
    QTest::newRow("relative")      << QStringList{"zembrick", "a.zip", "../x/b.rar"}     << QStringList{"/home/u/a.zip", "/home/x/b.rar"};
    QTest::newRow("folder")        << QStringList{"zembrick", "site/", "/srv/www//"}     << QStringList{"/home/u/site", "/srv/www"};
    QTest::newRow("empty skipped") << QStringList{"zembrick", "", "a.zip"}               << QStringList{"/home/u/a.zip"};
    // clang-format on
}

void QueueTest::commandLinePaths()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, paths);
    // CommandLinePaths is called directly, with no window, and the working folder is passed in.
    QCOMPARE(CommandLinePaths(arguments, "/home/u"), paths);
}

// The class is declared in this .cpp, so its moc output must be included here for Q_OBJECT.
QTEST_MAIN(QueueTest)
#include "tst_queue.moc"
