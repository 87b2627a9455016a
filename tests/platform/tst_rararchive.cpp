// RAR inputs through libarchive: stored RAR 4 and RAR 5 archives written by
// the test unpack byte for byte; damaged, encrypted and hostile ones are
// refused without writing outside the output folder.
#include "platform/rararchive.h"
#include "rarwriter.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using platform::UnpackOutcome;
using testsupport::RarArchive;
using testsupport::RarEntry;

namespace {

// Opening WriteOnly replaces any existing content of the file.
void Write(const QString& path, const QByteArray& data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Every file and folder below root: "name" -> bytes, "name/" for folders.
QMap<QString, QByteArray> Tree(const QString& root)
{
    QMap<QString, QByteArray> tree;
    // Hidden and System entries are included, so dot folders such as ".hidden" and odd file types
    // appear in the result.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString name = QDir(root).relativeFilePath(it.filePath());
        // The link test comes first because isDir follows links; a link is recorded as "name@"
        // with no data, and the iterator does not go into it.
        if (it.fileInfo().isSymLink())
            tree.insert(name + "@", QByteArray());
        else if (it.fileInfo().isDir())
            tree.insert(name + "/", QByteArray());
        else {
            QFile f(it.filePath());
            (void)f.open(QIODevice::ReadOnly);
            tree.insert(name, f.readAll());
        }
    }
    return tree;
}

// What a symbolic link holds, as written (not resolved).
QString LinkTarget(const QString& path)
{
    // readlink does not add a terminating NUL, so the returned length bounds the text.
    char target[4096];
    const ssize_t n = readlink(QFile::encodeName(path).constData(), target, sizeof target);
    // A failure, such as a path that is not a link, gives a null string.
    return n < 0 ? QString() : QString::fromUtf8(target, n);
}

// Deterministic pseudo-random bytes: the same size and seed always give the same data, so refuses
// can find a member's bytes inside the written archive.
QByteArray Pattern(int size, int seed)
{
    QByteArray out(size, '\0');
    // The seed is multiplied before use, so nearby seeds start far apart.
    quint32 x = quint32(seed) * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // Only the top byte of each state is kept.
        out[i] = char(x >> 24);
    }
    return out;
}

// Holds a file, an explicit folder, a large file inside it, a file whose two parent folders are
// not listed as entries, and a file in a hidden folder.
RarArchive Sample()
{
    RarArchive a;
    a.entries = {{"text.txt", QByteArray("stored text\r\n").repeated(300)},
                 {"sub", {}, RarEntry::Folder},
                 {"sub/rand.bin", Pattern(70000, 1)}, // more than one 64 KiB block
                 {"deep/er/empty.txt", {}},
                 {".hidden/h", "hidden"}};
    return a;
}

using Writer = QByteArray (*)(const RarArchive&);

} // namespace

// Lets QList<RarEntry> serve as a test data column.
Q_DECLARE_METATYPE(QList<RarEntry>)

class RarArchiveTest : public QObject {
    Q_OBJECT

private slots:
    void unpacks_data()
    {
        QTest::addColumn<int>("layout"); // 4 or 5
        QTest::newRow("RAR 4") << 4;
        QTest::newRow("RAR 5") << 5;
    }

    void unpacks()
    {
        QFETCH(int, layout);
        QTemporaryDir dir;
        RarArchive a = Sample();
        // Only the RAR 5 row adds a member with a non-ASCII UTF-8 name.
        if (layout == 5)
            a.entries << RarEntry{"grün ä.txt", "utf-8 name"};
        const QString rar = dir.path() + "/x.rar";
        Write(rar, layout == 4 ? testsupport::Rar4(a) : testsupport::Rar5(a));
        // The written archive must also be recognised as RAR.
        QVERIFY(platform::IsRarFile(rar));
        const QString out = dir.path() + "/out";
        QVERIFY(QDir().mkpath(out));
        QString error;
        // No stop callback is given, and the error text is collected for the failure message.
        const UnpackOutcome outcome = platform::UnpackRar(rar, out, {}, &error);
        QVERIFY2(outcome == UnpackOutcome::Done, qPrintable(error));

        QMap<QString, QByteArray> expected;
        for (const RarEntry& e : a.entries)
            expected.insert(QString::fromUtf8(e.name) + (e.kind == RarEntry::Folder ? "/" : ""), e.data);
        // Folders that exist only as parents of files are created too, and so appear in the tree.
        expected.insert("deep/", {});
        expected.insert("deep/er/", {});
        expected.insert(".hidden/", {});
        QCOMPARE(Tree(out), expected);
        // the stored time is kept (it is what the new archive will store)
        QCOMPARE(QFileInfo(out + "/sub/rand.bin").lastModified().date().year(), 2026);
    }

    // Each of these gives no result and writes nothing outside the folder;
    // a name that exists is never overwritten.
    void refuses_data()
    {
        // Seven faults for each of the two layouts: 14 rows.
        QTest::addColumn<int>("layout");
        QTest::addColumn<QString>("fault");
        for (int layout : {4, 5})
            for (const char* fault : {"encrypted", "data changed", "cut short", "parent name",
                                      "absolute name", "link", "name taken"})
                QTest::addRow("RAR %d, %s", layout, fault) << layout << QString(fault);
    }

    void refuses()
    {
        QFETCH(int, layout);
        QFETCH(QString, fault);
        QTemporaryDir dir;
        // Both writers share the Writer signature, so one pointer serves either layout.
        const Writer write = layout == 4 ? testsupport::Rar4 : testsupport::Rar5;
        RarArchive a = Sample();
        if (fault == "encrypted")
            a.entries[2].encrypted = true;
        if (fault == "parent name")
            a.entries << RarEntry{"sub/../../escaped.txt", "outside"};
        if (fault == "absolute name")
            a.entries << RarEntry{(dir.path() + "/escaped.txt").toUtf8(), "outside"};
        if (fault == "link")
            a.entries << RarEntry{"sub/link", dir.path().toUtf8(), RarEntry::Link}
                      << RarEntry{"sub/link/escaped.txt", "outside"};
        QByteArray bytes = write(a);
        // The members are written stored, so the large member's bytes appear in the archive
        // unchanged and mark where its data lies.
        const qsizetype at = bytes.indexOf(Pattern(70000, 1));
        if (fault == "data changed")
            bytes[at + 30000] = char(bytes[at + 30000] ^ 0x01);
        if (fault == "cut short")
            bytes.truncate(at + 40000);
        const QString rar = dir.path() + "/x.rar";
        Write(rar, bytes);
        const QString out = dir.path() + "/out";
        QVERIFY(QDir().mkpath(out));
        if (fault == "name taken")
            Write(out + "/text.txt", "the user's");

        QString error;
        QCOMPARE(platform::UnpackRar(rar, out, {}, &error), UnpackOutcome::Failed);
        QVERIFY(!error.isEmpty());
        // Each escaping member would have landed here, directly inside dir.
        QVERIFY(!QFile::exists(dir.path() + "/escaped.txt"));
        if (fault == "name taken") {
            QFile f(out + "/text.txt");
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), QByteArray("the user's"));
        }
    }

    // A sound archive is unpacked whole: files in subfolders, empty
    // folders, and a symbolic link made as a link (never followed) whatever
    // the order of the members; one that cannot be names the member and why,
    // before anything is written.
    void everyMemberOrNamed_data()
    {
        QTest::addColumn<int>("layout");
        QTest::addColumn<QList<RarEntry>>("entries");
        QTest::addColumn<QString>("error");    // empty: unpacked whole
        QTest::addColumn<QStringList>("tree"); // what the folder holds after
        // The link comes before the file it points to, so making it must not depend on the target
        // already existing.
        const QList<RarEntry> tree = {{"sub", {}, RarEntry::Folder},
                                      {"empty", {}, RarEntry::Folder},
                                      {"link", "sub/file.txt", RarEntry::Link},
                                      {"sub/file.txt", "in the subfolder"},
                                      {"top.txt", "at the top"}};
        // Only b.txt is encrypted; the empty expected tree shows that a.txt, listed before it, is
        // not written either.
        QList<RarEntry> partly = {
            {"a.txt", "first"}, {"b.txt", "second"}, {"c.txt", "third"}, {"d/e.txt", "fourth"}};
        partly[1].encrypted = true;
        // Here only the last member, d/e.txt, is encrypted, and still nothing is written.
        QList<RarEntry> lastEncrypted = partly;
        lastEncrypted[1].encrypted = false;
        lastEncrypted[3].encrypted = true;
        // Sorted as a QMap iterates; a link appears as its name, "@", and its stored target.
        const QStringList whole = {"empty/", "link@sub/file.txt", "sub/", "sub/file.txt", "top.txt"};
        // From sub/deeper, "../../top.txt" resolves to the output folder's own top.txt, so this
        // link is allowed.
        const QList<RarEntry> upInside = {{"sub/deeper", {}, RarEntry::Folder},
                                          {"sub/deeper/up", "../../top.txt", RarEntry::Link},
                                          {"top.txt", "at the top"}};
        const QStringList upInsideTree = {"sub/", "sub/deeper/", "sub/deeper/up@../../top.txt", "top.txt"};
        // From sub, "../../x" ends one level above the output folder; the folder sub is left in
        // place.
        const QList<RarEntry> upOut = {{"sub", {}, RarEntry::Folder}, {"sub/up", "../../x", RarEntry::Link}};
        const QList<RarEntry> absolute = {{"abs", "/etc", RarEntry::Link}, {"top.txt", "at the top"}};
        // The target starts with a name but climbs past it: from the top, "d/../.." ends above the
        // output folder.
        const QList<RarEntry> afterName = {{"d", {}, RarEntry::Folder}, {"l", "d/../..", RarEntry::Link}};
        // l becomes a link to sub, so l/f.txt would be written through it; the row shows the file
        // is refused while the link and sub stay.
        const QList<RarEntry> through = {
            {"sub", {}, RarEntry::Folder}, {"l", "sub", RarEntry::Link}, {"l/f.txt", "through the link"}};
        // clang-format off
        for (int layout : {4, 5}) {
            QTest::addRow("RAR %d, subfolder, empty folder, link", layout) << layout << tree << QString() << whole;
            QTest::addRow("RAR %d, link up to the top", layout) << layout << upInside << QString() << upInsideTree;
            QTest::addRow("RAR %d, link up and out", layout) << layout << upOut
                << QString("link member sub/up points outside the folder (../../x)") << QStringList{"sub/"};
            QTest::addRow("RAR %d, absolute link", layout) << layout << absolute
                << QString("link member abs points outside the folder (/etc)") << QStringList();
            QTest::addRow("RAR %d, link climbing after a name", layout) << layout << afterName
                << QString("link member l points outside the folder (d/../..)") << QStringList{"d/"};
            QTest::addRow("RAR %d, file through a link", layout) << layout << through
                << QString("cannot make the folder of l/f.txt") << QStringList{"l@sub", "sub/"};
            QTest::addRow("RAR %d, second of four encrypted", layout) << layout << partly
                << QString("encrypted member b.txt") << QStringList();
            QTest::addRow("RAR %d, last of four encrypted", layout) << layout << lastEncrypted
                << QString("encrypted member d/e.txt") << QStringList();
        }
        // clang-format on
    }

    void everyMemberOrNamed()
    {
        QFETCH(int, layout);
        QFETCH(QList<RarEntry>, entries);
        QFETCH(QString, error);
        QFETCH(QStringList, tree);
        QTemporaryDir dir;
        RarArchive a;
        a.entries = entries;
        const QString rar = dir.path() + "/x.rar";
        Write(rar, layout == 4 ? testsupport::Rar4(a) : testsupport::Rar5(a));
        const QString out = dir.path() + "/out";
        QVERIFY(QDir().mkpath(out));
        QString why;
        const UnpackOutcome outcome = platform::UnpackRar(rar, out, {}, &why);
        // An empty error column means a full unpack is expected.
        if (error.isEmpty()) {
            QVERIFY2(outcome == UnpackOutcome::Done, qPrintable(why));
        } else {
            QCOMPARE(outcome, UnpackOutcome::Failed);
            QCOMPARE(why, error);
        }
        QStringList got;
        const QMap<QString, QByteArray> written = Tree(out);
        // Keys ending in "@" get the link's stored target appended, e.g. "link@sub/file.txt";
        // chopped(1) removes the "@" to form the path.
        for (auto it = written.begin(); it != written.end(); ++it)
            got << (it.key().endsWith('@') ? it.key() + LinkTarget(out + "/" + it.key().chopped(1))
                                           : it.key());
        // QMap keys come out sorted, so the expected lists are written in sorted order.
        QCOMPARE(got, tree);
        // Contents are compared only for file members the row expects to see on disk.
        for (const RarEntry& e : entries)
            if (e.kind == RarEntry::File && tree.contains(QString::fromUtf8(e.name)))
                QCOMPARE(written.value(QString::fromUtf8(e.name)), e.data);
    }

    // An output folder that is a link (planted where the folder would be)
    // is not written through.
    void outputFolderIsNoLink()
    {
        QTemporaryDir dir;
        const QString rar = dir.path() + "/x.rar";
        Write(rar, testsupport::Rar4(Sample()));
        QVERIFY(QDir().mkpath(dir.path() + "/elsewhere"));
        // The output path is a link to another folder made by the test.
        QVERIFY(QFile::link(dir.path() + "/elsewhere", dir.path() + "/out"));
        QString error;
        QCOMPARE(platform::UnpackRar(rar, dir.path() + "/out", {}, &error), UnpackOutcome::Failed);
        QVERIFY(!error.isEmpty());
        // Nothing may appear in the folder the link points to.
        QCOMPARE(Tree(dir.path() + "/elsewhere"), (QMap<QString, QByteArray>{}));
    }

    void notARar()
    {
        QTemporaryDir dir;
        const QString zip = dir.path() + "/x.rar";
        // A .rar name holding a ZIP signature and random bytes: the content decides, not the name.
        Write(zip, QByteArray("PK\x03\x04", 4) + Pattern(100, 2));
        QVERIFY(!platform::IsRarFile(zip));
        // A missing file is not a RAR either.
        QVERIFY(!platform::IsRarFile(dir.path() + "/missing.rar"));
        QVERIFY(QDir().mkpath(dir.path() + "/out"));
        // Called without an error argument; a non-RAR file and a missing file both fail.
        QCOMPARE(platform::UnpackRar(zip, dir.path() + "/out", {}), UnpackOutcome::Failed);
        QCOMPARE(platform::UnpackRar(dir.path() + "/missing.rar", dir.path() + "/out", {}),
                 UnpackOutcome::Failed);
    }

    void stopIsHonoured()
    {
        QTemporaryDir dir;
        const QString rar = dir.path() + "/x.rar";
        Write(rar, testsupport::Rar5(Sample()));
        QVERIFY(QDir().mkpath(dir.path() + "/out"));
        int asked = 0;
        // The callback answers false on calls 1 to 3 and true from call 4 on, so the unpack must
        // ask at least four times and then stop.
        QCOMPARE(platform::UnpackRar(rar, dir.path() + "/out", [&] { return ++asked > 3; }),
                 UnpackOutcome::Stopped);
    }

    // Which files are read as one set: only a first volume brings its
    // followers, in their order, and only those that exist.
    void volumes_data()
    {
        QTest::addColumn<int>("layout");
        QTest::addColumn<bool>("volume");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("expected");
        // clang-format off
        for (int layout : {4, 5}) {
            // The archive is not marked as a volume, so x.part2.rar is ignored despite the
            // part-style name.
            QTest::addRow("RAR %d, single archive", layout) << layout << false << "x.part1.rar"
                << QStringList{"x.part2.rar"} << QStringList{"x.part1.rar"};
            // part05 is left out: x.part04.rar does not exist, and the list ends at the first gap.
            QTest::addRow("RAR %d, part names", layout) << layout << true << "x.part01.rar"
                << QStringList{"x.part02.rar", "x.part03.rar", "x.part05.rar"}
                << QStringList{"x.part01.rar", "x.part02.rar", "x.part03.rar"};
            // After x.R00 and x.R01, the lower-case x.r02 is not included.
            QTest::addRow("RAR %d, old names", layout) << layout << true << "x.RAR"
                << QStringList{"x.R00", "x.R01", "x.r02"} << QStringList{"x.RAR", "x.R00", "x.R01"};
        }
        // clang-format on
    }

    // Checks the file list RarVolumes returns, compared by file name only.
    void volumes()
    {
        QFETCH(int, layout);
        QFETCH(bool, volume);
        QFETCH(QString, first);
        QFETCH(QStringList, present);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        RarArchive a = Sample();
        // Marks the written archive as the first of a multi-volume set.
        a.volume = volume;
        Write(dir.path() + "/" + first, layout == 4 ? testsupport::Rar4(a) : testsupport::Rar5(a));
        // The followers hold plain text, not archives; they are still listed, so RarVolumes
        // chooses them by name.
        for (const QString& name : present)
            Write(dir.path() + "/" + name, "later volume");
        QStringList got;
        for (const QString& path : platform::RarVolumes(dir.path() + "/" + first))
            got << QFileInfo(path).fileName();
        QCOMPARE(got, expected);
    }
};

// Runs the slots without creating a GUI application.
QTEST_GUILESS_MAIN(RarArchiveTest)
#include "tst_rararchive.moc"
