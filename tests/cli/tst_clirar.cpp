// The real zembrick-cli on RAR items that are not all plain files: the
// status and the reason name the member that kept an item from being
// unpacked, and a sound archive with folders and a link is unpacked whole.
#include "clifolder.h"
#include "e2edata.h"
#include "rarwriter.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using testsupport::RarEntry;

namespace {

} // namespace

class CliRarTest : public QObject {
    Q_OBJECT

private slots:
    void members_data()
    {
        QTest::addColumn<int>("layout");
        QTest::addColumn<QString>("archive");
        QTest::addColumn<bool>("unpackOnly");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("reason"); // empty: none
        // clang-format off
        for (int layout : {4, 5}) {
            QTest::addRow("RAR %d, partly encrypted, unpacking only", layout) << layout << "partly encrypted" << true
                << 1 << "failed" << "encrypted archive: member b.txt";
            QTest::addRow("RAR %d, partly encrypted", layout) << layout << "partly encrypted" << false
                << 1 << "failed" << "encrypted archive: member b.txt";
            QTest::addRow("RAR %d, subfolder and link, unpacking only", layout) << layout << "subfolder and link" << true
                << 0 << "unpacked" << "";
            QTest::addRow("RAR %d, subfolder and link", layout) << layout << "subfolder and link" << false
                << 0 << "optimized" << "";
        }
        // clang-format on
    }

    void members()
    {
        QFETCH(int, layout);
        QFETCH(QString, archive);
        QFETCH(bool, unpackOnly);
        QFETCH(int, code);
        QFETCH(QString, status);
        QFETCH(QString, reason);
        CliFolder folder;
        QTemporaryDir items;
        testsupport::RarArchive a;
        const QByteArray text = QByteArray("a line of text that packs well\n").repeated(400);
        if (archive == "partly encrypted") {
            a.entries = {
                {"a.txt", text}, {"b.txt", text + "b"}, {"c.txt", text + "c"}, {"d/e.txt", text + "e"}};
            a.entries[1].encrypted = true;
        } else {
            a.entries = {{"sub", {}, RarEntry::Folder},
                         {"empty", {}, RarEntry::Folder},
                         {"link", "sub/file.txt", RarEntry::Link},
                         {"sub/file.txt", text}};
        }
        const QString rar = items.path() + "/x.rar";
        {
            QFile f(rar);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(layout == 4 ? testsupport::Rar4(a) : testsupport::Rar5(a));
        }
        QStringList args{"--json", rar};
        args.prepend(unpackOnly ? "--unpack-only" : "--level=fastest");

        QProcess p;
        p.start(folder.program(), args);
        QVERIFY(p.waitForFinished(testsupport::LongWaitMs));
        const QByteArray err = p.readAllStandardError();
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY2(p.exitCode() == code, err.constData());
        const QJsonObject o = QJsonDocument::fromJson(p.readAllStandardOutput().trimmed()).object();
        QCOMPARE(o.value("status").toString(), status);
        QCOMPARE(o.value("reason").toString(), reason);
        if (status == "unpacked") {
            QFile f(rar + "_ext/sub/file.txt");
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), text);
            QVERIFY(QFileInfo(rar + "_ext/empty").isDir());
            QVERIFY(QFileInfo(rar + "_ext/link").isSymLink());
        }
        if (status == "optimized") {
            // The link is kept as the link it was.
            const QString out = items.path() + "/out";
            QCOMPARE(testworker::UnpackArc(o.value("result").toString(), out),
                     (QMap<QString, QByteArray>{{"sub/file.txt", text}}));
            QCOMPARE(testworker::ReadLinks(out), (QMap<QString, QByteArray>{{"link", "sub/file.txt"}}));
            QCOMPARE(testworker::EmptyFolders(out), QStringList({"empty"}));
        }
        if (archive == "partly encrypted" && unpackOnly)
            QCOMPARE(QDir(rar + "_ext").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }
};

QTEST_GUILESS_MAIN(CliRarTest)
#include "tst_clirar.moc"
