// The final assembly: which parts are appended to the item's archive, in
// which order and with which arguments, against a recording launcher; and a
// walk over every final table.
#include "finalfixture.h"

#include "worker/finaltables.h"
#include "worker/grouptables.h"
#include "worker/phases.h"
#include "worker/road.h"

#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <QSet>
#include <QTest>

using namespace shared;

namespace {

// The common switches that every trial and final carry after the method, written with "|" because
// AppendRuns and the tests join arguments that way.
const QString C = "-r|-t|-ep1|-di|-lc2000mb|-ld1600mb";

// Searches the general, executable and strong tables in that order and returns the first row with
// the tag, or null. *strong is cleared first and set only for a strong row.
const TrialRow* FindFinal(const QString& tag, bool* strong)
{
    *strong = false;
    for (const auto& row : worker::GeneralFinals)
        if (Text(row.run.tag) == tag)
            return &row;
    for (const auto& row : worker::ExeFinals)
        if (Text(row.run.tag) == tag)
            return &row;
    for (const auto& row : worker::StrongFinals)
        if (Text(row.run.tag) == tag) {
            *strong = true;
            return &row;
        }
    return nullptr;
}

// "CheckBox6=1 SpinEdit21=2 LzmaDeltaOn=0 ..." applied to the window and state.
void Apply(finalstest::Fixture& f, const QString& settings)
{
    // The key is the text before the first "=" and the value everything after it, so
    // "PrecompRepPrefix=-m=precomp047:cn+rep:512mb" keeps its inner "=". A box is ticked only for
    // the value "1"; spins take the value as a number.
    for (const QString& pair : settings.split(' ', Qt::SkipEmptyParts)) {
        const QString key = pair.section('=', 0, 0);
        const QString value = pair.section('=', 1);
        if (key.startsWith("CheckBox"))
            f.window->SetChecked(key.toLatin1().constData(), value == "1");
        else if (key.startsWith("SpinEdit"))
            f.window->SetSpin(key.toLatin1().constData(), value.toInt());
        else if (key == "LzmaDeltaOn")
            ThisItem().lzmaDeltaOn = value.toInt();
        else if (key == "Lz2DeltaOn")
            ThisItem().lz2DeltaOn = value.toInt();
        else if (key == "Lz02DeltaOn")
            ThisItem().lz02DeltaOn = value.toInt();
        else if (key == "LzmaBestWordSize")
            ThisItem().lzmaBestWordSize = value;
        else if (key == "Lz2BestWordSize")
            ThisItem().lz2BestWordSize = value;
        else if (key == "Lz02BestWordSize")
            ThisItem().lz02BestWordSize = value;
        else if (key == "LzmaMatchCycles")
            ThisItem().lzmaMatchCycles = value;
        else if (key == "ExeFilter")
            ThisItem().exeFilter = value;
        else if (key == "PrecompRepPrefix")
            ThisItem().precompRepPrefix = value;
        else
            QFAIL(qPrintable("unknown setting " + key));
    }
}

} // namespace

// Each slot calls Start for its level and then reads the runs the recording launcher kept. Method
// lists are named "res/<base>_<tag>_in.txt", as Start creates them.
class FinalsTest : public QObject {
    Q_OBJECT

    finalstest::Fixture f_;

    QString TA() const { return f_.T(".arc"); }
    QString L(const QString& tag) const { return "@" + f_.T("_" + tag + "_in.txt"); }
    // The check run adds to the item's archive only with -u, small dictionaries and a fixed LZMA
    // method over the master list. Only the thread switch changes from row to row.
    QString Check(const QString& mt) const
    {
        return "a|-u|--append|-r|-ep1|-di|-lc256mb|-ld128mb|-m=rep:64mb+lzma:a1:bt4:lc3:lp0:pb2:fb64:d32mb:mc0|" +
               mt + "|" + TA() + "|@" + f_.T("_in.txt");
    }

private slots:
    // Runs after each row so the next Start builds on a fresh folder and fresh fakes.
    void cleanup() { f_.Stop(); }

    // A whole item at "fast": one part per won list, executable part first,
    // general parts in table order, strong parts after them, the check last.
    void fastItemParts_data()
    {
        QTest::addColumn<QStringList>("won");
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QStringList>("expected");

        const QString ppmd =
            "-m=rep:512mb+dict:128mb:c80:l8192:m400:s100+lzp:256mb:92%:145:h23:d1mb+tempfile+ppmd:mem512mb:o16";
        // clang-format off
        QTest::newRow("exe lz01, text ppmd, rep, zpaq m3")
            << QStringList{"zpaq_m3", "ppmd", "rep", "lz01"} << ""
            << QStringList{
                   "a|--append|-mx|" + C + "|-mt2|" + TA() + "|" + L("lz01"),
                   "a|--append|-m=rep:512mb|" + C + "|-mt2|" + TA() + "|" + L("rep"),
                   "a|--append|-mx|" + C + "|" + ppmd + "|-mt2|" + TA() + "|" + L("ppmd"),
                   "a|--append|-mx|" + C + "|-m=rep:512mb+zpaq:\"m3 -t4\"|-mt2|" + TA() + "|" + L("zpaq_m3"),
                   Check("-mt2")};
        // CheckBox6 turns every "-mt2" into "-mt1", the check run's too. SpinEdit21 sets only
        // ZPAQ's own "-t", here 2 instead of 4.
        QTest::newRow("low CPU and two ZPAQ threads")
            << QStringList{"zpaq_m3", "ppmd", "rep", "lz01"} << "CheckBox6=1 SpinEdit21=2"
            << QStringList{
                   "a|--append|-mx|" + C + "|-mt1|" + TA() + "|" + L("lz01"),
                   "a|--append|-m=rep:512mb|" + C + "|-mt1|" + TA() + "|" + L("rep"),
                   "a|--append|-mx|" + C + "|" + ppmd + "|-mt1|" + TA() + "|" + L("ppmd"),
                   "a|--append|-mx|" + C + "|-m=rep:512mb+zpaq:\"m3 -t2\"|-mt1|" + TA() + "|" + L("zpaq_m3"),
                   Check("-mt1")};
        // SpinEdit15 sets the thread switch of the grzip part alone (-mt6); every other part keeps
        // -mt2.
        QTest::newRow("exe store, text lzma, grzip, TPAQ and paq8px")
            << QStringList{"paq8px", "d2", "def", "lzma", "lz09"} << "SpinEdit15=6"
            << QStringList{
                   "a|--append|-m0|" + C + "|-mt2|" + TA() + "|" + L("lz09"),
                   "a|--append|-mx|" + C + "|-m=rep:512mb+exe+delta+lzma:a1:bt4:lc3:lp0:pb2:d128mb:fb128:mc0|-mt2|" + TA() + "|" + L("lzma"),
                   "a|--append|-mx|" + C + "|-m=rep:512mb+dict:128mb:c80:l8192:m400:s100+lzp:256mb:92%:145:h23:d1mb+tempfile+grzip:8mb:m1:l2048:h15:a|-mt6|" + TA() + "|" + L("def"),
                   "a|--append|-mx|" + C + "|-m=rep:512mb+kanzi23:\"b 10m -e TPAQ -t None\"|-mt2|" + TA() + "|" + L("d2"),
                   "a|--append|-mx|" + C + "|-m=paq8px159:3+rep:512mb|-mt2|" + TA() + "|" + L("paq8px"),
                   Check("-mt2")};
        // With no won flag the check run is the only part appended.
        QTest::newRow("nothing won") << QStringList{} << "" << QStringList{Check("-mt2")};
        // clang-format on
    }
    void fastItemParts()
    {
        QFETCH(QStringList, won);
        QFETCH(QString, settings);
        QFETCH(QStringList, expected);
        f_.Start("fast");
        Apply(f_, settings);
        // Flags are set by tag name, in the same map the final rows read.
        for (const QString& tag : won)
            ThisItem().methodWonFlag[tag.toStdString()] = 1;
        worker::FinalAssembly();
        QCOMPARE(f_.AppendRuns(), expected);
        // Every run goes through the item's archiver and starts hidden, not just the appended
        // parts.
        for (const auto& run : f_.launcher->runs) {
            QCOMPARE(run.program, QString("res/arc"));
            QVERIFY(run.hidden); // CheckBox1 is ticked
        }
        // The remainder before the first final, the check before the solid trials.
        const QStringList& steps = f_.desktop->Noted("Label22");
        QVERIFY(steps.indexOf("Additional test - 1") < steps.indexOf("Final compression EXE"));
        QVERIFY(steps.indexOf("Final check") > steps.indexOf("Final compression - paq8px"));
        QVERIFY(steps.indexOf("Final check") < steps.indexOf("Final compression - solid mx e3"));
    }

    // A whole folder item at "fast" along the real road: its groups are won
    // by an executable method, a text method, "rep" and a strong compressor
    // (scripted archive sizes), and each winner's list is appended once with
    // its own method, the check run last.
    void wholeItemAtFast()
    {
        f_.Start("fast");
        QTemporaryDir items;
        const QString dir = items.path() + "/item";
        QDir().mkpath(dir);
        // Five files of 3,000 identical bytes, one per extension, give the item five extension
        // groups.
        for (const char* name : {"a.exe", "b.txt", "c.dat", "d.bin", "e.dll"}) {
            QFile file(dir + "/" + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(3000, 'z'));
        }
        // Every trial archive gets 10,000 bytes, the wanted winners 5,000.
        const QHash<QString, qint64> winners = {{"lz010", 5000}, {"ppmd1", 5000}, {"lzp_L43", 5000}};
        QHash<QString, QString> listAtFinal;
        const QRegularExpression trial("\\.arc_(\\w+)\\.arc$");
        // Appending runs write no archive; they record what their "@" list file (args.last()
        // without the "@") holds at that moment, so later rewrites of a list cannot hide what was
        // packed.
        f_.launcher->script = [&](const testsupport::RecordedRun& run) {
            if (run.args.contains("--append")) {
                QStringList lines;
                platform::ReadTextLines(FilePath(run.args.last().mid(1)), &lines);
                listAtFinal.insert(run.args.last(), lines.join('|'));
                return 0;
            }
            for (const QString& arg : run.args) {
                const QRegularExpressionMatch m = trial.match(arg);
                if (!m.hasMatch())
                    continue;
                testsupport::WriteRunOutput(arg, winners.value(m.captured(1), 10000));
            }
            return 0;
        };
        f_.window->List()->addItem(dir);
        ThisRun().queueCount = 1;
        // Changes the rep dictionary after Start, so every expected method below carries rep:64mb
        // instead of 512mb.
        Words().repDictMb = "64";
        worker::RunQueue(f_.window->options, f_.window->progress, {dir}, f_.window->state);

        QCOMPARE(ThisItem().groupExt.size(), 5);
        // The executable group was entered once, at its first extension.
        QVERIFY(f_.desktop->Noted("Label22").contains("Test - 1 / 5 - EXE"));
        QVERIFY(f_.desktop->Noted("Label22").filter("EXE - EXE").isEmpty());
        QVERIFY(f_.desktop->Noted("Label22").filter(QRegularExpression("^Test - [2-5] / 5 - EXE")).isEmpty());
        const QString base = "res/" + ThisItem().tempBaseName;
        const QString ta = base + ".arc";
        auto list = [&](const char* tag) { return "@" + base + "_" + tag + "_in.txt"; };
        const QString ppmd =
            "-m=rep:64mb+dict:128mb:c80:l8192:m400:s100+lzp:256mb:92%:145:h23:d1mb+tempfile+ppmd:mem512mb:o16";
        // clang-format off
        const QStringList expected = {
            "a|--append|-mx|" + C + "|-mt2|" + ta + "|" + list("lz01"),
            "a|--append|-m=rep:64mb|" + C + "|-mt2|" + ta + "|" + list("rep"),
            "a|--append|-mx|" + C + "|" + ppmd + "|-mt2|" + ta + "|" + list("ppmd"),
            "a|--append|-mx|" + C + "|-m=rep:64mb+lzp:64mb:l16:h18|-mt2|" + ta + "|" + list("lzp_L4"),
            "a|-u|--append|-r|-ep1|-di|-lc256mb|-ld128mb|-m=rep:64mb+lzma:a1:bt4:lc3:lp0:pb2:fb64:d32mb:mc0|-mt2|" + ta +
                "|@" + base + "_in.txt"};
        // clang-format on
        QCOMPARE(f_.AppendRuns(), expected);
        // What each list held when its part was appended.
        const QString w = ThisItem().absExtractDir;
        // The executable part's list names all five executable extensions, so e.dll is packed by
        // the lz01 part and gets no part of its own.
        QCOMPARE(
            listAtFinal.value(list("lz01")),
            QStringList({w + "/*.EXE", w + "/*.DLL", w + "/*.OCX", w + "/*.SFX", w + "/*.SYS"}).join('|'));
        QCOMPARE(listAtFinal.value(list("ppmd")), w + "/*.TXT");
        QCOMPARE(listAtFinal.value(list("rep")), w + "/*.DAT");
        QCOMPARE(listAtFinal.value(list("lzp_L4")), w + "/*.BIN");
    }

    // At "fastest" nothing is ever won: every final only shows its caption,
    // and the check run is the only part appended.
    void fastestOnlyCheckRun()
    {
        f_.Start("fastest");
        worker::FinalAssembly();
        QCOMPARE(f_.AppendRuns(), QStringList{Check("-mt2")});

        // Every general caption passes through Label22, once per step, in order.
        const QStringList& steps = f_.desktop->Noted("Label22");
        // The first general caption must come after earlier steps, so its index is above zero; the
        // loop then expects each general row's caption on the following steps in table order.
        const qsizetype first = steps.indexOf("Final compression - 1 / 36");
        QVERIFY(first > 0);
        for (size_t i = 0; i < worker::GeneralFinals.size(); ++i)
            QCOMPARE(steps.value(first + qsizetype(i)), Text(worker::GeneralFinals[i].run.caption));
        QCOMPARE(f_.desktop->Noted("Label24").value(first), QString("1/1"));
        // The strong stretch: the captions shown always, the others kept.
        QStringList strong = steps.mid(first + 45, 21);
        QStringList expected = {"Final compression - TPAQ", "Final compression - TPAQ",
                                "Final compression - TPAQX", "Final compression - CM+BWTS"};
        for (const char* v : {"0.84", "0.83"})
            for (const char* m : {"max", "high", "mid", "fast"})
                expected << QString("Final compression - MCM %1 (%2)").arg(v, m);
        while (expected.size() < 21)
            expected << "Final compression - MCM 0.83 (fast)";
        QCOMPARE(strong, expected);
        QCOMPARE(steps.value(first + 66), QString("Final check"));
        // The 28 executable captions come before the general ones.
        const qsizetype exe = steps.indexOf("Final compression EXE");
        // The 28 executable captions run from "Final compression EXE" up to mcm083_max, all before
        // the first general caption.
        QVERIFY(exe >= 0 && exe + 28 < first);
        QCOMPARE(steps.value(exe + 27), QString("Final compression EXE (mcm083_max)"));
    }

    // Only paq8px won: one strong run, the last part; captions that show only
    // when their step runs keep the one before.
    void strongCaptionsWhenWon()
    {
        f_.Start("normal");
        ThisItem().methodWonFlag["paq8px"] = 1;
        // A known caption beforehand shows which steps leave Label22 as it was and which write
        // their own.
        f_.window->findChild<QLabel*>("Label22")->setText("before");
        // Runs only the strong table, so the single appended part is paq8px's.
        RunTrialRows(worker::StrongFinals);
        QCOMPARE(f_.AppendRuns(), QStringList{"a|--append|-mx|" + C + "|-m=paq8px159:3+rep:512mb|-mt2|" +
                                              TA() + "|" + L("paq8px")});
        QCOMPARE(f_.desktop->Noted("Label22").size(), 21);
        QCOMPARE(f_.desktop->Noted("Label22").value(1), QString("Final compression - TPAQ"));
        // The steps between the MCM captions and paq8px keep the last shown caption; paq8px writes
        // its own at step 20 because it runs.
        QCOMPARE(f_.desktop->Noted("Label22").value(19), QString("Final compression - MCM 0.83 (fast)"));
        QCOMPARE(f_.desktop->Noted("Label22").value(20), QString("Final compression - paq8px"));
    }

    // One final row's whole argument list under the values it reads.
    void finalRow_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("settings");
        // Everything between "a|--append|" and the archive: switches, the common frame, the method
        // and threads.
        QTest::addColumn<QString>("middle"); // between "a|--append|" and the archive
        QTest::addColumn<QString>("caption");

        // clang-format off
        QTest::newRow("lzma untuned") << "lzma" << ""
            << "-mx|" + C + "|-m=rep:512mb+exe+delta+lzma:a1:bt4:lc3:lp0:pb2:d128mb:fb128:mc0|-mt2"
            << "Final compression - 1 / 36";
        // Clearing LzmaDeltaOn drops "+delta", and the tuned word size and match cycles replace
        // fb128 and mc0.
        QTest::newRow("lzma tuned, no delta, mc1000") << "lzma" << "LzmaDeltaOn=0 LzmaBestWordSize=fb64 LzmaMatchCycles=mc1000"
            << "-mx|" + C + "|-m=rep:512mb+exe+lzma:a1:bt4:lc3:lp0:pb2:d128mb:fb64:mc1000|-mt2"
            << "Final compression - 1 / 36";
        QTest::newRow("lz2 tuned, no delta") << "lz2" << "Lz2DeltaOn=0 Lz2BestWordSize=fb64"
            << "-mx|" + C + "|-m=rep:512mb+exe+tempfile+lzma:a1:bt4:lc3:lp0:pb2:d128mb:fb64|-mt2"
            << "Final compression EXE";
        // lz02 reads its own delta flag, left at 1 by Start, so clearing Lz2DeltaOn does not take
        // its "+delta" away.
        QTest::newRow("lz02 with delta") << "lz02" << "Lz02BestWordSize=fb273 Lz2DeltaOn=0"
            << "-mx|" + C + "|-m=rep:512mb+exe2+delta+tempfile+lzma:a1:bt4:lc3:lp0:pb2:d128mb:fb273|-mt2"
            << "Final compression EXE";
        QTest::newRow("exe zpaq m1, exe2, 2 threads") << "exe_zpaq_m1" << "ExeFilter=exe2 SpinEdit21=2"
            << "-mx|" + C + "|-m=rep:512mb+exe2+delta+zpaq:\"m1 -t2\"|-mt2"
            << "Final compression EXE (zpaq_m1)";
        QTest::newRow("exe tpaqx") << "exe_tpaqx" << ""
            << "-mx|" + C + "|-m=rep:512mb+exe+delta+kanzi23:\"b 5m -e TPAQX -t RLT\"|-mt2"
            << "Final compression EXE (Kanzi-TPAQX)";
        QTest::newRow("exe paq8px leads with the filter") << "exe_paq8px" << "ExeFilter=exe2"
            << "-mx|" + C + "|-m=exe2+delta+paq8px159:3+rep:512mb|-mt2"
            << "Final compression EXE (paq8px)";
        // Low CPU changes only the thread switch; the MCM method stays as it was.
        QTest::newRow("exe mcm 0.83 max, low CPU") << "exe_mcm083_max" << "CheckBox6=1"
            << "-mx|" + C + "|-m=rep:512mb+exe+delta+mcm083:x7|-mt1"
            << "Final compression EXE (mcm083_max)";
        QTest::newRow("exe store") << "lz09" << "" << "-m0|" + C + "|-mt2" << "Final compression EXE";
        QTest::newRow("exe filters by size") << "lz03" << "" << "-mx|-mc:exe/exe2|" + C + "|-mt2" << "Final compression EXE";
        // Without a SpinEdit15 value grzip runs with -mt4; the rows with 6 and 8 show the spin
        // choosing the count.
        QTest::newRow("grzip threads") << "def" << ""
            << "-mx|" + C + "|-m=rep:512mb+dict:128mb:c80:l8192:m400:s100+lzp:256mb:92%:145:h23:d1mb+tempfile+grzip:8mb:m1:l2048:h15:a|-mt4"
            << "Final compression - 11 / 36";
        // With CheckBox6 ticked, -mt1 wins over SpinEdit15's 8.
        QTest::newRow("grzip low CPU") << "d16" << "CheckBox6=1 SpinEdit15=8"
            << "-mx|" + C + "|-m=rep:512mb+dict:128mb:c80:l8192:m400:s100+lzp:256mb:92%:145:h23:d1mb+tempfile+grzip:8mb:m1:l2048:h15:a:d|-mt1"
            << "Final compression - 34 / 36";
        QTest::newRow("grzip m2 after l8192") << "grzip_m2" << "SpinEdit15=8"
            << "-mx|" + C + "|-m=rep:l8192:512mb+dict:b128mb+grzip:m2:l:a:b8mb:h15|-mt8"
            << "Final compression - 36 / 36";
        // This row uses the l8192 rep prefix as its whole method and has no -mx.
        QTest::newRow("rep l8192 dict leads") << "rep_8192_dict" << ""
            << "-m=rep:l8192:512mb+dict:b128mb|" + C + "|-mt2" << "Final compression - 2 / 36";
        QTest::newRow("mc switches before the common ones") << "mxlze2" << ""
            << "-mx|-mc:exe/exe2|-mc:ppmd/lzma:bt4:a1:mc0:d128mb:fb128|-mc:grzip/lzma:bt4:a1:mc0:d128mb:fb128|" + C + "|-mt2"
            << "Final compression - 20 / 36";
        QTest::newRow("d4w without temp file") << "d4w" << ""
            << "-mx|" + C + "|-m=rep:512mb+exe+delta+lzma:a1:bt4:mc0:lc0:lp1:pb2:d128mb:fb128|-mt2"
            << "Final compression - 5 / 36";
        QTest::newRow("ppmd16 is order 32") << "ppmd16" << ""
            << "-mx|" + C + "|-m=rep:512mb+dict:128mb:c80:l8192:m400:s100+lzp:256mb:92%:305:h23:d1mb+tempfile+ppmd:o32:mem512mb|-mt2"
            << "Final compression - 26 / 36";
        QTest::newRow("store") << "copy" << "" << "-m0|" + C + "|-mt2" << "Final compression - 36 / 36";
        QTest::newRow("kanzi cm bwts") << "knz_cm_bwts" << ""
            << "-mx|" + C + "|-m=rep:512mb+kanzi23:\"b 16m -e CM -t BWTS\"|-mt2" << "Final compression - CM+BWTS";
        QTest::newRow("lzp behind precomp") << "lzp_L4" << "PrecompRepPrefix=-m=precomp047:cn+rep:512mb"
            << "-mx|" + C + "|-m=precomp047:cn+rep:512mb+lzp:64mb:l16:h18|-mt2" << "Final compression - lzp L4";
        // Low CPU forces -mt1, but ZPAQ's own "-t8" still comes from SpinEdit21.
        QTest::newRow("zpaq m5, low CPU, 8 threads") << "zpaq_m5" << "CheckBox6=1 SpinEdit21=8"
            << "-mx|" + C + "|-m=rep:512mb+zpaq:\"m5 -t8\"|-mt1" << "Final compression - zpaq (m5)";
        // clang-format on
    }
    void finalRow()
    {
        QFETCH(QString, tag);
        QFETCH(QString, settings);
        QFETCH(QString, middle);
        QFETCH(QString, caption);
        f_.Start("normal");
        Apply(f_, settings);
        bool strong = false;
        const TrialRow* row = FindFinal(tag, &strong);
        QVERIFY(row);
        // Gate closed: caption shown (or not), nothing started.
        RunTrialRow(*row);
        QVERIFY(f_.launcher->runs.empty());
        ThisItem().methodWonFlag[tag.toStdString()] = 1;
        RunTrialRow(*row);
        // Once the flag is set, the same row appends exactly one part with the expected arguments.
        QCOMPARE(f_.AppendRuns(), QStringList{"a|--append|" + middle + "|" + TA() + "|" + L(tag)});
        QCOMPARE(f_.window->Text("Label22"), caption);
    }

    // Every row of every table: a known tag, every named value resolves, the
    // common frame, each tag packed by one final only.
    void tablesWalk()
    {
        f_.Start("extreme");
        // A row must have a known tag and the common frame of "a --append ... {TrialArchive}
        // @{MethodListFile}". Its arguments must expand to at least 11 texts and its caption to a
        // non-empty text.
        auto checkRow = [](const TrialRow& final) {
            const TrialRun& row = final.run;
            QVERIFY2(TagIndex(row.tag) >= 0, row.tag.data());
            QVERIFY(Text(row.args).startsWith("a --append "));
            QVERIFY2(Text(row.args).endsWith(" {TrialArchive} @{MethodListFile}"), row.args.data());
            QVERIFY(!Text(row.caption).isEmpty());
            QStringList args = ExpandArgs(row.args, row.tag);
            QVERIFY(args.size() >= 11);
            QVERIFY(!ExpandText(row.caption, row.tag).isEmpty());
        };
        // General and strong finals share one set, so a tag packed by both tables fails.
        QSet<QString> general, exe;
        for (const auto& row : worker::GeneralFinals) {
            checkRow(row);
            QVERIFY(!general.contains(Text(row.run.tag)));
            general << Text(row.run.tag);
        }
        for (const auto& row : worker::StrongFinals) {
            checkRow(row);
            QVERIFY(!general.contains(Text(row.run.tag)));
            general << Text(row.run.tag);
        }
        for (const auto& row : worker::ExeFinals) {
            checkRow(row);
            QVERIFY(!exe.contains(Text(row.run.tag)));
            // Every executable final belongs to a tag that is tried on the executable group.
            QCOMPARE(MethodTags[size_t(TagIndex(row.run.tag))].triedOn, TriedOn::ExeGroup);
            exe << Text(row.run.tag);
        }
        // Every tag a group can be assigned to has its final, and no other.
        QSet<QString> groupBranches, exeBranches;
        for (const auto& b : worker::GroupBranchTable())
            groupBranches << Text(b.tag);
        for (const auto& b : worker::ExeBranchTable())
            exeBranches << Text(b.tag);
        // The general and strong tags must be exactly the tags the group branches can assign, so
        // no group can win a method without a final.
        QCOMPARE(general, groupBranches);
        // An executable group won by rep is packed by the general rep final, so rep has no
        // executable final.
        exeBranches.remove("rep"); // packed by the general "rep" final
        QCOMPARE(exe, exeBranches);
    }

    // An executable final repeats its trial's method piece for piece; lz2 and
    // lz02 do so while their tuning found nothing better.
    void exeFinalsMatchTrials()
    {
        f_.Start("extreme");
        // Trial arguments end in "@" and this list file, so it must be set before they are
        // expanded.
        ThisItem().exeGroupListFile = f_.T("_exe_dll_in.txt");
        for (const auto& finalRow : worker::ExeFinals) {
            const shared::TrialRun& final = finalRow.run;
            const shared::TrialRun* trial = nullptr;
            // The loop does not stop at a match, so with repeated tags the last ladder step is
            // taken.
            for (const auto& step : worker::ExeTrialLadder)
                if (step.run.tag == final.tag)
                    trial = &step.run;
            QVERIFY2(trial, final.tag.data());
            QStringList fromTrial = ExpandArgs(trial->args, trial->tag);
            // A final equals its trial with "--append" after the command and the last two
            // arguments, the trial archive and its list, changed to the item's archive and the
            // tag's method list.
            fromTrial.insert(1, "--append");
            fromTrial.replace(fromTrial.size() - 2, ThisItem().trialArchive);
            fromTrial.replace(fromTrial.size() - 1, "@" + ThisItem().methodListFile[final.tag]);
            QCOMPARE(ExpandArgs(final.args, final.tag), fromTrial);
        }
    }
};

QTEST_MAIN(FinalsTest)
#include "tst_finals.moc"
