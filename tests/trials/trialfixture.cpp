#include "trialfixture.h"

#include "platform/filesystem.h"
#include "shared/controls.h"
#include "shared/externalrun.h"
#include "shared/state.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSpinBox>
#include <QTest>

#include <climits>

using namespace shared;

namespace testtrials {
namespace {

template <class T>
T* Make(QWidget* parent, const char* name)
{
    auto* w = new T(parent);
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

} // namespace

FakeWindow::FakeWindow()
{
    // Only what the routines may touch: any other name throws.
    Make<QCheckBox>(this, "CheckBox1")->setChecked(true);
    Make<QCheckBox>(this, "CheckBox4");
    Make<QCheckBox>(this, "CheckBox6");
    for (auto [name, value] : {std::pair{"SpinEdit7", 50}, {"SpinEdit8", 300}, {"SpinEdit15", 4}}) {
        auto* spin = Make<QSpinBox>(this, name);
        spin->setRange(0, INT_MAX);
        spin->setValue(value);
    }
    for (const char* name : {"Label22", "Label24", "Label30"})
        Make<QLabel>(this, name);
    SetMainWindow(this);
}

FakeWindow::~FakeWindow()
{
    SetMainWindow(nullptr);
}

void FakeWindow::SetChecked(const char* name, bool on)
{
    findChild<QCheckBox*>(QString::fromLatin1(name))->setChecked(on);
}

void FakeWindow::SetSpin(const char* name, int value)
{
    findChild<QSpinBox*>(QString::fromLatin1(name))->setValue(value);
}

QString FakeWindow::Text(const char* name) const
{
    return findChild<QLabel*>(QString::fromLatin1(name))->text();
}

ScriptedLauncher::ScriptedLauncher()
{
    platform::SetLauncher(this);
    platform::SetCapturer(this);
}

ScriptedLauncher::~ScriptedLauncher()
{
    platform::SetLauncher(nullptr);
    platform::SetCapturer(nullptr);
}

int ScriptedLauncher::Run(const QString& program, const QStringList& args, bool hidden)
{
    if (cannotStart || program != "res/arc")
        throw platform::LaunchError(platform::CommandLineText(program, args), 2);
    RecordedRun run{{}, hidden, Caption("Label22"), Caption("Label24")};
    for (const QString& arg : args)
        if (!arg.isEmpty())
            run.args << arg;
    runs.push_back(run);

    for (const QString& arg : run.args) {
        if (!arg.startsWith(TrialArchive))
            continue;
        const QString suffix = arg.mid(TrialArchive.size());
        if (sizes.contains(suffix)) {
            QFile file(FilePath(arg));
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                file.write(QByteArray(sizes.value(suffix), 'a'));
            contents[suffix] = FolderFiles(AbsExtractDir);
        }
        break;
    }
    return 0;
}

int ScriptedLauncher::Run(const QString& program, const QStringList& args, QByteArray* output)
{
    if (cannotStart || program != "res/arc")
        return -1;
    runs.push_back({args, true, Caption("Label22"), Caption("Label24")});
    output->clear();
    const QString command = args.value(0);
    const QString suffix = args.value(1).mid(TrialArchive.size());
    if (command == "t")
        return testStatus;
    if (command != "l" || !contents.contains(suffix))
        return 2;
    QList<ListedFile> files = contents.value(suffix);
    if (brokenArchives.contains(suffix))
        files.removeFirst();
    qint64 bytes = 0;
    *output += "Part 1, written 2026-12-16 10:00:00, 100 bytes\n  Method lzma:a1\n";
    for (const ListedFile& f : files) {
        *output += QString("%1  2026-12-16 10:00:00  %2\n").arg(f.size, 14).arg(f.name).toUtf8();
        bytes += f.size;
    }
    *output += QString("%1 files, %2 bytes, 1 parts, archive 100 bytes\n").arg(files.size()).arg(bytes).toUtf8();
    return 0;
}

std::vector<RecordedRun> ScriptedLauncher::Packing() const
{
    std::vector<RecordedRun> out;
    for (const RecordedRun& run : runs)
        if (run.args.value(0) == "a")
            out.push_back(run);
    return out;
}

QStringList ScriptedLauncher::Outputs() const
{
    QStringList out;
    for (const RecordedRun& run : Packing())
        for (const QString& arg : run.args)
            if (arg.startsWith(TrialArchive)) {
                out << arg.mid(TrialArchive.size());
                break;
            }
    return out;
}

FakeDesktop::FakeDesktop()
{
    platform::SetDesktop(this);
}

FakeDesktop::~FakeDesktop()
{
    platform::SetDesktop(nullptr);
}

QDateTime FakeDesktop::Now()
{
    updates.push_back({Caption("Label22"), Caption("Label24")});
    return start.addMSecs(sleptMs);
}

void FakeDesktop::SleepMs(int ms)
{
    sleeps.push_back(ms);
    sleptMs += ms;
}

Item::Item()
{
    TempBaseName = "T";
    ExtractDir = "res/T";
    AbsExtractDir = folder.res("T");
    AbsExtractDirMask = AbsExtractDir + "/*";
    TrialArchive = "res/T.arc";
    MasterListFile = "res/T_in.txt";
    QDir().mkpath(AbsExtractDir + "/sub");
    WriteFile("res/T/a.txt", 300);
    WriteFile("res/T/b.exe", 200);
    WriteFile("res/T/sub/c.bmp", 100);
    platform::WriteTextLines(Path(MasterListFile), {AbsExtractDirMask});
    for (size_t i = 0; i < MethodTags.size(); ++i) {
        const QString tag = QString::fromLatin1(MethodTags[i].tag.data(), qsizetype(MethodTags[i].tag.size()));
        MethodListFile.at(i) = "res/T_" + tag + "_in.txt";
        platform::WriteTextLines(Path(MethodListFile.at(i)), {});
    }
    MethodWonFlag.fill(0);
    TrialSize.fill(0);
    RepPrefix = "-m=rep:128mb";
    LzmaDict = "d128mb";
    LzmaWordSize = "fb128";
    PpmdMem = "mem512mb";
    PpmdOrder = "o16";
    MemLimitCompress = "2000";
    MemLimitDecompress = "1600";
    TaskCount = 1;
    SourceSize = 600;
    GrzipGroupSize = 0;
    GroupCount = 3;
    LzmaDeltaOn = Lz2DeltaOn = Lz02DeltaOn = 1;
    LzmaBestWordSize = Lz2BestWordSize = Lz02BestWordSize = "unset";
    LzmaMatchCycles = "mc0";
    BestMethod.clear();
    BestSize = 0;
    StopRequested = false;
    SessionStart = desktop.start;
    SetLevel("normal");
}

Item::~Item() = default;

QString Item::Path(const QString& runName) const
{
    return FilePath(runName);
}

bool Item::Exists(const QString& runName) const
{
    return platform::FileExists(Path(runName));
}

void Item::WriteFile(const QString& runName, qint64 size) const
{
    QFile file(Path(runName));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray(size, 'z'));
}

void Item::SetLevel(const QString& level)
{
    static const QStringList levels = {"fastest", "fast", "normal", "good", "best", "ultra", "extreme", "extreme2"};
    const int n = int(levels.indexOf(level));
    CompressionLevel = level;
    LevelNormalOrHigher = n >= 2;
    LevelGoodOrHigher = n >= 3;
    SolidTest1Enabled = SolidTest2Enabled = SolidTest4Enabled = n >= 2;
    SolidTest3Enabled = n >= 1;
    Mc1000Enabled = n >= 6;
}

QStringList Common()
{
    return {"-r", "-t", "-ep1", "-di", "-lc2000mb", "-ld1600mb"};
}

} // namespace testtrials
