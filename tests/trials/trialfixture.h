#pragma once
// What the routine tests share: a bare window with the controls the routines
// read and write, a launcher that records each run and writes the archive it
// was asked for with a scripted size, a clock and sleep that cost nothing,
// and an item's state in a private program folder.
#include "fakedesktop.h"
#include "fakewindow.h"
#include "platform/capture.h"
#include "platform/launcher.h"
#include "run/verify.h"
#include "testsupport.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace testtrials {

// The controls the routines may touch, with the window's designed values:
// any other name throws.
class FakeWindow : public testsupport::FakeWindow {
public:
    FakeWindow();
};

struct RecordedRun {
    QStringList args; // empty ones left out, as the real launcher does
    bool hidden = false;
    QString label22; // the captions while the run was made
    QString label24;
};

// Output: the first argument that names a file below TrialArchive. Its size
// is looked up by the part after TrialArchive ("_lzma", "_64.arc"); no entry:
// the run writes nothing. A run that writes notes the work folder's files as
// the archive's contents. As the capturer, "t" returns testStatus and "l"
// prints the contents, one file short for the archives in brokenArchives.
class ScriptedLauncher : public platform::Launcher, public platform::Capturer {
public:
    ScriptedLauncher();
    ~ScriptedLauncher() override;
    int Run(const QString& program, const QStringList& args, bool hidden) override;
    int Run(const QString& program, const QStringList& args, QByteArray* output) override;
    void StopCurrent() override {}
    void ClearStop() override {}

    // Runs that packed (neither "t" nor "x").
    std::vector<RecordedRun> Packing() const;
    // The output suffixes of the packing runs, in order.
    QStringList Outputs() const;

    QMap<QString, qint64> sizes;
    QSet<QString> brokenArchives;                      // suffixes whose listing lacks a file
    QMap<QString, QList<shared::ListedFile>> contents; // by suffix
    int testStatus = 0;
    bool cannotStart = false; // every run throws, as when res/arc is missing
    std::vector<RecordedRun> runs;
};

// Now() moves on by the time slept from the start of the session; each call
// (one per ElapsedTimeUpdate) notes Label22 and Label24 of that moment.
class FakeDesktop : public testsupport::FakeDesktop {
public:
    FakeDesktop();
};

// One item in a private program folder, named "res/T.arc" and so on, its
// work folder res/T holding a few files; every setting at its default.
class Item {
public:
    Item();
    ~Item();
    QString Res(const QString& name) const { return folder.res(name); }
    // The file a run names ("res/...") on disk.
    QString Path(const QString& runName) const;
    bool Exists(const QString& runName) const;
    void WriteFile(const QString& runName, qint64 size) const;
    // The level word and the switches "Start!" derives from it.
    static void SetLevel(const QString& level);

    testsupport::ProgramFolder folder;
    FakeWindow window;
    ScriptedLauncher launcher;
    FakeDesktop desktop;
};

// The common switches at the designed memory limits.
QStringList Common();

} // namespace testtrials
