// Runs as the tables write them: named values expanded into argument lists,
// the one external run, trial measuring and the size budgets.
#include "fakelauncher.h"
#include "fakewindow.h"

#include "platform/filesystem.h"
#include "run/externalrun.h"
#include "shared/state.h"
#include "testsupport.h"

#include <QDoubleSpinBox>
#include <QFile>
#include <QTest>

#include <stdexcept>

using namespace shared;
using testsupport::FakeWindow;
using testsupport::RecordingLauncher;

class ExternalRunTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // The fixed temporary base name appears in every expected path in the rows below.
        ThisItem().tempBaseName = "~tmp_velmora_12-14-26-17-05-09";
        ThisItem().trialArchive = "res/" + ThisItem().tempBaseName + ".arc";
        // Group index 3 supplies the "3" in names such as ".arc_lzma3.arc" and "_3_in.txt".
        ThisGroup().groupIndex = 3;
        ThisGroup().groupListFile = "res/" + ThisItem().tempBaseName + "_3_in.txt";
        ThisItem().masterListFile = "res/" + ThisItem().tempBaseName + "_in.txt";
        for (size_t i = 0; i < MethodTags.size(); ++i) {
            const QString tag = QString::fromLatin1(MethodTags[i].tag.data(), MethodTags[i].tag.size());
            // For tag "lzma" this gives res/<base>.arc_lzma3.arc, and the method list becomes
            // res/<base>_lzma_in.txt.
            ThisGroup().extTrialArchive.at(i) = ThisItem().trialArchive + "_" + tag + "3.arc";
            ThisItem().methodListFile.at(i) = "res/" + ThisItem().tempBaseName + "_" + tag + "_in.txt";
        }
        ThisItem().repPrefix = "-m=rep:512mb";
        Words().lzmaDict = "d128mb";
        Words().memLimitCompressMb = 2000;
        // The memory limits appear in the expansions as -lc2000mb and -ld1600mb.
        Words().memLimitDecompressMb = 1600;
        // Reset for every test, because one test sets the stop flag on purpose.
        Session().stopRequested = false;
    }

    void expandsRealRows_data()
    {
        QTest::addColumn<QString>("templ");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<bool>("oneThread");
        QTest::addColumn<QStringList>("expected");
        const QString t = "res/~tmp_velmora_12-14-26-17-05-09";
        // clang-format off
        QTest::newRow("lzma trial, two threads")
            << "a {RepPrefix}+lzma:a1:{LzmaDict} {CommonArcSwitches} {ThreadSwitch} {ExtTrialArchive} @{GroupListFile}"
            << "lzma" << false
            << QStringList{"a", "-m=rep:512mb+lzma:a1:d128mb", "-r", "-t", "-ep1", "-di", "-lc2000mb",
                           "-ld1600mb", "-mt2", t + ".arc_lzma3.arc", "@" + t + "_3_in.txt"};
        // With CheckBox6 ticked, {GrzipThreadSwitch} gives -mt1. Tag "def" selects the "_def3"
        // trial archive.
        QTest::newRow("grzip trial, one thread")
            << "a -mx {CommonArcSwitches} {RepPrefix}+grzip:m2 {GrzipThreadSwitch} {ExtTrialArchive} @{GroupListFile}"
            << "def" << true
            << QStringList{"a", "-mx", "-r", "-t", "-ep1", "-di", "-lc2000mb", "-ld1600mb",
                           "-m=rep:512mb+grzip:m2", "-mt1", t + ".arc_def3.arc", "@" + t + "_3_in.txt"};
        // With CheckBox6 clear, the grzip thread count comes from the window and expands to -mt4.
        QTest::newRow("grzip threads from the spin edit")
            << "{GrzipThreadSwitch}" << "def" << false << QStringList{"-mt4"};
        // A ":tag" suffix picks that tag's file in place of the current one; a placeholder without
        // one, such as {MethodListFile}, uses the row's tag "copy".
        QTest::newRow("another tag's archive and list")
            << "a {ExtTrialArchive:rep} -x@{MethodListFile:lz2} @{MethodListFile}" << "copy" << false
            << QStringList{"a", t + ".arc_rep3.arc", "-x@" + t + "_lz2_in.txt", "@" + t + "_copy_in.txt"};
        // The quoted piece keeps its quotes and its blanks inside one argument.
        QTest::newRow("quoted piece stays one argument")
            << "a {RepPrefix}+kanzi23:\"b 5m -e TPAQX -t None\" {TrialArchive}" << "d2" << false
            << QStringList{"a", "-m=rep:512mb+kanzi23:\"b 5m -e TPAQX -t None\"", t + ".arc"};
        // With an empty tag, only values that need no tag are used; the literal switches pass
        // through unchanged.
        QTest::newRow("final check")
            << "a -u --append -r -ep1 -di -lc256mb -ld128mb -m=rep:64mb+lzma:a1:bt4:lc3:lp0:pb2:fb64:d32mb:mc0 {ThreadSwitch} {TrialArchive} @{MasterListFile}"
            << "" << true
            << QStringList{"a", "-u", "--append", "-r", "-ep1", "-di", "-lc256mb", "-ld128mb",
                           "-m=rep:64mb+lzma:a1:bt4:lc3:lp0:pb2:fb64:d32mb:mc0", "-mt1", t + ".arc",
                           "@" + t + "_in.txt"};
        // clang-format on
    }

    void expandsRealRows()
    {
        QFETCH(QString, templ);
        QFETCH(QString, tag);
        QFETCH(bool, oneThread);
        QFETCH(QStringList, expected);
        FakeWindow window;
        window.SetChecked("CheckBox6", oneThread);
        // The UTF-8 bytes are passed as pointer and length, so ExpandArgs never depends on a
        // terminating zero.
        const QByteArray t = templ.toUtf8(), g = tag.toUtf8();
        QCOMPARE(ExpandArgs({t.constData(), size_t(t.size())}, {g.constData(), size_t(g.size())}), expected);
    }

    void brokenTemplatesAreRefused_data()
    {
        QTest::addColumn<QString>("templ");
        // clang-format off
        QTest::newRow("unknown name") << "a {NoSuchValue} x";
        QTest::newRow("unclosed brace") << "a {RepPrefix x";
        // A placeholder that expands to several arguments cannot be glued to surrounding text.
        QTest::newRow("list glued to text") << "a -q{CommonArcSwitches}";
        // clang-format on
    }

    void brokenTemplatesAreRefused()
    {
        QFETCH(QString, templ);
        FakeWindow window;
        const QByteArray t = templ.toUtf8();
        // Every broken template must throw std::logic_error rather than return a partial list.
        QVERIFY_THROWS_EXCEPTION(std::logic_error, ExpandArgs({t.constData(), size_t(t.size())}, "lzma"));
    }

    void everyNamedValueIsKnown()
    {
        FakeWindow window;
        // clang-format off
        for (const char* name :
             {"RepPrefix", "RepL8192Prefix", "RepTail", "PrecompRepPrefix", "CommonArcSwitches",
              "ThreadSwitch", "GrzipThreadSwitch", "GrzipThreads", "ZpaqThreads", "SevenZipThreadSwitch",
              "LzmaDict", "LzmaWordSize", "PpmdMem", "PpmdOrder", "MemLimitCompress", "MemLimitDecompress",
              "RepDictMb", "TrialArchive", "MasterListFile", "GroupListFile", "ExeGroupListFile",
              "TrialTotal", "ExeTrialTotal", "ExeFilter", "LzmaBestWordSize", "LzmaMatchCycles",
              "Lz2BestWordSize", "Lz02BestWordSize", "TempBaseName", "AbsExtractDir"}) {
            // clang-format on
            QStringList out;
            // Each name must resolve with no suffix and the tag "lzma".
            QVERIFY2(LookupValue(name, {}, "lzma", &out), name);
        }
        QStringList out;
        QVERIFY(!LookupValue("NoSuchValue", {}, "lzma", &out));
        // An unknown tag suffix fails, and so does MethodListFile when neither a suffix nor a tag
        // is given.
        QVERIFY(!LookupValue("ExtTrialArchive", "nosuchtag", "lzma", &out));
        QVERIFY(!LookupValue("MethodListFile", {}, {}, &out));
    }

    void runPassesArgumentsAndHiddenFlag()
    {
        FakeWindow window;
        RecordingLauncher launcher;
        // CheckBox1 decides whether the run is hidden; it is read at the time of each run.
        window.SetChecked("CheckBox1", false);
        // Arguments containing blanks reach the launcher as they are, not split.
        QVERIFY(ExternalRun("res/7z", {"x", "-mmt2", "/in/my file.7z", "-o/in/my file.7z_ext"}));
        window.SetChecked("CheckBox1", true);
        QVERIFY(ExternalRun("res/arc", {"t", "res/a.arc"}));
        QCOMPARE(launcher.runs.size(), size_t(2));
        QCOMPARE(launcher.runs[0].program, QString("res/7z"));
        QCOMPARE(launcher.runs[0].args,
                 (QStringList{"x", "-mmt2", "/in/my file.7z", "-o/in/my file.7z_ext"}));
        QCOMPARE(launcher.runs[0].hidden, false);
        QCOMPARE(launcher.runs[1].hidden, true);
    }

    void closedGateStartsNothing()
    {
        FakeWindow window;
        RecordingLauncher launcher;
        // A gate that answers false launches nothing, makes ExternalRun return false and leaves
        // LastRunStatus at -1.
        QVERIFY(!ExternalRun("res/arc", {"a"}, [] { return false; }));
        QVERIFY(launcher.runs.empty());
        QCOMPARE(LastRunStatus(), -1);
        launcher.script = [](const testsupport::RecordedRun&) { return 2; };
        // Once the gate is open, ExternalRun returns true even for a nonzero exit; the status
        // comes from LastRunStatus.
        QVERIFY(ExternalRun("res/arc", {"a"}, [] { return true; }));
        QCOMPARE(LastRunStatus(), 2);
    }

    void stopRequestEndsBeforeTheStart()
    {
        FakeWindow window;
        RecordingLauncher launcher;
        Session().stopRequested = true;
        bool stopped = false;
        try {
            ExternalRun("res/arc", {"a"});
        } catch (const StopError&) {
            stopped = true;
        }
        // The flag is cleared before the checks, since a failing QVERIFY returns from the test
        // straight away.
        Session().stopRequested = false;
        QVERIFY(stopped);
        QVERIFY(launcher.runs.empty());
    }

    void elapsedTimeCaption()
    {
        FakeWindow window;
        Session().sessionStart = QDateTime::currentDateTime();
        ElapsedTimeUpdate();
        QCOMPARE(window.Text("Label30"), QString(" (time - 0s)"));
        Session().sessionStart = Session().sessionStart.addSecs(-75);
        ElapsedTimeUpdate();
        // Elapsed time is shown in whole seconds, not minutes: moving the start back by 75 seconds
        // gives "75s".
        QCOMPARE(window.Text("Label30"), QString(" (time - 75s)"));
    }

    void trialMeasure()
    {
        testsupport::ProgramFolder folder;
        // The name is the rep trial archive of group 3, as set up by init.
        const QString archive = folder.res("~tmp_velmora_12-14-26-17-05-09.arc_rep3.arc");
        auto write = [&](int bytes) {
            QFile f(archive);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(bytes, 'x'));
        };
        // an empty slot takes the size and the archive goes
        ThisItem().trialSize["rep"] = 0;
        write(700);
        // A slot at 0 takes the archive's size, and the archive is deleted.
        TrialMeasure("rep");
        QCOMPARE(ThisItem().trialSize["rep"], qint64(700));
        QVERIFY(!QFile::exists(archive));
        // a slot that holds a value keeps it; the archive still goes
        ThisItem().trialSize["rep"] = 5000;
        write(10);
        TrialMeasure("rep");
        QCOMPARE(ThisItem().trialSize["rep"], qint64(5000));
        QVERIFY(!QFile::exists(archive));
        // a missing archive gives -1
        ThisItem().trialSize["rep"] = 0;
        TrialMeasure("rep");
        // With no archive, the slot is set to -1.
        QCOMPARE(ThisItem().trialSize["rep"], qint64(-1));
        // "only sizes >= 1": an empty archive leaves the slot and the file
        ThisItem().trialSize["rep"] = 0;
        write(0);
        // The row uses the IfZeroMinOne measure, under which a 0-byte archive neither fills the
        // slot nor is deleted.
        const TrialRun row{"REP", "rep", "a", nullptr, Measure::IfZeroMinOne, 0};
        MeasureRow(row);
        QCOMPARE(ThisItem().trialSize["rep"], qint64(0));
        QVERIFY(QFile::exists(archive));
    }

    void trialMeasureIs64Bit()
    {
        testsupport::ProgramFolder folder;
        const QString archive = folder.res("~tmp_velmora_12-14-26-17-05-09.arc_copy3.arc");
        QFile f(archive);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // 5 << 30 is 5368709120 bytes, beyond 32 bits; resize creates the file without writing
        // that much data.
        QVERIFY(f.resize(qint64(5) << 30)); // sparse 5 GiB
        f.close();
        ThisItem().trialSize["copy"] = 0;
        TrialMeasure("copy");
        QCOMPARE(ThisItem().trialSize["copy"], qint64(5) << 30);
    }

    void sizeBudgetGate_data()
    {
        QTest::addColumn<int>("limitMb");
        QTest::addColumn<qint64>("used");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("passes");
        // clang-format off
        QTest::newRow("exactly at the limit") << 50 << qint64(0) << qint64(52428800) << true;
        QTest::newRow("one byte over with used") << 50 << qint64(1) << qint64(52428800) << false;
        QTest::newRow("size alone over") << 50 << qint64(0) << qint64(52428801) << false;
        // 8192 MB is 8589934592 bytes, twice 4294967296, so the sum just fits; one more byte goes
        // over.
        QTest::newRow("beyond 32 bits") << 8192 << qint64(4294967296) << qint64(4294967296) << true;
        QTest::newRow("beyond 32 bits over") << 8192 << qint64(4294967296) << qint64(4294967297) << false;
        // clang-format on
    }

    void sizeBudgetGate()
    {
        QFETCH(int, limitMb);
        QFETCH(qint64, used);
        QFETCH(qint64, size);
        QFETCH(bool, passes);
        FakeWindow window;
        // This test pairs SpinEdit7 with PpmdLimitMb.
        window.SetSpin("SpinEdit7", limitMb);
        QCOMPARE(SizeBudgetGate(shared::Number::PpmdLimitMb, used, size), passes);
    }

    void sizeBudgetGateDecimal()
    {
        FakeWindow window;
        window.findChild<QDoubleSpinBox*>("FloatSpinEdit1")->setValue(0.3);
        // 0.3 MB is 314572.8 bytes, so 314572 fits while 314573, or 1 used plus 314572, goes over;
        // the limit is not rounded up.
        QVERIFY(SizeBudgetGateDecimal(shared::Number::Paq8pxLimitMb, 0, 314572));
        QVERIFY(!SizeBudgetGateDecimal(shared::Number::Paq8pxLimitMb, 0, 314573));
        QVERIFY(!SizeBudgetGateDecimal(shared::Number::Paq8pxLimitMb, 1, 314572));
    }
};

QTEST_MAIN(ExternalRunTest)
#include "tst_externalrun.moc"
