// The later trials of one group of small text files at "extreme2" with the
// real res/arc: the methods it has leave archives that are measured and
// deleted, the compressors it lacks (razor) leave nothing, and the chains go
// on past them as they would past a failed run.
#include "fakedesktop.h"
#include "fakelauncher.h"
#include "fakewindow.h"
#include "testsupport.h"

#include "app/controls.h"
#include "platform/filesystem.h"
#include "platform/launcher.h"
#include "run/externalrun.h"
#include "run/runtable.h"
#include "shared/state.h"
#include "worker/phases.h"

#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QTest>

using namespace shared;
using testsupport::FakeWindow;

namespace {

} // namespace

class LadderTrialsRealArcTest : public QObject {
    Q_OBJECT

private slots:
    void wholeLadderWithTheArchiver()
    {
        testsupport::ProgramFolder folder;
        testsupport::FakeDesktop desktop;
        desktop.now = QDateTime(QDate(2026, 12, 16), QTime(6, 0, 0));
        // Notes every run and hands it to the real launcher.
        testsupport::RecordingLauncher launcher(testsupport::RecordingLauncher::PassToReal);
        FakeWindow window;
        for (const char* box :
             {"CheckBox10", "CheckBox11", "CheckBox2", "CheckBox26", "CheckBox27", "CheckBox28", "CheckBox29",
              "CheckBox30", "CheckBox31", "CheckBox32", "CheckBox33", "CheckBox35", "CheckBox37",
              "CheckBox22", "CheckBox21", "CheckBox23", "CheckBox24", "CheckBox25"})
            window.SetChecked(box, true);
        window.findChild<QDoubleSpinBox*>("FloatSpinEdit1")->setValue(0.2);
        window.findChild<QDoubleSpinBox*>("FloatSpinEdit2")->setValue(0.3);

        // A work folder of a few text files, listed as the group head lists them.
        const QString work = folder.res("~tmp_velmora_r");
        QVERIFY(QDir().mkpath(work));
        for (int i = 0; i < 3; ++i) {
            QFile file(work + QString("/part%1.TXT").arg(i));
            QVERIFY(file.open(QIODevice::WriteOnly));
            for (int line = 0; line < 400; ++line)
                file.write(
                    QString("line %1 of part %2: the quick brown fox\n").arg(line % 37).arg(i).toUtf8());
        }
        ThisItem().arcExe = "res/arc";
        ThisItem().tempBaseName = "~tmp_velmora_r";
        ThisItem().absExtractDir = work;
        ThisItem().trialArchive = "res/" + ThisItem().tempBaseName + ".arc";
        ThisItem().groupExt = QStringList{".TXT"};
        ThisGroup().groupIndex = 0;
        ThisGroup().groupListFile = "res/" + ThisItem().tempBaseName + "_0_in.txt";
        QVERIFY(platform::WriteTextLines(FilePath(ThisGroup().groupListFile),
                                         {ThisItem().absExtractDir + "/*.TXT"}));
        for (size_t i = 0; i < MethodTags.size(); ++i)
            ThisGroup().extTrialArchive.at(i) =
                ThisItem().trialArchive + "_" + Text(MethodTags[i].tag) + "0.arc";
        ThisItem().trialSize.fill(0);
        ThisItem().trialSize["rep"] = 5000;
        ThisItem().trialSize["copy"] = 50000;
        ThisItem().repPrefix = "-m=rep:64mb";
        ThisItem().repL8192Prefix = "-m=rep:64mb:l8192";
        ThisItem().repTail = "rep:64mb";
        Words().lzmaDict = "d64mb";
        Words().lzmaWordSize = "fb128";
        Words().ppmdMem = "mem64mb";
        Words().ppmdOrder = "o16";
        Words().memLimitCompressMb = 2000;
        Words().memLimitDecompressMb = 1600;
        ThisGroup().mmHelps = ThisGroup().deltaHelps = ThisGroup().dictHelps = ThisGroup().exe2Helps = 1;
        ThisGroup().mmC1Better = ThisGroup().mmLc8Better = 0;
        ThisItem().budgets = {};
        Session().stopRequested = false;
        Words().level = shared::Level::Extreme2;

        worker::SlowCompressorTrials();
        worker::NumberedTrialsFirst();
        worker::NumberedTrialsSecond();
        worker::LevelLadder();

        platform::SetLauncher(nullptr);
        platform::SetDesktop(nullptr);

        // Kanzi and MCM are our own coder now: TPAQX gives a size, so TPAQ
        // does not take its turn, and MCM 0.84's max profile produces, so
        // 0.83 and the lower profiles are skipped. ZPAQ m5 ends its chain.
        QStringList started;
        for (const testsupport::RecordedRun& run : launcher.runs)
            started << run.args.value(run.args.size() - 2).mid(ThisItem().trialArchive.size() + 1).chopped(5);
        for (const char* tag : {"bcj22", "knz_cm_bwts", "zpaq_m5", "mcm084_max", "paq8px", "lpaq8"})
            QVERIFY2(started.contains(tag), tag);
        for (const char* tag : {"d2", "zpaq_m4", "mcm084_high", "mcm083_max", "mcm083_high"})
            QVERIFY2(!started.contains(tag), tag);
        QCOMPARE(ThisGroup().zpaqProduced, 1);
        QCOMPARE(ThisGroup().mcmProduced, 1);

        // What the archiver has gave a size; every measured archive is gone.
        for (const char* tag : {"bcj22",
                                "knz_cm_bwts",
                                "mcm084_max",
                                "paq8px",
                                "lpaq8",
                                "zpaq_m5",
                                "ppmd",
                                "lzma",
                                "lzmamyx",
                                "def",
                                "jpg7",
                                "lzma2",
                                "d4",
                                "d4w",
                                "ppmd16",
                                "bcj21",
                                "d32",
                                "grzip_m2",
                                "lzma_rep_8192_dict_p_lzp",
                                "ppmd32_rep_8192_dict_p_lzp"})
            QVERIFY2(ThisItem().trialSize[tag] > 0, tag);
        QCOMPARE(QDir(folder.path() + "/res").entryList({"*.arc"}, QDir::Files), QStringList());
    }
};

QTEST_MAIN(LadderTrialsRealArcTest)
#include "tst_laddertrials_realarc.moc"
