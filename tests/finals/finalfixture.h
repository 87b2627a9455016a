#pragma once
// The state of one item as the group loop leaves it, a recording launcher and
// a desktop that notes the captions at every elapsed-time step, for the tests
// of the final assembly and of the executable group.
#include "fakedesktop.h"
#include "fakelauncher.h"
#include "fakewindow.h"

#include "platform/filesystem.h"
#include "shared/externalrun.h"
#include "shared/runtable.h"
#include "shared/state.h"
#include "testsupport.h"

#include <QFile>
#include <QHash>
#include <QTest>

#include <memory>

namespace finalstest {

// The level switches "Start!" derives from the level word.
inline void SetLevel(const QString& level)
{
    testsupport::SetLevel(level);
    shared::TrialTotal = 36;
    shared::ExeTrialTotal = 9;
}

class Fixture {
public:
    const QString base = "~tmp_velmora_12-14-26-17-05-09";
    std::unique_ptr<testsupport::ProgramFolder> folder;
    std::unique_ptr<testsupport::FakeWindow> window;
    // No real sleeping; every elapsed-time step notes Label22 and Label24.
    std::unique_ptr<testsupport::FakeDesktop> desktop;
    std::unique_ptr<testsupport::RecordingLauncher> launcher;
    // Size of the archive a run leaves at an output name (-1: none). Names
    // not listed get no archive.
    QHash<QString, qint64> sizes;

    QString T(const QString& tail) const { return "res/" + base + tail; }

    // A fresh item at the given level: names, empty lists, the method heads
    // of a small item, every flag 0, the executable group entered at group 0.
    void Start(const QString& level)
    {
        using namespace shared;
        launcher.reset();
        desktop.reset();
        window.reset();
        folder.reset();
        folder = std::make_unique<testsupport::ProgramFolder>();
        window = std::make_unique<testsupport::FakeWindow>();
        desktop = std::make_unique<testsupport::FakeDesktop>();
        desktop->watchedLabels = QStringList{"Label22", "Label24"};
        launcher = std::make_unique<testsupport::RecordingLauncher>();
        launcher->script = [this](const testsupport::RecordedRun& run) {
            for (const QString& arg : run.args) {
                auto it = sizes.constFind(arg);
                if (it == sizes.constEnd() || *it < 0)
                    continue;
                testsupport::WriteRunOutput(arg, *it);
            }
            return 0;
        };
        sizes.clear();

        SetLevel(level);
        SessionStart = QDateTime::currentDateTime();
        desktop->now = SessionStart;
        testsupport::SetDesignedMemory();
        RepDictMb = "512";
        ArcExe = "res/arc";
        TempBaseName = base;
        ExtractDir = "res/" + base;
        AbsExtractDir = folder->path() + "/res/" + base;
        TrialArchive = T(".arc");
        MasterListFile = T("_in.txt");
        QVERIFY(platform::WriteTextLines(FilePath(MasterListFile), {AbsExtractDir + "/*"}));
        for (size_t i = 0; i < MethodTags.size(); ++i) {
            MethodListFile.at(i) = T("_" + shared::Text(MethodTags[i].tag) + "_in.txt");
            QVERIFY(platform::WriteTextLines(FilePath(MethodListFile.at(i)), {}));
            ExtTrialArchive.at(i) = TrialArchive + "_" + shared::Text(MethodTags[i].tag) + "0.arc";
        }
        RepPrefix = "-m=rep:512mb";
        RepL8192Prefix = "-m=rep:l8192:512mb";
        RepTail = "rep:512mb";
        PrecompRepPrefix = "-m=rep:512mb";
        MethodWonFlag.fill(0);
        TrialSize.fill(0);
        ResetCompressorBudgets();
        LzmaDeltaOn = Lz2DeltaOn = Lz02DeltaOn = 1;
        LzmaBestWordSize = LzmaWordSize;
        Lz2BestWordSize = Lz02BestWordSize = LzmaWordSize;
        LzmaMatchCycles = "mc0";
        ExeFilter = "exe";
        GroupExt = QStringList{".EXE"};
        GroupIndex = 0;
        GroupCount = 1;
        ExeGroupDone = 0;
        GroupListFile = T("_0_in.txt");
        ExeGroupListFile.clear();
        BestMethod = "lzma";
        BestSize = 0;
        SourceSize = 1000;
    }

    void Stop()
    {
        launcher.reset();
        desktop.reset();
        window.reset();
        folder.reset();
    }

    // The runs that append to the item's archive, each as one text
    // (arguments joined by "|", so blanks inside an argument stay visible).
    QStringList AppendRuns() const
    {
        QStringList out;
        for (const auto& run : launcher->runs)
            if (run.args.contains("--append") && run.args.contains(shared::TrialArchive))
                out << run.args.join('|');
        return out;
    }
};

} // namespace finalstest
