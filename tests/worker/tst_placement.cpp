// Placing the result beside the input: every case of gain and no gain, a
// taken name (the next free one), and the cases where the input must stay as
// it was (an archive that fails its test or lacks a file, a failed
// unpacking, a folder item).
#include "fakedesktop.h"
#include "fakelauncher.h"
#include "fakewindow.h"

#include "app/controls.h"
#include "platform/programdir.h"
#include "run/verify.h"
#include "shared/state.h"
#include "testsupport.h"
#include "worker/road.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

using namespace shared;
using testsupport::FakeDesktop;
using testsupport::FakeWindow;
using testsupport::ScriptedCapturer;

namespace {

constexpr qint64 kInput = 1048576; // every input holds 1 MiB

// Writes a file filled with one repeated byte, so Kind can later tell whose file it is. A failing
// QVERIFY here only returns from this helper, and the calling test goes on running.
void WriteFile(const QString& path, qint64 bytes, char fill)
{
    // Parent folders are made first so that nested paths such as ".cache/b" or ".hidden/w2" can be
    // written in one call.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(bytes, fill));
}

// What a file holds: "I" the input's bytes, "R" the new archive's, "U" a
// file the user had, "D" a folder.
QString Kind(const QString& path)
{
    // Folders are reported before any read is tried, because a folder cannot be opened as a file.
    if (QFileInfo(path).isDir())
        return "D";
    QFile f(path);
    // An entry that cannot be read reports "?", which no expected name:kind holds, so the
    // comparison fails.
    if (!f.open(QIODevice::ReadOnly))
        return "?";
    const QByteArray data = f.readAll();
    // The kind is the first byte, the fill of WriteFile; an empty file is reported as "I".
    return data.isEmpty() ? "I" : QString(QChar(data[0]));
}

// A listing as the archiver prints it.
QByteArray Listing(const QList<shared::ListedFile>& entries)
{
    // The header and the "Method" line are there because ParseArchiveListing takes a listing only
    // in the shape the archiver prints, as parsesTheArchiverListing shows.
    QByteArray out = "Part 1, written 2026-12-16 06:00:00, 900 bytes\n  Method lzma\n";
    // Each entry is its size right-aligned to 14 characters, then a timestamp, then the name; size
    // 3 gives thirteen spaces and then "3".
    for (const auto& e : entries)
        out += QByteArray::number(e.size).rightJustified(14, ' ') + "  2026-12-16 06:00:00  " +
               e.name.toUtf8() + "\n";
    // The summary count is the number of entries given, because a count that does not match makes
    // the parse fail. The byte totals are fixed text whatever the entries are.
    out += QByteArray::number(entries.size()) + " files, 7 bytes, 1 parts, archive 900 bytes\n";
    return out;
}

} // namespace

// A Qt test object. Each private slot runs in order, and a slot with a matching _data slot runs
// once per row.
class PlacementTest : public QObject {
    Q_OBJECT

private slots:
    // A fixed US English locale makes the labels use "." as the decimal point, as in "0.500" and
    // "12291.00", whatever the machine's locale is.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    // Each row describes one item: its input, the keep box, the trial archive and what the
    // archiver answers. It also gives what the input's folder must hold afterwards and the bytes
    // that count as saved.
    void placement_data()
    {
        QTest::addColumn<QString>("input");     // a name ending in "/" is a folder item
        QTest::addColumn<bool>("keep");         // CheckBox3
        QTest::addColumn<qint64>("archive");    // size of the new archive, -1 none
        QTest::addColumn<int>("testStatus");    // what "arc t" returns
        QTest::addColumn<bool>("listsAll");     // "arc l" shows every file
        QTest::addColumn<bool>("usable");       // the unpacking succeeded
        QTest::addColumn<QStringList>("taken"); // names the user already has
        QTest::addColumn<QStringList>("after"); // name:kind of the input's folder after
        QTest::addColumn<qint64>("saved");
        QTest::addColumn<bool>("kept"); // the new archive stays in res/ under its temporary name
        // half is 524288 bytes; saved is the input size minus the archive size, so 1048576 -
        // 524288 = 524288.
        const qint64 half = kInput / 2;
        // clang-format off
        QTest::newRow("gain, keep input") << "x.zip" << true << half << 0 << true << true << QStringList{}
            << QStringList{"x.zip:I", "x_optimized.arc:R"} << half << false;
        // With keep off, a zip input is gone afterwards and the result takes the input's base name
        // with ".arc".
        QTest::newRow("gain, replace input") << "x.zip" << false << half << 0 << true << true << QStringList{}
            << QStringList{"x.arc:R"} << half << false;
        // Here the input's own name is also the result name; afterwards only the result is there
        // under it, and no backup is left.
        QTest::newRow("gain, replace an arc input") << "y.arc" << false << half << 0 << true << true
            << QStringList{} << QStringList{"y.arc:R"} << half << false;
        // Even one byte less counts as a gain: 1048576 - 1048575 = 1 saved byte.
        QTest::newRow("one byte smaller") << "x.zip" << true << kInput - 1 << 0 << true << true << QStringList{}
            << QStringList{"x.zip:I", "x_optimized.arc:R"} << qint64(1) << false;
        // A name taken by the time the archive is placed: the next free one.
        QTest::newRow("gain, result name taken") << "x.zip" << true << half << 0 << true << true
            << QStringList{"x_optimized.arc"} << QStringList{"x.zip:I", "x_optimized.arc:U", "x_optimized-2.arc:R"}
            << half << false;
        // Numbering starts at -2 and goes up past every taken name, so two taken names give -3.
        QTest::newRow("gain, two names taken") << "x.zip" << true << half << 0 << true << true
            << QStringList{"x_optimized.arc", "x_optimized-2.arc"}
            << QStringList{"x.zip:I", "x_optimized.arc:U", "x_optimized-2.arc:U", "x_optimized-3.arc:R"} << half << false;
        // The user's x.arc is left as it was, the result goes to x-2.arc, and the input is still
        // removed.
        QTest::newRow("gain, replace, result name taken") << "x.zip" << false << half << 0 << true << true
            << QStringList{"x.arc"} << QStringList{"x.arc:U", "x-2.arc:R"} << half << false;
        // A taken backup name leaves the user's x.zip.bak untouched; the input is removed and the
        // result takes x.arc.
        QTest::newRow("gain, replace, backup name taken") << "x.zip" << false << half << 0 << true << true
            << QStringList{"x.zip.bak"} << QStringList{"x.zip.bak:U", "x.arc:R"} << half << false;
        QTest::newRow("gain, replace an arc input, backup name taken") << "y.arc" << false << half << 0 << true
            << true << QStringList{"y.arc.bak"} << QStringList{"y.arc.bak:U", "y.arc:R"} << half << false;
        // An archive of the same size is no gain; with keep on, an unchanged copy of the input is
        // made under the "_optimized" name with its own extension.
        QTest::newRow("same size, keep: unchanged copy") << "x.zip" << true << kInput << 0 << true << true
            << QStringList{} << QStringList{"x.zip:I", "x_optimized.zip:I"} << qint64(0) << false;
        // When the copy's name is taken, no copy is made at all, and no numbered name is tried.
        QTest::newRow("no gain, copy name taken") << "x.zip" << true << kInput + 5 << 0 << true << true
            << QStringList{"x_optimized.zip"} << QStringList{"x.zip:I", "x_optimized.zip:U"} << qint64(0) << false;
        // No gain with keep off adds nothing and leaves the input as it was.
        QTest::newRow("no gain, replace: input stays") << "x.zip" << false << kInput << 0 << true << true
            << QStringList{} << QStringList{"x.zip:I"} << qint64(0) << false;
        // A size of -1 means no trial archive is written, and it is treated like no gain.
        QTest::newRow("no archive, keep") << "x.zip" << true << qint64(-1) << 0 << true << true << QStringList{}
            << QStringList{"x.zip:I", "x_optimized.zip:I"} << qint64(0) << false;
        // A zero-byte archive counts as no gain, not as a full saving.
        QTest::newRow("empty archive is no gain") << "x.zip" << false << qint64(0) << 0 << true << true
            << QStringList{} << QStringList{"x.zip:I"} << qint64(0) << false;
        // Any nonzero status from the archive test refuses the result.
        QTest::newRow("archive fails its test") << "x.zip" << false << half << 2 << true << true
            << QStringList{} << QStringList{"x.zip:I"} << qint64(0) << false;
        // listsAll false drops the hidden entry from the listing, and that missing file refuses
        // the result.
        QTest::newRow("archive lacks a hidden file") << "x.zip" << false << half << 0 << false << true
            << QStringList{} << QStringList{"x.zip:I"} << qint64(0) << false;
        // A failed unpacking with keep on makes not even the unchanged copy that a plain no-gain
        // row makes.
        QTest::newRow("failed unpacking, keep") << "x.zip" << true << half << 0 << true << false
            << QStringList{} << QStringList{"x.zip:I"} << qint64(0) << false;
        // A folder input is never removed or replaced; only an archive is added beside it.
        QTest::newRow("folder, gain, keep") << "photos/" << true << half << 0 << true << true << QStringList{}
            << QStringList{"photos:D", "photos_optimized.arc:R"} << half << false;
        QTest::newRow("folder, gain, no keep") << "photos/" << false << half << 0 << true << true
            << QStringList{} << QStringList{"photos:D", "photos.arc:R"} << half << false;
        QTest::newRow("folder, name taken") << "photos/" << true << half << 0 << true << true
            << QStringList{"photos_optimized.arc"}
            << QStringList{"photos:D", "photos_optimized.arc:U", "photos_optimized-2.arc:R"} << half << false;
        // A folder with no gain gets no copy; the folder stays alone.
        QTest::newRow("folder, no gain") << "photos/" << false << kInput << 0 << true << true << QStringList{}
            << QStringList{"photos:D"} << qint64(0) << false;
        QTest::newRow("folder, lacks a file") << "photos/" << false << half << 0 << false << true
            << QStringList{} << QStringList{"photos:D"} << qint64(0) << false;
        // LONG: a name that fits, but not with "_optimized.arc" after it.
        QTest::newRow("result name too long") << "LONG.zip" << true << half << 0 << true << true
            << QStringList{} << QStringList{"LONG.zip:I", "zembrick_result.arc:R"} << half << false;
        // The fallback name is numbered like any other name when it is taken.
        QTest::newRow("result name too long, fallback taken") << "LONG.zip" << true << half << 0 << true << true
            << QStringList{"zembrick_result.arc"}
            << QStringList{"LONG.zip:I", "zembrick_result.arc:U", "zembrick_result-2.arc:R"} << half << false;
        // clang-format on
    }

    // Builds the item's folder, the program's res folder and a scripted archiver, then runs
    // ResultPlacement and ItemStatistics. It compares everything left beside the input with the
    // row.
    void placement()
    {
        QFETCH(QString, input);
        QFETCH(bool, keep);
        QFETCH(qint64, archive);
        QFETCH(int, testStatus);
        QFETCH(bool, listsAll);
        QFETCH(bool, usable);
        QFETCH(QStringList, taken);
        QFETCH(QStringList, after);
        QFETCH(qint64, saved);
        QFETCH(bool, kept);
        ThisItem() = ItemState{}; // nothing of the item before

        // folder.res(name) gives the path in the program folder's res/ where the trial archive is
        // written.
        testsupport::ProgramFolder folder;
        FakeWindow window;
        FakeDesktop desktop(FakeDesktop::Clock::Real);
        QStringList pauses;
        desktop.onSleep = [&](int ms) { pauses << QString::number(ms) + " " + window.Text("Label22"); };
        ScriptedCapturer capturer;
        window.SetChecked("CheckBox3", keep);
        QTemporaryDir items;
        const bool isFolder = input.endsWith('/');
        // 245 letters is a name that fits on its own but not with "_optimized.arc" added. It
        // replaces LONG in both the input and the expected names.
        const QString longName(245, 'n');
        input.replace("LONG", longName);
        after.replaceInStrings("LONG", longName);
        // A folder row's trailing "/" is dropped to get the real path.
        const QString path = items.path() + "/" + (isFolder ? input.chopped(1) : input);
        // The trial archive is given as a path relative to the program folder, under res/.
        ThisItem().tempBaseName = "~tmp_velmora_12-16-26-06-00-00";
        ThisItem().trialArchive = "res/" + ThisItem().tempBaseName + ".arc";
        if (isFolder) {
            // For a folder, the extraction folder is the folder itself, so the listing is checked
            // against the folder's own files.
            WriteFile(path + "/a.txt", kInput, 'I'); // the hidden folder is not counted
            // This 4-byte entry must appear in the listing; the "lacks a file" rows drop it.
            WriteFile(path + "/.cache/b", 4, 'I');
            ThisItem().extractDir = path;
            ThisItem().absExtractDir = path;
        } else {
            WriteFile(path, kInput, 'I');
            // For a file, the unpacked files live under res/<tempBaseName>, made absolute with
            // ProgramPath.
            ThisItem().extractDir = "res/" + ThisItem().tempBaseName;
            ThisItem().absExtractDir = platform::ProgramPath(ThisItem().extractDir);
            WriteFile(ThisItem().absExtractDir + "/w.txt", 3, 'w');
            // This hidden entry is the one the listing drops when listsAll is false.
            WriteFile(ThisItem().absExtractDir + "/.hidden/w2", 4, 'w');
        }
        // Names the user already has hold 10 bytes of 'U', so Kind reports them as "U".
        for (const QString& name : taken)
            WriteFile(items.path() + "/" + name, 10, 'U');
        // A size of -1 writes no trial archive at all.
        if (archive >= 0)
            WriteFile(folder.res(ThisItem().tempBaseName + ".arc"), archive, 'R');
        // The names are derived from the input path before placement, which builds the result and
        // backup names from them.
        worker::DeriveItemNames(path);
        ThisItem().itemIsFolder = isFolder ? 1 : 0;
        ThisItem().originalSize = isFolder ? worker::GetDirSize(path) : kInput;
        // The "t" call returns the row's test status. Every other call gets a listing and exit
        // status 0.
        capturer.script = [&](const QString&, const QStringList& args, QByteArray* out) {
            if (args.value(0) == "t")
                return testStatus;
            QList<shared::ListedFile> entries = {{"w.txt", 3}, {".hidden/w2", 4}};
            if (isFolder)
                entries = {{"a.txt", kInput}, {".cache/b", 4}};
            // removeLast drops the hidden entry, the second one in either list.
            if (!listsAll)
                entries.removeLast();
            *out = Listing(entries);
            return 0;
        };
        // The list row and queueIndex 0 let ItemStatistics append its result to row 0.
        window.List()->addItem(path + " - Running...");
        ThisRun().queueIndex = 0;
        // The session counter carries over between rows, so only its change is checked.
        const qint64 counted = Session().sessionOptimizedFiles;

        worker::ResultPlacement(usable);
        worker::ItemStatistics();

        // Every entry beside the input, hidden ones included, is collected as name:kind. Both
        // lists are sorted so the order does not matter.
        QStringList found;
        for (const QString& name :
             QDir(items.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            found << name + ":" + Kind(items.path() + "/" + name);
        found.sort();
        after.sort();
        QCOMPARE(found, after);
        QCOMPARE(ThisItem().savedBytes, saved);
        // every case shows the step, refused or not
        QCOMPARE(pauses, QStringList{"200 Copy result archive"});
        // The optimized-files counter goes up by one only when bytes were saved.
        QCOMPARE(Session().sessionOptimizedFiles, counted + (saved > 0 ? 1 : 0));
        // kept is false in every row, so the trial archive must be gone from res/ afterwards in
        // each case.
        QCOMPARE(QFile::exists(folder.res(ThisItem().tempBaseName + ".arc")), kept);
        // Placement must not change a folder item's contents.
        if (isFolder)
            QCOMPARE(worker::GetDirSize(path), ThisItem().originalSize);
        // 524288 bytes is 0.5 Mb, giving "0.500 (50%)". One byte rounds to "0.000 (0%)", as does
        // every other row.
        const QString expectedLabel = saved == kInput / 2 ? "0.500 (50%)"
                                      : saved == 1        ? "0.000 (0%)"
                                                          : "0.000 (0%)";
        QCOMPARE(window.Text("Label9"), expectedLabel);
        // The list row ends with the same saved-space text followed by " Mb".
        QCOMPARE(window.List()->item(0)->text().endsWith(" - Saved space: " + expectedLabel + " Mb"), true);
    }

    // Each row gives the input, the keep box and the names already taken, then the result name,
    // backup name and note expected from planning alone.
    void plannedName_data()
    {
        QTest::addColumn<QString>("input");     // a name ending in "/" is a folder item; LONG: 245 letters
        QTest::addColumn<bool>("keep");         // CheckBox3
        QTest::addColumn<QStringList>("taken"); // names the user already has
        QTest::addColumn<QString>("result");    // where the result is to go
        QTest::addColumn<QString>("backup");    // an input that is its own result name: where it goes aside
        QTest::addColumn<QString>("note");      // what the line says after "Running..."; empty: nothing
        // clang-format off
        QTest::newRow("free")               << "x.zip" << true << QStringList{} << "x_optimized.arc" << "" << "";
        QTest::newRow("taken")              << "x.zip" << true << QStringList{"x_optimized.arc"} << "x_optimized-2.arc" << ""
                                            << "x_optimized.arc: the name is taken, the result goes to x_optimized-2.arc";
        QTest::newRow("two taken")          << "x.zip" << true << QStringList{"x_optimized.arc", "x_optimized-2.arc"}
                                            << "x_optimized-3.arc" << ""
                                            << "x_optimized.arc: the name is taken, the result goes to x_optimized-3.arc";
        // A folder holding the planned name counts as taken, just like a file.
        QTest::newRow("a folder of the name") << "x.zip" << true << QStringList{"x_optimized.arc/"} << "x_optimized-2.arc"
                                            << "" << "x_optimized.arc: the name is taken, the result goes to x_optimized-2.arc";
        QTest::newRow("replace, taken")     << "x.zip" << false << QStringList{"x.arc"} << "x-2.arc" << ""
                                            << "x.arc: the name is taken, the result goes to x-2.arc";
        // When the result name is the input's own name, the input is planned to go aside as
        // "<name>.bak".
        QTest::newRow("replace an arc input") << "y.arc" << false << QStringList{} << "y.arc" << "y.arc.bak" << "";
        // A taken backup name is numbered before the ".bak" extension: y.arc-2.bak.
        QTest::newRow("replace an arc input, backup taken") << "y.arc" << false << QStringList{"y.arc.bak"} << "y.arc"
                                            << "y.arc-2.bak" << "";
        QTest::newRow("folder, taken")      << "photos/" << true << QStringList{"photos_optimized.arc"}
                                            << "photos_optimized-2.arc" << ""
                                            << "photos_optimized.arc: the name is taken, the result goes to photos_optimized-2.arc";
        // The note names the too-long planned name in full before the fallback.
        QTest::newRow("name too long")      << "LONG.zip" << true << QStringList{} << "zembrick_result.arc" << ""
                                            << "LONG_optimized.arc: the name is too long, the result goes to zembrick_result.arc";
        // clang-format on
    }

    // Before the item starts: the first free name, shown on the line when
    // it is not the first; nothing is left where the names were tried.
    void plannedName()
    {
        QFETCH(QString, input);
        QFETCH(bool, keep);
        QFETCH(QStringList, taken);
        QFETCH(QString, result);
        QFETCH(QString, backup);
        QFETCH(QString, note);
        ThisItem() = ItemState{};
        FakeWindow window;
        window.SetChecked("CheckBox3", keep);
        QTemporaryDir items;
        const QString longName(245, 'n');
        input.replace("LONG", longName);
        note.replace("LONG", longName);
        const bool isFolder = input.endsWith('/');
        const QString path = items.path() + "/" + (isFolder ? input.chopped(1) : input);
        // Only the names matter here, so 10 bytes are enough.
        if (isFolder)
            WriteFile(path + "/a.txt", 10, 'I');
        else
            WriteFile(path, 10, 'I');
        for (const QString& name : taken) {
            // A trailing "/" in a taken name makes a folder instead of a file.
            if (name.endsWith('/'))
                QVERIFY(QDir().mkpath(items.path() + "/" + name));
            else
                WriteFile(items.path() + "/" + name, 10, 'U');
        }
        // The folder's listing before planning is compared afterwards, to show that trying names
        // leaves nothing behind.
        const QStringList before =
            QDir(items.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        worker::DeriveItemNames(path);
        ThisItem().itemIsFolder = isFolder;
        ThisRun().queueIndex = 0;
        window.List()->addItem(path + " - Running...");
        // itemLine is set to the same text as the row, and a note is appended after it.
        ThisItem().itemLine = path + " - Running...";

        // Planning runs before any archive exists and decides only the names.
        worker::PlanResultName();

        QCOMPARE(ThisItem().failure, ItemFailure::None);
        QCOMPARE(ThisItem().resultArchive, items.path() + "/" + result);
        // The backup path is checked only in rows that give one.
        if (!backup.isEmpty())
            QCOMPARE(ThisItem().backupPath, items.path() + "/" + backup);
        // A note is appended after " - "; a row with an empty note leaves the line unchanged.
        QCOMPARE(window.List()->item(0)->text(),
                 path + " - Running..." + (note.isEmpty() ? QString() : " - " + note));
        QCOMPARE(QDir(items.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 before);
    }

    // A folder where no file can be made fails the item before it starts.
    void plannedNameInAFolderThatRefuses()
    {
        ThisItem() = ItemState{};
        FakeWindow window;
        window.SetChecked("CheckBox3", true);
        // /proc/version exists on Linux, and new files cannot be created in /proc, so planning
        // fails and names the folder.
        worker::DeriveItemNames("/proc/version");
        ThisItem().itemIsFolder = false;
        worker::PlanResultName();
        QCOMPARE(ThisItem().failure, ItemFailure::FolderRefuses);
        QCOMPARE(ThisItem().failureName, QString("/proc"));
        // FailureText builds the user's message from the failure kind and the folder.
        QCOMPARE(FailureText(ThisItem().failure, ThisItem().failureName),
                 QString("the folder refuses writing: /proc"));
    }

    // The window goes away while the input is under its backup name: the
    // input is back under its own name before the error leaves.
    void errorWhileReplacingRestoresTheInput()
    {
        ThisItem() = ItemState{}; // nothing of the item before
        testsupport::ProgramFolder folder;
        FakeDesktop desktop(FakeDesktop::Clock::Real);
        ScriptedCapturer capturer;
        QWidget bare; // no Label22
        auto* keep = new QCheckBox(&bare);
        keep->setObjectName("CheckBox3");
        // Keep is off, so the input is to be replaced.
        keep->setChecked(false);
        (new QLabel(&bare))->setObjectName("Label24");
        // The main window is cleared after the call, before bare goes out of scope.
        app::SetMainWindow(&bare);
        QTemporaryDir items;
        const QString path = items.path() + "/x.zip";
        WriteFile(path, kInput, 'I');
        ThisItem().tempBaseName = "~tmp_velmora_12-16-26-06-00-01";
        ThisItem().trialArchive = "res/" + ThisItem().tempBaseName + ".arc";
        ThisItem().extractDir = "res/" + ThisItem().tempBaseName;
        ThisItem().absExtractDir = platform::ProgramPath(ThisItem().extractDir);
        WriteFile(ThisItem().absExtractDir + "/w.txt", 3, 'w');
        // A 100-byte archive is far below the 1 MiB input, so it is a gain.
        WriteFile(folder.res(ThisItem().tempBaseName + ".arc"), 100, 'R');
        worker::DeriveItemNames(path);
        ThisItem().itemIsFolder = 0;
        ThisItem().originalSize = kInput;
        // The "l" call gets a listing of the one unpacked file; every call returns 0, so the
        // archive test passes.
        capturer.script = [&](const QString&, const QStringList& args, QByteArray* out) {
            if (args.value(0) == "l")
                *out = Listing({{"w.txt", 3}});
            return 0;
        };
        QVERIFY_THROWS_EXCEPTION(std::logic_error, worker::ResultPlacement(true));
        app::SetMainWindow(nullptr);
        // Only x.zip is left among the files, and it still holds the input's bytes.
        QCOMPARE(QDir(items.path()).entryList(QDir::Files), QStringList{"x.zip"});
        QCOMPARE(Kind(path), QString("I"));
    }

    // The archiver keeps no links: an item holding one gets no result, even
    // when the archive holds every regular file.
    void itemWithALinkGetsNoResult()
    {
        ThisItem() = ItemState{}; // nothing of the item before
        testsupport::ProgramFolder folder;
        FakeWindow window;
        FakeDesktop desktop(FakeDesktop::Clock::Real);
        ScriptedCapturer capturer;
        window.SetChecked("CheckBox3", false);
        QTemporaryDir items;
        const QString path = items.path() + "/x.tar";
        WriteFile(path, kInput, 'I');
        ThisItem().tempBaseName = "~tmp_velmora_12-16-26-06-00-02";
        ThisItem().trialArchive = "res/" + ThisItem().tempBaseName + ".arc";
        ThisItem().extractDir = "res/" + ThisItem().tempBaseName;
        ThisItem().absExtractDir = platform::ProgramPath(ThisItem().extractDir);
        WriteFile(ThisItem().absExtractDir + "/w.txt", 3, 'w');
        // QFile::link makes w-link, a link to w.txt. The listing below names only w.txt.
        QVERIFY(QFile::link("w.txt", ThisItem().absExtractDir + "/w-link"));
        WriteFile(folder.res(ThisItem().tempBaseName + ".arc"), 100, 'R');
        worker::DeriveItemNames(path);
        ThisItem().itemIsFolder = 0;
        ThisItem().originalSize = kInput;
        capturer.script = [&](const QString&, const QStringList& args, QByteArray* out) {
            if (args.value(0) == "l")
                *out = Listing({{"w.txt", 3}});
            return 0;
        };
        // No exception is expected here, only a refused result.
        worker::ResultPlacement(true);
        QCOMPARE(QDir(items.path()).entryList(QDir::Files), QStringList{"x.tar"});
        QCOMPARE(Kind(path), QString("I"));
        // The result size is set to the original size, so no bytes count as saved.
        QCOMPARE(ThisItem().resultSize, ThisItem().originalSize);
    }

    // With an original size of 0, the percentage is shown as 0%.
    void emptyInputShowsZeroPercent()
    {
        ThisItem() = ItemState{}; // nothing of the item before
        FakeWindow window;
        window.List()->addItem("/x.zip - Running...");
        ThisRun().queueIndex = 0;
        ThisItem().originalSize = 0;
        ThisItem().resultSize = 0;
        worker::ItemStatistics();
        QCOMPARE(window.Text("Label9"), QString("0.000 (0%)"));
    }

    // 10485760 bytes is 10 MiB and 7340032 is 7 MiB, so 3 MiB is saved, which is 30%.
    void statisticsTexts()
    {
        ThisItem() = ItemState{}; // nothing of the item before
        FakeWindow window;
        ThisItem().itemLine = "/in/x.zip - Running...";
        ThisRun().queueIndex = 0;
        // The session total starts at 0, so Label10 shows only this item's 3 Mb.
        Session().sessionSavedBytes = 0;
        // 3 << 32 bytes is 12288 MiB; adding 3 gives the 12291.00 expected in Label11.
        Session().totalSavedBytes = qint64(3) << 32;
        const qint64 files = Session().totalOptimizedFiles;
        ThisItem().originalSize = 10485760;
        ThisItem().resultSize = 7340032;
        worker::ItemStatistics();
        QCOMPARE(window.Text("Label9"), QString("3.000 (30%)"));
        QCOMPARE(window.Text("Label10"), QString("3.00"));
        QCOMPARE(window.Text("Label11"), QString("12291.00"));
        QCOMPARE(window.Text("Label13"), QString::number(files + 1));
        // The row starts with itemLine, then "Done!" and the elapsed seconds in brackets.
        QVERIFY(window.List()->item(0)->text().startsWith("/in/x.zip - Running... - Done! ("));
        QVERIFY(window.List()->item(0)->text().endsWith("s) - Saved space: 3.000 (30%) Mb"));
    }

    // Entries are gathered across several parts in order, and the header and "Method" lines are
    // skipped.
    void parsesTheArchiverListing()
    {
        // Names may hold spaces, even two in a row, and are kept whole; 5368709120 is 5 << 30.
        const QByteArray out = "Part 1, written 2026-12-16 06:31:02, 1234 bytes\n"
                               "  Method rep:64mb+lzma\n"
                               "           120  2026-12-16 06:30:00  a.txt\n"
                               "    5368709120  2026-12-16 06:30:00  sub dir/b  c.bin\n"
                               "Part 2, written 2026-12-16 06:31:05, 99 bytes\n"
                               "  Method stored\n"
                               "             0  2026-12-16 06:30:00  .hidden/e\n"
                               "3 files, 5368709240 bytes, 2 parts, archive 1333 bytes\n";
        QList<shared::ListedFile> entries;
        QVERIFY(shared::ParseArchiveListing(out, &entries));
        QCOMPARE(entries, (QList<shared::ListedFile>{
                              {"a.txt", 120}, {"sub dir/b  c.bin", qint64(5) << 30}, {".hidden/e", 0}}));
        // a listing cut short, or with a count that does not add up, is no listing
        QVERIFY(!shared::ParseArchiveListing(out.left(out.indexOf("3 files")), &entries));
        QByteArray wrong = out;
        // A summary count of 4 against three entries is refused.
        wrong.replace("3 files", "4 files");
        QVERIFY(!shared::ParseArchiveListing(wrong, &entries));
        // An archiver error message parses as no listing.
        QVERIFY(!shared::ParseArchiveListing("arc: cannot open archive\n", &entries));
    }
};

// QTEST_MAIN creates the application and runs every slot. The moc include is needed because the
// Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(PlacementTest)
#include "tst_placement.moc"
