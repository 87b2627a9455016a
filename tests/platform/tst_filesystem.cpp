// File operations on small trees made by the test.
#include "platform/filesystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;

namespace {

// Writes data at path, making missing parent folders first; a failed QVERIFY or QCOMPARE here
// returns only from this helper, so the failure is recorded while the calling test goes on.
void Put(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(data), data.size());
}

// Reads a whole file; the "<missing>" text lets comparisons tell an absent file from an empty one.
QByteArray Get(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll();
}

} // namespace

class FileSystemTest : public QObject {
    Q_OBJECT

private slots:
    void listingOrder();
    void fileSize();
    void renameNeverReplaces();
    void copyKeepsTimeAndNeverOverwrites();
    void moveNeverReplaces();
    void moveAcrossFileSystems();
    void treeDeleteLeavesLinkTargets();
    void treeDeleteTakesReadOnlyFolders();
    void textFilesUseCrLfWithoutBom();
    void readTextLines_data();
    void readTextLines();
    void tryNewName_data();
    void tryNewName();
    void firstUnpackableEntry_data();
    void firstUnpackableEntry();
    void linksListed();
};

void FileSystemTest::listingOrder()
{
    QTemporaryDir tmp;
    const QString root = tmp.path() + "/root";
    const QString outside = tmp.path() + "/outside";
    // Each file holds its own relative name as content; the names mix case, a hidden file, a name
    // without extension, a non-ASCII name, hidden folders at two depths, and two folders named
    // Sub2 and sub.
    for (const char* name : {"b.txt", "A.TXT", "noext", ".hiddenfile", "\xC3\xA9t\xC3\xA9.doc", "Sub2/g",
                             "Sub2/deep/f", "sub/z", "sub/.h/inner", ".git/x"})
        Put(root + "/" + QString::fromUtf8(name), name);
    Put(outside + "/secret", "secret");
    // Links to a folder and to a file outside the tree; neither link, nor anything under outside,
    // appears in either listing below.
    QVERIFY(QFile::link(outside, root + "/linkdir"));
    QVERIFY(QFile::link(outside + "/secret", root + "/linkfile"));

    const QString r = QDir(root).absolutePath() + "/";
    // The expected order lists a folder's files before its subfolders (Sub2/g before Sub2/deep/f)
    // and orders names by bytes, so Sub2 comes ahead of sub; a hidden file is listed but hidden
    // folders are not entered.
    const QStringList visible{r + ".hiddenfile",
                              r + "A.TXT",
                              r + "b.txt",
                              r + "noext",
                              r + QString::fromUtf8("\xC3\xA9t\xC3\xA9.doc"),
                              r + "Sub2/g",
                              r + "Sub2/deep/f",
                              r + "sub/z"};
    QCOMPARE(ListFilesRecursive(root), visible);

    QStringList all = visible;
    // Index 5 is after the five top-level files and before Sub2, since .git sorts ahead of Sub2 by
    // bytes; sub/.h/inner goes last as a folder inside sub, after sub's file z.
    all.insert(5, r + ".git/x");
    all.append(r + "sub/.h/inner");
    QCOMPARE(ListAllFilesRecursive(root), all);

    // A relative folder still gives absolute paths.
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(tmp.path());
    const QStringList fromRelative = ListFilesRecursive("root");
    QDir::setCurrent(cwd);
    QCOMPARE(fromRelative, visible);
    // A folder that does not exist gives an empty list rather than a failure.
    QVERIFY(ListFilesRecursive(tmp.path() + "/nothing").isEmpty());
}

void FileSystemTest::fileSize()
{
    QTemporaryDir tmp;
    const QString small = tmp.path() + "/small";
    Put(small, "12345");
    QCOMPARE(FileSize(small), qint64(5));
    // A missing file and an empty path both give -1, which callers can tell from a real empty file
    // of size 0.
    QCOMPARE(FileSize(tmp.path() + "/missing"), qint64(-1));
    QCOMPARE(FileSize(QString()), qint64(-1));

    // Beyond 32 bits (a sparse file takes no space).
    const QString big = tmp.path() + "/big";
    QFile file(big);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // 5 << 30 is 5368709120 bytes, more than 32 bits can hold, so a size kept in 32 bits anywhere
    // along the way would show here.
    const qint64 fiveGiB = qint64(5) << 30;
    // resize makes a sparse file where the file system allows it; where it cannot, the test is
    // skipped rather than failed.
    if (!file.resize(fiveGiB))
        QSKIP("no sparse file of 5 GiB here");
    file.close();
    QCOMPARE(FileSize(big), fiveGiB);
    // FileExists answers only for files and DirExists only for folders.
    QVERIFY(FileExists(big));
    QVERIFY(!DirExists(big));
    QVERIFY(DirExists(tmp.path()));
    QVERIFY(!FileExists(tmp.path()));
}

void FileSystemTest::renameNeverReplaces()
{
    QTemporaryDir tmp;
    const QString a = tmp.path() + "/a";
    const QString b = tmp.path() + "/b";
    Put(a, "first");
    Put(b, "second");
    // The target file exists, so the rename is refused and both files keep their contents.
    QVERIFY(!RenameNoReplace(a, b));
    QCOMPARE(Get(a), QByteArray("first"));
    QCOMPARE(Get(b), QByteArray("second"));

    QVERIFY(QDir().mkdir(tmp.path() + "/d1"));
    QVERIFY(QDir().mkdir(tmp.path() + "/d2"));
    // Plain rename(2) may replace an empty folder; here the empty d2 still blocks the rename and
    // d1 stays.
    QVERIFY(!RenameNoReplace(tmp.path() + "/d1", tmp.path() + "/d2"));
    QVERIFY(DirExists(tmp.path() + "/d1"));

    // With a free target the rename goes ahead and the source name is gone.
    QVERIFY(RenameNoReplace(a, tmp.path() + "/c"));
    QVERIFY(!QFile::exists(a));
    QCOMPARE(Get(tmp.path() + "/c"), QByteArray("first"));
}

void FileSystemTest::copyKeepsTimeAndNeverOverwrites()
{
    QTemporaryDir tmp;
    const QString from = tmp.path() + "/from";
    Put(from, "payload");
    QVERIFY(chmod(QFile::encodeName(from).constData(), 0640) == 0);
    // The first time is the access time and the second the modification time, which carries half a
    // second to show the nanoseconds are copied too.
    const struct timespec times[2] = {{981173106, 0}, {981173106, 500000000}}; // 2001-02-03
    QVERIFY(utimensat(AT_FDCWD, QFile::encodeName(from).constData(), times, 0) == 0);

    const QString to = tmp.path() + "/to";
    QVERIFY(CopyFileKeepTime(from, to));
    QCOMPARE(Get(to), QByteArray("payload"));
    struct stat st;
    QVERIFY(stat(QFile::encodeName(to).constData(), &st) == 0);
    QCOMPARE(qint64(st.st_mtim.tv_sec), qint64(981173106));
    QCOMPARE(qint64(st.st_mtim.tv_nsec), qint64(500000000));
    // Only permission bits are compared; the file type bits are masked off by 07777.
    QCOMPARE(int(st.st_mode & 07777), 0640);

    const QString other = tmp.path() + "/other";
    Put(other, "keep me");
    // An existing target is never overwritten, and a missing source fails without leaving a new
    // file.
    QVERIFY(!CopyFileKeepTime(from, other));
    QCOMPARE(Get(other), QByteArray("keep me"));
    QVERIFY(!CopyFileKeepTime(tmp.path() + "/missing", tmp.path() + "/new"));
    QVERIFY(!QFile::exists(tmp.path() + "/new"));
}

void FileSystemTest::moveNeverReplaces()
{
    QTemporaryDir tmp;
    const QString a = tmp.path() + "/a";
    const QString b = tmp.path() + "/b";
    Put(a, "first");
    Put(b, "second");
    QVERIFY(!MoveFileNoReplace(a, b));
    QCOMPARE(Get(a), QByteArray("first"));
    QCOMPARE(Get(b), QByteArray("second"));
    QVERIFY(MoveFileNoReplace(a, tmp.path() + "/c"));
    QVERIFY(!QFile::exists(a));
    QCOMPARE(Get(tmp.path() + "/c"), QByteArray("first"));
}

void FileSystemTest::moveAcrossFileSystems()
{
    QTemporaryDir here;
    // /dev/shm is tried as a second file system; the test runs only when both folders exist and
    // their device numbers differ.
    QTemporaryDir there("/dev/shm/zem-fs-XXXXXX");
    struct stat a, b;
    if (!there.isValid() || stat(QFile::encodeName(here.path()).constData(), &a) != 0 ||
        stat(QFile::encodeName(there.path()).constData(), &b) != 0 || a.st_dev == b.st_dev)
        QSKIP("no second file system to move across");

    const QString from = there.path() + "/from";
    Put(from, "across");
    const struct timespec times[2] = {{981173106, 0}, {981173106, 0}};
    QVERIFY(utimensat(AT_FDCWD, QFile::encodeName(from).constData(), times, 0) == 0);
    const QString taken = here.path() + "/taken";
    Put(taken, "stays");
    // Across file systems a taken target is refused too, with the source left in place.
    QVERIFY(!MoveFileNoReplace(from, taken));
    QCOMPARE(Get(taken), QByteArray("stays"));
    QCOMPARE(Get(from), QByteArray("across"));

    const QString to = here.path() + "/to";
    QVERIFY(MoveFileNoReplace(from, to));
    QVERIFY(!QFile::exists(from));
    QCOMPARE(Get(to), QByteArray("across"));
    // The modification time survives the cross-device move, compared in whole seconds.
    QCOMPARE(QFileInfo(to).lastModified().toSecsSinceEpoch(), qint64(981173106));
    // No temporary left beside the target.
    QCOMPARE(QDir(here.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

void FileSystemTest::treeDeleteLeavesLinkTargets()
{
    QTemporaryDir tmp;
    const QString tree = tmp.path() + "/tree";
    const QString outside = tmp.path() + "/outside";
    Put(outside + "/keep.txt", "keep");
    Put(outside + "/inner/deep.txt", "deep");
    Put(tmp.path() + "/lone.txt", "lone");
    Put(tree + "/a/b/c.txt", "c");
    Put(tree + "/.hidden/d", "d");
    // The tree holds a link to a folder, a link to a file outside it, and a dangling link;
    // deleting it must remove the links and leave their targets.
    QVERIFY(QFile::link(outside, tree + "/a/linkdir"));
    QVERIFY(QFile::link(tmp.path() + "/lone.txt", tree + "/a/b/linkfile"));
    QVERIFY(QFile::link(tmp.path() + "/nowhere", tree + "/dangling"));

    QVERIFY(DeleteTree(tree));
    QVERIFY(!QFileInfo::exists(tree));
    QCOMPARE(Get(outside + "/keep.txt"), QByteArray("keep"));
    QCOMPARE(Get(outside + "/inner/deep.txt"), QByteArray("deep"));
    QCOMPARE(Get(tmp.path() + "/lone.txt"), QByteArray("lone"));

    // A link given as the tree itself is removed, its target left alone.
    QVERIFY(QFile::link(outside, tmp.path() + "/treelink"));
    QVERIFY(DeleteTree(tmp.path() + "/treelink"));
    // isSymLink is checked because QFileInfo::exists would follow the link to outside, which must
    // still exist.
    QVERIFY(!QFileInfo(tmp.path() + "/treelink").isSymLink());
    QCOMPARE(Get(outside + "/keep.txt"), QByteArray("keep"));
    // A tree that does not exist is reported as a failure.
    QVERIFY(!DeleteTree(tmp.path() + "/missing"));
}

void FileSystemTest::treeDeleteTakesReadOnlyFolders()
{
    QTemporaryDir tmp;
    const QString tree = tmp.path() + "/tree";
    Put(tree + "/readonly/a.txt", "a");
    Put(tree + "/closed/inner/b.txt", "b");
    Put(tree + "/closed/c.txt", "c");
    const QByteArray base = QFile::encodeName(tree);
    // 0555 and 0500 leave folders that cannot be written, and 0 leaves closed neither listable nor
    // enterable, so the delete succeeds only if these folders are opened up along the way.
    QVERIFY(chmod(base + "/readonly", 0555) == 0);
    QVERIFY(chmod(base + "/closed/inner", 0500) == 0);
    QVERIFY(chmod(base + "/closed", 0) == 0);

    bool deleted;
    if (geteuid() != 0) {
        deleted = DeleteTree(tree);
    } else {
        // Permissions do not bind root: delete as an ordinary user that owns the tree.
        const uid_t nobody = 65534;
        QVERIFY(chmod(QFile::encodeName(tmp.path()), 0777) == 0); // the user may remove the tree from it
        // The empty suffix is the tree folder itself; lchown changes owners without following
        // links.
        for (const char* sub : {"", "/readonly", "/readonly/a.txt", "/closed", "/closed/inner",
                                "/closed/inner/b.txt", "/closed/c.txt"})
            QVERIFY(lchown(base + sub, nobody, nobody) == 0);
        // Only the forked child drops root; the parent test process keeps its identity.
        const pid_t pid = fork();
        if (pid == 0) {
            // The group is changed first because after setuid to an ordinary user the process may
            // no longer change its group; exit code 2 marks this step failing, apart from a failed
            // delete.
            if (setgid(nobody) != 0 || setuid(nobody) != 0)
                _exit(2);
            prctl(PR_SET_DUMPABLE, 1); // as an ordinary user's process is: its /proc entries its own
            // _exit leaves without running atexit handlers or flushing the stdio buffers copied
            // from the parent.
            _exit(DeleteTree(tree) ? 0 : 1);
        }
        int status = 0;
        QVERIFY(waitpid(pid, &status, 0) == pid);
        // A child that could not drop root fails the test here instead of passing as a delete
        // result.
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) != 2);
        deleted = WEXITSTATUS(status) == 0;
    }
    QVERIFY(deleted);
    QVERIFY(!QFileInfo::exists(tree));
}

void FileSystemTest::textFilesUseCrLfWithoutBom()
{
    QTemporaryDir tmp;
    const QString path = tmp.path() + "/list.txt";
    // The second line holds non-ASCII text given as UTF-8 bytes.
    QVERIFY(WriteTextLines(path, {"/work/x/*", QString::fromUtf8("/w/\xD0\xB4\xD0\xB0/*.TXT")}));
    // Each line ends in CR LF, the last one included, the file starts without a byte-order mark,
    // and the text is stored as the same UTF-8 bytes.
    QCOMPARE(Get(path), QByteArray("/work/x/*\r\n/w/\xD0\xB4\xD0\xB0/*.TXT\r\n"));
    // Appending adds one CR LF ended line after the existing ones.
    QVERIFY(AppendTextLine(path, "12"));
    QCOMPARE(Get(path), QByteArray("/work/x/*\r\n/w/\xD0\xB4\xD0\xB0/*.TXT\r\n12\r\n"));
    // Writing replaces the whole file rather than adding to it.
    QVERIFY(WriteTextLines(path, {"3"}));
    QCOMPARE(Get(path), QByteArray("3\r\n"));
    // Appending creates a file that does not exist yet.
    QVERIFY(AppendTextLine(tmp.path() + "/new.txt", "1"));
    QCOMPARE(Get(tmp.path() + "/new.txt"), QByteArray("1\r\n"));
    // A missing folder is not created, so the write fails.
    QVERIFY(!WriteTextLines(tmp.path() + "/no/such/folder.txt", {"x"}));
}

void FileSystemTest::readTextLines_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QStringList>("lines");
    // clang-format off
    QTest::newRow("crlf") << QByteArray("1.03\r\nx\r\n") << QStringList{"1.03", "x"};
    QTest::newRow("lf, no last end") << QByteArray("a\nb") << QStringList{"a", "b"};
    // A UTF-8 byte-order mark at the start is removed from the first line.
    QTest::newRow("bom stripped") << QByteArray("\xEF\xBB\xBF" "1.03\r\n") << QStringList{"1.03"};
    // Empty lines are kept, and a last line without an end is still read.
    QTest::newRow("empty lines kept") << QByteArray("\r\n\r\nz") << QStringList{"", "", "z"};
    QTest::newRow("empty file") << QByteArray() << QStringList{};
    QTest::newRow("utf-8") << QByteArray("\xD0\xB4\r\n") << QStringList{QString::fromUtf8("\xD0\xB4")};
    // clang-format on
}

void FileSystemTest::readTextLines()
{
    QFETCH(QByteArray, data);
    QFETCH(QStringList, lines);
    QTemporaryDir tmp;
    Put(tmp.path() + "/t.txt", data);
    // got starts with a stale line so the comparison shows the result replaces the list's contents
    // rather than adding to them.
    QStringList got{"stale"};
    QVERIFY(ReadTextLines(tmp.path() + "/t.txt", &got));
    QCOMPARE(got, lines);
    // A missing file gives false.
    QVERIFY(!ReadTextLines(tmp.path() + "/missing.txt", &got));
}

void FileSystemTest::tryNewName_data()
{
    QTest::addColumn<QString>("setup"); // what stands at the name before
    QTest::addColumn<int>("outcome");   // NewName
    // clang-format off
    QTest::newRow("free")           << "" << int(NewName::Free);
    QTest::newRow("a file")         << "file" << int(NewName::Taken);
    QTest::newRow("a folder")       << "folder" << int(NewName::Taken);
    // A link takes the name even when its target does not exist.
    QTest::newRow("a dangling link") << "link" << int(NewName::Taken);
    QTest::newRow("no such folder") << "missing" << int(NewName::Refused);
    // 300 characters in one name component is over the 255-byte limit of common Linux file
    // systems.
    QTest::newRow("too long")       << "long" << int(NewName::TooLong);
    // /proc does not take new files, so the name is refused there.
    QTest::newRow("in /proc")       << "proc" << int(NewName::Refused);
    // clang-format on
}

// The name is tried by making it, and nothing stays: what stood there
// before stands there still.
void FileSystemTest::tryNewName()
{
    QFETCH(QString, setup);
    QFETCH(int, outcome);
    QTemporaryDir tmp;
    QString name = tmp.path() + "/x.arc";
    if (setup == "file")
        Put(name, "the user's");
    else if (setup == "folder")
        QVERIFY(QDir().mkpath(name));
    else if (setup == "link")
        QVERIFY(QFile::link(tmp.path() + "/nowhere", name));
    else if (setup == "missing")
        name = tmp.path() + "/none/x.arc";
    else if (setup == "long")
        name = tmp.path() + "/" + QString(300, 'n') + ".arc";
    else if (setup == "proc")
        name = "/proc/x.arc";
    // Listing before and after, hidden and system entries included, shows that trying the name
    // leaves nothing behind.
    const QStringList before = QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);
    QCOMPARE(int(TryNewName(name)), outcome);
    QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System), before);
    if (setup == "file")
        QCOMPARE(Get(name), QByteArray("the user's"));
}

void FileSystemTest::firstUnpackableEntry_data()
{
    QTest::addColumn<QStringList>("entries"); // "name" a file, "name/" a folder, "name@" a link, "name|" a
                                              // FIFO, "name!" a file nobody may read
    QTest::addColumn<QString>("first");
    QTest::addColumn<bool>("unreadable");
    // clang-format off
    QTest::newRow("files and folders") << QStringList{"a", "sub/b", ".hidden/c", "empty/"} << "" << false;
    QTest::newRow("a link is kept")    << QStringList{"a", "sub/b@"} << "" << false;
    QTest::newRow("a link to a folder is not entered") << QStringList{"a", "sub/", "tosub@"} << "" << false;
    // a@ is a link to a folder; the search passes it by and reports the FIFO b.
    QTest::newRow("a FIFO after a link") << QStringList{"a@", "b|"} << "b" << false;
    QTest::newRow("a FIFO")            << QStringList{"a", "pipe|"} << "pipe" << false;
    QTest::newRow("in a hidden folder") << QStringList{"a", ".git/p|"} << ".git/p" << false;
    // z at the top is found before anything inside folder a, even though a sorts first.
    QTest::newRow("files before folders") << QStringList{"a/x@", "z|"} << "z" << false;
    // In byte order B comes before a and b, so B is the first FIFO met.
    QTest::newRow("names in byte order") << QStringList{"b|", "B|", "a|"} << "B" << false;
    // A file nobody may read is reported through the flag as well as by its name.
    QTest::newRow("unreadable")        << QStringList{"a", "sub/secret!"} << "sub/secret" << true;
    // clang-format on
}

void FileSystemTest::firstUnpackableEntry()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, first);
    QFETCH(bool, unreadable);
    if (unreadable && ::geteuid() == 0)
        QSKIP("root reads whatever the modes say");
    QTemporaryDir tmp;
    const QString root = tmp.path() + "/root";
    QVERIFY(QDir().mkpath(root));
    for (QString entry : entries) {
        // The last character chooses the kind; it is cut off only when it is one of the four
        // marks.
        const QChar kind = entry.back();
        if (QStringLiteral("/@|!").contains(kind))
            entry.chop(1);
        const QString path = root + "/" + entry;
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (kind == '/')
            QVERIFY(QDir().mkpath(path));
        else if (kind == '@')
            QVERIFY(QFile::link(tmp.path(), path));
        else if (kind == '|')
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0644) == 0);
        else
            Put(path, "data");
        if (kind == '!')
            QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
    }
    // found starts as the opposite of the expected value, so the comparison shows
    // FirstUnpackableEntry sets it rather than leaving it.
    bool found = !unreadable;
    // An empty expected name stands for no such entry being found.
    QCOMPARE(FirstUnpackableEntry(root, &found), first);
    QCOMPARE(found, unreadable);
}

// Every link below a folder with the text it holds, hidden folders
// included; a link to a folder is listed, never entered.
void FileSystemTest::linksListed()
{
    QTemporaryDir tmp;
    const QString root = tmp.path() + "/root";
    QVERIFY(QDir().mkpath(root + "/sub/deep"));
    QVERIFY(QDir().mkpath(root + "/.hidden"));
    Put(root + "/a", "data");
    // Links are made with relative text, except .hidden/abs; the text is reported as written,
    // never resolved.
    QVERIFY(QFile::link("a", root + "/to-a"));
    QVERIFY(QFile::link("sub", root + "/tosub"));
    QVERIFY(QFile::link("../../../../nowhere", root + "/sub/deep/out"));
    QVERIFY(QFile::link(tmp.path(), root + "/.hidden/abs"));
    QVERIFY(QFile::link("dangling", root + "/sub/b"));
    const QList<FoundLink> links = ListAllLinksRecursive(root);
    // Links at the top come first, then folders in byte order, .hidden before sub, and within sub
    // its own link b before the folder deep.
    QCOMPARE(links, (QList<FoundLink>{{"to-a", "a"},
                                      {"tosub", "sub"},
                                      {".hidden/abs", QFile::encodeName(tmp.path())},
                                      {"sub/b", "dangling"},
                                      {"sub/deep/out", "../../../../nowhere"}}));
    // A missing root gives an empty list.
    QCOMPARE(ListAllLinksRecursive(root + "/missing"), QList<FoundLink>());
}

QTEST_GUILESS_MAIN(FileSystemTest)
#include "tst_filesystem.moc"
