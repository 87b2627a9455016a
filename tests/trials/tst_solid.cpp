// The final solid trials: the whole work folder in up to four single runs
// against the archive assembled part by part.
#include "trialfixture.h"

#include "platform/filesystem.h"
#include "run/verify.h"
#include "shared/state.h"
#include "trials/routines.h"
#include "trials/trialtables.h"

#include <QSet>
#include <QTest>

#include <unistd.h>

using namespace shared;
using namespace testtrials;

namespace {

using Sizes = QMap<QString, qint64>;

// The four per-run archive suffixes, numbered to match runs e1 to e4. choice() walks these plus
// the empty suffix, which stands for the assembled archive itself, to check that only the kept
// file is left.
const QStringList SolidSuffixes = {"_solid_lz1.arc", "_solid_lz2.arc", "_solid_lz3.arc", "_solid_lz4.arc"};

} // namespace

// Qt Test slots that drive RunFinalSolidTests, ArchiveHoldsFolder and ParseArchiveListing through
// an Item fixture. The fixture's launcher, desktop and window record runs, pauses, time readings
// and captions, and the assertions read those records back.
class SolidTest : public QObject {
    Q_OBJECT

private slots:
    // Checks the static run table without running it. Each row's expanded arguments must start
    // with the add command "a" and end with the master list file. Each output must be a distinct
    // path under trialArchive + "_solid_".
    void table()
    {
        Item item;
        // Each run writes its own archive beside the assembled one and packs
        // the whole work folder.
        QSet<QString> outputs;
        for (const trials::SolidRun& run : trials::SolidRunTable()) {
            const QStringList args = ExpandArgs(run.row.run.args);
            // value(0) is used instead of [0] so an empty expansion fails here and does not index
            // out of range. Because QCOMPARE returns on failure, args.last() below is only reached
            // with a non-empty list.
            QCOMPARE(args.value(0), QString("a"));
            QCOMPARE(args.last(), "@" + ThisItem().masterListFile);
            const QString output = trials::SolidOutput(run);
            QVERIFY2(output.startsWith(ThisItem().trialArchive + "_solid_"), qPrintable(output));
            // A duplicate output would let one run overwrite another run's archive before the
            // sizes are compared.
            QVERIFY(!outputs.contains(output));
            outputs << output;
        }
    }

    // The Label22 captions expected for each level when only one extension group exists: none at
    // fastest, only the third caption at fast, and all four at normal.
    void oneGroup_data()
    {
        QTest::addColumn<QString>("level");
        QTest::addColumn<QStringList>("captions");
        // clang-format off
        QTest::newRow("fastest") << "fastest" << QStringList{};
        QTest::newRow("fast") << "fast" << QStringList{"Final compression - solid mx e3"};
        QTest::newRow("normal") << "normal"
                                << QStringList{"Final compression - solid mx e1", "Final compression - solid mx e2",
                                               "Final compression - solid mx e3", "Final compression - solid mx e4"};
        // clang-format on
    }

    // With a single group the solid runs are not launched, but the captions, one 200 ms pause and
    // the "Finish" text still appear. The 1000-byte assembled archive stays as it is, and
    // finalMethod is "tmp4".
    void oneGroup()
    {
        // One extension group: the captions and the time, no archiver.
        QFETCH(QString, level);
        QFETCH(QStringList, captions);
        Item item;
        Item::SetLevel(level);
        ThisItem().groupCount = 1;
        item.WriteFile(ThisItem().trialArchive, 1000);
        // These sizes would beat the 1000-byte base if any run were made, so the unchanged archive
        // and the empty run list together prove that nothing ran.
        item.launcher.sizes = {{"_solid_lz1.arc", 10}, {"_solid_lz3.arc", 10}};
        trials::RunFinalSolidTests();
        QVERIFY(item.launcher.runs.empty());
        QCOMPARE(item.desktop.Noted("Label22"), captions);
        QCOMPARE(item.desktop.sleeps, QList<int>{200});
        QCOMPARE(item.window.Text("Label24"), QString("Finish"));
        QCOMPARE(ThisItem().trialArchive, QString("res/T.arc"));
        QCOMPARE(platform::FileSize(item.Path(ThisItem().trialArchive)), qint64(1000));
        QCOMPARE(ThisItem().finalMethod, QString("tmp4"));
    }

    // Each row gives the CheckBox4 and CheckBox6 states, the source size and the four expected
    // argument lists in run order.
    void arguments_data()
    {
        QTest::addColumn<bool>("checkBox4");
        QTest::addColumn<bool>("lowCpu");
        QTest::addColumn<qint64>("source");
        QTest::addColumn<QList<QStringList>>("expected");
        // One MiB in bytes. The rows probe the limits at 50 MiB + 1 and at 300 MiB versus 300 MiB
        // + 1.
        const qint64 mb = 1048576;
        const QStringList c = Common();
        const QString rep = "-m=rep:128mb";
        // m1 and m2 differ only in exe versus exe2 and belong to runs 1 and 2. Runs 3 and 4 carry
        // no "-m=" method at all.
        const QString m1 = rep + "+exe+delta+tempfile+lzma:a1:bt4:mc0:lc3:lp0:pb2:d128mb:fb128";
        const QString m2 = rep + "+exe2+delta+tempfile+lzma:a1:bt4:mc0:lc3:lp0:pb2:d128mb:fb128";
        const QString list = "@res/T_in.txt";
        // The two compressor overrides that appear only above 300 MiB, in runs 3 and 4, placed
        // before the common arguments.
        const QStringList lzma{"-mc:ppmd/lzma:bt4:a1:mc0:lc3:lp0:pb2:d128mb:fb128",
                               "-mc:grzip/lzma:bt4:a1:mc0:lc3:lp0:pb2:d128mb:fb128"};
        // Builds run k's output path; for example, out(3) is "res/T.arc_solid_lz3.arc".
        auto out = [](int k) { return QString("res/T.arc_solid_lz%1.arc").arg(k); };
        // clang-format off
        QTest::newRow("within the PPMD limit") << false << false << qint64(600) << QList<QStringList>{
            QStringList{"a", "-mx"} + c + QStringList{m1, "-mt2", out(1), list},
            QStringList{"a", "-mx", "-mc:exe/exe2"} + c + QStringList{m2, "-mt2", out(2), list},
            QStringList{"a", "-mx"} + c + QStringList{"-mt2", out(3), list},
            QStringList{"a", "-mx", "-mc:exe/exe2"} + c + QStringList{"-mt2", out(4), list}};
        // 50 * 1048576 + 1 = 52428801 bytes, with both boxes checked. Only run 1 keeps a thread
        // option, and it becomes -mt1. Runs 2 to 4 have none, and runs 3 and 4 gain
        // -mc:ppmd/grzip, which the 600-byte row lacks.
        QTest::newRow("CheckBox4, S = P + 1") << true << true << 50 * mb + 1 << QList<QStringList>{
            QStringList{"a", "-mx"} + c + QStringList{m1, "-mt1", out(1), list},
            QStringList{"a", "-mx", "-mc:exe/exe2"} + c + QStringList{m2, out(2), list},
            QStringList{"a", "-mx", "-mc:ppmd/grzip"} + c + QStringList{out(3), list},
            QStringList{"a", "-mx", "-mc:exe/exe2", "-mc:ppmd/grzip"} + c + QStringList{out(4), list}};
        // Exactly 300 MiB = 314572800 bytes still takes the ppmd/grzip override in runs 3 and 4,
        // all with -mt2.
        QTest::newRow("S = G") << false << false << 300 * mb << QList<QStringList>{
            QStringList{"a", "-mx"} + c + QStringList{m1, "-mt2", out(1), list},
            QStringList{"a", "-mx", "-mc:exe/exe2"} + c + QStringList{m2, "-mt2", out(2), list},
            QStringList{"a", "-mx", "-mc:ppmd/grzip"} + c + QStringList{"-mt2", out(3), list},
            QStringList{"a", "-mx", "-mc:exe/exe2", "-mc:ppmd/grzip"} + c + QStringList{"-mt2", out(4), list}};
        // One byte more, 314572801, and runs 3 and 4 swap ppmd/grzip for the two lzma overrides.
        QTest::newRow("S = G + 1") << false << false << 300 * mb + 1 << QList<QStringList>{
            QStringList{"a", "-mx"} + c + QStringList{m1, "-mt2", out(1), list},
            QStringList{"a", "-mx", "-mc:exe/exe2"} + c + QStringList{m2, "-mt2", out(2), list},
            QStringList{"a", "-mx"} + lzma + c + QStringList{"-mt2", out(3), list},
            QStringList{"a", "-mx", "-mc:exe/exe2"} + lzma + c + QStringList{"-mt2", out(4), list}};
        // clang-format on
    }

    // Compares every packing run's exact arguments and its Label22 caption against the row.
    void arguments()
    {
        QFETCH(bool, checkBox4);
        QFETCH(bool, lowCpu);
        QFETCH(qint64, source);
        QFETCH(QList<QStringList>, expected);
        Item item;
        item.window.SetChecked("CheckBox4", checkBox4);
        item.window.SetChecked("CheckBox6", lowCpu);
        ThisItem().sourceSize = source;
        // The tuned words are not the solid runs' business.
        ThisItem().lzmaBestWordSize = "fb273";
        ThisItem().lzmaMatchCycles = "mc1000";
        ThisItem().lzmaDeltaOn = 0;
        item.WriteFile(ThisItem().trialArchive, 1000);
        trials::RunFinalSolidTests();
        const auto runs = item.launcher.Packing();
        // runs[i] is paired with expected row i, so both the order and the count of runs matter.
        QCOMPARE(runs.size(), size_t(expected.size()));
        for (size_t i = 0; i < runs.size(); ++i) {
            QCOMPARE(runs[i].args, expected[qsizetype(i)]);
            // Captions count from e1: run index 0 shows "solid mx e1".
            QCOMPARE(runs[i].label22, QString("Final compression - solid mx e%1").arg(i + 1));
        }
        // Time after each run, then the pause.
        QCOMPARE(item.desktop.readings.size(), qsizetype(4));
        QCOMPARE(item.desktop.sleeps, QList<int>{200});
    }

    // Each row sets the sizes the launcher reports and the archives that fail the check. It then
    // gives the suffix that must end up in trialArchive and the finalMethod label: "lzmaN" for a
    // kept lzN archive, otherwise "tmp4".
    void choice_data()
    {
        QTest::addColumn<QString>("level");
        QTest::addColumn<qint64>("base"); // -1: no assembled archive
        QTest::addColumn<Sizes>("sizes");
        QTest::addColumn<QStringList>("broken"); // archives that do not unpack to the work folder
        QTest::addColumn<QString>("kept");       // suffix after res/T.arc
        QTest::addColumn<QString>("label");
        // clang-format off
        QTest::newRow("base stays") << "normal" << qint64(1000)
                                    << Sizes{{"_solid_lz1.arc", 1100}, {"_solid_lz2.arc", 1001}} << QStringList{}
                                    << "" << "tmp4";
        // A run equal to the base does not replace it; only a strictly smaller size wins.
        QTest::newRow("equal to the base") << "normal" << qint64(1000) << Sizes{{"_solid_lz3.arc", 1000}}
                                           << QStringList{} << "" << "tmp4";
        // Between two equal winners, 900 and 900, the lower-numbered run, lz2, is kept.
        QTest::newRow("lower-numbered of two equal") << "normal" << qint64(1000)
                                                     << Sizes{{"_solid_lz2.arc", 900}, {"_solid_lz4.arc", 900}}
                                                     << QStringList{} << "_solid_lz2.arc" << "lzma2";
        // Each candidate is judged against the current best, not only the base: lz2 at 900 wins
        // first, then lz3 at 800 beats it.
        QTest::newRow("2 wins, then 3 is smaller") << "normal" << qint64(1000)
                                                   << Sizes{{"_solid_lz2.arc", 900}, {"_solid_lz3.arc", 800}}
                                                   << QStringList{} << "_solid_lz3.arc" << "lzma3";
        // A zero-byte archive is never taken, however small it is.
        QTest::newRow("an empty archive never wins") << "normal" << qint64(1000) << Sizes{{"_solid_lz1.arc", 0}}
                                                     << QStringList{} << "" << "tmp4";
        // Without an assembled archive even 10-byte runs are not taken, and every file ends up
        // removed.
        QTest::newRow("no base: nothing wins") << "normal" << qint64(-1)
                                               << Sizes{{"_solid_lz1.arc", 10}, {"_solid_lz4.arc", 10}}
                                               << QStringList{} << "" << "tmp4";
        // At fast only run 3 counts, so lz1's 10 bytes are ignored and lz3 at 900 wins.
        QTest::newRow("fast: only run 3") << "fast" << qint64(1000)
                                          << Sizes{{"_solid_lz1.arc", 10}, {"_solid_lz3.arc", 900}}
                                          << QStringList{} << "_solid_lz3.arc" << "lzma3";
        // lz1 at 800 is the smallest but fails the check, so the next best, lz2 at 900, is kept.
        QTest::newRow("a broken winner is dropped") << "normal" << qint64(1000)
                                                    << Sizes{{"_solid_lz1.arc", 800}, {"_solid_lz2.arc", 900}}
                                                    << QStringList{"_solid_lz1.arc"} << "_solid_lz2.arc" << "lzma2";
        // When every smaller archive fails the check, the base stays.
        QTest::newRow("every solid broken") << "normal" << qint64(1000)
                                            << Sizes{{"_solid_lz1.arc", 800}, {"_solid_lz3.arc", 700}}
                                            << QStringList{"_solid_lz1.arc", "_solid_lz3.arc"} << "" << "tmp4";
        // clang-format on
    }

    void choice()
    {
        QFETCH(QString, level);
        QFETCH(qint64, base);
        QFETCH(Sizes, sizes);
        QFETCH(QStringList, broken);
        QFETCH(QString, kept);
        QFETCH(QString, label);
        Item item;
        Item::SetLevel(level);
        // A negative base means no assembled archive is written at all.
        if (base >= 0)
            item.WriteFile(ThisItem().trialArchive, base);
        item.launcher.sizes = sizes;
        // The archives that the launcher reports as not unpacking to the work folder.
        item.launcher.brokenArchives = QSet<QString>(broken.begin(), broken.end());
        trials::RunFinalSolidTests();
        QCOMPARE(ThisItem().trialArchive, "res/T.arc" + kept);
        QCOMPARE(ThisItem().finalMethod, label);
        // Only the kept file is left.
        for (const QString& suffix : QStringList{""} + SolidSuffixes)
            QCOMPARE(item.Exists("res/T.arc" + suffix), suffix == kept && (base >= 0 || !kept.isEmpty()));
        // The check unpacks beside the archive and leaves nothing there.
        const QStringList left =
            QDir(item.Res("")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QString& name : left)
            QVERIFY2(!name.startsWith(".check"), qPrintable(name));
    }

    // lz1 at 500 bytes beats the 1000-byte base on size, but a nonzero status from the "t" run
    // alone must reject it. The candidate is deleted and the base keeps its name.
    void checkNeedsTheArchiversTest()
    {
        // A failed "t" alone keeps the assembled archive.
        Item item;
        item.WriteFile(ThisItem().trialArchive, 1000);
        item.launcher.sizes = {{"_solid_lz1.arc", 500}};
        item.launcher.testStatus = 1;
        trials::RunFinalSolidTests();
        QCOMPARE(ThisItem().trialArchive, QString("res/T.arc"));
        QVERIFY(!item.Exists("res/T.arc_solid_lz1.arc"));
        QVERIFY(item.Exists("res/T.arc"));
    }

    // Each change is applied to the work folder after the archive contents are recorded. holds is
    // the expected result of comparing the archive against the folder.
    void checkComparesNamesAndSizes_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("holds");
        // clang-format off
        QTest::newRow("same") << "" << true;
        QTest::newRow("names with blanks") << "blank" << true;
        QTest::newRow("a file more in the folder") << "add" << false;
        QTest::newRow("a file fewer in the folder") << "remove" << false;
        QTest::newRow("a size differs") << "grow" << false;
        QTest::newRow("a hidden folder counts") << "hidden" << false;
        QTest::newRow("links alike") << "links" << true;
        QTest::newRow("a link more in the folder") << "add link" << false;
        QTest::newRow("a link's target differs") << "retarget" << false;
        QTest::newRow("a link where a file was") << "file to link" << false;
        QTest::newRow("odd bytes in a target") << "odd target" << true;
        // clang-format on
    }

    void checkComparesNamesAndSizes()
    {
        QFETCH(QString, change);
        QFETCH(bool, holds);
        Item item;
        item.WriteFile("res/T.arc_x", 10);
        if (change == "blank")
            item.WriteFile("res/T/sub/with  two blanks.txt", 7);
        const QString t = item.Res("T");
        // The second link's name and target both contain " -> ", the same separator that listings
        // put between a link and its target.
        if (change == "links" || change == "retarget") {
            QVERIFY(QFile::link("a.txt", t + "/to-a"));
            QVERIFY(QFile::link("../../away -> here", t + "/sub/out -> there"));
        }
        if (change == "odd target")
            QVERIFY(::symlink("tab\there\xff\x85", QFile::encodeName(t + "/odd").constData()) == 0);
        // Everything done before this line is part of the recorded contents; everything after it
        // is a difference the check must catch.
        item.launcher.contents["_x"] = FolderFiles(ThisItem().absExtractDir);
        if (change == "odd target")
            QCOMPARE(item.launcher.contents["_x"].last().target, QString("tab\\x09here\\xFF\\x85"));
        if (change == "add link")
            QVERIFY(QFile::link("a.txt", t + "/to-a"));
        if (change == "retarget") {
            QFile::remove(t + "/to-a");
            QVERIFY(QFile::link("b.exe", t + "/to-a"));
        }
        if (change == "file to link") {
            QFile::remove(item.Path("res/T/b.exe"));
            // The same name now exists as a link, so the entry's kind differs even though its name
            // is unchanged.
            QVERIFY(QFile::link("a.txt", t + "/b.exe"));
        }
        if (change == "add")
            item.WriteFile("res/T/new.txt", 1);
        if (change == "remove")
            QFile::remove(item.Path("res/T/b.exe"));
        if (change == "grow")
            item.WriteFile("res/T/a.txt", 301);
        if (change == "hidden") {
            // A file inside a hidden folder must be counted, so the check fails.
            QDir().mkpath(item.Res("T/.git"));
            item.WriteFile("res/T/.git/x", 1);
        }
        QCOMPARE(ArchiveHoldsFolder("res/T.arc_x", ThisItem().absExtractDir), holds);
        // The check makes exactly two runs, in order: a "t" test with the decompression memory
        // limit, then an "l" listing.
        QCOMPARE(item.launcher.runs.size(), size_t(2));
        QCOMPARE(item.launcher.runs[0].args,
                 (QStringList{"t", "res/T.arc_x", QString("-ld%1mb").arg(Words().memLimitDecompressMb)}));
        QCOMPARE(item.launcher.runs[1].args, (QStringList{"l", "res/T.arc_x"}));
    }

    // Each row gives the listing text, whether it parses, and how many entries end up in the list,
    // including on failure.
    void listing_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("files");
        // Header lines that are not file entries.
        const QByteArray head = "Part 1, written 2026-12-16 10:00:00, 300 bytes\n  Method lzma:a1\n";
        const QByteArray a = "           300  2026-12-16 10:00:00  a.txt\n";
        const QByteArray b = "             0  2026-12-16 10:00:00  sub/b c.txt\n";
        // clang-format off
        QTest::newRow("two files") << head + a + b + "2 files, 300 bytes, 1 parts, archive 400 bytes\n" << true << 2;
        // Folder lines are skipped, including the one whose name holds digits and a double blank.
        QTest::newRow("empty folders are no files")
            << head + a + "  Folder 2026-12-16 10:00:00  empty/\n" + b + "  Folder 2026-12-16 10:00:00  .x/9  y/\n" +
                   "2 files, 300 bytes, 1 parts, archive 400 bytes\n"
            << true << 2;
        // CR LF line ends parse the same as LF.
        QTest::newRow("CR LF") << QByteArray(head + a + "1 files, 300 bytes, 1 parts, archive 400 bytes\n").replace("\n", "\r\n")
                               << true << 1;
        // A listing with only the closing line is valid and has no entries.
        QTest::newRow("empty archive") << QByteArray("0 files, 0 bytes, 0 parts, archive 16 bytes\n") << true << 0;
        // The closing count of 2 does not match the one file, so parsing fails, yet the parsed
        // entry stays in the list.
        QTest::newRow("count differs") << head + a + "2 files, 300 bytes, 1 parts, archive 400 bytes\n" << false << 1;
        QTest::newRow("no closing line") << head + a << false << 1;
        // An entry after the closing line fails the parse and is not collected.
        QTest::newRow("text after the end") << head + "1 files, 300 bytes, 1 parts, archive 400 bytes\n" + a << false << 0;
        QTest::newRow("not a listing") << QByteArray("arc: compressor razor1037 is not available\n") << false << 0;
        const QByteArray link = "  Link   2026-12-16 10:00:00  l -> a.txt\n";
        // Links are listed but not counted in the closing line: three entries, one file and two
        // links, against "1 files".
        QTest::newRow("links are no files")
            << head + a + link + "  Link   2026-12-16 10:00:00  d/x -> ../y -> z\n" +
                   "1 files, 300 bytes, 1 parts, archive 400 bytes\n"
            << true << 3;
        QTest::newRow("a link counted as a file") << head + a + link + "2 files, 300 bytes, 1 parts, archive 400 bytes\n" << false << 2;
        // A link line with no " -> " fails the parse and is not added; only the file entry is
        // listed.
        QTest::newRow("a link without a target")
            << head + a + "  Link   2026-12-16 10:00:00  l\n1 files, 300 bytes, 1 parts, archive 400 bytes\n" << false << 1;
        // clang-format on
    }

    void listing()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, ok);
        QFETCH(int, files);
        QList<ListedFile> listed;
        QCOMPARE(ParseArchiveListing(text, &listed), ok);
        QCOMPARE(listed.size(), qsizetype(files));
        // The second entry keeps the blank inside its name, with size 0, no link flag and an empty
        // target.
        if (ok && files == 2)
            QCOMPARE(listed[1], (ListedFile{"sub/b c.txt", 0, false, {}}));
        // The target is everything after the first " -> ", so "d/x -> ../y -> z" splits into "d/x"
        // and "../y -> z".
        if (ok && files == 3)
            QCOMPARE(listed[2], (ListedFile{"d/x", 0, true, "../y -> z"}));
    }
};

QTEST_MAIN(SolidTest)
#include "tst_solid.moc"
