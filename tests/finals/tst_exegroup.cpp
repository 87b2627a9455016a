// The executable group: its list file, its ladder cut by the level, the
// filter choice, the chains of the strong compressors and the winner, against
// a recording launcher that leaves archives of scripted sizes.
#include "finalfixture.h"

#include "worker/finaltables.h"
#include "worker/phases.h"

#include <QDir>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>

using namespace shared;

// Each slot begins with Enter, which rebuilds the whole fixture, and cleanup tears it down again,
// so no row sees another row's window ticks, scripted sizes or recorded runs.
class ExeGroupTest : public QObject {
    Q_OBJECT

    finalstest::Fixture f_;

    // "lz09=10000 rep=-1 ..." -> archive sizes by the tags' trial names.
    void Sizes(const QString& text)
    {
        // Each blank-separated "tag=size" pair is keyed by the tag's trial archive name, so Sizes
        // must follow Enter, which sets those names. For example, "lz09=10000 rep=-1" gives lz09's
        // archive 10,000 bytes and rep's none, because the fixture's script skips negative sizes.
        // A tag left out also gets no archive.
        for (const QString& pair : text.split(' ', Qt::SkipEmptyParts))
            f_.sizes.insert(ThisGroup().extTrialArchive[pair.section('=', 0, 0).toStdString()],
                            pair.section('=', 1).toLongLong());
    }
    // Ticks each blank-separated box name in the fake window; an empty text ticks nothing and
    // leaves every box as Start made it.
    void Tick(const QString& boxes)
    {
        for (const QString& b : boxes.split(' ', Qt::SkipEmptyParts))
            f_.window->SetChecked(b.toLatin1().constData(), true);
    }
    // The tags whose trial started, in order.
    QStringList Started()
    {
        // Goes through the runs in the order the launcher recorded them, so the list shows which
        // trial started when. A run naming two trial archives would add both tags, in table order.
        QStringList out;
        for (const auto& run : f_.launcher->runs)
            for (size_t i = 0; i < MethodTags.size(); ++i)
                if (run.args.contains(ThisGroup().extTrialArchive.at(i)))
                    out << Text(MethodTags[i].tag);
        return out;
    }
    // The first recorded run that names the tag's trial archive, or null when that trial never
    // started. The pointer points into launcher->runs and stays valid only until the next Start or
    // Stop resets the launcher.
    const testsupport::RecordedRun* RunOf(const char* tag)
    {
        for (const auto& run : f_.launcher->runs)
            if (run.args.contains(ThisGroup().extTrialArchive[tag]))
                return &run;
        return nullptr;
    }
    // Trial archives are named "<base>.arc_<tag>0.arc" under res, so this lists any of them still
    // on disk. Each test that calls it expects an empty list after ExeGroupTrials.
    QStringList Left()
    {
        return QDir(f_.folder->path() + "/res").entryList({f_.base + ".arc_*"}, QDir::Files);
    }
    // As the group loop enters the group.
    void Enter(const QString& level)
    {
        // Start resets all state, so Label22 and exeGroupDone must be set after it. Enter puts the
        // group caption the group loop would show on Label22 and marks the executable group as
        // entered.
        f_.Start(level);
        f_.window->findChild<QLabel*>("Label22")->setText("Test - 1 / 1 - EXE");
        ThisItem().exeGroupDone = 1;
    }

private slots:
    // Runs after every row, so each Enter builds on a fresh program folder and fresh fakes.
    void cleanup() { f_.Stop(); }

    // At "fastest" only the list file is written.
    void fastestWritesOnlyTheList()
    {
        Enter("fastest");
        worker::ExeGroupTrials();
        // At "fastest" the launcher is never called, Label22 keeps the group caption and the best
        // method stays the "lzma" that Start set.
        QVERIFY(f_.launcher->runs.empty());
        QCOMPARE(f_.window->Text("Label22"), QString("Test - 1 / 1 - EXE"));
        QCOMPARE(ThisGroup().bestMethod, QString("lzma"));
        QCOMPARE(ThisItem().exeGroupListFile, f_.T("_exe_dll_in.txt"));
        QFile list(FilePath(ThisItem().exeGroupListFile));
        QVERIFY(list.open(QIODevice::ReadOnly));
        const QString dir = ThisItem().absExtractDir;
        // The list always names these five executable extensions, each rooted at absExtractDir and
        // ending in CRLF, even though groupExt holds only ".EXE".
        QCOMPARE(QString::fromUtf8(list.readAll()), dir + "/*.EXE\r\n" + dir + "/*.DLL\r\n" + dir +
                                                        "/*.OCX\r\n" + dir + "/*.SFX\r\n" + dir +
                                                        "/*.SYS\r\n");
    }

    // The ladder is cut by the level; the strong compressors' captions show
    // even while their boxes are unticked.
    void ladderByLevel_data()
    {
        QTest::addColumn<QString>("level");
        QTest::addColumn<QStringList>("started");
        // The last distinct "n / m" counter text noted on Label24 while the group runs.
        QTest::addColumn<QString>("lastNumbered");
        // The store, rep and both filter trials start first at every level except "fastest"; later
        // levels only add to this list.
        const QStringList fast = {"lz09", "rep", "lz01", "lz03"};
        // clang-format off
        QTest::newRow("fast") << "fast" << fast << "2 / 2";
        QTest::newRow("normal") << "normal" << fast + QStringList{"lz2", "lz02"} << "4 / 5";
        QTest::newRow("good") << "good" << fast + QStringList{"lz2", "lz02", "lz04"} << "5 / 5";
        QTest::newRow("best") << "best" << fast + QStringList{"lz2", "lz02", "lz04", "lz06"} << "6 / 6";
        QTest::newRow("ultra") << "ultra" << fast + QStringList{"lz2", "lz02", "lz04", "lz06", "lz05", "lz07"} << "9 / 9";
        QTest::newRow("extreme2") << "extreme2" << fast + QStringList{"lz2", "lz02", "lz04", "lz06", "lz05", "lz07"} << "9 / 9";
        // clang-format on
    }
    void ladderByLevel()
    {
        QFETCH(QString, level);
        QFETCH(QStringList, started);
        QFETCH(QString, lastNumbered);
        Enter(level);
        // Only the store trial leaves an archive, so it must end as the winner at every level.
        Sizes("lz09=1000");
        worker::ExeGroupTrials();
        QCOMPARE(Started(), started);
        // The desktop notes Label24 at every elapsed-time step, so the same counter text can
        // appear several times; duplicates are removed before the last counter text is taken.
        QStringList numbered = f_.desktop->Noted("Label24").filter(QRegularExpression("^\\d+ / \\d+$"));
        numbered.removeDuplicates();
        QCOMPARE(numbered.last(), lastNumbered);
        // This caption is noted although no strong compressor box is ticked.
        QVERIFY(f_.desktop->Noted("Label24").contains("mcm083_fast (EXE)"));
        QCOMPARE(ThisItem().trialSize["lz08"], qint64(-1)); // no method: never an archive
        QCOMPARE(ThisGroup().bestMethod, QString("lz09"));
        QVERIFY(Left().isEmpty());
        // The store trial and an LZMA trial in full.
        const QString common = "-r|-t|-ep1|-di|-lc2000mb|-ld1600mb";
        QCOMPARE(RunOf("lz09")->args.join('|'), "a|-m0|" + common + "|-mt2|" +
                                                    ThisGroup().extTrialArchive["lz09"] + "|@" +
                                                    ThisItem().exeGroupListFile);
        // lz02 starts only from "normal" up; in the "fast" row no run names it and this check is
        // skipped.
        if (auto* run = RunOf("lz02"))
            QCOMPARE(run->args.join('|'),
                     "a|-mx|" + common +
                         "|-m=rep:512mb+exe2+delta+tempfile+lzma:a1:bt4:lc3:lp0:pb2:d128mb:fb128|-mt2|" +
                         ThisGroup().extTrialArchive["lz02"] + "|@" + ThisItem().exeGroupListFile);
    }

    // The strong compressors get "exe2" only when the trial with both
    // filters was strictly smaller than the plain one.
    void exeFilter_data()
    {
        QTest::addColumn<QString>("sizes");
        QTest::addColumn<QString>("filter");
        // clang-format off
        QTest::newRow("smaller by one byte") << "lz01=9000 lz03=8999" << "exe2";
        QTest::newRow("equal") << "lz01=9000 lz03=9000" << "exe";
        QTest::newRow("larger") << "lz01=9000 lz03=9001" << "exe";
        // With an archive from only one of the two trials, these rows pin the outcome: a lone lz01
        // archive still gives "exe2", while a lone lz03 archive gives "exe".
        QTest::newRow("both filters left nothing") << "lz01=9000" << "exe2";
        QTest::newRow("plain left nothing") << "lz03=9000" << "exe";
        QTest::newRow("neither left anything") << "" << "exe";
        // clang-format on
    }
    void exeFilter()
    {
        QFETCH(QString, sizes);
        QFETCH(QString, filter);
        Enter("fast");
        // Starting from "exe2" shows that the rows expecting "exe" get a value that was set again,
        // not one kept from an earlier item.
        ThisItem().exeFilter = "exe2"; // an earlier item's choice
        Sizes("lz09=10000 " + sizes);
        // These ticks make the razor and paq8px trials start; their methods show which filter was
        // chosen.
        Tick("CheckBox37 CheckBox33");
        worker::ExeGroupTrials();
        QCOMPARE(ThisItem().exeFilter, filter);
        const auto* razor = RunOf("exe_razor");
        QVERIFY(razor);
        QVERIFY(razor->args.contains("-m=rep:512mb+" + filter + "+delta+tempfile+razor1037:64M"));
        const auto* paq = RunOf("exe_paq8px");
        QVERIFY(paq);
        QVERIFY(paq->args.contains("-m=" + filter + "+delta+paq8px159:3+rep:512mb"));
    }

    // The store trial starts as the best; a candidate wins only when
    // strictly smaller and at least 1 byte; a tie keeps the earlier one.
    void selection_data()
    {
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("ticked");
        QTest::addColumn<QString>("sizes");
        QTest::addColumn<QString>("winner");
        QTest::addColumn<qint64>("best");
        // clang-format off
        QTest::newRow("lz01 beats the store, lz03 only ties it")
            << "fast" << "" << "lz09=10000 rep=10000 lz01=9500 lz03=9500" << "lz01" << qint64(9500);
        QTest::newRow("store only") << "fast" << "" << "lz09=10000" << "lz09" << qint64(10000);
        QTest::newRow("rep ties the store") << "fast" << "" << "lz09=10000 rep=10000" << "lz09" << qint64(10000);
        QTest::newRow("rep first on a tie") << "fast" << "" << "lz09=10000 rep=5000 lz01=5000" << "rep" << qint64(5000);
        // Archives of 0 bytes are below the 1-byte floor, so the store's 10,000 stands.
        QTest::newRow("empty archives never win")
            << "fast" << "" << "lz09=10000 rep=0 lz01=0 lz03=0" << "lz09" << qint64(10000);
        // Without a store archive the best size stays -1, and no positive size is strictly smaller
        // than -1, so nothing replaces lz09.
        QTest::newRow("a missing store cannot be beaten")
            << "fast" << "" << "rep=500 lz01=400" << "lz09" << qint64(-1);
        // The tie order these rows pin differs from the order in which trials start: ladderByLevel
        // has lz01 starting before lz2 and lz06 before lz07, yet lz2 and lz07 win the ties here.
        QTest::newRow("lz2 before lz05 and lz01 on a tie")
            << "ultra" << "" << "lz09=10000 lz01=5000 lz05=5000 lz2=5000" << "lz2" << qint64(5000);
        QTest::newRow("lz07 before lz06 on a tie")
            << "ultra" << "" << "lz09=10000 lz06=4000 lz07=4000" << "lz07" << qint64(4000);
        QTest::newRow("one byte smaller wins")
            << "normal" << "" << "lz09=10000 lz2=5000 lz02=4999" << "lz02" << qint64(4999);
        QTest::newRow("strong compressor")
            << "fast" << "CheckBox27 CheckBox28 CheckBox29" << "lz09=10000 lz01=5000 exe_zpaq_m5=3000"
            << "exe_zpaq_m5" << qint64(3000);
        QTest::newRow("MCM 0.84 before 0.83 on a tie")
            << "fast" << "CheckBox22 CheckBox21 CheckBox25" << "lz09=10000 exe_mcm084_max=3000 exe_mcm083_max=3000"
            << "exe_mcm084_max" << qint64(3000);
        // clang-format on
    }
    void selection()
    {
        QFETCH(QString, level);
        QFETCH(QString, ticked);
        QFETCH(QString, sizes);
        QFETCH(QString, winner);
        QFETCH(qint64, best);
        Enter(level);
        Tick(ticked);
        Sizes(sizes);
        worker::ExeGroupTrials();
        QCOMPARE(ThisGroup().bestMethod, winner);
        QCOMPARE(ThisGroup().bestSize, best);
        // The store trial's size is also kept under "copy".
        QCOMPARE(ThisItem().trialSize["copy"], ThisItem().trialSize["lz09"]);
        QVERIFY(Left().isEmpty());
        // no slot of a trial that left nothing or did not run can win
        QVERIFY(ThisItem().trialSize["exe_razor"] == -1);
    }

    // The weaker modes of a compressor run only when the stronger ones gave
    // nothing; of one MCM version's modes at most one starts.
    void chains_data()
    {
        QTest::addColumn<QString>("ticked");
        QTest::addColumn<QString>("sizes");
        QTest::addColumn<QStringList>("strong"); // the strong trials that started
        // clang-format off
        QTest::newRow("all MCM modes: only the two max modes")
            << "CheckBox22 CheckBox21 CheckBox23 CheckBox24 CheckBox25" << "exe_mcm084_max=100"
            << QStringList{"exe_mcm084_max", "exe_mcm083_max"};
        QTest::newRow("MCM 0.84 max left nothing: 0.83 max only")
            << "CheckBox22 CheckBox21 CheckBox23" << ""
            << QStringList{"exe_mcm084_max", "exe_mcm083_max"};
        QTest::newRow("MCM without max: 0.84 high, then 0.83 high")
            << "CheckBox22 CheckBox23 CheckBox24" << ""
            << QStringList{"exe_mcm084_high", "exe_mcm083_high"};
        // Here an archive from 0.84 mid stops every 0.83 mode; compare the first row, where an
        // archive from 0.84 max let 0.83 max run.
        QTest::newRow("MCM 0.84 gave an archive: no 0.83 lower mode")
            << "CheckBox22 CheckBox24" << "exe_mcm084_mid=100" << QStringList{"exe_mcm084_mid"};
        QTest::newRow("TPAQX gave an archive: no TPAQ")
            << "CheckBox10 CheckBox11 CheckBox2" << "exe_tpaqx=100" << QStringList{"exe_tpaqx"};
        QTest::newRow("TPAQX gave nothing: TPAQ")
            << "CheckBox10 CheckBox11 CheckBox2" << "" << QStringList{"exe_tpaqx", "exe_tpaq"};
        QTest::newRow("ZPAQ down the chain until one gives an archive")
            << "CheckBox27 CheckBox28 CheckBox29 CheckBox30 CheckBox31 CheckBox32" << "exe_zpaq_m3=100"
            << QStringList{"exe_zpaq_m5", "exe_zpaq_m4", "exe_zpaq_m3"};
        QTest::newRow("ZPAQ box unticked") << "CheckBox28" << "" << QStringList{};
        // clang-format on
    }
    void chains()
    {
        QFETCH(QString, ticked);
        QFETCH(QString, sizes);
        QFETCH(QStringList, strong);
        Enter("fast");
        Tick(ticked);
        // The store and rep archives are the same in every row, so only the row's sizes decide how
        // far each chain goes.
        Sizes("lz09=10000 rep=5000 " + sizes);
        worker::ExeGroupTrials();
        QStringList started = Started();
        // Strong compressor trials carry the "exe_" prefix; the ladder trials are dropped from the
        // list.
        started.removeIf([](const QString& t) { return !t.startsWith("exe_"); });
        QCOMPARE(started, strong);
    }

    // The size budgets: equality passes; PAQ8px is bounded by the store size.
    void budgets_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("spin");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<qint64>("charged");
        QTest::addColumn<bool>("runs");
        // clang-format off
        QTest::newRow("razor at the limit") << "CheckBox37" << "SpinEdit23" << 300 << "exe_razor" << qint64(0) << true;
        QTest::newRow("razor one byte over") << "CheckBox37" << "SpinEdit23" << 300 << "exe_razor" << qint64(1) << false;
        QTest::newRow("lpaq8 at the limit") << "CheckBox35" << "SpinEdit22" << 300 << "exe_lpaq8" << qint64(0) << true;
        // clang-format on
    }
    void budgets()
    {
        QFETCH(QString, box);
        QFETCH(QString, spin);
        QFETCH(int, limit);
        QFETCH(QString, tag);
        QFETCH(qint64, charged);
        QFETCH(bool, runs);
        Enter("fast");
        Tick(box);
        f_.window->SetSpin(spin.toLatin1().constData(), limit);
        // Both budgets get the same charge, so whichever box a row ticks finds its budget already
        // charged.
        ThisItem().budgets.razor = ThisItem().budgets.lpaq8 = charged;
        Sizes(QString("lz09=1000 rep=%1").arg(qint64(limit) * 1048576));
        worker::ExeGroupTrials();
        QCOMPARE(Started().contains(tag), runs);
    }
};

QTEST_MAIN(ExeGroupTest)
#include "tst_exegroup.moc"
