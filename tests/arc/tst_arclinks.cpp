// Symbolic links in archives: stored as links by a, made again by x (never
// followed, never written through), listed by l, checked by t; crafted
// archives whose links stand where a later entry needs a folder.
#include "arctest.h"
#include "testsupport.h"

#include "common/archive.h"
#include "common/record.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

using namespace arctest;

namespace {

// Every link below root (hidden ones included), by relative name, with its
// text as read.
QMap<QString, QByteArray> Links(const QString& root)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!QFileInfo(path).isSymLink())
            continue;
        char buf[4096];
        const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buf, sizeof buf);
        out.insert(QDir(root).relativeFilePath(path), n < 0 ? QByteArray("?") : QByteArray(buf, int(n)));
    }
    return out;
}

bool MakeLink(const QByteArray& target, const QString& at)
{
    return ::symlink(target.constData(), QFile::encodeName(at).constData()) == 0;
}

quint32 U32At(const QByteArray& a, qint64 pos)
{
    quint32 v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | quint8(a[pos + i]);
    return v;
}

quint64 U64At(const QByteArray& a, qint64 pos)
{
    quint64 v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | quint8(a[pos + i]);
    return v;
}

// The part versions of an archive, in order.
QList<quint32> PartVersions(const QByteArray& a)
{
    QList<quint32> out;
    for (qint64 pos = 8; pos + 32 <= a.size();) {
        out << U32At(a, pos + 4);
        pos += 32 + qint64(U64At(a, pos + 8)) + qint64(U64At(a, pos + 16)) + 16;
    }
    return out;
}

// One crafted part: stored files, empty folders and links.
struct CraftedPart {
    QList<QPair<QByteArray, QByteArray>> files; // name, contents
    QList<QByteArray> folders;
    QList<QPair<QByteArray, QByteArray>> links; // name, target
};

void WriteArchive(const QString& path, const QList<CraftedPart>& parts)
{
    int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    QVERIFY(fd >= 0);
    arc::PWriteAll(fd, arc::kArchiveMagic, sizeof arc::kArchiveMagic, 0, "test archive");
    uint64_t at = sizeof arc::kArchiveMagic;
    for (const CraftedPart& p : parts) {
        arc::PartWriter w(fd, at, "test archive");
        if (!p.files.isEmpty()) {
            QByteArray data;
            std::vector<arc::FileEntry> files;
            for (const auto& f : p.files) {
                arc::FileEntry e;
                e.name = f.first.toStdString();
                e.size = quint64(f.second.size());
                e.mode = 0644;
                e.crc = Crc32(f.second);
                files.push_back(e);
                data += f.second;
            }
            w.BeginBlock("");
            w.AddChunk(quint64(data.size()), arc::Bytes(data.begin(), data.end()));
            w.EndBlock(files, "");
        }
        std::vector<arc::FolderEntry> folders;
        for (const QByteArray& f : p.folders)
            folders.push_back({f.toStdString(), 0, 0755});
        w.SetFolders(folders);
        std::vector<arc::LinkEntry> links;
        for (const auto& l : p.links)
            links.push_back({l.first.toStdString(), l.second.toStdString(), 0});
        w.SetLinks(links);
        w.Finish();
        at = w.End();
    }
    ::close(fd);
}

} // namespace

class TestArcLinks : public QObject {
    Q_OBJECT

private slots:
    // A tree with links of every kind packed, listed, tested and unpacked:
    // the same links with the same text come out, and the files beside them.
    void linksComeBackAsLinks_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("target");
        // clang-format off
        QTest::newRow("relative")            << "rel"         << QByteArray("f.txt");
        QTest::newRow("absolute")            << "abs"         << QByteArray("/etc/hostname");
        QTest::newRow("dangling")            << "dangling"    << QByteArray("no such file");
        QTest::newRow("out of the tree")     << "up"          << QByteArray("../../outside/x");
        QTest::newRow("to a folder")         << "tosub"       << QByteArray("sub");
        QTest::newRow("in a folder, back")   << "sub/back"    << QByteArray("../f.txt");
        QTest::newRow("in a folder of its own") << "only/l"   << QByteArray("../sub/g.txt");
        QTest::newRow("blank and letters")   << "l ü"         << QByteArray("t ä.txt");
        // clang-format on
    }

    void linksComeBackAsLinks()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, target);
        QTemporaryDir dir;
        const QString src = dir.path() + "/src";
        QVERIFY(QDir().mkpath(src + "/sub"));
        QVERIFY(QDir().mkpath(src + "/" + QFileInfo(name).path()));
        WriteFile(src + "/f.txt", "file");
        WriteFile(src + "/sub/g.txt", "below");
        QVERIFY(MakeLink(target, src + "/" + name));
        const QMap<QString, QByteArray> links = Links(src);
        QCOMPARE(links.size(), 1);

        Result a = RunArc({"a", "-r", "-ep1", "-m0", "-t", "l.arc", src + "/*"}, dir.path());
        QVERIFY2(a.exitCode == 0, a.err.constData());
        Result l = RunArc({"l", "l.arc"}, dir.path());
        QCOMPARE(l.exitCode, 0);
        QVERIFY2(l.out.contains("  " + name.toUtf8() + " -> " + target + "\n"), l.out.constData());
        QCOMPARE(l.out.count("  Link   "), 1);
        QVERIFY2(l.out.contains("\n2 files, 9 bytes, 1 parts"), l.out.constData());
        Result t = RunArc({"t", "l.arc"}, dir.path());
        QVERIFY2(t.exitCode == 0, t.err.constData());
        QVERIFY2(t.out.contains("1 of 1 links"), t.out.constData());

        const QString out = dir.path() + "/out";
        Result x = RunArc({"x", "l.arc", "-dp" + out}, dir.path());
        QVERIFY2(x.exitCode == 0, x.err.constData());
        QCOMPARE(Links(out), links);
        QCOMPARE(ReadTree(out), ReadTree(src));
        // A second x over the same folder keeps what stands there.
        Result again = RunArc({"x", "l.arc", "-dp" + out}, dir.path());
        QCOMPARE(again.exitCode, 1);
        QCOMPARE(Links(out), links);
    }

    // l shows a link's name and text escaped as names are.
    void listingEscapesTargets()
    {
        QTemporaryDir dir;
        WriteArchive(dir.path() + "/c.arc", {{{}, {}, {{"a\nb", "t\x1b[2Jx"}}}});
        Result l = RunArc({"l", "c.arc"}, dir.path());
        QCOMPARE(l.exitCode, 0);
        QVERIFY2(l.out.contains("  a\\x0Ab -> t\\x1B[2Jx\n"), l.out.constData());
    }

    // A link that stands where a later entry needs a folder is never made
    // (the entry is written into a real folder inside the output), so
    // nothing is written through it; the run says which link and fails.
    void nothingIsWrittenThroughALink_data()
    {
        QTest::addColumn<QList<CraftedPart>>("parts");
        QTest::addColumn<QByteArray>("refused"); // the link refused
        const QByteArray victim = "VICTIM";      // stands for the victim folder's path
        // clang-format off
        QTest::newRow("file below a link")
            << QList<CraftedPart>{{{{"d/f", "evil"}}, {}, {{"d", victim}}}} << QByteArray("d");
        QTest::newRow("file below it in a later part")
            << QList<CraftedPart>{{{}, {}, {{"d", victim}}}, {{{"d/f", "evil"}}, {}, {}}} << QByteArray("d");
        QTest::newRow("file below it in an earlier part")
            << QList<CraftedPart>{{{{"d/f", "evil"}}, {}, {}}, {{}, {}, {{"d", victim}}}} << QByteArray("d");
        QTest::newRow("empty folder below a link")
            << QList<CraftedPart>{{{}, {"d/e"}, {{"d", victim}}}} << QByteArray("d");
        QTest::newRow("link below a link")
            << QList<CraftedPart>{{{}, {}, {{"d", victim}, {"d/l", "x"}}}} << QByteArray("d");
        QTest::newRow("link where an empty folder is")
            << QList<CraftedPart>{{{}, {"d"}, {{"d", victim}}}} << QByteArray("d");
        QTest::newRow("deeper: a/d below a/d/f")
            << QList<CraftedPart>{{{{"a/d/f", "evil"}}, {}, {{"a/d", victim}}}} << QByteArray("a/d");
        // clang-format on
    }

    void nothingIsWrittenThroughALink()
    {
        QFETCH(QList<CraftedPart>, parts);
        QFETCH(QByteArray, refused);
        QTemporaryDir dir;
        const QString victim = dir.path() + "/elsewhere";
        QVERIFY(QDir().mkpath(victim));
        for (CraftedPart& p : parts)
            for (auto& l : p.links)
                if (l.second == "VICTIM")
                    l.second = QFile::encodeName(victim);
        WriteArchive(dir.path() + "/c.arc", parts);
        for (const char* command : {"t", "x"}) {
            const QString out = dir.path() + "/out-" + command;
            Result r = RunArc({command, "c.arc", "-dp" + out}, dir.path());
            QCOMPARE(r.exitCode, 1);
            QVERIFY2(r.err.contains("arc: refusing to make link " + refused +
                                    ": the name is also the folder of another entry\n"),
                     r.err.constData());
            QCOMPARE(
                QDir(victim).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                QStringList());
            QVERIFY(!QFileInfo(out + "/" + refused).isSymLink());
        }
    }

    // A part without links is written as before (version 4, which older
    // readers take); a run that adds links writes version 5, and the
    // archive of both reads whole.
    void partsWithoutLinksStayAsBefore()
    {
        QTemporaryDir dir;
        const QString src = dir.path() + "/src";
        QVERIFY(QDir().mkpath(src));
        WriteFile(src + "/f.txt", "file");
        QCOMPARE(RunArc({"a", "-r", "-ep1", "-m0", "m.arc", src + "/*"}, dir.path()).exitCode, 0);
        QCOMPARE(PartVersions(ReadFile(dir.path() + "/m.arc")), (QList<quint32>{arc::kPartVersionTimed}));
        QVERIFY(MakeLink("f.txt", src + "/l"));
        Result a = RunArc({"a", "-u", "-r", "-ep1", "-m0", "m.arc", src + "/*"}, dir.path());
        QVERIFY2(a.exitCode == 0, a.err.constData());
        QCOMPARE(PartVersions(ReadFile(dir.path() + "/m.arc")),
                 (QList<quint32>{arc::kPartVersionTimed, arc::kPartVersionLinks}));
        // Nothing newer: nothing added.
        const QByteArray before = ReadFile(dir.path() + "/m.arc");
        QCOMPARE(RunArc({"a", "-u", "-r", "-ep1", "-m0", "m.arc", src + "/*"}, dir.path()).exitCode, 0);
        QCOMPARE(ReadFile(dir.path() + "/m.arc"), before);
        QCOMPARE(RunArc({"t", "m.arc"}, dir.path()).exitCode, 0);
        const QString out = dir.path() + "/out";
        QCOMPARE(RunArc({"x", "m.arc", "-dp" + out}, dir.path()).exitCode, 0);
        QCOMPARE(Links(out), Links(src));
        QCOMPARE(ReadTree(out), ReadTree(src));
    }

    // A name stored as a file in one part and as a link in a later one ends
    // as the later entry, and the other way round.
    void laterPartWins_data()
    {
        QTest::addColumn<bool>("linkLast");
        QTest::newRow("file, then link") << true;
        QTest::newRow("link, then file") << false;
    }

    void laterPartWins()
    {
        QFETCH(bool, linkLast);
        QTemporaryDir dir;
        CraftedPart file{{{"n", "data"}}, {}, {}}, link{{}, {}, {{"n", "target"}}};
        WriteArchive(dir.path() + "/c.arc",
                     linkLast ? QList<CraftedPart>{file, link} : QList<CraftedPart>{link, file});
        const QString out = dir.path() + "/out";
        Result x = RunArc({"x", "c.arc", "-dp" + out}, dir.path());
        QVERIFY2(x.exitCode == 0, x.err.constData());
        QCOMPARE(QFileInfo(out + "/n").isSymLink(), linkLast);
        if (!linkLast)
            QCOMPARE(ReadFile(out + "/n"), QByteArray("data"));
    }
};

QTEST_GUILESS_MAIN(TestArcLinks)
#include "tst_arclinks.moc"
