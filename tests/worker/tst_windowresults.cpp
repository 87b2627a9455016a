// The real main window, offscreen, on inputs that fail (an empty, a
// truncated and an encrypted zip, folders holding a link, a FIFO or an
// unreadable file, an output folder that refuses writing) and on a result
// whose name is taken, and on tar.gz items: each failed line says that it failed and why, in
// English and in Russian, in the command line's English words; the end box
// and the status count the failed items; the statistics count them as
// nothing saved. Root reads and writes whatever the modes say, so the cases
// that need a refusal are skipped when the tests run as root (the command
// line's test runs them as "nobody"); a file of /proc, whose folder refuses
// root too, stands in for them.
#include "e2edata.h"
#include "fakedesktop.h"

#include "app/form2.h"
#include "app/texts.h"
#include "app/update.h"
#include "shared/state.h"
#include "testsupport.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace shared;
using testsupport::FakeDesktop;

namespace {

// Only names missing from the private res/ folder are copied, so files the shared helper already
// placed there are kept.
void CopyShippedFiles(const testsupport::ProgramFolder& folder)
{
    const QString built = testsupport::BuiltProgramDir() + "/res/";
    for (const char* name : {"reke.png", "rek.png", "reke.txt", "rek.txt"})
        if (!QFile::exists(folder.res(name)))
            QFile::copy(built + name, folder.res(name));
}

void Write(const QString& path, const QByteArray& bytes)
{
    // The parent folders are made first, so a path in a folder that does not exist yet can be
    // written.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray Read(const QString& path)
{
    QFile f(path);
    // An unopenable file reads as "(missing)" rather than as empty bytes, so comparing it with
    // expected bytes fails visibly.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

bool Run7z(const QString& folder, const QStringList& args)
{
    QProcess p;
    p.setWorkingDirectory(folder);
    // Runs the 7z from the build's res/ in the given folder. It is true only when the process ends
    // within LongWaitMs, ends normally and exits with code 0.
    p.start(testsupport::BuiltProgramDir() + "/res/7z", args);
    return p.waitForFinished(testsupport::LongWaitMs) && p.exitStatus() == QProcess::NormalExit &&
           p.exitCode() == 0;
}

// Drops the items, presses "Start!" and waits for the end box.
void RunItems(TForm2& form, FakeDesktop& desktop, const QStringList& items)
{
    form.FormDropFiles(items);
    QWidget* button = form.Control("Button1");
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    // Waits until at least one info box has been shown and the form no longer reports a run.
    QTRY_VERIFY_WITH_TIMEOUT(desktop.Count("info") > 0 && !form.RunInProgress(), testsupport::LongWaitMs);
}

QString Line(TForm2& form, int i) { return form.Control<QListWidget>("ListBox1")->item(i)->text(); }

// "PATH - Running... - Failed: REASON (Ns) - Saved space: 0.000 (0%) Mb", in
// the window's language.
bool IsFailedLine(const QString& line, const QString& path, const QString& reason, bool russian = false)
{
    const QString running = russian ? QString::fromUtf8("Обработка...") : QString("Running...");
    const QString failed = russian ? QString::fromUtf8("Ошибка: ") : QString("Failed: ");
    const QString saved = russian ? QString::fromUtf8("Оптимизировано: ") : QString("Saved space: ");
    // Only the seconds vary; every literal part is escaped, and the saved part must be exactly
    // 0.000 (0%). For example, "/t/in/in.zip - Running... - Failed: encrypted archive (3s) - Saved
    // space: 0.000 (0%) Mb" matches for path /t/in/in.zip and reason "encrypted archive".
    return QRegularExpression("^" +
                              QRegularExpression::escape(path + " - " + running + " - " + failed + reason) +
                              " \\(\\d+s\\) - " + QRegularExpression::escape(saved) + "0\\.000 \\(0%\\) Mb$")
        .match(line)
        .hasMatch();
}

} // namespace

class WindowResultsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The default locale is set to US English so that formatting does not depend on the
        // machine; without reke.png in the build's res/, the whole class is skipped.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        if (!QFile::exists(testsupport::BuiltProgramDir() + "/res/reke.png"))
            QSKIP("the build has not placed the window's pictures in res/");
    }

    // The window's English words of a failure are those the command line
    // prints (the setting words' own).
    void englishWordsAreTheCommandLines()
    {
        // Default-constructed setting words hold the English texts. names[i] is paired with
        // failureTexts index i + 1, so index 0 is not compared here.
        const SettingWords plain;
        const char* names[] = {"Failure.NotUnpacked",   "Failure.Encrypted",  "Failure.NoFiles",
                               "Failure.LinkOrSpecial", "Failure.Unreadable", "Failure.FolderRefuses",
                               "Failure.TestFailed",    "Failure.NotPlaced"};
        for (size_t i = 0; i < std::size(names); ++i)
            QCOMPARE(app::LanguageText(names[i], "eng"), plain.failureTexts.at(i + 1));
        QCOMPARE(app::LanguageText("FailedText", "eng"), plain.failedText);
        QCOMPARE(app::LanguageText("NameTakenText", "eng"), plain.nameTakenText);
        QCOMPARE(app::LanguageText("NameTooLongText", "eng"), plain.nameTooLongText);
        QCOMPARE(app::LanguageText("SomeFailedText", "eng"), plain.someFailedText);
        // Each failure must also have a Russian text that is not empty and differs from the
        // English one.
        for (const char* name : names)
            QVERIFY2(!app::LanguageText(name, "rus").isEmpty() &&
                         app::LanguageText(name, "rus") != app::LanguageText(name, "eng"),
                     name);
    }

    void failedItem_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("localeId");
        QTest::addColumn<QString>("reason"); // DIR: the items' folder
        // clang-format off
        QTest::newRow("empty zip")            << "empty" << 1033 << "the input holds no files";
        // Rows with localeId 1049 expect the Russian wording; failedItem checks for 1049 to pick
        // the Russian line and end box.
        QTest::newRow("empty zip, Russian")   << "empty" << 1049 << "во входном файле нет файлов";
        QTest::newRow("truncated zip")        << "truncated" << 1033 << "the input could not be unpacked";
        QTest::newRow("truncated zip, Russian") << "truncated" << 1049 << "не удалось распаковать входной файл";
        QTest::newRow("encrypted zip")        << "encrypted" << 1033 << "encrypted archive";
        QTest::newRow("encrypted zip, Russian") << "encrypted" << 1049 << "зашифрованный архив";
        // The reason names the FIFO by its path inside the dropped folder; the link beside it does
        // not fail the item by itself.
        QTest::newRow("folder, FIFO beside a link") << "link and fifo" << 1033 << "a special file: sub/pipe";
        QTest::newRow("folder, FIFO beside a link, Russian") << "link and fifo" << 1049 << "особый файл: sub/pipe";
        QTest::newRow("folder with a FIFO")   << "fifo" << 1033 << "a special file: pipe";
        // This row and the read-only rows need a refusal from the file modes, so they are skipped
        // under root.
        QTest::newRow("folder, unreadable file") << "unreadable" << 1033 << "cannot be read: secret.txt";
        QTest::newRow("folder refuses writing") << "read-only" << 1033 << "the folder refuses writing: DIR";
        QTest::newRow("folder refuses writing, Russian") << "read-only" << 1049 << "папка не даёт записать: DIR";
        // A folder that refuses root too.
        QTest::newRow("a file of /proc") << "proc" << 1033 << "the folder refuses writing: /proc";
        // The proc rows are not in needsRefusal, so they also run as root.
        QTest::newRow("a file of /proc, Russian") << "proc" << 1049 << "папка не даёт записать: /proc";
        // clang-format on
    }

    // A failed item's line says so and why; the box and the status count
    // it; the statistics do not change; the input and res/ are as before.
    void failedItem()
    {
        QFETCH(QString, kind);
        QFETCH(int, localeId);
        QFETCH(QString, reason);
        // Only the unreadable and read-only kinds depend on file modes; every other kind runs
        // under any user.
        const bool needsRefusal = kind == "unreadable" || kind == "read-only";
        if (needsRefusal && ::geteuid() == 0)
            QSKIP("root reads and writes whatever the modes say");
        testsupport::ProgramFolder folder;
        CopyShippedFiles(folder);
        FakeDesktop desktop(FakeDesktop::Clock::Real);
        // The locale id given to the desktop picks the window's language for this run.
        desktop.localeId = localeId;
        TForm2 form;
        TForm3 form3;
        form.show();
        QTemporaryDir items;
        // The input lives in its own folder, in/, so that its listing can be compared before and
        // after the run, and its modes changed without touching source/.
        const QString dir = items.path() + "/in";
        QVERIFY(QDir().mkpath(dir));
        const QString source = items.path() + "/source";
        testworker::WriteSampleFiles(source);
        // Every kind except proc and the folder kinds drops in.zip; those replace the input path
        // below.
        QString input = dir + "/in.zip";
        if (kind == "empty") {
            // Writes the exact bytes that the data rows call an empty zip.
            Write(input, QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
        } else if (kind == "truncated") {
            QVERIFY(testworker::MakeStoredZip(source, items.path() + "/whole.zip"));
            // Keeps the first 3000 bytes of a whole stored zip; the sample files must make that
            // zip longer than 3000 bytes for anything to be cut.
            Write(input, Read(items.path() + "/whole.zip").left(3000));
        } else if (kind == "encrypted") {
            // 7z runs inside source/, so "*" with -r takes every sample file; -p sets the password
            // that encrypts the zip.
            QVERIFY(Run7z(source, {"a", "-tzip", "-pSECRET", "-r", input, "*"}));
        } else if (kind == "read-only") {
            QVERIFY(testworker::MakeStoredZip(source, input));
            // The owner keeps read and search on in/ but loses write, so the zip can still be read
            // while nothing can be created beside it.
            QVERIFY(QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        } else if (kind == "proc") {
            // The input is a file of /proc, so the result would go into /proc, which refuses
            // writing.
            input = "/proc/version";
        } else {
            // The folder kinds drop a folder of the sample files, to which one special or
            // unreadable entry is added.
            input = dir + "/folder";
            testworker::WriteSampleFiles(input);
            if (kind == "link and fifo") {
                // The link is kept; the FIFO after it fails the item.
                QVERIFY(QDir().mkpath(input + "/sub"));
                // A relative symbolic link to ../a.txt is placed in sub/ before the FIFO is made
                // there.
                QVERIFY(QFile::link("../a.txt", input + "/sub/b-link"));
                QVERIFY(::mkfifo(QFile::encodeName(input + "/sub/pipe").constData(), 0644) == 0);
            } else if (kind == "fifo") {
                QVERIFY(::mkfifo(QFile::encodeName(input + "/pipe").constData(), 0644) == 0);
            } else {
                Write(input + "/secret.txt", "nobody may read this");
                // Only the owner's write bit is left, so the owner cannot read the file.
                QVERIFY(QFile::setPermissions(input + "/secret.txt", QFileDevice::WriteOwner));
            }
        }
        // Restores owner read, write and search on in/ when the test leaves by any path. It is
        // declared after items, so it is destroyed first and in/ is writable again when the
        // temporary folder is removed.
        struct Writable {
            QString dir;
            ~Writable()
            {
                QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ExeOwner);
            }
        } writable{dir};
        // The full listing of in/ is taken before the run, so any file the run creates or removes
        // there fails the later compare.
        const QStringList inputsBefore = QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        const QStringList statisticsBefore{QString::number(Session().totalSavedBytes),
                                           QString::number(Session().totalOptimizedFiles)};

        RunItems(form, desktop, {input});

        // DIR in the reason becomes the real path of in/, which is the path the read-only rows
        // expect in the line.
        reason.replace("DIR", dir);
        const QString line = Line(form, 0);
        QVERIFY2(IsFailedLine(line, input, reason, localeId == 1049), qPrintable(line));
        // The end box and the status label both count the one failed item.
        const QString end =
            localeId == 1049 ? QString::fromUtf8("Готово! С ошибкой: 1") : QString("Done! Items failed: 1");
        QCOMPARE(desktop.boxes.last().text, end);
        QCOMPARE(form.ControlText("Label16"), end);
        // Label9 must show nothing saved.
        QCOMPARE(form.ControlText("Label9"), QString("0.000 (0%)"));
        QCOMPARE(testworker::StatisticsLines(folder.path()), statisticsBefore);
        QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), inputsBefore);
        QCOMPARE(testworker::ItemLeftovers(folder.path()), QStringList());
        // A second "Start!" does not take the finished line again.
        desktop.boxes.clear();
        QWidget* button = form.Control("Button1");
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        QTRY_VERIFY_WITH_TIMEOUT(desktop.Count("info") > 0 && !form.RunInProgress(), testsupport::LongWaitMs);
        // The line is unchanged, so the failed item was not taken again.
        QCOMPARE(Line(form, 0), line);
    }

    void unpackingOnlyFailure_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        // Only the truncated and encrypted kinds are tried here, both in English.
        QTest::newRow("truncated zip") << "truncated"
                                       << "the input could not be unpacked";
        QTest::newRow("encrypted zip") << "encrypted"
                                       << "encrypted archive";
    }

    // The unpacking-only mode says so too when the unpacking fails.
    void unpackingOnlyFailure()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        testsupport::ProgramFolder folder;
        CopyShippedFiles(folder);
        FakeDesktop desktop(FakeDesktop::Clock::Real);
        TForm2 form;
        TForm3 form3;
        form.show();
        // CheckBox14 selects the unpacking-only mode for this run.
        form.Control<QCheckBox>("CheckBox14")->setChecked(true);
        QTemporaryDir items;
        const QString source = items.path() + "/source";
        testworker::WriteSampleFiles(source);
        const QString input = items.path() + "/in.zip";
        if (kind == "truncated") {
            QVERIFY(testworker::MakeStoredZip(source, items.path() + "/whole.zip"));
            Write(input, Read(items.path() + "/whole.zip").left(3000));
        } else {
            QVERIFY(Run7z(source, {"a", "-tzip", "-pSECRET", "-r", input, "*"}));
        }

        RunItems(form, desktop, {input});

        const QString line = Line(form, 0);
        // In this mode the failed line has no "Saved space:" part; it ends in any size with three
        // decimals followed by Mb.
        QVERIFY2(QRegularExpression("^" +
                                    QRegularExpression::escape(input + " - Running... - Failed: " + reason) +
                                    " \\(\\d+s\\) - \\d+\\.\\d{3} Mb$")
                     .match(line)
                     .hasMatch(),
                 qPrintable(line));
        QCOMPARE(desktop.boxes.last().text, QString("Done! Items failed: 1"));
    }

    // One batch: a good zip, a zip whose result name is taken, an empty zip
    // and a truncated one. The taken name gives way to the next free one and
    // the line says so; the two failures are counted; the statistics count
    // the two results only.
    void batch()
    {
        testsupport::ProgramFolder folder;
        CopyShippedFiles(folder);
        FakeDesktop desktop(FakeDesktop::Clock::Real);
        TForm2 form;
        TForm3 form3;
        form.show();
        QTemporaryDir items;
        const auto files = testworker::WriteSampleFiles(items.path() + "/source");
        const QString good = items.path() + "/good.zip", taken = items.path() + "/taken.zip",
                      empty = items.path() + "/empty.zip", truncated = items.path() + "/truncated.zip";
        QVERIFY(testworker::MakeStoredZip(items.path() + "/source", good));
        // taken.zip is a copy of good.zip, so the two results can be checked the same way.
        QVERIFY(QFile::copy(good, taken));
        // A file already sits at taken's result name, so that result must go to the next free
        // name.
        Write(items.path() + "/taken_optimized.arc", "the user's own");
        Write(empty, QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
        Write(truncated, Read(good).left(3000));
        const qint64 totalBefore = Session().totalSavedBytes;
        const qint64 filesBefore = Session().totalOptimizedFiles;

        RunItems(form, desktop, {good, taken, empty, truncated});

        QVERIFY2(testworker::IsOptimizedLine(Line(form, 0), good), qPrintable(Line(form, 0)));
        const QString takenLine = Line(form, 1);
        // The note sits between "Running..." and " - Done! ("; it is removed before the
        // optimized-line check.
        const QString note =
            " - taken_optimized.arc: the name is taken, the result goes to taken_optimized-2.arc";
        QVERIFY2(takenLine.startsWith(taken + " - Running..." + note + " - Done! (") &&
                     testworker::IsOptimizedLine(QString(takenLine).remove(note), taken),
                 qPrintable(takenLine));
        QVERIFY2(IsFailedLine(Line(form, 2), empty, "the input holds no files"), qPrintable(Line(form, 2)));
        QVERIFY2(IsFailedLine(Line(form, 3), truncated, "the input could not be unpacked"),
                 qPrintable(Line(form, 3)));
        QCOMPARE(desktop.boxes.last().text, QString("Done! Items failed: 2"));
        // The file already at the taken name keeps its bytes.
        QCOMPARE(Read(items.path() + "/taken_optimized.arc"), QByteArray("the user's own"));
        QCOMPARE(testworker::UnpackArc(items.path() + "/taken_optimized-2.arc", items.path() + "/out"),
                 files);
        // saved counts both inputs less both results; for example, inputs of 10,000 bytes each and
        // results of 6,000 and 6,100 bytes give 7,900, and the two failures add nothing.
        const qint64 saved = 2 * QFileInfo(good).size() -
                             QFileInfo(items.path() + "/good_optimized.arc").size() -
                             QFileInfo(items.path() + "/taken_optimized-2.arc").size();
        // The file count grows by two: only the two placed results count.
        QCOMPARE(testworker::StatisticsLines(folder.path()),
                 (QStringList{QString::number(totalBefore + saved), QString::number(filesBefore + 2)}));
        QCOMPARE(testworker::ItemLeftovers(folder.path()), QStringList());
    }

    // A tar.gz is packed as the files of its tar, its links as links; one
    // whose tar holds a FIFO is packed as the tar, and its line says why.
    void compressedTars()
    {
        testsupport::ProgramFolder folder;
        CopyShippedFiles(folder);
        FakeDesktop desktop(FakeDesktop::Clock::Real);
        TForm2 form;
        TForm3 form3;
        form.show();
        QTemporaryDir items, scratch;
        const auto files = testworker::WriteSampleFiles(scratch.path() + "/plain");
        // An empty folder is added to plain; after unpacking it must come back as a folder.
        QVERIFY(QDir().mkpath(scratch.path() + "/plain/empty"));
        testworker::WriteSampleFiles(scratch.path() + "/linked");
        // A symbolic link to a path that does not exist; it must come back as the same link.
        QVERIFY(QFile::link("nowhere", scratch.path() + "/linked/ln"));
        testworker::WriteSampleFiles(scratch.path() + "/piped");
        // A FIFO in piped makes its tar be kept whole.
        QVERIFY(::mkfifo(QFile::encodeName(scratch.path() + "/piped/pipe").constData(), 0644) == 0);
        const QString plain = items.path() + "/plain.tar.gz", linked = items.path() + "/linked.tar.gz",
                      piped = items.path() + "/piped.tar.gz";
        for (const QString& name : {QString("plain"), QString("linked"), QString("piped")}) {
            QProcess tar;
            // tar is run with -C on each folder and ".", so members are named ./..., as in the
            // "./pipe" of the note below.
            tar.start("tar", {"-czf", items.path() + "/" + name + ".tar.gz", "-C",
                              scratch.path() + "/" + name, "."});
            QVERIFY(tar.waitForFinished(testsupport::LongWaitMs) && tar.exitCode() == 0);
        }
        // The piped tar is unzipped separately, so its bytes can be compared with the single entry
        // of its result.
        QProcess gunzip;
        gunzip.setStandardOutputFile(scratch.path() + "/piped.tar");
        gunzip.start("gzip", {"-dc", piped});
        QVERIFY(gunzip.waitForFinished(testsupport::LongWaitMs) && gunzip.exitCode() == 0);

        RunItems(form, desktop, {plain, linked, piped});

        QVERIFY2(testworker::IsOptimizedLine(Line(form, 0), plain), qPrintable(Line(form, 0)));
        // The result name keeps ".tar": plain.tar.gz gives plain.tar_optimized.arc.
        QCOMPARE(testworker::UnpackArc(items.path() + "/plain.tar_optimized.arc", scratch.path() + "/out"),
                 files);
        QVERIFY(QFileInfo(scratch.path() + "/out/empty").isDir());
        QVERIFY2(testworker::IsOptimizedLine(Line(form, 1), linked), qPrintable(Line(form, 1)));
        QCOMPARE(testworker::UnpackArc(items.path() + "/linked.tar_optimized.arc", scratch.path() + "/out1"),
                 files);
        // The unpacked link must point to "nowhere", as it did in the tar.
        QCOMPARE(testworker::ReadLinks(scratch.path() + "/out1"),
                 (QMap<QString, QByteArray>{{"ln", "nowhere"}}));
        const QString pipedLine = Line(form, 2);
        const QString note = " - the tar is kept whole: it holds a special file (./pipe)";
        QVERIFY2(pipedLine.startsWith(piped + " - Running..." + note + " - Done! (") &&
                     testworker::IsOptimizedLine(QString(pipedLine).remove(note), piped),
                 qPrintable(pipedLine));
        // The piped result must hold one entry, piped.tar, with exactly the bytes gzip unpacked.
        QCOMPARE(testworker::UnpackArc(items.path() + "/piped.tar_optimized.arc", scratch.path() + "/out2"),
                 (QMap<QString, QByteArray>{{"piped.tar", Read(scratch.path() + "/piped.tar")}}));
        QCOMPARE(testworker::ItemLeftovers(folder.path()), QStringList());
    }
};

QTEST_MAIN(WindowResultsTest)
#include "tst_windowresults.moc"
