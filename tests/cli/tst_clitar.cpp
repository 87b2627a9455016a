// The real zembrick-cli on compressed tars made here by tar (and a lone
// file by zstd): a tar the work folder can keep is packed as its files, with
// their folders, times and modes, its symbolic links as links (to a file, a
// folder, nowhere, out of the item) and its hard links as files; one holding
// a FIFO, a name that climbs out, a name twice or a link that is also a
// folder stays one file, and the line says why.
#include "clifolder.h"
#include "e2edata.h"
#include "testsupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

bool RunTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(testsupport::LongWaitMs) && p.exitStatus() == QProcess::NormalExit &&
           p.exitCode() == 0;
}

void Write(const QString& path, const QByteArray& data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Words in an order of their own (a fixed congruential sequence): text that
// the fast levels of gzip, xz, bzip2 and zstd leave room in, as a user's
// quickly packed archive would.
QByteArray MakeText(quint32 seed)
{
    const QList<QByteArray> words =
        QByteArray("alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu "
                   "nu xi omicron pi rho sigma tau upsilon phi chi psi omega archive "
                   "folder file packs well line text")
            .split(' ');
    QByteArray text;
    quint32 x = seed;
    for (int i = 0; i < 10000; ++i) {
        x = (x * 1103515245u + 12345u) & 0x7fffffffu;
        text += words[qsizetype((x >> 16) % quint32(words.size()))] + (i % 12 == 11 ? "\n" : " ");
    }
    return text;
}

const QByteArray Text = MakeText(1), TextB = MakeText(2), TextC = MakeText(3);
const QDateTime Stamp = QDateTime::fromString("2001-02-03T04:05:06Z", Qt::ISODate);

// The tree every tar holds: files in folders, an empty folder, a time and
// modes of their own.
void WriteTree(const QString& src)
{
    QVERIFY(QDir().mkpath(src + "/sub/deep"));
    QVERIFY(QDir().mkpath(src + "/empty"));
    Write(src + "/a.txt", Text);
    Write(src + "/sub/b.txt", TextB);
    Write(src + "/sub/deep/c.log", TextC);
    QVERIFY(chmod(QFile::encodeName(src + "/a.txt").constData(), 0640) == 0);
    QVERIFY(chmod(QFile::encodeName(src + "/sub/deep/c.log").constData(), 0755) == 0);
    QFile a(src + "/a.txt");
    QVERIFY(a.open(QIODevice::ReadWrite));
    QVERIFY(a.setFileTime(Stamp, QFileDevice::FileModificationTime));
}

} // namespace

class CliTarTest : public QObject {
    Q_OBJECT

private slots:
    void tars_data()
    {
        QTest::addColumn<QString>("input");   // the item's name
        QTest::addColumn<QString>("content"); // tree, dot, link, links, fifo, hard link, lost hard link,
                                              // twice, climb, planted, lone file
        QTest::addColumn<QString>("result");  // its name beside the input
        QTest::addColumn<QString>("note");    // what the line adds; empty: nothing
        const QString whole = "the tar is kept whole: ";
        // clang-format off
        QTest::newRow("tar.gz")           << "x.tar.gz"  << "tree"      << "x.tar_optimized.arc" << "";
        QTest::newRow("tar.gz of .")      << "x.tar.gz"  << "dot"       << "x.tar_optimized.arc" << "";
        QTest::newRow("tgz")              << "x.tgz"     << "tree"      << "x_optimized.arc"     << "";
        QTest::newRow("tar.xz")           << "x.tar.xz"  << "tree"      << "x.tar_optimized.arc" << "";
        QTest::newRow("tar.bz2")          << "x.tar.bz2" << "tree"      << "x.tar_optimized.arc" << "";
        QTest::newRow("tar.zst")          << "x.tar.zst" << "tree"      << "x.tar_optimized.arc" << "";
        QTest::newRow("tzst")             << "x.tzst"    << "tree"      << "x_optimized.arc"     << "";
        QTest::newRow("zst")              << "x.txt.zst" << "lone file" << "x.txt_optimized.arc" << "";
        QTest::newRow("...zst")           << "...zst"    << "lone file" << ".._optimized.arc"    << "";
        QTest::newRow("tar.gz, link")     << "x.tar.gz"  << "link"      << "x.tar_optimized.arc" << "";
        QTest::newRow("tar.zst, link")    << "x.tar.zst" << "link"      << "x.tar_optimized.arc" << "";
        QTest::newRow("tar.gz, links")    << "x.tar.gz"  << "links"     << "x.tar_optimized.arc" << "";
        QTest::newRow("tar.xz, links")    << "x.tar.xz"  << "links"     << "x.tar_optimized.arc" << "";
        QTest::newRow("tar.gz, fifo")     << "x.tar.gz"  << "fifo"      << "x.tar_optimized.arc" << whole + "it holds a special file (pipe)";
        QTest::newRow("tar.gz, hard link") << "x.tar.gz" << "hard link" << "x.tar_optimized.arc" << "";
        QTest::newRow("tar.gz, hard link to nothing") << "x.tar.gz" << "lost hard link" << "x.tar_optimized.arc" << whole + "it holds a hard link to no file before it (hard)";
        QTest::newRow("tar.gz, planted link") << "x.tar.gz" << "planted" << "x.tar_optimized.arc" << whole + "cannot create the link sub: File exists";
        QTest::newRow("tar.gz, a name twice") << "x.tar.gz" << "twice"   << "x.tar_optimized.arc" << whole + "cannot create a.txt: File exists";
        QTest::newRow("tar.gz, ../ name") << "x.tar.gz"  << "climb"     << "x.tar_optimized.arc" << whole + "it holds an unsafe name (../evil.txt)";
        // clang-format on
    }

    void tars()
    {
        QFETCH(QString, input);
        QFETCH(QString, content);
        QFETCH(QString, result);
        QFETCH(QString, note);
        CliFolder folder;
        QTemporaryDir items, scratch;
        const QString src = scratch.path() + "/src";
        const QString outside = scratch.path() + "/outside";
        QVERIFY(QDir().mkpath(outside));
        WriteTree(src);
        QStringList members{"a.txt", "sub", "empty"};
        if (content == "dot") {
            // The folder itself first ("./"), as "tar -C DIR ." stores it.
            members = QStringList{"."};
        } else if (content == "link") {
            QVERIFY(QFile::link("a.txt", src + "/ln"));
            members << "ln";
        } else if (content == "links") {
            // To a folder, to nothing, out of the item, absolute; one in a
            // hidden folder.
            QVERIFY(QFile::link("sub", src + "/to-sub"));
            QVERIFY(QFile::link("nowhere", src + "/sub/gone"));
            QVERIFY(QFile::link("../../../elsewhere", src + "/sub/deep/out"));
            QVERIFY(QFile::link(outside, src + "/abs"));
            QVERIFY(QDir().mkpath(src + "/.hidden"));
            QVERIFY(QFile::link("../a.txt", src + "/.hidden/up"));
            members << "to-sub"
                    << "abs"
                    << ".hidden";
        } else if (content == "planted") {
            // "sub" a link to a folder outside, stored before the folder
            // "sub" and its files.
            QVERIFY(QDir().mkpath(scratch.path() + "/other"));
            QVERIFY(QFile::link(outside, scratch.path() + "/other/sub"));
            members = QStringList{"-C", scratch.path() + "/other", "sub", "-C", src, "a.txt", "sub"};
        } else if (content == "fifo") {
            QVERIFY(mkfifo(QFile::encodeName(src + "/pipe").constData(), 0644) == 0);
            members << "pipe";
        } else if (content == "hard link") {
            QVERIFY(link(QFile::encodeName(src + "/a.txt").constData(),
                         QFile::encodeName(src + "/hard").constData()) == 0);
            members << "hard";
        } else if (content == "lost hard link") {
            // a.txt stored as z.txt, its second name still naming a.txt.
            QVERIFY(link(QFile::encodeName(src + "/a.txt").constData(),
                         QFile::encodeName(src + "/hard").constData()) == 0);
            members.prepend("--transform=s,^a\\.txt$,z.txt,H");
            members << "hard";
        } else if (content == "twice") {
            // Stored as a file again, not as a link to the first: the
            // second cannot be made, and what was made before it goes again.
            members << "--hard-dereference"
                    << "a.txt";
        } else if (content == "climb") {
            Write(scratch.path() + "/evil.txt", Text + "evil");
            members.prepend("../evil.txt");
        }
        const QString path = items.path() + "/" + input;
        if (content == "lone file") {
            QVERIFY(RunTool("zstd", {"-q", "-1", "-o", path, src + "/a.txt"}));
        } else {
            const QString tar = scratch.path() + "/x.tar";
            // -P keeps a "../" name as it is.
            QVERIFY(RunTool("tar", QStringList{"-cPf", tar, "-C", src} + members));
            if (input.endsWith(".gz") || input.endsWith(".tgz"))
                QVERIFY(RunTool("sh", {"-c", "gzip -1 -c \"$1\" > \"$2\"", "sh", tar, path}));
            else if (input.endsWith(".xz"))
                QVERIFY(RunTool("sh", {"-c", "xz -0 -c \"$1\" > \"$2\"", "sh", tar, path}));
            else if (input.endsWith(".bz2"))
                QVERIFY(RunTool("sh", {"-c", "bzip2 -1 -c \"$1\" > \"$2\"", "sh", tar, path}));
            else
                QVERIFY(RunTool("zstd", {"-q", "-1", "-o", path, tar}));
        }

        QProcess p;
        p.start(folder.program(), {"--level=fastest", "--json", path});
        QVERIFY(p.waitForFinished(testsupport::LongWaitMs));
        const QByteArray err = p.readAllStandardError();
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY2(p.exitCode() == 0, err.constData());
        const QJsonObject o = QJsonDocument::fromJson(p.readAllStandardOutput().trimmed()).object();
        QCOMPARE(o.value("status").toString(), QString("optimized"));
        QCOMPARE(o.value("result").toString(), items.path() + "/" + result);
        QCOMPARE(o.value("note").toString(), note);
        if (!note.isEmpty())
            QVERIFY2(err.contains(note.toUtf8()), err.constData());
        // Nothing was made outside the work folder, and nothing is left in res/.
        QVERIFY(!QFileInfo::exists(folder.res() + "/evil.txt"));
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
        QCOMPARE(QDir(folder.res()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList({"7z", "arc"}));

        const QString out = scratch.path() + "/out";
        const QMap<QString, QByteArray> files = testworker::UnpackArc(items.path() + "/" + result, out);
        if (content == "lone file") {
            // A name that names no file gets one of its own.
            QCOMPARE(files, (QMap<QString, QByteArray>{{input == "...zst" ? "data" : "x.txt", Text}}));
            return;
        }
        if (!note.isEmpty()) {
            // The tar itself, as it was.
            QCOMPARE(files.keys(), QStringList({"x.tar"}));
            QFile tar(scratch.path() + "/x.tar");
            QVERIFY(tar.open(QIODevice::ReadOnly));
            QCOMPARE(files.value("x.tar"), tar.readAll());
            return;
        }
        QMap<QString, QByteArray> expected{{"a.txt", Text}, {"sub/b.txt", TextB}, {"sub/deep/c.log", TextC}};
        if (content == "hard link")
            expected.insert("hard", Text);
        QCOMPARE(files, expected);
        // The links as tar stored them, the same targets.
        QCOMPARE(testworker::ReadLinks(out), testworker::ReadLinks(src));
        if (content == "links")
            QCOMPARE(testworker::ReadLinks(out).size(), 5);
        QCOMPARE(testworker::EmptyFolders(out), QStringList({"empty"}));
        QCOMPARE(QFileInfo(out + "/a.txt").lastModified(), Stamp);
        struct stat st;
        QVERIFY(stat(QFile::encodeName(out + "/a.txt").constData(), &st) == 0);
        QCOMPARE(int(st.st_mode & 0777), 0640);
        QVERIFY(stat(QFile::encodeName(out + "/sub/deep/c.log").constData(), &st) == 0);
        QCOMPARE(int(st.st_mode & 0777), 0755);
    }
};

QTEST_GUILESS_MAIN(CliTarTest)
#include "tst_clitar.moc"
