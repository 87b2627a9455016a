// A whole run from the window: drop a folder, "Start!", the real worker and
// the real archiver, until "Done!".
#include "fakes.h"

#include "shared/state.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>

class RunTest : public QObject {
    Q_OBJECT

private slots:
    void folderToDone();
};

void RunTest::folderToDone()
{
    testsupport::ProgramFolder folder;
    for (const char* name : {"reke.png", "reke.txt"})
        QFile::copy(testsupport::BuiltProgramDir() + "/res/" + name, folder.res(name));
    QTemporaryDir input;
    const QString item = input.path() + "/texts";
    QVERIFY(QDir().mkpath(item));
    for (int i = 0; i < 3; ++i) {
        QFile file(item + QStringLiteral("/part%1.txt").arg(i));
        QVERIFY(file.open(QIODevice::WriteOnly));
        for (int line = 0; line < 2000; ++line)
            file.write(QByteArray("line ") + QByteArray::number(line % 37) + " of a text that repeats\n");
    }
    DesktopScope desktop;
    Windows w;
    w->FormDropFiles({item});
    ChooseItem(w->Control<QComboBox>("ComboBox5"), 0);  // fastest, FreeArc only
    QTest::mouseClick(w->Control("Button1"), Qt::LeftButton);
    QCOMPARE(w->ControlText("Button1"), QStringLiteral("Wait..."));
    QTRY_VERIFY_WITH_TIMEOUT(!w->RunInProgress(), 120000);
    QTRY_COMPARE(w->ControlText("Button1"), QStringLiteral("Start!"));
    QCOMPARE(w->ControlText("Label16"), QStringLiteral("Done!"));
    QCOMPARE(desktop.fake.Count("info"), 1);
    QCOMPARE(desktop.fake.boxes.last().text, QStringLiteral("Done!"));
    QCOMPARE(desktop.fake.Count("error"), 0);
    const QString line = w->Control<QListWidget>("ListBox1")->item(0)->text();
    QVERIFY2(line.startsWith(item + " - Running... - Done! (") && line.endsWith(" Mb"), qPrintable(line));
    // The input folder is left as it was.
    QCOMPARE(QDir(item).entryList(QDir::Files).size(), 3);
}

QTEST_MAIN(RunTest)
#include "tst_run.moc"
