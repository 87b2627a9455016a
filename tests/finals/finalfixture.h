#pragma once
// The state of one item as the group loop leaves it, a recording launcher and
// a desktop that notes the captions at every elapsed-time step, for the tests
// of the final assembly and of the executable group.
#include "fakedesktop.h"
#include "fakelauncher.h"
#include "fakewindow.h"

#include "platform/filesystem.h"
#include "run/externalrun.h"
#include "run/runtable.h"
#include "shared/state.h"
#include "testsupport.h"

#include <QFile>
#include <QHash>
#include <QTest>

#include <memory>

namespace finalstest {

// The level switches "Start!" derives from the level word.
inline void SetLevel(const QString& level) { testsupport::SetLevel(level); }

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
        Session().sessionStart = QDateTime::currentDateTime();
        desktop->now = Session().sessionStart;
        testsupport::SetDesignedMemory();
        Words().repDictMb = "512";
        ThisItem().arcExe = "res/arc";
        ThisItem().tempBaseName = base;
        ThisItem().extractDir = "res/" + base;
        ThisItem().absExtractDir = folder->path() + "/res/" + base;
        ThisItem().trialArchive = T(".arc");
        ThisItem().masterListFile = T("_in.txt");
        QVERIFY(
            platform::WriteTextLines(FilePath(ThisItem().masterListFile), {ThisItem().absExtractDir + "/*"}));
        for (size_t i = 0; i < MethodTags.size(); ++i) {
            ThisItem().methodListFile.at(i) = T("_" + shared::Text(MethodTags[i].tag) + "_in.txt");
            QVERIFY(platform::WriteTextLines(FilePath(ThisItem().methodListFile.at(i)), {}));
            ThisGroup().extTrialArchive.at(i) =
                ThisItem().trialArchive + "_" + shared::Text(MethodTags[i].tag) + "0.arc";
        }
        ThisItem().repPrefix = "-m=rep:512mb";
        ThisItem().repL8192Prefix = "-m=rep:l8192:512mb";
        ThisItem().repTail = "rep:512mb";
        ThisItem().precompRepPrefix = "-m=rep:512mb";
        ThisItem().methodWonFlag.fill(0);
        ThisItem().trialSize.fill(0);
        ThisItem().budgets = {};
        ThisItem().lzmaDeltaOn = ThisItem().lz2DeltaOn = ThisItem().lz02DeltaOn = 1;
        ThisItem().lzmaBestWordSize = Words().lzmaWordSize;
        ThisItem().lz2BestWordSize = ThisItem().lz02BestWordSize = Words().lzmaWordSize;
        ThisItem().lzmaMatchCycles = "mc0";
        ThisItem().exeFilter = "exe";
        ThisItem().groupExt = QStringList{".EXE"};
        ThisGroup().groupIndex = 0;
        ThisItem().groupCount = 1;
        ThisItem().exeGroupDone = 0;
        ThisGroup().groupListFile = T("_0_in.txt");
        ThisItem().exeGroupListFile.clear();
        ThisGroup().bestMethod = "lzma";
        ThisGroup().bestSize = 0;
        ThisItem().sourceSize = 1000;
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
            if (run.args.contains("--append") && run.args.contains(shared::ThisItem().trialArchive))
                out << run.args.join('|');
        return out;
    }
};

} // namespace finalstest
