// The real main window, offscreen: a zip made here is dropped, "Start!" is
// pressed, and the worker carries it to its result; then the same for the
// unpacking-only mode, and a close while a run is in progress.
#include "e2edata.h"
#include "fakedesktop.h"
#include "fakelauncher.h"

#include "app/form2.h"
#include "app/update.h"
#include "platform/filesystem.h"
#include "shared/state.h"
#include "testsupport.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace shared;
using testsupport::FakeDesktop;

namespace {

// The window shows the shipped pictures; a private program folder gets them
// when the shared helper does not bring them.
void CopyShippedFiles(const testsupport::ProgramFolder& folder)
{
    // Only names missing from the private res/ folder are copied, so a file the shared helper
    // already placed there is kept as it is.
    const QString built = testsupport::BuiltProgramDir() + "/res/";
    for (const char* name : {"reke.png", "rek.png", "reke.txt", "rek.txt"})
        if (!QFile::exists(folder.res(name)))
            QFile::copy(built + name, folder.res(name));
}

// Clicks the centre of Button1, whose caption the tests read as "Start!"; if the button is
// missing, QVERIFY marks the test failed but returns only from this helper, so the caller goes on.
void PressStart(TForm2& form)
{
    QWidget* button = form.Control("Button1");
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
}

// Polls until both hold at one check: the desktop has shown a box with the done text, and the form
// no longer reports a run. It fails after LongWaitMs.
void WaitForDone(TForm2& form, FakeDesktop& desktop)
{
    QTRY_VERIFY_WITH_TIMEOUT(desktop.BoxTexts().contains(Words().doneText) && !form.RunInProgress(),
                             testsupport::LongWaitMs);
}

// Text of line i of the queue list; i must name an existing line, since the item pointer is used
// without a check.
QString Line(TForm2& form, int i) { return form.Control<QListWidget>("ListBox1")->item(i)->text(); }

} // namespace

class WindowTest : public QObject {
    Q_OBJECT

private slots:
    // The default locale is set to US English so that locale-dependent formatting does not depend
    // on the machine; when the build has not placed reke.png in res/, every test of this class is
    // skipped.
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        if (!QFile::exists(testsupport::BuiltProgramDir() + "/res/reke.png"))
            QSKIP("the build has not placed the window's pictures in res/");
    }

    // One stored zip of the sample files goes through the whole road. The line must read as
    // optimized, and the input must keep its size. The result must be smaller and unpack to
    // exactly the files written. The statistics must grow by this run's saving and by one file.
    void dropStartDone()
    {
        testsupport::ProgramFolder folder;
        CopyShippedFiles(folder);
        FakeDesktop desktop(FakeDesktop::Clock::Real);
        TForm2 form;
        TForm3 form3;
        form.show();
        QTemporaryDir items;
        const auto files = testworker::WriteSampleFiles(items.path() + "/source");
        const QString zip = items.path() + "/x.zip";
        QVERIFY(testworker::MakeStoredZip(items.path() + "/source", zip));
        const qint64 zipSize = QFileInfo(zip).size();
        // Session totals are read before the run so that the statistics check compares growth
        // rather than absolute values.
        const qint64 totalBefore = Session().totalSavedBytes;
        const qint64 filesBefore = Session().totalOptimizedFiles;

        form.FormDropFiles({zip});
        PressStart(form);
        WaitForDone(form, desktop);

        const QString line = Line(form, 0);
        QVERIFY2(testworker::IsOptimizedLine(line, zip), qPrintable(line));
        const QString result = items.path() + "/x_optimized.arc";
        QVERIFY(QFile::exists(result));
        QCOMPARE(QFileInfo(zip).size(), zipSize);
        // saved is the input size minus the result size; for example, a 10,000-byte zip packed to
        // 6,000 bytes gives 4,000, and it must be above zero.
        const qint64 saved = zipSize - QFileInfo(result).size();
        QVERIFY(saved > 0);
        QCOMPARE(testworker::UnpackArc(result, items.path() + "/out"), files);
        // The statistics file is expected to hold two lines: the saved-bytes total, then the
        // optimized-files count.
        QCOMPARE(testworker::StatisticsLines(folder.path()),
                 (QStringList{QString::number(totalBefore + saved), QString::number(filesBefore + 1)}));
        QCOMPARE(testworker::ItemLeftovers(folder.path()), QStringList());
        QCOMPARE(form.ControlText("Button1"), QString("Start!"));
        QCOMPARE(form.ControlText("Label16"), Words().finishedText);
        QCOMPARE(form.ControlText("Label18"), QString("0"));
        QCOMPARE(form.ControlText("Label22"), QString("Finish"));

        // A second "Start!" skips the finished line.
        desktop.boxes.clear();
        PressStart(form);
        WaitForDone(form, desktop);
        // The line is unchanged, so the finished item was not run again.
        QCOMPARE(Line(form, 0), line);
    }

    // Closing the window during a run stops the running archiver; the item
    // places nothing, leaves nothing in res/ and its input as it was.
    void closeDuringARun()
    {
        testsupport::ProgramFolder folder;
        CopyShippedFiles(folder);
        FakeDesktop desktop(FakeDesktop::Clock::Real);
        TForm2 form;
        TForm3 form3;
        form.show();
        QTemporaryDir items;
        testworker::WriteSampleFiles(items.path() + "/source");
        const QString zip = items.path() + "/x.zip";
        QVERIFY(testworker::MakeStoredZip(items.path() + "/source", zip));
        QFile input(zip);
        QVERIFY(input.open(QIODevice::ReadOnly));
        const QByteArray before = input.readAll();
        input.close();

        // y.txt is dropped as a second item, though no such file is written; only x.zip may be in
        // the folder afterwards.
        form.FormDropFiles({zip, items.path() + "/y.txt"});
        PressStart(form);
        // The close waits until the group caption starts with "Test - ", so it lands while a run
        // is under way rather than before or after it.
        QTRY_VERIFY_WITH_TIMEOUT(form.ControlText("Label22").startsWith("Test - "), testsupport::LongWaitMs);
        // close() must accept the close mid-run, and by the time it returns the form must no
        // longer report a run.
        QVERIFY(form.close());

        QVERIFY(!form.RunInProgress());
        QVERIFY(input.open(QIODevice::ReadOnly));
        QCOMPARE(input.readAll(), before);
        // No result or partial output may remain beside the input.
        QCOMPARE(QDir(items.path()).entryList(QDir::Files), QStringList{"x.zip"});
        QCOMPARE(testworker::ItemLeftovers(folder.path()), QStringList());
        QVERIFY(!desktop.BoxTexts().contains(Words().doneText));
        // The line keeps the bare path, with no status appended.
        QCOMPARE(Line(form, 0), zip);
    }

    void unpackingOnlyMode()
    {
        testsupport::ProgramFolder folder;
        CopyShippedFiles(folder);
        FakeDesktop desktop(FakeDesktop::Clock::Real);
        TForm2 form;
        TForm3 form3;
        form.show();
        // CheckBox14 selects the unpacking-only mode. The zip's files must appear in a folder
        // named after the zip with "_ext" added, and no optimized archive may be made.
        form.Control<QCheckBox>("CheckBox14")->setChecked(true);
        QTemporaryDir items;
        const auto files = testworker::WriteSampleFiles(items.path() + "/source");
        const QString zip = items.path() + "/x.zip";
        QVERIFY(testworker::MakeStoredZip(items.path() + "/source", zip));

        form.FormDropFiles({zip});
        PressStart(form);
        WaitForDone(form, desktop);

        QCOMPARE(testworker::ReadTree(zip + "_ext"), files);
        const QString line = Line(form, 0);
        QVERIFY2(testworker::IsUnpackedLine(line, zip, QFileInfo(zip).size()), qPrintable(line));
        QVERIFY(!QFile::exists(items.path() + "/x_optimized.arc"));
        QCOMPARE(testworker::ItemLeftovers(folder.path()), QStringList());
    }
};

QTEST_MAIN(WindowTest)
#include "tst_window.moc"
