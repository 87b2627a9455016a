// The slow compressors against the real main window as it opens: its check
// boxes, limit controls and their designed values decide which modes start.
#include "fakedesktop.h"
#include "fakelauncher.h"
#include "testsupport.h"

#include "app/controls.h"
#include "app/form2.h"
#include "platform/http.h"
#include "run/externalrun.h"
#include "run/runtable.h"
#include "shared/seams.h"
#include "shared/state.h"
#include "worker/phases.h"

#include <QCheckBox>
#include <QFile>
#include <QTest>

#include <memory>

using namespace shared;
using testsupport::RecordedRun;
using testsupport::RecordingLauncher;

namespace {

// No server: every download fails at once.
class NoServer : public platform::HttpClient {
public:
    // Fails on every call and fills in the error text when a pointer is given, so any phase that
    // tries to fetch a compressor gets a failure at once and never reaches the network.
    bool GetToFile(const QString&, const QString&, const platform::HttpLimits&, QString* error) override
    {
        if (error)
            *error = "offline";
        return false;
    }
};

} // namespace

// Each row gets a fresh program folder, a fresh TForm2 and fresh seams, and the shared item and
// group state is reset in init, so sizes, runs, captions and helper flags from one row cannot leak
// into the next.
class LadderTrialsWindowTest : public QObject {
    Q_OBJECT

private:
    testsupport::FakeDesktop desktop_;
    NoServer http_;
    RecordingLauncher launcher_;
    std::unique_ptr<testsupport::ProgramFolder> folder_;
    std::unique_ptr<TForm2> form_;
    // The window's seams, as the worker's entry installs them.
    app::WindowOptions options_;
    app::WindowProgress progress_;
    std::unique_ptr<shared::SeamsScope> seams_;
    // Keyed by method tag; a tag not in the map gets a 1000-byte archive from the launcher script.
    std::map<QString, qint64> sizes_; // -1 leaves no archive; default 1000
    QStringList captions_;            // Label24 at every run

    // Maps each recorded run back to its method tag by matching the argument before the last one
    // against the group's per-method trial archive names. Runs whose output matches no name are
    // dropped. Tags come out in launch order, which designedLimits compares exactly.
    QStringList StartedTags() const
    {
        QStringList tags;
        for (const RecordedRun& run : launcher_.runs) {
            const QString out = run.args.value(run.args.size() - 2);
            for (size_t i = 0; i < MethodTags.size(); ++i)
                if (ThisGroup().extTrialArchive.at(i) == out)
                    tags << Text(MethodTags[i].tag);
        }
        return tags;
    }

private slots:
    void initTestCase()
    {
        desktop_.now = QDateTime(QDate(2026, 12, 16), QTime(6, 0, 0));
        desktop_.answer = false;
        platform::SetDesktop(&desktop_);
        platform::SetHttp(&http_);
        // Stands in for each external program: it notes the Label24 caption shown when the run
        // starts and reads the output path from the same argument slot StartedTags uses. It writes
        // an archive of 1000 bytes, or the size sizes_ gives for the tag. A size of -1 writes
        // nothing, which is how a row makes a method leave no archive. Every run returns exit code
        // 0.
        launcher_.script = [this](const RecordedRun& run) {
            captions_ << form_->Control<QLabel>("Label24")->text();
            const QString out = run.args.value(run.args.size() - 2);
            qint64 size = 1000;
            for (size_t i = 0; i < MethodTags.size(); ++i)
                if (ThisGroup().extTrialArchive.at(i) == out && sizes_.count(Text(MethodTags[i].tag)))
                    size = sizes_[Text(MethodTags[i].tag)];
            if (size >= 0)
                testsupport::WriteRunOutput(out, size);
            return 0;
        };
    }

    void cleanupTestCase()
    {
        platform::SetHttp(nullptr);
        platform::SetDesktop(nullptr);
    }

    void init()
    {
        folder_ = std::make_unique<testsupport::ProgramFolder>();
        form_ = std::make_unique<TForm2>();
        // Building TForm2 must make it the window app::MainWindow returns, because the trials read
        // their controls through that window.
        QCOMPARE(app::MainWindow(), form_.get());
        // Created after the form and reset before it in cleanup, so the seams scope is never alive
        // without its window.
        seams_ = std::make_unique<shared::SeamsScope>(options_, progress_);
        ThisItem().arcExe = "res/arc";
        ThisItem().trialArchive = "res/~tmp_velmora_w.arc";
        ThisItem().groupExt = QStringList{".DAT"};
        ThisGroup().groupIndex = 0;
        ThisGroup().groupListFile = "res/~tmp_velmora_w_0_in.txt";
        for (size_t i = 0; i < MethodTags.size(); ++i)
            ThisGroup().extTrialArchive.at(i) =
                ThisItem().trialArchive + "_" + Text(MethodTags[i].tag) + "0.arc";
        // Every trial size starts at zero; designedLimits then sets only rep and copy.
        ThisItem().trialSize.fill(0);
        ThisItem().repPrefix = "-m=rep:512mb";
        ThisItem().repTail = "rep:512mb";
        ThisItem().budgets = {};
        ThisGroup().mmHelps = ThisGroup().mmC1Better = ThisGroup().mmLc8Better = ThisGroup().deltaHelps =
            ThisGroup().dictHelps = ThisGroup().exe2Helps = 0;
        // Fast is the default for the limit rows; wholeLadderAgainstTheWindow raises it to
        // Extreme2 for the full ladder.
        Words().level = shared::Level::Fast;
        Session().stopRequested = false;
        launcher_.runs.clear();
        sizes_.clear();
        captions_.clear();
    }

    void cleanup()
    {
        // Torn down in the reverse order of init.
        seams_.reset();
        form_.reset();
        folder_.reset();
    }

    // The designed limits: ZPAQ m5 2 Mb, m4 5 Mb; MCM max 50 Mb, high 75 Mb;
    // PAQ8px 0.2 Mb on the Copy size; FP8 0.3 Mb and off until ticked.
    void designedLimits_data()
    {
        // rep and copy are trial sizes in bytes that the limits read, noArchive lists the tags
        // whose run writes nothing, and started is the exact expected launch order.
        QTest::addColumn<qint64>("rep");
        QTest::addColumn<qint64>("copy");
        QTest::addColumn<bool>("fp8");
        QTest::addColumn<QStringList>("noArchive");
        QTest::addColumn<QStringList>("started");

        // clang-format off
        QTest::newRow("3,000,000 bytes: ZPAQ m4, not m5")
            << qint64(3000000) << qint64(1000) << false << QStringList{}
            << QStringList{"bcj22", "knz_cm_bwts", "zpaq_m4", "paq8px", "lpaq8", "razor", "mcm084_max"};
        // When m4 leaves no archive, the chain goes on to m3, which is launched right after m4.
        QTest::newRow("3,000,000 bytes, m4 leaves nothing: m3")
            << qint64(3000000) << qint64(1000) << false << QStringList{"zpaq_m4"}
            << QStringList{"bcj22", "knz_cm_bwts", "zpaq_m4", "zpaq_m3", "paq8px", "lpaq8", "razor", "mcm084_max"};
        // 62,914,560 bytes is 60 × 1,048,576. That is over MCM max's 50 Mb but under high's 75 Mb,
        // so mcm084_high runs in place of mcm084_max, and zpaq_m2 is the ZPAQ step this row
        // expects.
        QTest::newRow("60 Mb: MCM 0.84 high")
            << qint64(62914560) << qint64(1000) << false << QStringList{}
            << QStringList{"knz_cm_bwts", "zpaq_m2", "paq8px", "razor", "mcm084_high"};
        QTest::newRow("60 Mb, 0.84 high leaves nothing: 0.83 high")
            << qint64(62914560) << qint64(1000) << false << QStringList{"mcm084_high"}
            << QStringList{"knz_cm_bwts", "zpaq_m2", "paq8px", "razor", "mcm084_high", "mcm083_high"};
        // 0.2 Mb is 209,715.2 bytes, so a Copy size of 209,715 still starts paq8px and 209,716
        // does not. The limit reads the copy size, not rep.
        QTest::newRow("PAQ8px, Copy 209,715")
            << qint64(1000) << qint64(209715) << false << QStringList{}
            << QStringList{"bcj22", "knz_cm_bwts", "zpaq_m5", "paq8px", "lpaq8", "razor", "mcm084_max"};
        QTest::newRow("PAQ8px, Copy 209,716")
            << qint64(1000) << qint64(209716) << false << QStringList{}
            << QStringList{"bcj22", "knz_cm_bwts", "zpaq_m5", "lpaq8", "razor", "mcm084_max"};
        // 0.3 Mb is 314,572.8 bytes, so with FP8 ticked a rep of 314,572 starts fp8 and 314,573
        // does not.
        QTest::newRow("FP8 ticked, REP 314,572")
            << qint64(314572) << qint64(1000) << true << QStringList{}
            << QStringList{"bcj22", "knz_cm_bwts", "zpaq_m5", "paq8px", "lpaq8", "fp8", "razor", "mcm084_max"};
        QTest::newRow("FP8 ticked, REP 314,573")
            << qint64(314573) << qint64(1000) << true << QStringList{}
            << QStringList{"bcj22", "knz_cm_bwts", "zpaq_m5", "paq8px", "lpaq8", "razor", "mcm084_max"};
        // clang-format on
    }

    void designedLimits()
    {
        QFETCH(qint64, rep);
        QFETCH(qint64, copy);
        QFETCH(bool, fp8);
        QFETCH(QStringList, noArchive);
        QFETCH(QStringList, started);
        ThisItem().trialSize["rep"] = rep;
        ThisItem().trialSize["copy"] = copy;
        for (const QString& tag : noArchive)
            sizes_[tag] = -1;
        // CheckBox34 is FP8's box; while it is unticked, fp8 never starts at any size.
        if (fp8)
            form_->Control<QCheckBox>("CheckBox34")->setChecked(true);
        worker::SlowCompressorTrials();
        QCOMPARE(StartedTags(), started);
        // Label24 must have read "External - fp8" during some run exactly when FP8 was ticked and
        // fp8 started.
        QCOMPARE(captions_.contains("External - fp8"), fp8 && started.contains("fp8"));
    }

    // With the window's designed values the numbered trials and the whole
    // ladder build every run without a missing control.
    void wholeLadderAgainstTheWindow()
    {
        // 1000 bytes is under every designed limit in the table above.
        ThisItem().trialSize["rep"] = 1000;
        ThisItem().trialSize["copy"] = 1000;
        Words().level = shared::Level::Extreme2;
        worker::SlowCompressorTrials();
        worker::NumberedTrialsFirst();
        worker::NumberedTrialsSecond();
        worker::LevelLadder();
        QCOMPARE(form_->Control<QLabel>("Label24")->text(), QString("32 / 32"));
        const QStringList tags = StartedTags();
        for (const char* tag :
             {"lzmamyx", "lzma2myx", "d4", "d32", "b2", "grzip_m2", "ppmd32_rep_8192_dict_p_lzp"})
            QVERIFY2(tags.contains(tag), tag);
        // GRZip rows take the window's GRZip thread count, the others two threads.
        const QStringList grzip = {"def", "d4", "d16", "d32", "b2", "grzip_m2"};
        // The third argument from the end is the thread switch. Pairing tags[i] with runs[i] holds
        // only while every run matched a tag in StartedTags.
        for (qsizetype i = 0; i < tags.size(); ++i)
            QCOMPARE(launcher_.runs[size_t(i)].args.value(launcher_.runs[size_t(i)].args.size() - 3),
                     grzip.contains(tags[i]) ? QString("-mt4") : QString("-mt2"));
    }
};

QTEST_MAIN(LadderTrialsWindowTest)
#include "tst_laddertrials_window.moc"
