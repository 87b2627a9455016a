// The group tuning: delta filter, word sizes and match cycles of the lzma,
// lz2 and lz02 lists, each judged by the size of its trial archive.
#include "trialfixture.h"

#include "platform/filesystem.h"
#include "shared/state.h"
#include "trials/routines.h"
#include "trials/trialtables.h"

#include <QTest>

using namespace shared;
using namespace testtrials;

namespace {

using Sizes = QMap<QString, qint64>;

// Every trial archive a tuning pass may create. search() checks that none of them is left once the
// pass ends.
const QStringList TrialSuffixes = {"_swlz.arc", "_swlz_noqs.arc", "_64.arc",  "_273.arc",
                                   "_128.arc",  "_192.arc",       "_256.arc", "_mc1000.arc"};

// Binds one set name to its tuning routine and to the ThisItem fields that routine writes, so a
// single slot body can test all three sets. tag is also the methodWonFlag key and the middle of
// the list file name "res/T_<tag>_in.txt".
struct Pass {
    const char* tag;
    void (*call)(int);
    bool* deltaOn;
    QString* bestWord;
};

// Any string other than "lzma" or "lz2" falls through to lz02.
Pass PassOf(const QString& set)
{
    if (set == "lzma")
        return {"lzma", trials::TuneLzmaGroup, &ThisItem().lzmaDeltaOn, &ThisItem().lzmaBestWordSize};
    if (set == "lz2")
        return {"lz2", trials::TuneExeGroupLz2, &ThisItem().lz2DeltaOn, &ThisItem().lz2BestWordSize};
    return {"lz02", trials::TuneExeGroupLz02, &ThisItem().lz02DeltaOn, &ThisItem().lz02BestWordSize};
}

// Returns the first "-m=" argument, or an empty string when the run has none.
QString MethodOf(const RecordedRun& run)
{
    for (const QString& arg : run.args)
        if (arg.startsWith("-m="))
            return arg;
    return {};
}

} // namespace

// Qt Test slots for the three group tuning passes, driven through the same Item fixture and its
// recording launcher and desktop.
class TuningTest : public QObject {
    Q_OBJECT

private slots:
    // Each set's tag must be known to TagIndex. Both method templates of every step must expand to
    // exactly one argument. The step counts are 8 for lzma and 7 for each executable set.
    void tables()
    {
        Item item;
        for (const trials::TuneSet* set :
             {&trials::TuneSetLzma(), &trials::TuneSetLz2(), &trials::TuneSetLz02()}) {
            QVERIFY(TagIndex(set->tag) >= 0);
            for (const trials::TuneStep& step : set->steps)
                for (std::string_view templ : {step.methodDelta, step.methodNoDelta})
                    QCOMPARE(ExpandArgs(templ).size(), qsizetype(1));
        }
        QCOMPARE(trials::TuneSetLzma().steps.size(), size_t(8));
        QCOMPARE(trials::TuneSetLz2().steps.size(), size_t(7));
        QCOMPARE(trials::TuneSetLz02().steps.size(), size_t(7));
    }

    // Two rows per set, extreme with no win and fast with a win. Both expect the pass to be
    // skipped.
    void gate_data()
    {
        QTest::addColumn<QString>("set");
        QTest::addColumn<QString>("level");
        QTest::addColumn<int>("won");
        for (const char* set : {"lzma", "lz2", "lz02"}) {
            QTest::addRow("%s not won", set) << set << "extreme" << 0;
            QTest::addRow("%s at fast", set) << set << "fast" << 1;
        }
    }

    // A skipped pass makes no run, shows no caption and takes no time reading. It takes the user's
    // word size, fb192, sets delta on and, for lzma only, resets the match cycles to mc0.
    void gate()
    {
        QFETCH(QString, set);
        QFETCH(QString, level);
        QFETCH(int, won);
        Item item;
        Item::SetLevel(level);
        Words().lzmaWordSize = "fb192";
        // mc1000 is preset so that the reset to mc0 can be seen.
        ThisItem().lzmaMatchCycles = "mc1000";
        const Pass pass = PassOf(set);
        ThisItem().methodWonFlag[pass.tag] = won;
        pass.call(set == "lzma" ? 1 : 2);
        QVERIFY(item.launcher.runs.empty());
        QCOMPARE(item.window.Text("Label22"), QString());
        QCOMPARE(*pass.bestWord, QString("fb192"));
        QCOMPARE(*pass.deltaOn, 1);
        if (set == "lzma")
            QCOMPARE(ThisItem().lzmaMatchCycles, QString("mc0"));
        QVERIFY(item.desktop.readings.empty());
    }

    // Sizes that are not listed never win, as the "no baseline" row shows. In the first row the
    // no-delta archive at 900 beats 1000, turning delta off, and fb64 at 800 beats fb273 at 850.
    void search_data()
    {
        QTest::addColumn<QString>("set");
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("userWord");
        QTest::addColumn<Sizes>("sizes");
        QTest::addColumn<QStringList>("runs"); // trial archives made, in order
        QTest::addColumn<int>("delta");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("cycles");

        // clang-format off
        QTest::newRow("lzma normal: no delta, fb64")
            << "lzma" << "normal" << "fb128"
            << Sizes{{"_swlz.arc", 1000}, {"_swlz_noqs.arc", 900}, {"_64.arc", 800}, {"_273.arc", 850}}
            << QStringList{"_swlz.arc", "_swlz_noqs.arc", "_64.arc", "_273.arc"} << 0 << "fb64" << "mc0";
        // lz2 judges fb273 before fb64. The no-delta archive at 1100 loses, so delta stays on, and
        // fb64 at 800 then beats fb273 at 850.
        QTest::newRow("lz2 normal: fb273 first")
            << "lz2" << "normal" << "fb128"
            << Sizes{{"_swlz.arc", 1000}, {"_swlz_noqs.arc", 1100}, {"_64.arc", 800}, {"_273.arc", 850}}
            << QStringList{"_swlz.arc", "_swlz_noqs.arc", "_273.arc", "_64.arc"} << 1 << "fb64" << "";
        // An equal no-delta size keeps delta on, and with no word sizes reported the user's fb128
        // stays.
        QTest::newRow("delta tie keeps delta")
            << "lzma" << "normal" << "fb128" << Sizes{{"_swlz.arc", 1000}, {"_swlz_noqs.arc", 1000}}
            << QStringList{"_swlz.arc", "_swlz_noqs.arc", "_64.arc", "_273.arc"} << 1 << "fb128" << "mc0";
        // For lzma fb64 is judged first; fb273 at the same 700 does not replace it.
        QTest::newRow("lzma word tie: fb64 judged first")
            << "lzma" << "normal" << "fb128"
            << Sizes{{"_swlz.arc", 1000}, {"_swlz_noqs.arc", 1000}, {"_64.arc", 700}, {"_273.arc", 700}}
            << QStringList{"_swlz.arc", "_swlz_noqs.arc", "_64.arc", "_273.arc"} << 1 << "fb64" << "mc0";
        // For lz2 the order is reversed, so the tie keeps fb273.
        QTest::newRow("lz2 word tie: fb273 judged first")
            << "lz2" << "normal" << "fb128"
            << Sizes{{"_swlz.arc", 1000}, {"_swlz_noqs.arc", 1000}, {"_64.arc", 700}, {"_273.arc", 700}}
            << QStringList{"_swlz.arc", "_swlz_noqs.arc", "_273.arc", "_64.arc"} << 1 << "fb273" << "";
        // For lz2 a size of 106 or less is rejected even when smaller than the best. The no-delta
        // 106 and fb64 106 lose, and fb273 107 wins.
        QTest::newRow("lz2: 106 bytes rejected, 107 accepted")
            << "lz2" << "normal" << "fb128"
            << Sizes{{"_swlz.arc", 200}, {"_swlz_noqs.arc", 106}, {"_273.arc", 107}, {"_64.arc", 106}}
            << QStringList{"_swlz.arc", "_swlz_noqs.arc", "_273.arc", "_64.arc"} << 1 << "fb273" << "";
        // The same floor holds for lz02: 107 without delta is accepted and turns delta off.
        QTest::newRow("lz02: 107 bytes without delta")
            << "lz02" << "normal" << "fb128" << Sizes{{"_swlz.arc", 200}, {"_swlz_noqs.arc", 107}}
            << QStringList{"_swlz.arc", "_swlz_noqs.arc", "_273.arc", "_64.arc"} << 0 << "fb128" << "";
        // A 106-byte baseline is kept against the 50-byte candidates. At good, the user's fb128
        // means no _128 archive is made.
        QTest::newRow("lz2: a baseline of 106 bytes stands")
            << "lz2" << "good" << "fb128"
            << Sizes{{"_swlz.arc", 106}, {"_swlz_noqs.arc", 50}, {"_273.arc", 50}, {"_256.arc", 50}}
            << QStringList{"_swlz.arc", "_swlz_noqs.arc", "_273.arc", "_64.arc", "_192.arc", "_256.arc"} << 1
            << "fb128" << "";
        // lzma has no such floor: one byte without delta is accepted.
        QTest::newRow("lzma: any positive smaller size")
            << "lzma" << "normal" << "fb128" << Sizes{{"_swlz.arc", 200}, {"_swlz_noqs.arc", 1}}
            << QStringList{"_swlz.arc", "_swlz_noqs.arc", "_64.arc", "_273.arc"} << 0 << "fb128" << "mc0";
        // With no baseline size, the 10-byte candidates are still not accepted. Extreme adds the
        // mc1000 step and skips _128 for the user's fb128.
        QTest::newRow("no baseline: nothing accepted")
            << "lzma" << "extreme" << "fb128"
            << Sizes{{"_swlz_noqs.arc", 10}, {"_64.arc", 10}, {"_192.arc", 10}, {"_mc1000.arc", 10}}
            << QStringList{"_swlz.arc", "_swlz_noqs.arc", "_64.arc", "_273.arc", "_192.arc", "_256.arc",
                           "_mc1000.arc"}
            << 1 << "fb128" << "mc0";
        // The user's fb64 skips _64. Each size is judged against the current best, so fb192 at 970
        // wins over fb256 at 975.
        QTest::newRow("lzma good: user fb64 skipped")
            << "lzma" << "good" << "fb64"
            << Sizes{{"_swlz.arc", 1000}, {"_swlz_noqs.arc", 1000}, {"_273.arc", 990}, {"_128.arc", 980},
                     {"_192.arc", 970}, {"_256.arc", 975}}
            << QStringList{"_swlz.arc", "_swlz_noqs.arc", "_273.arc", "_128.arc", "_192.arc", "_256.arc"} << 1
            << "fb192" << "mc0";
        // fb96 matches no step, so all seven word archives are made. Ultra has no mc1000 step.
        QTest::newRow("lzma fb96: nothing skipped")
            << "lzma" << "ultra" << "fb96" << Sizes{{"_swlz.arc", 1000}}
            << QStringList{"_swlz.arc", "_swlz_noqs.arc", "_64.arc", "_273.arc", "_128.arc", "_192.arc", "_256.arc"}
            << 1 << "fb96" << "mc0";
        // The no-delta archive at 1001 loses, fb192 at 900 wins, and mc1000 at 899 beats it by one
        // byte.
        QTest::newRow("lzma extreme: mc1000 wins")
            << "lzma" << "extreme" << "fb128"
            << Sizes{{"_swlz.arc", 1000}, {"_swlz_noqs.arc", 1001}, {"_192.arc", 900}, {"_mc1000.arc", 899}}
            << QStringList{"_swlz.arc", "_swlz_noqs.arc", "_64.arc", "_273.arc", "_192.arc", "_256.arc",
                           "_mc1000.arc"}
            << 1 << "fb192" << "mc1000";
        // An mc1000 archive equal to the best keeps mc0.
        QTest::newRow("lzma extreme: equal mc1000 keeps mc0")
            << "lzma" << "extreme2" << "fb128"
            << Sizes{{"_swlz.arc", 1000}, {"_192.arc", 900}, {"_mc1000.arc", 900}}
            << QStringList{"_swlz.arc", "_swlz_noqs.arc", "_64.arc", "_273.arc", "_192.arc", "_256.arc",
                           "_mc1000.arc"}
            << 1 << "fb192" << "mc0";
        // The user's fb273 skips _273, and lz02 has no match cycle step, so six archives are made.
        // fb256 at 999 wins.
        QTest::newRow("lz02 extreme: seven steps at most")
            << "lz02" << "extreme" << "fb273"
            << Sizes{{"_swlz.arc", 1000}, {"_256.arc", 999}}
            << QStringList{"_swlz.arc", "_swlz_noqs.arc", "_64.arc", "_128.arc", "_192.arc", "_256.arc"} << 1
            << "fb256" << "";
        // clang-format on
    }

    void search()
    {
        QFETCH(QString, set);
        QFETCH(QString, level);
        QFETCH(QString, userWord);
        QFETCH(Sizes, sizes);
        QFETCH(QStringList, runs);
        QFETCH(int, delta);
        QFETCH(QString, word);
        QFETCH(QString, cycles);
        Item item;
        Item::SetLevel(level);
        Words().lzmaWordSize = userWord;
        const Pass pass = PassOf(set);
        // A won flag of 1 lets the pass run past its gate.
        ThisItem().methodWonFlag[pass.tag] = 1;
        item.launcher.sizes = sizes;
        pass.call(0);

        QCOMPARE(item.launcher.Outputs(), runs);
        QCOMPARE(*pass.deltaOn, delta);
        QCOMPARE(*pass.bestWord, word);
        if (set == "lzma")
            QCOMPARE(ThisItem().lzmaMatchCycles, cycles);
        for (const QString& suffix : TrialSuffixes)
            QVERIFY2(!item.Exists(ThisItem().trialArchive + suffix), qPrintable(suffix));
        for (const RecordedRun& run : item.launcher.Packing()) {
            QCOMPARE(run.args.last(), "@res/T_" + QString(pass.tag) + "_in.txt");
            QCOMPARE(run.label24, QString("1/1"));
            // Every run after the delta decision uses its chain.
            const QString method = MethodOf(run);
            // The first two runs decide delta. Every later run must carry "+delta" exactly when
            // delta ended on.
            if (!run.args.contains("res/T.arc_swlz.arc") && !run.args.contains("res/T.arc_swlz_noqs.arc"))
                QCOMPARE(method.contains("+delta"), delta == 1);
        }
        // Every step shows its captions and updates the time, run or not.
        const int steps = set == "lzma" ? 8 : 7;
        const QString format = set == "lzma"  ? "Additional test - %1/8"
                               : set == "lz2" ? "Additional test - %1/7 (EXE2)"
                                              : "Additional test - %1/7 (EXE3)";
        QCOMPARE(item.desktop.readings.size(), qsizetype(steps));
        for (int i = 0; i < steps; ++i) {
            QCOMPARE(item.desktop.Noted("Label22")[i], format.arg(i + 1));
            QCOMPARE(item.desktop.Noted("Label24")[i], QString("1/1"));
        }
        // The executable passes pause once after their word sizes.
        QCOMPARE(item.desktop.sleeps, set == "lzma" ? QList<int>{} : QList<int>{200});
    }

    // Each row names one step's output and the exact method string it must use, given the sizes
    // reported by the earlier steps.
    void arguments_data()
    {
        QTest::addColumn<QString>("set");
        QTest::addColumn<QString>("level");
        QTest::addColumn<Sizes>("sizes");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("method");
        const QString rep = "-m=rep:128mb";
        // clang-format off
        QTest::newRow("lzma step 1") << "lzma" << "normal" << Sizes{} << "_swlz.arc"
                                     << rep + "+exe+delta+lzma:a1:bt4:mc0:lc3:lp0:pb2:d128mb:fb128";
        QTest::newRow("lzma step 2") << "lzma" << "normal" << Sizes{} << "_swlz_noqs.arc"
                                     << rep + "+exe+lzma:a1:bt4:mc0:lc3:lp0:pb2:d128mb:fb128";
        // Only the delta archive has a size, so delta stays on for fb273.
        QTest::newRow("lzma fb273 with delta") << "lzma" << "normal" << Sizes{{"_swlz.arc", 5}} << "_273.arc"
                                               << rep + "+exe+delta+lzma:a1:bt4:mc0:lc3:lp0:pb2:d128mb:fb273";
        QTest::newRow("lzma fb64 without delta")
            << "lzma" << "normal" << Sizes{{"_swlz.arc", 500}, {"_swlz_noqs.arc", 400}} << "_64.arc"
            << rep + "+exe+lzma:a1:bt4:mc0:lc3:lp0:pb2:d128mb:fb64";
        // fb192 wins the word step, and with delta on mc1000 is appended at the end in place of
        // mc0.
        QTest::newRow("lzma mc1000 with delta")
            << "lzma" << "extreme" << Sizes{{"_swlz.arc", 500}, {"_192.arc", 400}} << "_mc1000.arc"
            << rep + "+exe+delta+lzma:a1:bt4:lc3:lp0:pb2:d128mb:fb192:mc1000";
        // With delta off, mc1000 takes mc0's place in the chain, and fb256 at 300 is the word.
        QTest::newRow("lzma mc1000 without delta")
            << "lzma" << "extreme" << Sizes{{"_swlz.arc", 500}, {"_swlz_noqs.arc", 400}, {"_256.arc", 300}}
            << "_mc1000.arc" << rep + "+exe+lzma:a1:bt4:mc1000:lc3:lp0:pb2:d128mb:fb256";
        QTest::newRow("lz2 step 1") << "lz2" << "normal" << Sizes{} << "_swlz.arc"
                                    << rep + "+exe+delta+lzma:a1:bt4:lc3:lp0:pb2:d128mb:fb128";
        QTest::newRow("lz2 fb273 without delta")
            << "lz2" << "normal" << Sizes{{"_swlz.arc", 500}, {"_swlz_noqs.arc", 400}} << "_273.arc"
            << rep + "+exe+lzma:a1:bt4:lc3:lp0:pb2:d128mb:fb273";
        QTest::newRow("lz02 step 2") << "lz02" << "normal" << Sizes{} << "_swlz_noqs.arc"
                                     << rep + "+exe2+lzma:a1:bt4:lc3:lp0:pb2:d128mb:fb128";
        // With no sizes reported, delta stays on for lz02's fb256 step, which uses exe2.
        QTest::newRow("lz02 fb256 with delta") << "lz02" << "good" << Sizes{} << "_256.arc"
                                               << rep + "+exe2+delta+lzma:a1:bt4:lc3:lp0:pb2:d128mb:fb256";
        // clang-format on
    }

    void arguments()
    {
        QFETCH(QString, set);
        QFETCH(QString, level);
        QFETCH(Sizes, sizes);
        QFETCH(QString, output);
        QFETCH(QString, method);
        Item item;
        Item::SetLevel(level);
        item.window.SetChecked("CheckBox1", false);
        const Pass pass = PassOf(set);
        ThisItem().methodWonFlag[pass.tag] = 1;
        item.launcher.sizes = sizes;
        pass.call(0);
        const QString archive = ThisItem().trialArchive + output;
        // Only the run writing the row's archive is compared. The slot returns after the first
        // match, and QFAIL catches a step that never ran.
        for (const RecordedRun& run : item.launcher.Packing()) {
            if (!run.args.contains(archive))
                continue;
            const QStringList expected =
                QStringList{"a", "-mx"} + Common() +
                QStringList{method, "-mt2", archive, "@res/T_" + QString(pass.tag) + "_in.txt"};
            QCOMPARE(run.args, expected);
            QVERIFY(!run.hidden);
            return;
        }
        QFAIL("the step made no run");
    }

    void workingFileWaitIsBounded()
    {
        // A working file that never goes (left by a stopped archiver) holds
        // the pass only a few seconds.
        Item item;
        ThisItem().methodWonFlag["lz02"] = 1;
        // A leftover working file for the _64 step exists before the pass starts.
        item.WriteFile(ThisItem().trialArchive + "_64.arc.tmp", 1);
        item.launcher.sizes = {{"_swlz.arc", 1000}, {"_64.arc", 900}};
        trials::TuneExeGroupLz02(3);
        // The wait ends on its own, and fb64 at 900 still beats 1000.
        QCOMPARE(ThisItem().lz02BestWordSize, QString("fb64"));
        QCOMPARE(item.window.Text("Label24"), QString("Additional test - 7/7 (EXE3) - compress..."));
        QVERIFY(item.desktop.sleptMs > 200);
        QVERIFY(item.desktop.sleptMs <= 5000);
        // Each round shows one, two and three dots and updates the time.
        const auto& updates = item.desktop.readings;
        // One reading per step (7) plus one per wait round. The sleeps are the single 200 ms pause
        // plus three dot captions per round.
        QCOMPARE(updates.size(), qsizetype(7 + trials::WorkingFileRounds));
        QCOMPARE(item.desktop.sleeps.size(), qsizetype(1 + 3 * trials::WorkingFileRounds));
    }

    void workingFileGoneEndsTheWait()
    {
        Item item;
        ThisItem().methodWonFlag["lz2"] = 1;
        item.WriteFile(ThisItem().trialArchive + "_273.arc.tmp", 1);
        // The file goes while the pass waits.
        struct Vanishing : FakeDesktop {
            QString path;
            void SleepMs(int ms) override
            {
                FakeDesktop::SleepMs(ms);
                if (sleeps.size() == 3)
                    QFile::remove(path);
            }
        } desktop;
        desktop.path = item.Path(ThisItem().trialArchive + "_273.arc.tmp");
        // Aligns the session start with this desktop's clock.
        Session().sessionStart = desktop.now;
        trials::TuneExeGroupLz2(2);
        // The wait stops after the file is removed, making four 200 ms sleeps in all rather than
        // every round.
        QCOMPARE(desktop.sleeps, (QList<int>{200, 200, 200, 200}));
        QCOMPARE(item.window.Text("Label24"), QString("Additional test - 7/7 (EXE2) - compress..."));
    }
};

QTEST_MAIN(TuningTest)
#include "tst_tuning.moc"
