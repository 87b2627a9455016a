// The remainder trials: nine runs over everything no method list claims,
// their gates, and the choice of the candidate that becomes TrialArchive.
#include "trialfixture.h"

#include "platform/filesystem.h"
#include "shared/state.h"
#include "trials/routines.h"
#include "trials/trialtables.h"

#include <QRegularExpression>
#include <QTest>

using namespace shared;
using namespace testtrials;

namespace {

// The "-x@" lists in the order every run passes them.
// clang-format off
const QStringList ExclusionOrder = QString(
    "lzma ppmd wav7 d4w bmp7 d3p d4p ppmd4 jpg7 def lzma2 lzmamyx lzma2myx jpg72 lzma_rep_8192_dict_p_lzp "
    "ppmd32_rep_8192_dict_p_lzp d4 d3 ppmd10 ppmd12 ppmd16 ppmd24 ppmd20 ppmd28 rep_8192 rep_8192_dict "
    "rep_8192_dict_p_lzp grzip_m2 lzmahc4 bcj11 bcj12 bcj21 bcj22 d8 d16 d32 b2 copy lz01 lz02 lz03 lz04 "
    "lz05 lz06 lz07 lz08 lz09 lz2 bt2 bt3 d2 mxg mxge2 mxlz mxlze2 mxg2 mxge rep knz_cm_bwts mcm084_max "
    "mcm084_high mcm084_mid mcm084_fast mcm083_max mcm083_high mcm083_mid mcm083_fast exe_mcm084_max "
    "exe_mcm084_high exe_mcm084_mid exe_mcm084_fast exe_mcm083_max exe_mcm083_high exe_mcm083_mid "
    "exe_mcm083_fast lzp_L4 zpaq_m5 zpaq_m4 zpaq_m3 zpaq_m2 zpaq_m1 paq8px lpaq8 fp8 razor mm1_lzma "
    "mm_lzma008 exe_razor exe_tpaq exe_tpaqx exe_lpaq8 exe_paq8px exe_fp8 exe_zpaq_m1 exe_zpaq_m2 "
    "exe_zpaq_m3 exe_zpaq_m4 exe_zpaq_m5").split(' ');
// clang-format on

bool OnlyWhenWon(const QString& tag)
{
    // The eight names here, plus the 19 tags starting "exe_" and the 8 starting "mcm08", make the
    // 35 conditional tags that table() expects. "mcm08" catches mcm084_* and mcm083_*; the
    // exe_mcm08 tags are already caught by "exe_".
    static const QStringList named = {"lzma_rep_8192_dict_p_lzp",
                                      "ppmd32_rep_8192_dict_p_lzp",
                                      "rep_8192",
                                      "rep_8192_dict",
                                      "rep_8192_dict_p_lzp",
                                      "grzip_m2",
                                      "mm1_lzma",
                                      "mm_lzma008"};
    // A conditional tag's list is passed only for a won tag; every other tag's list is always
    // passed.
    return named.contains(tag) || tag.startsWith("exe_") || tag.startsWith("mcm08");
}

// The lists a run passes when exactly the tags in won have a group.
QStringList ExpectedExclusions(const QStringList& won)
{
    // Follows ExclusionOrder, so the result also checks the order of the lists. For example, "rep"
    // always gives "-x@res/T_rep_in.txt", while "rep_8192" gives its list only when won holds it.
    QStringList out;
    for (const QString& tag : ExclusionOrder)
        if (!OnlyWhenWon(tag) || won.contains(tag))
            out << "-x@res/T_" + tag + "_in.txt";
    return out;
}

// A run's arguments with the block of "-x@" lists cut out (checked apart).
QStringList WithoutExclusions(const QStringList& args)
{
    // The remaining arguments keep their order, so the comparison still checks where the output
    // and the master list stand.
    QStringList out;
    for (const QString& arg : args)
        if (!arg.startsWith("-x@"))
            out << arg;
    return out;
}

// The shared middle of the method strings of runs 3 and 7, spliced between "rep:128mb" and each
// run's final method.
const QString Lzp = "+dict:128mb:c80:l8192:m400:s100+lzp:256mb:92%:145:h23:d1mb+tempfile";

} // namespace

// Each slot builds an Item, sets controls or item state, calls trials::RunAdditionalTests, and
// then reads the launcher's recorded runs, the desktop's readings and ThisItem().
class RemainderTest : public QObject {
    Q_OBJECT

private slots:
    void table()
    {
        // Every tag of the exclusion table is a method tag, each once, in the
        // order above; the conditional ones are exactly the 35.
        QStringList tags;
        int conditional = 0;
        for (const trials::ExclusionRow& row : trials::ExclusionTable()) {
            // A negative TagIndex means the table names a tag that is not a method tag.
            QVERIFY2(TagIndex(row.tag) >= 0, row.tag.data());
            tags << trials::Text(row.tag);
            // The table's own flag must agree with the name and prefix rule in OnlyWhenWon.
            QCOMPARE(row.onlyWhenWon, OnlyWhenWon(trials::Text(row.tag)));
            conditional += row.onlyWhenWon;
        }
        QCOMPARE(tags, ExclusionOrder);
        // Since every tag is known, an equal set size means the table covers every method tag.
        QCOMPARE(QSet<QString>(tags.begin(), tags.end()).size(), qsizetype(MethodTags.size()));
        QCOMPARE(conditional, 35);
        // Every named value of every template is known.
        Item item;
        for (const trials::RemainderRun& run : trials::RemainderRunTable())
            for (std::string_view templ : {run.memory, run.method, run.thread})
                ExpandArgs(templ);
        for (const trials::SizeSwitchRow& row : trials::SizeSwitchTable())
            for (std::string_view templ : {row.first, row.second})
                QCOMPARE(ExpandArgs(templ).size(), qsizetype(1));
    }

    void runArguments_data()
    {
        QTest::addColumn<int>("run");
        QTest::addColumn<QStringList>("expected");
        // Every run except run 2 carries these switches unchanged.
        const QStringList common = Common();
        const QString list = "@res/T_in.txt";
        // clang-format off
        QTest::newRow("1 lzma") << 1 << QStringList{"a", "-mx"} + common + QStringList{"-mt2", "res/T.arc_lzma", list};
        // Run 2 is an update ("-u") into the same _lzma archive as run 1, with its own switch set
        // instead of the common ones.
        QTest::newRow("2 update") << 2
            << QStringList{"a", "-u", "-mx", "-r", "-t", "-ep1", "-di", "-lc64mb", "-ld128mb", "-mt2", "res/T.arc_lzma", list};
        QTest::newRow("3 ppmd") << 3 << QStringList{"a", "-mx"} + common
            + QStringList{"-m=rep:128mb" + Lzp + "+ppmd:mem512mb:o16", "-mt2", "res/T.arc_ppmd", list};
        QTest::newRow("4 def") << 4 << QStringList{"a", "-mx"} + common
            + QStringList{"-m=rep:128mb+exe+delta+lzma:a1:bt4:mc0:lc3:lp0:pb2:d128mb:fb128", "-mt2", "res/T.arc_def", list};
        // Run 5 is the only run with "-mc:exe/exe2", and it stands before the common switches.
        QTest::newRow("5 lzma2") << 5 << QStringList{"a", "-mx", "-mc:exe/exe2"} + common
            + QStringList{"-mt2", "res/T.arc_lzma2", list};
        QTest::newRow("6 d4") << 6 << QStringList{"a", "-mx"} + common
            + QStringList{"-m=rep:128mb+exe2+delta+lzma:a1:bt4:mc0:lc3:lp0:pb2:d128mb:fb128", "-mt2", "res/T.arc_d4", list};
        // Run 7 writes the _bcj21 output and is the only run with "-mt4", taken from the grzip
        // thread count.
        QTest::newRow("7 grzip") << 7 << QStringList{"a", "-mx"} + common
            + QStringList{"-m=rep:128mb" + Lzp + "+grzip:8mb:m1:l2048:h15:a", "-mt4", "res/T.arc_bcj21", list};
        // Run 8 stores ("-m0") into _bcj22 and has no "-m=" method.
        QTest::newRow("8 store") << 8 << QStringList{"a", "-m0"} + common + QStringList{"-mt2", "res/T.arc_bcj22", list};
        QTest::newRow("9 d3") << 9 << QStringList{"a", "-mx"} + common
            + QStringList{"-m=rep:128mb+exe+delta+lzma:a1:bt4:mc0:lc8:lp0:pb0:d128mb:fb128", "-mt2", "res/T.arc_d3", list};
        // clang-format on
    }

    void runArguments()
    {
        QFETCH(int, run);
        QFETCH(QStringList, expected);
        Item item;
        ThisItem().methodWonFlag["grzip_m2"] = 1;
        ThisItem().methodWonFlag["exe_fp8"] = 1;
        ThisItem().methodWonFlag["lzma"] = 1;
        trials::RunAdditionalTests();
        const auto runs = item.launcher.Packing();
        // At the default level all nine runs pack.
        QCOMPARE(runs.size(), size_t(9));
        // Rows count runs from 1.
        const QStringList& args = runs[size_t(run - 1)].args;
        QCOMPARE(WithoutExclusions(args), expected);
        // The lists stand together, between the output and the master list.
        const QStringList exclusions = ExpectedExclusions({"grzip_m2", "exe_fp8"});
        // With the master list last, N lists fill indexes size-1-N through size-2.
        QCOMPARE(args.mid(args.size() - 1 - exclusions.size(), exclusions.size()), exclusions);
        // Both captions read "Additional test - n" while run n is made, and every run is hidden.
        QVERIFY(runs[size_t(run - 1)].hidden);
        QCOMPARE(runs[size_t(run - 1)].label22, QString("Additional test - %1").arg(run));
        QCOMPARE(runs[size_t(run - 1)].label24, QString("Additional test - %1").arg(run));
    }

    void exclusions_data()
    {
        QTest::addColumn<QStringList>("won");
        // clang-format off
        QTest::newRow("none") << QStringList{};
        // None of these tags is conditional, so the expected lists equal those of the "none" row.
        QTest::newRow("always-passed tags change nothing") << QStringList{"lzma", "rep", "lz2", "razor"};
        QTest::newRow("one conditional") << QStringList{"mm_lzma008"};
        // The first conditional tag in the order and the last tag of the order.
        QTest::newRow("first and last") << QStringList{"lzma_rep_8192_dict_p_lzp", "exe_zpaq_m5"};
        // With every tag won, each list in ExclusionOrder is expected.
        QTest::newRow("all") << ExclusionOrder;
        // clang-format on
    }

    void exclusions()
    {
        QFETCH(QStringList, won);
        Item item;
        for (const QString& tag : won)
            ThisItem().methodWonFlag[tag.toStdString()] = 1;
        trials::RunAdditionalTests();
        const QStringList expected = ExpectedExclusions(won);
        // Every packing run must pass the same lists in the same order.
        for (const RecordedRun& run : item.launcher.Packing()) {
            QStringList lists;
            for (const QString& arg : run.args)
                if (arg.startsWith("-x@"))
                    lists << arg;
            QCOMPARE(lists, expected);
        }
    }

    void threadSwitches_data()
    {
        QTest::addColumn<bool>("lowCpu");
        QTest::addColumn<bool>("checkBox4");
        QTest::addColumn<int>("grzipThreads");
        // Columns: CheckBox6 (one thread), CheckBox4, and the grzip thread count (SpinEdit15).
        QTest::addColumn<QStringList>("expected"); // the thread switch of runs 1 to 9, "" when none
        // clang-format off
        QTest::newRow("default") << false << false << 4
                                 << QStringList{"-mt2", "-mt2", "-mt2", "-mt2", "-mt2", "-mt2", "-mt4", "-mt2", "-mt2"};
        // The grzip thread count reaches only run 7.
        QTest::newRow("grzip threads") << false << false << 16
                                       << QStringList{"-mt2", "-mt2", "-mt2", "-mt2", "-mt2", "-mt2", "-mt16", "-mt2", "-mt2"};
        // The one-thread box gives "-mt1" everywhere, overriding the grzip count in run 7.
        QTest::newRow("one thread") << true << false << 4
                                    << QStringList{"-mt1", "-mt1", "-mt1", "-mt1", "-mt1", "-mt1", "-mt1", "-mt1", "-mt1"};
        // An empty string means the run has no "-mt" argument at all; CheckBox4 removes the switch
        // only from runs 5 and 8.
        QTest::newRow("CheckBox4 leaves runs 5 and 8 bare")
            << false << true << 4 << QStringList{"-mt2", "-mt2", "-mt2", "-mt2", "", "-mt2", "-mt4", "", "-mt2"};
        // clang-format on
    }

    void threadSwitches()
    {
        QFETCH(bool, lowCpu);
        QFETCH(bool, checkBox4);
        QFETCH(int, grzipThreads);
        QFETCH(QStringList, expected);
        Item item;
        item.window.SetChecked("CheckBox6", lowCpu);
        item.window.SetChecked("CheckBox4", checkBox4);
        item.window.SetSpin("SpinEdit15", grzipThreads);
        trials::RunAdditionalTests();
        const auto runs = item.launcher.Packing();
        QCOMPARE(runs.size(), size_t(9));
        for (size_t i = 0; i < runs.size(); ++i) {
            QString found;
            // The last "-mt" argument wins; found stays empty when there is none.
            for (const QString& arg : runs[i].args)
                if (arg.startsWith("-mt"))
                    found = arg;
            QCOMPARE(found, expected[qsizetype(i)]);
        }
    }

    // Rules read from the rows (P, G are SpinEdit7 and SpinEdit8 in MB, 1048576 bytes each). The
    // ppmd run needs S <= P. The grzip run needs rep + grzip budget used <= G. The size switches
    // are the lzma set when S > G, the grzip set when P < S <= G, and none otherwise.
    void gates_data()
    {
        QTest::addColumn<qint64>("source");
        QTest::addColumn<int>("ppmdMb");
        QTest::addColumn<int>("grzipMb");
        QTest::addColumn<qint64>("rep");
        QTest::addColumn<qint64>("grzipUsed");
        QTest::addColumn<bool>("ppmdRuns");
        QTest::addColumn<bool>("grzipRuns");
        QTest::addColumn<QStringList>("first");  // size switches of runs 1 and 5
        QTest::addColumn<QStringList>("second"); // of run 2
        const qint64 mb = 1048576;
        const QStringList none;
        const QStringList grzip{"-mc:ppmd/grzip"};
        const QStringList grzip2{"-mc:ppmd/grzip:m1"};
        const QStringList lzma{"-mc:ppmd/lzma:bt4:a1:mc0:lc3:lp0:pb2:d128mb:fb128",
                               "-mc:grzip/lzma:bt4:a1:mc0:lc3:lp0:pb2:d128mb:fb128"};
        const QStringList lzma2{"-mc:ppmd/lzma:fb128:bt4:a1:mc0:lc3:lp0:pb2:d32mb",
                                "-mc:grzip/lzma:fb128:bt4:a1:mc0:lc3:lp0:pb2:d32mb"};
        // clang-format off
        QTest::newRow("S = P") << 50 * mb << 50 << 300 << qint64(0) << qint64(0) << true << true << none << none;
        QTest::newRow("S = P + 1") << 50 * mb + 1 << 50 << 300 << qint64(0) << qint64(0) << false << true << grzip << grzip2;
        QTest::newRow("S = G") << 300 * mb << 50 << 300 << qint64(0) << qint64(0) << false << true << grzip << grzip2;
        // 300 MiB + 1 exceeds G = 300, so the lzma set applies. The grzip run still happens, since
        // it depends on rep and the used budget, not on S.
        QTest::newRow("S = G + 1") << 300 * mb + 1 << 50 << 300 << qint64(0) << qint64(0) << false << true << lzma << lzma2;
        // S = 200 MiB is within P = 400, so ppmd runs. S is above G = 100, though, so the lzma set
        // applies.
        QTest::newRow("P above G, S between") << 200 * mb << 400 << 100 << qint64(0) << qint64(0) << true << true << lzma << lzma2;
        QTest::newRow("R = G") << qint64(10) << 50 << 300 << 300 * mb << qint64(0) << true << true << none << none;
        // rep exceeds G by one byte, so only the grzip run is dropped; S = 10 bytes keeps the size
        // switches off.
        QTest::newRow("R = G + 1") << qint64(10) << 50 << 300 << 300 * mb + 1 << qint64(0) << true << false << none << none;
        QTest::newRow("used + R = G") << qint64(10) << 50 << 300 << 100 * mb << 200 * mb << true << true << none << none;
        QTest::newRow("used + R = G + 1") << qint64(10) << 50 << 300 << 100 * mb << 200 * mb + 1 << true << false << none << none;
        QTest::newRow("no rep trial, used = G") << qint64(10) << 50 << 300 << qint64(0) << 300 * mb << true << true << none << none;
        // Limits and sizes beyond 32 bits.
        QTest::newRow("3 GiB within 4096 MB") << 3072 * mb << 2048 << 4096 << 3072 * mb << 1024 * mb << false << true << grzip << grzip2;
        // 4096 MiB + 1 byte exceeds G. S = 5120 MiB exceeds G, so the lzma set applies and ppmd is
        // gated too.
        QTest::newRow("5 GiB above 4096 MB") << 5120 * mb << 2048 << 4096 << 4096 * mb << qint64(1) << false << false << lzma << lzma2;
        // clang-format on
    }

    void gates()
    {
        QFETCH(qint64, source);
        QFETCH(int, ppmdMb);
        QFETCH(int, grzipMb);
        QFETCH(qint64, rep);
        QFETCH(qint64, grzipUsed);
        QFETCH(bool, ppmdRuns);
        QFETCH(bool, grzipRuns);
        QFETCH(QStringList, first);
        QFETCH(QStringList, second);
        Item item;
        ThisItem().sourceSize = source;
        ThisItem().trialSize["rep"] = rep;
        ThisItem().budgets.grzip = grzipUsed;
        item.window.SetSpin("SpinEdit7", ppmdMb);
        item.window.SetSpin("SpinEdit8", grzipMb);
        trials::RunAdditionalTests();

        const QStringList outputs = item.launcher.Outputs();
        // _ppmd is run 3's output and _bcj21 is run 7's. The other seven outputs always appear.
        QCOMPARE(outputs.contains("_ppmd"), ppmdRuns);
        QCOMPARE(outputs.contains("_bcj21"), grzipRuns);
        QCOMPARE(outputs.size(), qsizetype(7 + ppmdRuns + grzipRuns));
        // A gated run still shows its captions and its time update.
        QCOMPARE(item.desktop.readings.size(), qsizetype(9));
        for (const RecordedRun& run : item.launcher.Packing()) {
            QStringList mc;
            for (const QString& arg : run.args)
                if (arg.startsWith("-mc:") && arg != "-mc:exe/exe2")
                    mc << arg;
            // The "-x@" lists and the "@res/T_in.txt" master list do not match this pattern, so
            // only the output argument is found.
            const QString output = run.args[run.args.indexOf(QRegularExpression("^res/T\\.arc_.*"))];
            // Runs 1 and 2 share the _lzma output; "-u" marks run 2.
            if (output == "res/T.arc_lzma" && run.args.contains("-u"))
                QCOMPARE(mc, second);
            else if (output == "res/T.arc_lzma" || output == "res/T.arc_lzma2")
                QCOMPARE(mc, first);
            else
                QCOMPARE(mc, QStringList{});
        }
        QCOMPARE(ThisItem().budgets.grzip, grzipUsed); // the remainder charges nothing
    }

    void levels_data()
    {
        QTest::addColumn<QString>("level");
        QTest::addColumn<QStringList>("outputs");
        QTest::addColumn<QString>("lastCaption");
        // clang-format off
        QTest::newRow("fastest") << "fastest" << QStringList{"_lzma", "_lzma"} << "Additional test - 2";
        QTest::newRow("fast") << "fast" << QStringList{"_lzma", "_lzma", "_ppmd", "_def"} << "Additional test - 4";
        QTest::newRow("normal") << "normal"
                                << QStringList{"_lzma", "_lzma", "_ppmd", "_def", "_lzma2", "_d4", "_bcj21", "_bcj22", "_d3"}
                                << "Additional test - 9";
        QTest::newRow("extreme2") << "extreme2"
                                  << QStringList{"_lzma", "_lzma", "_ppmd", "_def", "_lzma2", "_d4", "_bcj21", "_bcj22", "_d3"}
                                  << "Additional test - 9";
        // clang-format on
    }

    void levels()
    {
        QFETCH(QString, level);
        QFETCH(QStringList, outputs);
        QFETCH(QString, lastCaption);
        Item item;
        Words().level = shared::LevelOfWord(level).value();
        trials::RunAdditionalTests();
        QCOMPARE(item.launcher.Outputs(), outputs);
        // After the routine, both captions still show the last run made.
        QCOMPARE(item.window.Text("Label22"), lastCaption);
        QCOMPARE(item.window.Text("Label24"), lastCaption);
        // The time is updated before each run's captions, never after the last run.
        const QStringList shown = item.desktop.Noted("Label22");
        QCOMPARE(shown.size(), outputs.size());
        for (qsizetype i = 0; i < shown.size(); ++i)
            QCOMPARE(shown[i], i == 0 ? QString() : QString("Additional test - %1").arg(i));
        // The routine never sleeps.
        QVERIFY(item.desktop.sleeps.empty());
    }

    void levelReadAtEachTest_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("changedDuringRun");
        QTest::addColumn<QString>("changedTo");
        QTest::addColumn<int>("runs");
        QTest::addColumn<QString>("winner");
        // clang-format off
        QTest::newRow("normal, then fastest during run 2") << "normal" << 2 << "fastest" << 2 << "lzma";
        // Rising to "normal" during run 4 lets all nine runs happen. The choice then also weighs
        // bcj22 (100), which is smallest.
        QTest::newRow("fast, then normal during run 4") << "fast" << 4 << "normal" << 9 << "bcj22";
        // All nine runs are made, but the choice uses "fast", which weighs only lzma, ppmd and
        // def. ppmd's 800 wins over 850 and 900.
        QTest::newRow("normal, then fast during run 9") << "normal" << 9 << "fast" << 9 << "ppmd";
        // clang-format on
    }

    void levelReadAtEachTest()
    {
        // The window may rewrite the level word while the routine runs.
        QFETCH(QString, start);
        QFETCH(int, changedDuringRun);
        QFETCH(QString, changedTo);
        QFETCH(int, runs);
        QFETCH(QString, winner);
        Item item;
        // Once the base Run has recorded this run, runs.size() counts it. The level word changes
        // as the run numbered after returns, before the routine reads it again.
        struct Changing : ScriptedLauncher {
            int after = 0;
            QString level;
            int Run(const QString& program, const QStringList& args, bool hidden) override
            {
                const int status = ScriptedLauncher::Run(program, args, hidden);
                if (int(runs.size()) == after)
                    Words().level = shared::LevelOfWord(level).value();
                return status;
            }
        } launcher;
        launcher.after = changedDuringRun;
        launcher.level = changedTo;
        // Only these four outputs get written; every other run writes nothing.
        launcher.sizes = {{"_lzma", 900}, {"_ppmd", 800}, {"_def", 850}, {"_bcj22", 100}};
        Words().level = shared::LevelOfWord(start).value();
        trials::RunAdditionalTests();
        QCOMPARE(int(launcher.Packing().size()), runs);
        QCOMPARE(ThisItem().finalMethod, winner);
    }

    void choice_data()
    {
        QTest::addColumn<QString>("level");
        // Sizes by label in the order lzma ppmd def lzma2 d4 d3 bcj21 bcj22; -1: no archive.
        QTest::addColumn<QList<qint64>>("sizes");
        QTest::addColumn<QString>("winner");
        QTest::addColumn<qint64>("result"); // size of TrialArchive afterwards, -1: none
        using L = QList<qint64>;
        // clang-format off
        QTest::newRow("smallest wins") << "normal" << L{900, 800, 700, 600, 500, 400, 300, 350} << "bcj21" << qint64(300);
        // A candidate replaces the current one only when it is strictly smaller, so the 500 of
        // ppmd leaves lzma in place.
        QTest::newRow("tie keeps lzma") << "normal" << L{500, 500, 600, 600, 600, 600, 600, 600} << "lzma" << qint64(500);
        // From these three rows, ties go to d4 over bcj21, bcj21 over d3 and d3 over bcj22. This
        // is not the order in which runs 7, 8 and 9 are made.
        QTest::newRow("bcj21 before d3") << "normal" << L{900, 900, 900, 900, 900, 400, 400, 900} << "bcj21" << qint64(400);
        QTest::newRow("d3 before bcj22") << "normal" << L{900, 900, 900, 900, 900, 400, 900, 400} << "d3" << qint64(400);
        QTest::newRow("d4 before bcj21") << "normal" << L{900, 900, 900, 900, 400, 900, 400, 900} << "d4" << qint64(400);
        // Sizes of 0 and missing archives never become the winner, even when lzma's 900 is larger.
        QTest::newRow("0 and -1 never replace") << "normal" << L{900, 0, -1, 0, -1, 0, -1, 0} << "lzma" << qint64(900);
        // At "fast" only four runs happen, so lzma2, d4, d3, bcj21 and bcj22 make nothing.
        QTest::newRow("fast tries three") << "fast" << L{900, 800, 850, -1, -1, -1, -1, -1} << "ppmd" << qint64(800);
        // Without a usable lzma archive nothing else replaces it: the winner stays "lzma" and no
        // TrialArchive is left, though the others are 100.
        QTest::newRow("lzma missing") << "normal" << L{-1, 100, 100, 100, 100, 100, 100, 100} << "lzma" << qint64(-1);
        QTest::newRow("lzma empty") << "normal" << L{0, 100, 100, 100, 100, 100, 100, 100} << "lzma" << qint64(-1);
        QTest::newRow("nothing made") << "normal" << L{-1, -1, -1, -1, -1, -1, -1, -1} << "lzma" << qint64(-1);
        QTest::newRow("fastest keeps lzma") << "fastest" << L{900, -1, -1, -1, -1, -1, -1, -1} << "lzma" << qint64(900);
        // clang-format on
    }

    void choice()
    {
        QFETCH(QString, level);
        QFETCH(QList<qint64>, sizes);
        QFETCH(QString, winner);
        QFETCH(qint64, result);
        Item item;
        Item::SetLevel(level);
        const QStringList labels = {"lzma", "ppmd", "def", "lzma2", "d4", "d3", "bcj21", "bcj22"};
        // A negative size leaves no entry, so that run writes no archive.
        for (qsizetype i = 0; i < labels.size(); ++i)
            if (sizes[i] >= 0)
                item.launcher.sizes["_" + labels[i]] = sizes[i];
        trials::RunAdditionalTests();
        QCOMPARE(ThisItem().finalMethod, winner);
        // The test takes -1 from FileSize for a missing file.
        QCOMPARE(platform::FileSize(item.Path(ThisItem().trialArchive)), result);
        // Whatever the outcome, every candidate archive is removed and its trialSize reset to 0.
        for (const QString& label : labels) {
            QVERIFY2(!item.Exists(ThisItem().trialArchive + "_" + label), qPrintable(label));
            QCOMPARE(ThisItem().trialSize[label.toStdString()], qint64(0));
        }
    }

    void levelCutsTheChoiceOnly()
    {
        // At "fast" the candidates of the later runs are not tried; at
        // "fastest" even an existing smaller "ppmd" archive is only deleted.
        Item item;
        Item::SetLevel("fastest");
        // No run writes this 10-byte _ppmd archive at "fastest"; it is smaller than lzma's 900,
        // yet it is not chosen.
        item.WriteFile(ThisItem().trialArchive + "_ppmd", 10);
        item.launcher.sizes["_lzma"] = 900;
        trials::RunAdditionalTests();
        QCOMPARE(ThisItem().finalMethod, QString("lzma"));
        QCOMPARE(platform::FileSize(item.Path(ThisItem().trialArchive)), qint64(900));
        QVERIFY(!item.Exists(ThisItem().trialArchive + "_ppmd"));
    }

    void renameNeverOverwrites()
    {
        Item item;
        // An archive already at TrialArchive keeps its 5 bytes; the 900-byte lzma candidate is not
        // renamed over it.
        item.WriteFile(ThisItem().trialArchive, 5);
        item.launcher.sizes["_lzma"] = 900;
        trials::RunAdditionalTests();
        QCOMPARE(platform::FileSize(item.Path(ThisItem().trialArchive)), qint64(5));
    }

    void missingArchiverEndsTheRoutine()
    {
        Item item;
        // Every run throws, so the LaunchError leaves the routine during run 1. Its caption has
        // been set by then, and no archive is made.
        item.launcher.cannotStart = true;
        QVERIFY_THROWS_EXCEPTION(platform::LaunchError, trials::RunAdditionalTests());
        QCOMPARE(item.window.Text("Label22"), QString("Additional test - 1"));
        QVERIFY(!item.Exists(ThisItem().trialArchive));
    }
};

QTEST_MAIN(RemainderTest)
#include "tst_remainder.moc"
