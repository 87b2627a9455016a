/*
 * Fixtures for trial runs: a window with only the controls trials touch, and a launcher that is
 * also the capturer. The launcher records each run with the captions of Label22 and Label24 at
 * that moment. Packing runs write sized output archives and snapshot the extract folder under the
 * output's suffix, and later test and list captures answer from those snapshots. The desktop clock
 * moves only by pauses and notes the same two labels. Item points ThisItem at a small source tree
 * under res/T and resets the trial state.
 */
#include "trialfixture.h"

#include "app/controls.h"
#include "fakelauncher.h"
#include "platform/filesystem.h"
#include "run/externalrun.h"
#include "shared/state.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace shared;

namespace testtrials {

FakeWindow::FakeWindow()
    : testsupport::FakeWindow({"CheckBox1", "CheckBox4", "CheckBox6", "SpinEdit7", "SpinEdit8", "SpinEdit15",
                               "Label22", "Label24", "Label30"})
{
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
    // A start refused here throws as a launch error with status 2, unlike the capture path, which
    // returns -1.
    if (cannotStart || program != "res/arc")
        throw platform::LaunchError(platform::CommandLineText(program, args), 2);
    RecordedRun run{{}, hidden, app::Caption("Label22"), app::Caption("Label24")};
    for (const QString& arg : args)
        if (!arg.isEmpty())
            run.args << arg;
    runs.push_back(run);

    // Only the first argument naming the trial archive counts; its suffix is the rest, so
    // "res/T.arc_2" gives "_2".
    for (const QString& arg : run.args) {
        if (!arg.startsWith(ThisItem().trialArchive))
            continue;
        const QString suffix = arg.mid(ThisItem().trialArchive.size());
        // Only suffixes given a size get an output file. Their file list is the extract folder as
        // it is at this run, which later listings replay.
        if (sizes.contains(suffix)) {
            testsupport::WriteRunOutput(arg, sizes.value(suffix));
            contents[suffix] = FolderFiles(ThisItem().absExtractDir);
        }
        break;
    }
    return 0;
}

int ScriptedLauncher::Run(const QString& program, const QStringList& args, QByteArray* output)
{
    if (cannotStart || program != "res/arc")
        return -1;
    runs.push_back({args, true, app::Caption("Label22"), app::Caption("Label24")});
    output->clear();
    const QString command = args.value(0);
    const QString suffix = args.value(1).mid(ThisItem().trialArchive.size());
    // A test command returns testStatus whatever archive it names.
    if (command == "t")
        return testStatus;
    // Listing an archive no packing run wrote, or any other command, returns 2.
    if (command != "l" || !contents.contains(suffix))
        return 2;
    QList<ListedFile> files = contents.value(suffix);
    // A broken archive lists one file fewer than was packed.
    if (brokenArchives.contains(suffix))
        files.removeFirst();
    // Links are left out of the file count and byte total, and are listed after the files.
    qint64 bytes = 0, count = 0;
    *output += "Part 1, written 2026-12-16 10:00:00, 100 bytes\n  Method lzma:a1\n";
    for (const ListedFile& f : files) {
        if (f.link)
            continue;
        *output += QString("%1  2026-12-16 10:00:00  %2\n").arg(f.size, 14).arg(f.name).toUtf8();
        bytes += f.size;
        ++count;
    }
    // Links after the part's files, as the archiver lists them.
    for (const ListedFile& f : files)
        if (f.link)
            *output += QString("  Link   2026-12-16 10:00:00  %1 -> %2\n").arg(f.name, f.target).toUtf8();
    *output += QString("%1 files, %2 bytes, 1 parts, archive 100 bytes\n").arg(count).arg(bytes).toUtf8();
    return 0;
}

// A packing run is any run whose first argument is "a".
std::vector<RecordedRun> ScriptedLauncher::Packing() const
{
    std::vector<RecordedRun> out;
    for (const RecordedRun& run : runs)
        if (run.args.value(0) == "a")
            out.push_back(run);
    return out;
}

// Gives one suffix per packing run that names the trial archive, in run order.
QStringList ScriptedLauncher::Outputs() const
{
    QStringList out;
    for (const RecordedRun& run : Packing())
        for (const QString& arg : run.args)
            if (arg.startsWith(ThisItem().trialArchive)) {
                out << arg.mid(ThisItem().trialArchive.size());
                break;
            }
    return out;
}

FakeDesktop::FakeDesktop() : testsupport::FakeDesktop(Clock::MovedByPauses)
{
    // The clock starts here and moves only by the pauses the code under test takes.
    now = QDateTime(QDate(2026, 12, 16), QTime(10, 0, 0));
    watchedLabels = QStringList{"Label22", "Label24"};
}

// The source tree holds three files of 300, 200 and 100 bytes, which is the 600 set as sourceSize
// below.
Item::Item()
{
    ThisItem().tempBaseName = "T";
    ThisItem().extractDir = "res/T";
    ThisItem().absExtractDir = folder.res("T");
    ThisItem().absExtractDirMask = ThisItem().absExtractDir + "/*";
    ThisItem().trialArchive = "res/T.arc";
    ThisItem().masterListFile = "res/T_in.txt";
    QDir().mkpath(ThisItem().absExtractDir + "/sub");
    WriteFile("res/T/a.txt", 300);
    WriteFile("res/T/b.exe", 200);
    WriteFile("res/T/sub/c.bmp", 100);
    // The master list holds the single mask line covering the extract folder.
    platform::WriteTextLines(Path(ThisItem().masterListFile), {ThisItem().absExtractDirMask});
    // Each method tag gets its own empty list file named after the tag.
    for (size_t i = 0; i < MethodTags.size(); ++i) {
        const QString tag = Text(MethodTags[i].tag);
        ThisItem().methodListFile.at(i) = "res/T_" + tag + "_in.txt";
        platform::WriteTextLines(Path(ThisItem().methodListFile.at(i)), {});
    }
    ThisItem().methodWonFlag.fill(0);
    ThisItem().trialSize.fill(0);
    ThisItem().repPrefix = "-m=rep:128mb";
    testsupport::SetDesignedMemory();
    Words().taskCount = 1;
    ThisItem().sourceSize = 600;
    ThisItem().budgets.grzip = 0;
    ThisItem().groupCount = 3;
    ThisItem().lzmaDeltaOn = ThisItem().lz2DeltaOn = ThisItem().lz02DeltaOn = 1;
    ThisItem().lzmaBestWordSize = ThisItem().lz2BestWordSize = ThisItem().lz02BestWordSize = "unset";
    ThisItem().lzmaMatchCycles = "mc0";
    ThisItem().finalMethod.clear();
    ThisItem().finalSize = 0;
    Session().stopRequested = false;
    // The session starts at the desktop clock's reading, so elapsed time begins at zero until a
    // pause moves it.
    Session().sessionStart = desktop.now;
    SetLevel("normal");
}

Item::~Item() = default;

QString Item::Path(const QString& runName) const { return FilePath(runName); }

bool Item::Exists(const QString& runName) const { return platform::FileExists(Path(runName)); }

void Item::WriteFile(const QString& runName, qint64 size) const
{
    QFile file(Path(runName));
    // On failure QVERIFY returns from this function, so nothing is written and the test is marked
    // failed.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray(size, 'z'));
}

void Item::SetLevel(const QString& level) { testsupport::SetLevel(level); }

// The last two switches match the 2000 and 1600 MB limits set by SetDesignedMemory.
QStringList Common() { return {"-r", "-t", "-ep1", "-di", "-lc2000mb", "-ld1600mb"}; }

} // namespace testtrials
