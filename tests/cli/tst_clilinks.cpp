// The real zembrick-cli and res/arc on items that hold symbolic links: a
// folder (a link to a file, a dangling one, one to a folder, ones that lead
// out of the item, next to an empty folder), and zips and 7z archives made
// by 7-Zip with -snl. An item it can keep comes out as an archive that the
// real res/arc unpacks to the same files, the same links with the same
// targets and the same empty folders; one whose links 7-Zip cannot make as
// they are (absolute, with "..", or a link planted on the way to a later
// entry) fails, says why, and nothing is written outside its work folder.
#include "clifolder.h"
#include "e2edata.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

bool Run7z(const QString& folder, const QStringList& args)
{
    QProcess p;
    p.setWorkingDirectory(folder);
    p.start(testsupport::BuiltProgramDir() + "/res/7z", args);
    return p.waitForFinished(testsupport::LongWaitMs) && p.exitStatus() == QProcess::NormalExit &&
           p.exitCode() == 0;
}

// The links of each case, name -> target, below a folder of sample files
// (and an empty folder "empty"); outside: the absolute path of a folder
// outside the item.
QMap<QString, QByteArray> LinksOf(const QString& kind, const QByteArray& outside)
{
    if (kind == "file link")
        return {{"to-notes", "notes.txt"}, {"docs/up", "../notes.txt"}};
    if (kind == "dangling link")
        return {{"gone", "nowhere.txt"}};
    if (kind == "folder link")
        return {{"again", "docs"}, {".hidden/self", ".."}};
    if (kind == "out of the item")
        return {{"out", "../../elsewhere/x"}, {"abs", outside}, {"docs/doc", "/usr/share/doc"}};
    if (kind == "only an empty folder")
        return {};
    // Archives: what 7-Zip makes as it is.
    return {{"to-notes", "notes.txt"}, {"again", "docs"}, {"gone", "nowhere.txt"}};
}

} // namespace

class CliLinksTest : public QObject {
    Q_OBJECT

private slots:
    void kept_data()
    {
        QTest::addColumn<QString>("input"); // folder, zip or 7z
        QTest::addColumn<QString>("kind");  // the links, as LinksOf
        // clang-format off
        QTest::newRow("folder, a link to a file")     << "folder" << "file link";
        QTest::newRow("folder, a dangling link")      << "folder" << "dangling link";
        QTest::newRow("folder, a link to a folder")   << "folder" << "folder link";
        QTest::newRow("folder, links out of it")      << "folder" << "out of the item";
        QTest::newRow("folder, an empty folder")      << "folder" << "only an empty folder";
        QTest::newRow("zip with links")               << "zip"    << "archive";
        QTest::newRow("7z with links")                << "7z"     << "archive";
        // clang-format on
    }

    // Optimized; the result unpacks to the same tree, and the item itself
    // (a folder, an archive) is as it was.
    void kept()
    {
        QFETCH(QString, input);
        QFETCH(QString, kind);
        CliFolder folder;
        QTemporaryDir items, scratch;
        const QString outside = scratch.path() + "/outside";
        QVERIFY(QDir().mkpath(outside));
        const QString src = scratch.path() + "/src";
        testworker::WriteSampleFiles(src);
        QVERIFY(QDir().mkpath(src + "/empty"));
        const QMap<QString, QByteArray> links = LinksOf(kind, QFile::encodeName(outside));
        for (auto it = links.begin(); it != links.end(); ++it) {
            QVERIFY(QDir().mkpath(QFileInfo(src + "/" + it.key()).path()));
            QVERIFY(QFile::link(QFile::decodeName(it.value()), src + "/" + it.key()));
        }
        QString path = items.path() + "/item";
        if (input == "folder") {
            QVERIFY(QDir(scratch.path()).rename("src", path));
        } else {
            path += "." + input;
            QVERIFY(Run7z(src, {"a", "-snl", "-t" + input, "-mx=1", path, "."}));
        }
        const QString tree = input == "folder" ? path : src;
        const QMap<QString, QByteArray> files = testworker::ReadTree(tree);
        QCOMPARE(testworker::ReadLinks(tree), links);

        QProcess p;
        p.start(folder.program(), {"--level=fastest", "--json", path});
        QVERIFY(p.waitForFinished(testsupport::LongWaitMs));
        const QByteArray err = p.readAllStandardError();
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY2(p.exitCode() == 0, err.constData());
        const QJsonObject o = QJsonDocument::fromJson(p.readAllStandardOutput().trimmed()).object();
        QVERIFY2(o.value("status").toString() == "optimized", err.constData());

        const QString out = scratch.path() + "/out";
        QCOMPARE(testworker::UnpackArc(o.value("result").toString(), out), files);
        QCOMPARE(testworker::ReadLinks(out), links);
        QVERIFY(testworker::EmptyFolders(out).contains("empty"));
        QCOMPARE(testworker::EmptyFolders(out), testworker::EmptyFolders(tree));
        // Nothing was written through a link, nothing left in res/.
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
        QCOMPARE(QDir(folder.res()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList({"7z", "arc"}));
        if (input == "folder")
            QCOMPARE(testworker::ReadLinks(path), links);
    }

    void refused_data()
    {
        QTest::addColumn<QString>("input");  // zip or 7z
        QTest::addColumn<QString>("kind");   // absolute, climbs, planted absolute, planted relative
        QTest::addColumn<QString>("reason"); // the item's reason
        const QString notUnpacked = "the input could not be unpacked";
        // clang-format off
        QTest::newRow("zip, an absolute link")       << "zip" << "absolute" << notUnpacked + ": 7-Zip does not keep the absolute link abs";
        QTest::newRow("7z, an absolute link")        << "7z"  << "absolute" << notUnpacked + ": 7-Zip does not keep the absolute link abs";
        QTest::newRow("zip, a link with ..")         << "zip" << "climbs"   << notUnpacked;
        QTest::newRow("zip, planted absolute link")  << "zip" << "planted absolute" << notUnpacked;
        QTest::newRow("zip, planted relative link")  << "zip" << "planted relative" << notUnpacked;
        QTest::newRow("7z, planted absolute link")   << "7z"  << "planted absolute" << notUnpacked;
        // clang-format on
    }

    // A planted link ("a" a link to a folder outside, then a file "a/b"):
    // the item fails and nothing reaches that folder.
    void refused()
    {
        QFETCH(QString, input);
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        CliFolder folder;
        QTemporaryDir items, scratch;
        // "../../outside" from the work folder (res/NAME) is the program
        // folder's "outside".
        const QString outside = (kind == "planted relative" ? folder.path() : scratch.path()) + "/outside";
        QVERIFY(QDir().mkpath(outside));
        const QString one = scratch.path() + "/one", two = scratch.path() + "/two";
        testworker::WriteSampleFiles(one);
        const QString path = items.path() + "/item." + input;
        if (kind == "absolute" || kind == "climbs") {
            QVERIFY(QFile::link(kind == "absolute" ? outside : "../notes.txt",
                                one + (kind == "absolute" ? "/abs" : "/docs/up")));
            QVERIFY(Run7z(one, {"a", "-snl", "-t" + input, path, "."}));
        } else {
            // Two runs of 7-Zip: the link "a" first, then "a/b" from a real
            // folder beside it.
            QVERIFY(QFile::link(kind == "planted absolute" ? outside : "../../outside", one + "/a"));
            QVERIFY(QDir().mkpath(two + "/a"));
            QFile b(two + "/a/b");
            QVERIFY(b.open(QIODevice::WriteOnly));
            b.write("written through the link");
            b.close();
            QVERIFY(Run7z(one, {"a", "-snl", "-t" + input, path, "."}));
            QVERIFY(Run7z(two, {"a", "-t" + input, path, "a/b"}));
        }
        QFile archive(path);
        QVERIFY(archive.open(QIODevice::ReadOnly));
        const QByteArray before = archive.readAll();
        archive.close();

        QProcess p;
        p.start(folder.program(), {"--level=fastest", "--json", path});
        QVERIFY(p.waitForFinished(testsupport::LongWaitMs));
        const QByteArray err = p.readAllStandardError();
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 1);
        const QJsonObject o = QJsonDocument::fromJson(p.readAllStandardOutput().trimmed()).object();
        QCOMPARE(o.value("status").toString(), QString("failed"));
        QCOMPARE(o.value("reason").toString(), reason);
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
        QVERIFY(archive.open(QIODevice::ReadOnly));
        QCOMPARE(archive.readAll(), before);
        QCOMPARE(QDir(items.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList({"item." + input}));
        QCOMPARE(QDir(folder.res()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList({"7z", "arc"}));
    }
};

QTEST_GUILESS_MAIN(CliLinksTest)
#include "tst_clilinks.moc"
