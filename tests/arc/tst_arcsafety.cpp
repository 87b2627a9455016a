// What the program relies on after a run of res/arc: appends keep the
// earlier bytes, -u adds only what is missing or newer, -x@ excludes, masks
// follow their rules, and a failed or stopped run leaves no archive where
// there was none and an existing one extracting exactly as before.
#include "arctest.h"
#include "testsupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <csignal>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>
#include <utime.h>

using namespace arctest;

namespace {

// The same switches as {Common} in the run table, but with lower memory limits.
const QStringList kCommon = {"-r", "-t", "-ep1", "-di", "-lc256mb", "-ld128mb"};

// Joins a fixed head with an optional tail. Callers append the archive and the list with << on the
// result.
QStringList Args(std::initializer_list<QString> head, const QStringList& tail = {})
{
    QStringList a = head;
    a += tail;
    return a;
}

// Each call unpacks into a fresh folder, out1, out2 and so on, under the workspace. The counter is
// static, so two unpacks never share a folder. When exitCode is given, the caller judges the exit.
// Otherwise a failed "x" only logs a warning, and the tree it did write is still returned.
QMap<QString, QByteArray> Unpack(const Workspace& ws, const QString& archive, int* exitCode = nullptr)
{
    static int n = 0;
    QString dest = ws.dir.path() + QString("/out%1").arg(++n);
    Result r = RunArc({"x", archive, "-dp" + dest}, ws.program);
    if (exitCode)
        *exitCode = r.exitCode;
    else if (r.exitCode != 0)
        qWarning("x failed: %s", r.err.constData());
    return ReadTree(dest);
}

// Keeps the entries whose path ends in suffix, ignoring case, so ".txt" also keeps "NOTE.TXT".
QMap<QString, QByteArray> Only(const QMap<QString, QByteArray>& tree, const QString& suffix)
{
    QMap<QString, QByteArray> out;
    for (auto it = tree.begin(); it != tree.end(); ++it)
        if (it.key().endsWith(suffix, Qt::CaseInsensitive))
            out.insert(it.key(), it.value());
    return out;
}

// Returns the state letter of a process from /proc/<pid>/stat, or '?' when the file cannot be read
// or is too short. The letter is read after the last ')', because the command name in parentheses
// may itself contain ")" or blanks. For example, in "1234 (arc) T 1 ..." the ')' is at index 9 and
// the state 'T' is at index 11.
char ProcState(qint64 pid)
{
    QFile f(QString("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return '?';
    QByteArray s = f.readAll();
    int close = s.lastIndexOf(')');
    return close > 0 && close + 2 < s.size() ? s[close + 2] : '?';
}

// Starts a run that stops itself just before it would complete its part.
bool StartStopped(QProcess& p, const QStringList& args, const QString& cwd)
{
    // ARC_STOP_BEFORE_COMMIT is set only in this child's environment. The function returns true
    // only once the child is seen in state 'T'. It returns false if the child never starts or
    // never stops within LongWaitMs. It polls every 25 ms, and the caller decides whether to kill
    // or resume the child.
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("ARC_STOP_BEFORE_COMMIT", "1");
    p.setProcessEnvironment(e);
    p.setWorkingDirectory(cwd);
    p.start(ArcPath(), args);
    if (!p.waitForStarted(testsupport::LongWaitMs))
        return false;
    QDeadlineTimer deadline(testsupport::LongWaitMs);
    while (!deadline.hasExpired()) {
        if (ProcState(p.processId()) == 'T')
            return true;
        QThread::msleep(25);
    }
    return false;
}

// Offsets in an archive of one part (the layout of FORMAT.md).
struct PartLayout {
    // record is the offset of the first part's record, recordLen its length, and tail the offset
    // just past the record.
    qint64 record, recordLen, tail;
};
// Reads two little-endian 64-bit values: the data length at offset 16 and the record length at
// offset 24. The data starts after the first 40 bytes and the record follows the data. For
// example, data=100 and rec=50 give record=140 and tail=190.
PartLayout FirstPart(const QByteArray& a)
{
    auto u64 = [&](int at) {
        // Assembles the value from the highest byte (at+7) down to at, which gives little-endian
        // order.
        quint64 v = 0;
        for (int i = 7; i >= 0; --i)
            v = v << 8 | quint8(a[at + i]);
        return qint64(v);
    };
    qint64 data = u64(8 + 8), rec = u64(8 + 16);
    return {8 + 32 + data, rec, 8 + 32 + data + rec};
}

// Writes v as four little-endian bytes in place. unsafeNamesAreRefused uses it to store a
// recomputed CRC at tail+4.
void PutU32(QByteArray& a, qint64 at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        a[at + i] = char(v >> (8 * i));
}

} // namespace

class TestArcSafety : public QObject {
    Q_OBJECT

private slots:
    // Three runs add to one archive. After each run, the archive written before must be an exact
    // prefix of the new file.
    void appendKeepsEarlierBytes()
    {
        Workspace ws;
        QString txt = ws.List("t_in.txt", {ws.work + "/*.txt"});
        QString bin = ws.List("b_in.txt", {ws.work + "/*.bin", ws.work + "/*.dat"});
        const QString arc = "res/~tmp_a.arc";
        // --append creates the archive when it is missing.
        QCOMPARE(RunArc(Args({"a", "--append", "-mx"}, kCommon) << "-mt2" << arc << "@" + txt, ws.program)
                     .exitCode,
                 0);
        QByteArray first = ReadFile(ws.program + "/" + arc);
        QVERIFY(first.size() > 0);
        QCOMPARE(RunArc(Args({"a", "--append", "-m=rep:512mb+lzma:a1:d1mb"}, kCommon) << arc << "@" + bin,
                        ws.program)
                     .exitCode,
                 0);
        QByteArray second = ReadFile(ws.program + "/" + arc);
        QVERIFY(second.size() > first.size());
        // Bytes are only added: the first archive stays byte for byte at the start of the second.
        QCOMPARE(second.left(first.size()), first);
        // "a" onto an existing archive without --append adds a part as well.
        QCOMPARE(RunArc(Args({"a", "-m0"}, kCommon) << arc << ws.work + "/noext", ws.program).exitCode, 0);
        QByteArray third = ReadFile(ws.program + "/" + arc);
        QCOMPARE(third.left(second.size()), second);

        // The expected tree is the .txt files (matched ignoring case) plus .bin, .dat and "noext",
        // the three inputs added across the three parts.
        QMap<QString, QByteArray> tree = ReadTree(ws.work);
        QMap<QString, QByteArray> want = Only(tree, ".txt");
        for (auto it = tree.begin(); it != tree.end(); ++it)
            if (it.key().endsWith(".bin") || it.key().endsWith(".dat") || it.key() == "noext")
                want.insert(it.key(), it.value());
        QCOMPARE(Unpack(ws, arc), want);
        Result l = RunArc({"l", arc}, ws.program);
        QCOMPARE(l.exitCode, 0);
        // The listing must count three parts, one for each "a" run.
        QVERIFY(l.out.contains("3 parts"));
    }

    // Checks -u against a stored copy of text.txt: a missing file is added, an unchanged file is
    // skipped, and a newer file is added again.
    void updateAddsOnlyMissingOrNewer()
    {
        Workspace ws;
        QString master = ws.List("m_in.txt", {ws.work + "/*"});
        QString one = ws.List("o_in.txt", {ws.work + "/text.txt"});
        const QString arc = "res/~tmp_u.arc";
        QVERIFY(QDir().mkpath(ws.work + "/.empty folder"));
        // The first archive holds only text.txt, so the first update has everything else to add.
        QCOMPARE(RunArc(Args({"a", "-mx"}, kCommon) << arc << "@" + one, ws.program).exitCode, 0);
        QStringList update = {"a",        "-u",       "--append",
                              "-r",       "-ep1",     "-di",
                              "-lc256mb", "-ld128mb", "-m=rep:64mb+lzma:a1:bt4:lc3:lp0:pb2:fb64:d32mb:mc0",
                              "-mt2",     arc,        "@" + master};
        QCOMPARE(RunArc(update, ws.program).exitCode, 0);
        Result l = RunArc({"l", arc}, ws.program);
        // The file's own line (the link to it names it as its target).
        QCOMPARE(l.out.count("  text.txt\n"), 1);
        QCOMPARE(l.out.count(".empty folder/"), 1);
        QCOMPARE(Unpack(ws, arc), ReadTree(ws.work));

        // Nothing new: the archive stays byte for byte.
        QByteArray before = ReadFile(ws.program + "/" + arc);
        QCOMPARE(RunArc(update, ws.program).exitCode, 0);
        QCOMPARE(ReadFile(ws.program + "/" + arc), before);

        // A newer copy is added, and unpacking gives the newer one.
        WriteFile(ws.work + "/text.txt", "changed text\n");
        // Sets access and modification times 100 seconds ahead, so text.txt is newer than the
        // stored copy whatever the time resolution. utimes takes the access time first and the
        // modification time second.
        struct timeval tv[2];
        gettimeofday(&tv[0], nullptr);
        tv[0].tv_sec += 100;
        tv[1] = tv[0];
        QCOMPARE(utimes(QFile::encodeName(ws.work + "/text.txt").constData(), tv), 0);
        QCOMPARE(RunArc(update, ws.program).exitCode, 0);
        l = RunArc({"l", arc}, ws.program);
        // The newer copy is now stored alongside the old one. rand.bin, added by the first update,
        // must not be added again.
        QCOMPARE(l.out.count("  text.txt\n"), 2);
        QCOMPARE(l.out.count("rand.bin"), 1);
        QCOMPARE(l.out.count(".empty folder/"), 1);
        // When two copies exist, unpacking must give the later one.
        QCOMPARE(Unpack(ws, arc).value("text.txt"), QByteArray("changed text\n"));
    }

    // Checks -x@ lists with upper-case extension masks, an archive name without ".arc", include
    // masks without -r, and a mask that matches nothing.
    void excludeListsAndMasks()
    {
        Workspace ws;
        WriteFile(ws.work + "/umlaut.ä", "lower");
        WriteFile(ws.work + "/umlaut2.Ä", "upper");
        QString master = ws.List("m_in.txt", {ws.work + "/*"});
        QStringList args = Args({"a", "-mx"}, kCommon) << "-mt2"
                                                       << "res/~tmp_x";
        // Ninety-seven empty exclusion lists plus the real one below make 98 -x@ switches.
        for (int i = 0; i < 97; ++i)
            args << "-x@" + ws.List(QString("e%1_in.txt").arg(i), {});
        // Upper-case extensions as the program writes them; ".Ä" must not
        // take ".ä" with it.
        args << "-x@" + ws.List("ex_in.txt", {ws.work + "/*.TXT", ws.work + "/*.Ä"}) << "@" + master;
        Result r = RunArc(args, ws.program);
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QMap<QString, QByteArray> got = Unpack(ws, "res/~tmp_x");
        QMap<QString, QByteArray> want = ReadTree(ws.work);
        // Iterates over a copy of the keys, so removing entries from want inside the loop is
        // allowed.
        for (const QString& k : want.keys())
            if (k.endsWith(".txt", Qt::CaseInsensitive) || k.endsWith(".Ä"))
                want.remove(k);
        QVERIFY(want.contains("umlaut.ä"));
        QVERIFY(want.contains("noext"));
        QCOMPARE(got, want);

        // An include mask with an extension, without -r: top folder only.
        QString txt = ws.List("t_in.txt", {ws.work + "\\*.TXT"});
        QCOMPARE(RunArc({"a", "-m0", "-ep1", "res/~tmp_t.arc", "@" + txt}, ws.program).exitCode, 0);
        QMap<QString, QByteArray> top = Unpack(ws, "res/~tmp_t.arc");
        QCOMPARE(top.keys(), (QStringList{"empty.txt", "text.txt", "with blank ä.txt"}));
        // Nothing matched: no archive.
        QString none = ws.List("n_in.txt", {ws.work + "/*.nothing"});
        // A list that matches nothing must fail the run and create no archive file.
        Result n = RunArc({"a", "-mx", "-r", "res/~tmp_n.arc", "@" + none}, ws.program);
        QVERIFY(n.exitCode != 0);
        QVERIFY(!QFileInfo::exists(ws.res("~tmp_n.arc")));
    }

    // With -r a folder below a whole-folder mask that holds nothing is
    // stored and comes back (with its time); a folder that holds anything, a
    // mask with an extension and a whole-folder exclusion store none.
    void emptyFolders_data()
    {
        // masks and excludes are suffixes appended to ws.work; an empty string names the work
        // folder itself. folders is the sorted list of empty folders expected back, relative to
        // the mask's folder because -ep1 is used.
        QTest::addColumn<QStringList>("masks");
        QTest::addColumn<QStringList>("excludes");
        QTest::addColumn<QStringList>("folders");
        const QStringList all = {"empty", "sub/deep/er", "sub/other folder/.void"};
        // clang-format off
        QTest::newRow("whole folder") << QStringList{"/*"} << QStringList{} << all;
        QTest::newRow("folder named alone") << QStringList{""} << QStringList{} << all;
        QTest::newRow("below a subfolder")
            << QStringList{"/sub/*"} << QStringList{} << QStringList{"deep/er", "other folder/.void"};
        // Only "er" is empty below deep; "deep" itself contains "er".
        QTest::newRow("folders only") << QStringList{"/sub/deep/*"} << QStringList{} << QStringList{"er"};
        QTest::newRow("mask with an extension") << QStringList{"/*.TXT"} << QStringList{} << QStringList{};
        QTest::newRow("both forms") << QStringList{"/*.TXT", "/*"} << QStringList{} << all;
        QTest::newRow("whole-folder exclusion")
            << QStringList{"/*"} << QStringList{"/sub/*"} << QStringList{"empty"};
        // An exclusion with an extension removes no folders, so all three come back.
        QTest::newRow("exclusion with an extension") << QStringList{"/*"} << QStringList{"/*.TXT"} << all;
        // clang-format on
    }

    void emptyFolders()
    {
        QFETCH(QStringList, masks);
        QFETCH(QStringList, excludes);
        QFETCH(QStringList, folders);
        Workspace ws;
        for (const char* f : {"empty", "sub/deep/er", "sub/other folder/.void"})
            QVERIFY(QDir().mkpath(ws.work + "/" + f));
        struct timeval old[2] = {{1600000000, 0}, {1600000000, 0}};
        QCOMPARE(utimes(QFile::encodeName(ws.work + "/empty").constData(), old), 0);
        QStringList in, out;
        for (const QString& m : masks)
            in << ws.work + m;
        for (const QString& m : excludes)
            out << ws.work + m;
        QStringList args = Args({"a", "-m0"}, kCommon) << "res/f.arc";
        // An exclusion list is passed only for rows that have one.
        if (!out.isEmpty())
            args << "-x@" + ws.List("x_in.txt", out);
        args << "@" + ws.List("f_in.txt", in);
        Result r = RunArc(args, ws.program);
        QVERIFY2(r.exitCode == 0, r.err.constData());

        // Listed once each, as folders, never in the form of a file line.
        Result l = RunArc({"l", "res/f.arc"}, ws.program);
        QCOMPARE(l.exitCode, 0);
        // A folder line starts with "  Folder " and its name ends in "/". A file line starts with
        // a size. These two patterns tell the line kinds apart.
        QRegularExpression folderLine("^  Folder \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  (.+)/$");
        QRegularExpression fileLine("^ *(\\d+)  \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  (.+)$");
        QStringList listed;
        for (const QString& line : QString::fromUtf8(l.out).split('\n')) {
            if (line.startsWith("  Folder ")) {
                QRegularExpressionMatch m = folderLine.match(line);
                QVERIFY2(m.hasMatch(), qPrintable(line));
                listed << m.captured(1);
            } else if (QRegularExpressionMatch m = fileLine.match(line); m.hasMatch()) {
                // A folder that is expected must never appear as a file line.
                QVERIFY2(!folders.contains(m.captured(2)), qPrintable(line));
            }
        }
        // Sorted, so the check does not depend on the listing's order.
        listed.sort();
        QCOMPARE(listed, folders);

        Result t = RunArc({"t", "res/f.arc"}, ws.program);
        QVERIFY2(t.exitCode == 0, t.err.constData());
        // The test command must count all of them, for example "3 of 3 empty folders" when three
        // are stored.
        if (!folders.isEmpty())
            QVERIFY2(t.out.contains(QString("%1 of %1 empty folders").arg(folders.size()).toUtf8()),
                     t.out.constData());
        const QString dest = ws.dir.path() + "/back";
        Result x = RunArc({"x", "res/f.arc", "-dp" + dest}, ws.program);
        QVERIFY2(x.exitCode == 0, x.err.constData());
        QCOMPARE(EmptyFolders(dest), folders);
        if (folders.contains("empty"))
            QCOMPARE(QFileInfo(dest + "/empty").lastModified().toSecsSinceEpoch(), qint64(1600000000));
        // With no folders stored there is no name to collide with, so the clash checks are
        // skipped.
        if (folders.isEmpty())
            return;
        // A file or a link standing at a folder's name stays as it was; the
        // other folders are made and the run reports the clash.
        const QString mine = ws.dir.path() + "/mine", linked = ws.dir.path() + "/linked",
                      target = ws.dir.path() + "/target";
        // In "mine" a plain file takes the first folder's path. In "linked" a symbolic link to
        // "target" takes it.
        WriteFile(mine + "/" + folders.first(), "the user's own");
        QVERIFY(QDir().mkpath(target));
        QVERIFY(QDir().mkpath(QFileInfo(linked + "/" + folders.first()).path()));
        QVERIFY(QFile::link(target, linked + "/" + folders.first()));
        // Each unpack must fail. Every other folder must still be created, which is why the
        // expected list is folders.mid(1).
        for (const QString& into : {mine, linked}) {
            Result again = RunArc({"x", "res/f.arc", "-dp" + into}, ws.program);
            QVERIFY(again.exitCode != 0);
            QCOMPARE(EmptyFolders(into), folders.mid(1));
        }
        // The file keeps its content, the link is still a link, and nothing was made inside the
        // link's target.
        QCOMPARE(ReadFile(mine + "/" + folders.first()), QByteArray("the user's own"));
        QVERIFY(QFileInfo(linked + "/" + folders.first()).isSymLink());
        QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }

    // No arguments, -h or --help (wherever it stands) print the usage on
    // standard output and succeed, writing nothing.
    void helpIsUsage_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no arguments") << QStringList{};
        QTest::newRow("-h") << QStringList{"-h"};
        QTest::newRow("--help") << QStringList{"--help"};
        QTest::newRow("--help after a command") << QStringList{"a", "--help", "res/new.arc"};
    }

    // Help must exit 0, print usage naming all five commands on standard output, print nothing on
    // standard error and leave nothing in the workspace. That holds even in the row with an
    // archive name after "--help".
    void helpIsUsage()
    {
        QFETCH(QStringList, args);
        Workspace ws;
        const Result r = RunArc(args, ws.program);
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.startsWith("Usage: arc COMMAND"), r.out.constData());
        for (const char* command : {"arc a ", "arc x ", "arc t ", "arc l ", "arc j "})
            QVERIFY2(r.out.contains(command), command);
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(Leftovers(ws), QStringList());
    }

    // ARC and @LIST are replaced later by failuresLeaveNothing, so each row runs once against a
    // new archive and once against an existing one. Every row expects exit 2.
    void failuresLeaveNothing_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        // clang-format off
        QTest::newRow("unknown switch") << QStringList{"a", "-mx", "-r", "-frobnicate", "ARC", "@LIST"} << 2;
        QTest::newRow("switch after the archive") << QStringList{"a", "-mx", "ARC", "-zz", "@LIST"} << 2;
        QTest::newRow("dictionary out of range")
            << QStringList{"a", "-r", "-m=rep:512mb+razor1037:2gb", "ARC", "@LIST"} << 2;
        QTest::newRow("unknown method in -mc")
            << QStringList{"a", "-mx", "-mc:ppmd/zstd", "ARC", "@LIST"} << 2;
        QTest::newRow("bad kanzi coder")
            << QStringList{"a", "-r", "-m=rep:512mb+kanzi23:\"b 5m -e ANS0 -t None\"", "ARC", "@LIST"} << 2;
        QTest::newRow("unknown method") << QStringList{"a", "-m=rep:512mb+zstd", "ARC", "@LIST"} << 2;
        QTest::newRow("bad parameter") << QStringList{"a", "-m=lzma:a1:zz9", "ARC", "@LIST"} << 2;
        QTest::newRow("bad zpaq level") << QStringList{"a", "-m=zpaq:\"m9 -t2\"", "ARC", "@LIST"} << 2;
        QTest::newRow("missing list") << QStringList{"a", "-mx", "ARC", "@res/none_in.txt"} << 2;
        QTest::newRow("missing exclusion list")
            << QStringList{"a", "-mx", "ARC", "-x@res/none_in.txt", "@LIST"} << 2;
        QTest::newRow("unknown command") << QStringList{"q", "ARC", "@LIST"} << 2;
        // clang-format on
    }

    // Each bad command must fail with the row's exit code and a message. It must create no
    // archive, and an archive that already exists must stay byte for byte.
    void failuresLeaveNothing()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        Workspace ws;
        QString list = ws.List("l_in.txt", {ws.work + "/*"});
        // replaceInStrings changes substrings, so an ARC or @LIST inside a longer argument would
        // be replaced as well.
        auto expand = [&](const QString& arc) {
            QStringList a = args;
            a.replaceInStrings("ARC", arc).replaceInStrings("@LIST", "@" + list);
            return a;
        };
        // A new archive: no file appears.
        Result r = RunArc(expand("res/new.arc"), ws.program);
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY(!r.err.isEmpty());
        QCOMPARE(Leftovers(ws), QStringList());
        // An existing archive stays byte for byte.
        QCOMPARE(RunArc({"a", "-m0", "-r", "-ep1", "res/old.arc", "@" + list}, ws.program).exitCode, 0);
        QByteArray before = ReadFile(ws.res("old.arc"));
        r = RunArc(expand("res/old.arc"), ws.program);
        QCOMPARE(r.exitCode, exitCode);
        QCOMPARE(ReadFile(ws.res("old.arc")), before);
        // Only old.arc may remain: the failed run leaves no temporary file behind.
        QCOMPARE(Leftovers(ws), QStringList{"old.arc"});
    }

    // A method whose outside program is not on PATH is refused before
    // anything is written, with the program named; wherever it stands in the
    // chain, and a chain without such a method still runs.
    void missingProgramIsNamed_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("message"); // empty: the run succeeds
        // clang-format off
        QTest::newRow("ppmd") << "ppmd:o8"
            << "compressor ppmd is not available (7-Zip's 7zz was not found)";
        QTest::newRow("zpaq") << "zpaq:\"m1 -t1\""
            << "compressor zpaq is not available (the zpaq program was not found)";
        QTest::newRow("zpaq after a filter") << "rep:1mb+zpaq:\"m1 -t1\""
            << "compressor zpaq is not available (the zpaq program was not found)";
        QTest::newRow("no outside program") << "rep:1mb+lzma:a1:d1mb" << "";
        // clang-format on
    }

    // PATH points to a new empty folder, so no outside program is found. An empty message marks a
    // row whose chain needs none and must succeed.
    void missingProgramIsNamed()
    {
        QFETCH(QString, method);
        QFETCH(QString, message);
        Workspace ws;
        const QString empty = ws.dir.path() + "/nobin";
        QVERIFY(QDir().mkpath(empty));
        const QString list = ws.List("l_in.txt", {ws.work + "/*.txt"});
        const Result r = RunArc({"a", "-r", "-ep1", "-m=" + method, "res/new.arc", "@" + list}, ws.program,
                                {"PATH=" + empty.toUtf8()});
        QVERIFY2(r.finished, "the archiver did not end");
        if (message.isEmpty()) {
            QVERIFY2(r.exitCode == 0, r.err.constData());
            return;
        }
        // Exit 2 and the named program, with nothing left in res/, show the refusal comes before
        // any writing.
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains(message.toUtf8()), r.err.constData());
        QCOMPARE(Leftovers(ws), QStringList());
    }

    void unreadableFileFailsTheRun()
    {
        // root reads files without permissions, so the failure this test needs would not happen.
        if (geteuid() == 0)
            QSKIP("permissions do not stop root from reading");
        Workspace ws;
        // Removes every permission from rand.bin, so the archiver cannot open it.
        QFile::setPermissions(ws.work + "/rand.bin", QFileDevice::Permissions());
        QString list = ws.List("l_in.txt", {ws.work + "/*"});
        Result r = RunArc(Args({"a", "-mx"}, kCommon) << "res/u.arc"
                                                      << "@" + list,
                          ws.program);
        // A file that cannot be read gives exit 1, distinct from the exit 2 of a refused command
        // line, and leaves nothing behind.
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(Leftovers(ws), QStringList());
    }

    // The archiver is stopped just before it would commit a part, then killed, terminated or
    // killed while creating a new archive. Each time the archive must unpack as before or be
    // absent.
    void stoppedRunsLeaveArchiveAsBefore()
    {
        Workspace ws;
        QString txt = ws.List("t_in.txt", {ws.work + "/*.txt"});
        QString all = ws.List("a_in.txt", {ws.work + "/*"});
        const QString arc = "res/~tmp_k.arc";
        QCOMPARE(RunArc(Args({"a", "-mx"}, kCommon) << arc << "@" + txt, ws.program).exitCode, 0);
        const QByteArray before = ReadFile(ws.program + "/" + arc);
        const QMap<QString, QByteArray> tree = Unpack(ws, arc);
        QCOMPARE(tree, Only(ReadTree(ws.work), ".txt"));
        // The same append is used three times below; the last use swaps its final two arguments.
        const QStringList append = Args({"a", "--append", "-mx"}, kCommon) << arc << "@" + all;

        // Killed outright in the middle of an append: the half-written part
        // is recognised and ignored, the archive unpacks exactly as before.
        {
            QProcess p;
            QVERIFY(StartStopped(p, append, ws.program));
            // The stopped run has already written past the old end, so the kill below really
            // leaves a torn tail.
            QVERIFY(ReadFile(ws.program + "/" + arc).size() > before.size());
            p.kill();
            p.waitForFinished(testsupport::LongWaitMs);
        }
        QCOMPARE(ReadFile(ws.program + "/" + arc).left(before.size()), before);
        QCOMPARE(Unpack(ws, arc), tree);
        QCOMPARE(RunArc({"l", arc}, ws.program).exitCode, 0);
        // l and x skip the torn part, but t must report it.
        QVERIFY(RunArc({"t", arc}, ws.program).exitCode != 0); // the test reports the torn tail
        // The next append replaces the torn tail.
        QCOMPARE(RunArc(append, ws.program).exitCode, 0);
        QCOMPARE(ReadFile(ws.program + "/" + arc).left(before.size()), before);
        QCOMPARE(Unpack(ws, arc), ReadTree(ws.work));
        QCOMPARE(RunArc({"t", arc}, ws.program).exitCode, 0);

        // Stopped by a signal it can handle: cut back to the byte.
        const QByteArray two = ReadFile(ws.program + "/" + arc);
        {
            QProcess p;
            QVERIFY(StartStopped(p, append, ws.program));
            ::kill(pid_t(p.processId()), SIGTERM);
            ::kill(pid_t(p.processId()), SIGCONT);
            QVERIFY(p.waitForFinished(testsupport::LongWaitMs));
            // Either a nonzero exit or death by signal is accepted; a clean exit 0 would mean the
            // append was committed.
            QVERIFY(p.exitCode() != 0 || p.exitStatus() != QProcess::NormalExit);
        }
        QCOMPARE(ReadFile(ws.program + "/" + arc), two);

        // A new archive killed before it is complete leaves no file under
        // its name; the next run clears the dead run's temporary file.
        {
            QProcess p;
            QVERIFY(StartStopped(p,
                                 append.mid(0, append.size() - 2) << "res/new.arc"
                                                                  << "@" + all,
                                 ws.program));
            p.kill();
            p.waitForFinished(testsupport::LongWaitMs);
        }
        QVERIFY(!QFileInfo::exists(ws.res("new.arc")));
        // The following run must succeed. Only the two archives may be left, so the killed run's
        // temporary file has been cleared.
        QCOMPARE(RunArc(Args({"a", "-m0"}, kCommon) << "res/new.arc"
                                                    << "@" + txt,
                        ws.program)
                     .exitCode,
                 0);
        QCOMPARE(Leftovers(ws), (QStringList{"new.arc", "~tmp_k.arc"}));
    }

    // Lets the archive grow by at most 20000 bytes beyond its first size. For example, a
    // 30000-byte archive gets a 50000-byte file size limit. An append or a new archive that would
    // pass it must fail and change nothing.
    void fullDiskLeavesArchiveAsBefore()
    {
        // A file size limit stands in for a full disk: the write fails part-way.
        Workspace ws;
        QString txt = ws.List("t_in.txt", {ws.work + "/*.txt"});
        QString all = ws.List("a_in.txt", {ws.work + "/*"});
        QCOMPARE(RunArc({"a", "-m0", "-r", "-ep1", "res/f.arc", "@" + txt}, ws.program).exitCode, 0);
        const QByteArray before = ReadFile(ws.res("f.arc"));
        const qint64 limit = before.size() + 20000;
        auto limited = [&](const QStringList& args) {
            QProcess p;
            p.setWorkingDirectory(ws.program);
            // The modifier runs in the child before the archiver starts, so the limit binds the
            // archiver and not the test. The limit applies to every file the child writes.
            p.setChildProcessModifier([limit] {
                struct rlimit rl = {rlim_t(limit), rlim_t(limit)};
                setrlimit(RLIMIT_FSIZE, &rl);
            });
            p.start(ArcPath(), args);
            p.waitForFinished(testsupport::LongWaitMs);
            // Death by signal returns -1, so it counts as a failure like a nonzero exit.
            return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        };
        QVERIFY(limited({"a", "--append", "-m0", "-r", "-ep1", "res/f.arc", "@" + all}) != 0);
        QCOMPARE(ReadFile(ws.res("f.arc")), before);
        QVERIFY(limited({"a", "-m0", "-r", "-ep1", "res/g.arc", "@" + all}) != 0);
        // The failed new archive g.arc leaves neither its own file nor a temporary file.
        QCOMPARE(Leftovers(ws), QStringList{"f.arc"});
    }

    // A 7zz that packs but unpacks wrongly, one way per row: -t finds it
    // (the chunks are unpacked while the part is written), so the run fails
    // and leaves nothing; without -t the part is kept. The message names
    // what the test saw.
    void failedTestFailsTheRun_data()
    {
        // The fake 7zz passes "a" to the real 7zz and runs this shell text for any other command.
        // "$real" and "$@" are expanded by the script.
        QTest::addColumn<QString>("unpack"); // what the fake 7zz does instead of unpacking
        QTest::addColumn<QString>("message");
        QTest::newRow("cannot unpack") << "exit 2"
                                       << "ppmd: damaged data";
        QTest::newRow("wrong bytes") << "\"$real\" \"$@\" | tr e E"
                                     << "differs";
        QTest::newRow("short output") << "\"$real\" \"$@\" | head -c 100"
                                      << "ppmd: damaged data";
        QTest::newRow("long output") << "\"$real\" \"$@\"; echo more"
                                     << "ppmd: damaged data";
        QTest::newRow("no output") << "exit 0"
                                   << "ppmd: damaged data";
    }

    // Each row's fake unpacking must make -t fail the run with exit 1 and the row's message, both
    // for a new archive and for an append. Without -t the same run must succeed.
    void failedTestFailsTheRun()
    {
        QFETCH(QString, unpack);
        QFETCH(QString, message);
        const QString real = QStandardPaths::findExecutable("7zz");
        if (real.isEmpty())
            QSKIP("7zz is not installed");
        Workspace ws;
        const QString fake = ws.dir.path() + "/fakebin";
        QDir().mkpath(fake);
        WriteFile(fake + "/7zz",
                  QString("#!/bin/sh\nreal='%1'\nif [ \"$1\" = a ]; then exec \"$real\" \"$@\"; fi\n%2\n")
                      .arg(real, unpack)
                      .toUtf8());
        QFile::setPermissions(fake + "/7zz",
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // The fake folder comes first on PATH, so the archiver finds the fake 7zz before the real
        // one.
        const QByteArrayList env = {"PATH=" + fake.toUtf8() + ":" + qgetenv("PATH")};
        QString txt = ws.List("t_in.txt", {ws.work + "/*.txt"});
        QCOMPARE(RunArc({"a", "-m0", "-r", "-ep1", "res/old.arc", "@" + txt}, ws.program).exitCode, 0);
        const QByteArray before = ReadFile(ws.res("old.arc"));
        const QStringList test = {"a", "-t", "-r", "-ep1", "-m=ppmd:o8"};
        Result fresh = RunArc(QStringList(test) << "res/new.arc"
                                                << "@" + txt,
                              ws.program, env);
        QCOMPARE(fresh.exitCode, 1);
        QVERIFY2(fresh.err.contains(message.toUtf8()), fresh.err.constData());
        QVERIFY(!QFileInfo::exists(ws.res("new.arc")));
        // An append tested this way must also fail and leave old.arc byte for byte.
        QCOMPARE(RunArc(QStringList(test) << "--append"
                                          << "res/old.arc"
                                          << "@" + txt,
                        ws.program, env)
                     .exitCode,
                 1);
        QCOMPARE(ReadFile(ws.res("old.arc")), before);
        QCOMPARE(Leftovers(ws), QStringList{"old.arc"});
        QCOMPARE(
            RunArc({"a", "-r", "-ep1", "-m=ppmd:o8", "res/new.arc", "@" + txt}, ws.program, env).exitCode, 0);
        QVERIFY(QFileInfo(ws.res("new.arc")).size() > 0);
        // The separate test finds the same, and the real 7zz reads the part.
        QCOMPARE(RunArc({"t", "res/new.arc"}, ws.program, env).exitCode, 1);
        QCOMPARE(RunArc({"t", "res/new.arc"}, ws.program).exitCode, 0);
    }

    // -t unpacks each chunk while the part is written, or, where a stage
    // keeps data from one chunk to the next (the repetition filter's
    // window) and the block has more than one chunk, after the part is
    // written (-di says which). Either way the run unpacks to its input and
    // the part's data is that of a run without -t, on one thread or eight,
    // a second or more later.
    void testKeepsTheBytes_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QStringList>("limits");
        QTest::addColumn<QString>("when");
        // These limits cut the input into several chunks. Rows without them keep the input in one
        // chunk.
        const QStringList small = {"-lc8mb", "-ld8mb"}; // chunks of 1 MB
        // clang-format off
        QTest::newRow("stored")              << "-m0"                        << QStringList() << "while packing";
        QTest::newRow("lzma, one chunk")     << "-m=lzma:d1mb"               << QStringList() << "while packing";
        QTest::newRow("lzma, chunks")        << "-m=lzma:d1mb"               << small         << "while packing";
        QTest::newRow("rep+ppmd, one chunk") << "-m=rep:4mb+ppmd:o6:mem8mb"  << QStringList() << "while packing";
        QTest::newRow("rep+ppmd, chunks")    << "-m=rep:4mb+ppmd:o6:mem8mb"  << small         << "after the part is written";
        // Only mm's packing side keeps data across chunks: its unpacking is tested at once.
        QTest::newRow("mm+ppmd, chunks")     << "-m=mm+ppmd:o6:mem8mb"       << small         << "while packing";
        QTest::newRow("zpaq")                << "-m=zpaq:\"m1 -t2\""         << QStringList() << "while packing";
        QTest::newRow("preset")              << "-mx"                        << QStringList() << "while packing";
        // clang-format on
    }

    void testKeepsTheBytes()
    {
        QFETCH(QString, method);
        QFETCH(QStringList, limits);
        QFETCH(QString, when);
        Workspace ws;
        // About 2.5 MB: a program and text of Debian's packages, and the fixture.
        for (const char* f :
             {"/usr/bin/bash", "/usr/share/common-licenses/GPL-3", "/usr/share/common-licenses/Apache-2.0"})
            QVERIFY(QFile::copy(f, ws.work + "/" + QFileInfo(f).fileName()));
        const QString all = ws.List("a_in.txt", {ws.work + "/*"});
        Result tested = RunArc(QStringList{"a", "-t", "-di", "-r", "-ep1", "-mt1", method} + limits +
                                   QStringList{"res/t.arc", "@" + all},
                               ws.program);
        QCOMPARE(tested.exitCode, 0);
        QVERIFY2(tested.out.contains(("test   " + when).toUtf8()), tested.out.constData());
        // Waits more than a second so the plain run starts in a later second. Equal part data then
        // shows the data does not depend on the time of the run.
        QThread::msleep(1100);
        // Runs with eight threads and without -t; its part data must equal that of the tested run.
        Result plain = RunArc(QStringList{"a", "-r", "-ep1", "-mt8", method} + limits +
                                  QStringList{"res/p.arc", "@" + all},
                              ws.program);
        QCOMPARE(plain.exitCode, 0);
        const QByteArray t = PartData(ReadFile(ws.res("t.arc")));
        QVERIFY(t.size() > 0);
        QVERIFY(t == PartData(ReadFile(ws.res("p.arc"))));
        QCOMPARE(Unpack(ws, "res/t.arc"), ReadTree(ws.work));
    }

    // Corrupts a copy of a good archive in three ways and checks that each kind of damage is
    // found, not silently accepted.
    void damageIsFound()
    {
        Workspace ws;
        QString all = ws.List("a_in.txt", {ws.work + "/*"});
        const QString arc = ws.res("d.arc");
        QCOMPARE(RunArc(Args({"a", "-m=lzma:d1mb"}, kCommon) << "res/d.arc"
                                                             << "@" + all,
                        ws.program)
                     .exitCode,
                 0);
        QCOMPARE(RunArc({"t", "res/d.arc"}, ws.program).exitCode, 0);
        const QByteArray good = ReadFile(arc);
        PartLayout part = FirstPart(good);

        // A byte of packed data: t and x fail; x writes no damaged file.
        QByteArray bad = good;
        // Offset 60 lies past the first 40 bytes, inside the packed data of the first part.
        bad[60] = char(bad[60] ^ 0x55);
        WriteFile(arc, bad);
        QVERIFY(RunArc({"t", "res/d.arc"}, ws.program).exitCode != 0);
        int rc = 0;
        QMap<QString, QByteArray> got = Unpack(ws, "res/d.arc", &rc);
        QVERIFY(rc != 0);
        QMap<QString, QByteArray> tree = ReadTree(ws.work);
        // Whatever x did write must equal the original, so no file is unpacked with damaged
        // content.
        for (auto it = got.begin(); it != got.end(); ++it)
            QCOMPARE(it.value(), tree.value(it.key()));

        // A byte of the record: the part is damaged; nothing is added to it.
        bad = good;
        // A flip inside the record makes both t and l fail. An append must then refuse with exit 1
        // and leave the file unchanged.
        bad[part.record + 3] = char(bad[part.record + 3] ^ 0x01);
        WriteFile(arc, bad);
        QVERIFY(RunArc({"t", "res/d.arc"}, ws.program).exitCode != 0);
        QVERIFY(RunArc({"l", "res/d.arc"}, ws.program).exitCode != 0);
        QCOMPARE(RunArc({"a", "--append", "-m0", "-r", "res/d.arc", "@" + all}, ws.program).exitCode, 1);
        QCOMPARE(ReadFile(arc), bad);

        // Not an archive of ours: left alone.
        WriteFile(arc, "plain text, no archive");
        QCOMPARE(RunArc({"a", "--append", "-m0", "-r", "res/d.arc", "@" + all}, ws.program).exitCode, 1);
        QCOMPARE(ReadFile(arc), QByteArray("plain text, no archive"));
    }

    void unsafeNamesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("name");
        // clang-format off
        QTest::newRow("parent") << QByteArray("../evil.txt");
        QTest::newRow("absolute") << QByteArray("/z/evil.txt");
        QTest::newRow("through a link") << QByteArray("zz/evil.txt");
        // clang-format on
    }

    // Rewrites two names in the record of a real archive, fixes the record's CRC, then unpacks
    // into a folder whose "zz" is a link to another folder. No file or folder may appear outside
    // the destination.
    void unsafeNamesAreRefused()
    {
        QFETCH(QByteArray, name);
        Workspace ws;
        WriteFile(ws.work + "/zz/evil.txt", "evil");
        // An empty folder goes under the same rules.
        QVERIFY(QDir().mkpath(ws.work + "/zz/evil.dir"));
        QString all = ws.List("a_in.txt", {ws.work + "/*"});
        // ARC_PLAIN_RECORD=1 is set only for this run, and the test then requires both names to
        // appear as plain text in the record.
        QCOMPARE(
            RunArc({"a", "-m0", "-r", "-ep1", "res/e.arc", "@" + all}, ws.program, {"ARC_PLAIN_RECORD=1"})
                .exitCode,
            0);
        QByteArray a = ReadFile(ws.res("e.arc"));
        PartLayout part = FirstPart(a);
        QByteArray rec = a.mid(part.record, part.recordLen);
        int at = rec.indexOf("zz/evil.txt");
        QVERIFY(at > 0);
        rec.replace(at, name.size(), name);
        // The folder gets the same change, for example "../evil.txt" becomes "../evil.dir", again
        // the same length as "zz/evil.dir".
        QByteArray folder = QByteArray(name).replace(".txt", ".dir");
        at = rec.indexOf("zz/evil.dir");
        QVERIFY(at > 0);
        rec.replace(at, folder.size(), folder);
        a.replace(part.record, rec.size(), rec);
        // Recomputes the CRC over the edited record, so the archive passes its check and the name
        // rules alone decide what happens.
        PutU32(a, part.tail + 4, Crc32(rec));
        WriteFile(ws.res("e.arc"), a);

        QString dest = ws.dir.path() + "/deep/dest";
        QString outside = ws.dir.path() + "/outside";
        QDir().mkpath(dest);
        QDir().mkpath(outside);
        // dest/zz points to "outside", so even the unchanged name "zz/evil.txt" would land outside
        // if the link were followed.
        QFile::link(outside, dest + "/zz");
        Result r = RunArc({"x", "res/e.arc", "-dp" + dest}, ws.program);
        QVERIFY(r.exitCode != 0);
        QVERIFY(!QFileInfo::exists(ws.dir.path() + "/deep/evil.txt"));
        QVERIFY(!QFileInfo::exists(outside + "/evil.txt"));
        QVERIFY(!QFileInfo::exists("/z/evil.txt"));
        QVERIFY(!QFileInfo::exists(ws.dir.path() + "/deep/evil.dir"));
        QVERIFY(!QFileInfo::exists(outside + "/evil.dir"));
        QVERIFY(!QFileInfo::exists("/z/evil.dir"));
        // The test finds a folder name that no unpacking may use.
        if (!name.startsWith("zz/"))
            QVERIFY(RunArc({"t", "res/e.arc"}, ws.program).exitCode != 0);
        // The other files are unpacked all the same.
        QCOMPARE(ReadFile(dest + "/text.txt"), ReadFile(ws.work + "/text.txt"));
    }

    // A file already standing in the output folder is the user's: it stays
    // as it was, the others are unpacked, and the run reports failure.
    void existingFilesAreNotOverwritten()
    {
        Workspace ws;
        QString all = ws.List("a_in.txt", {ws.work + "/*"});
        QCOMPARE(RunArc({"a", "-m0", "-r", "-ep1", "res/o.arc", "@" + all}, ws.program).exitCode, 0);
        QString dest = ws.dir.path() + "/dest";
        WriteFile(dest + "/text.txt", "the user's own");
        Result r = RunArc({"x", "res/o.arc", "-dp" + dest}, ws.program);
        QVERIFY(r.exitCode != 0);
        QCOMPARE(ReadFile(dest + "/text.txt"), QByteArray("the user's own"));
        // rand.bin is 8000 bytes in the fixture; its full size and content must arrive.
        QCOMPARE(ReadFile(dest + "/rand.bin").size(), 8000);
        QCOMPARE(ReadFile(dest + "/rand.bin"), ReadFile(ws.work + "/rand.bin"));
        // No hidden ".arcpart" file may remain in the destination after the failed run.
        QVERIFY(QDir(dest).entryList(QDir::Hidden | QDir::Files).filter(".arcpart").isEmpty());
    }

    // method is a prefix of the expected "Method" line of the block that holds file. For text
    // under -mx only "ppmd:o" is fixed. The last two rows show that the last of several -m
    // switches wins.
    void methodSwitchesChangeTheMethod_data()
    {
        QTest::addColumn<QStringList>("switches");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("method");
        // clang-format off
        QTest::newRow("preset exe") << QStringList{"-mx"} << "prog.exe"
                                    << "exe2+lzma";
        QTest::newRow("preset text") << QStringList{"-mx"} << "text.txt"
                                     << "ppmd:o"; // the order is measured
        QTest::newRow("preset picture") << QStringList{"-mx"} << "photo.bmp"
                                        << "delta+lzma:a1:bt4:mc0:fb128:lc3";
        QTest::newRow("preset sound") << QStringList{"-mx"} << "tone.wav"
                                      << "delta+lzma:a1:bt4:mc0:fb128:lc0:lp2";
        QTest::newRow("preset ARM program") << QStringList{"-mx"} << "arm.so"
                                            << "lzma:";
        QTest::newRow("preset other") << QStringList{"-mx"} << "rand.bin"
                                      << "lzma:";
        QTest::newRow("exe2/exe") << QStringList{"-mx", "-mc:exe2/exe"} << "prog.exe"
                                  << "exe+lzma";
        QTest::newRow("ppmd/grzip") << QStringList{"-mx", "-mc:ppmd/grzip"} << "text.txt"
                                    << "grzip";
        QTest::newRow("ppmd/grzip:m1") << QStringList{"-mx", "-mc:ppmd/grzip:m1"} << "text.txt"
                                       << "grzip:m1";
        QTest::newRow("ppmd/lzma") << QStringList{"-mx", "-mc:ppmd/lzma:bt4:a1:mc0:d128mb:fb128"}
                                   << "text.txt"
                                   << "lzma:bt4:a1:mc0:d128mb:fb128";
        QTest::newRow("store wins last") << QStringList{"-m=lzma", "-mx", "-m0"} << "text.txt"
                                         << "stored";
        QTest::newRow("chain wins last") << QStringList{"-m0", "-m=rep:64mb+lzma:d1mb"} << "text.txt"
                                         << "rep:64mb+lzma";
        // clang-format on
    }

    void methodSwitchesChangeTheMethod()
    {
        QFETCH(QStringList, switches);
        QFETCH(QString, file);
        QFETCH(QString, method);
        Workspace ws;
        // Heads that -mx knows: a 24-bit BMP, a WAV, an ELF program for ARM.
        QByteArray bmp("BM", 2);
        // A 54-byte head marks a 24-bit BMP: "BM", the 40-byte info header size and a bit count of
        // 24. The data follows it. The pattern i/3%200 + i%3 gives 0,1,2 then 1,2,3, so
        // neighbouring bytes are close.
        bmp += QByteArray(12, '\0') + QByteArray("\x28\0\0\0", 4) + QByteArray(10, '\0') +
               QByteArray("\x18\0", 2) + QByteArray(24, '\0');
        for (int i = 0; i < 30000; ++i)
            bmp += char(i / 3 % 200 + i % 3);
        WriteFile(ws.work + "/photo.bmp", bmp);
        // "RIFF", a zero size and "WAVEfmt " make 16 bytes, followed by 28 zero bytes of format
        // data.
        QByteArray wav = QByteArray("RIFF\0\0\0\0WAVEfmt ", 16) + QByteArray(28, '\0');
        for (int i = 0; i < 20000; ++i)
            wav += char(i % 97);
        WriteFile(ws.work + "/tone.wav", wav);
        QByteArray arm = ReadFile(ws.work + "/prog.exe");
        // Byte 18 is the ELF machine field, so the copy of prog.exe becomes an ARM program for
        // -mx.
        arm[18] = char(183); // EM_AARCH64
        WriteFile(ws.work + "/arm.so", arm);
        QString all = ws.List("a_in.txt", {ws.work + "/*"});
        QCOMPARE(
            RunArc(QStringList{"a"} + switches + kCommon + QStringList{"res/m.arc", "@" + all}, ws.program)
                .exitCode,
            0);
        Result l = RunArc({"l", "res/m.arc"}, ws.program);
        // The method line of the block that holds the file.
        QString current;
        bool found = false;
        // A "Method" line sets the method of the block. A later line ending in two blanks and the
        // file name is checked against that method. found fails the test if the file is never
        // listed.
        for (const QString& line : QString::fromUtf8(l.out).split('\n')) {
            if (line.trimmed().startsWith("Method "))
                current = line.trimmed().mid(7);
            else if (line.endsWith("  " + file)) {
                QVERIFY2(current.startsWith(method), qPrintable(current));
                found = true;
            }
        }
        QVERIFY(found);
        QCOMPARE(Unpack(ws, "res/m.arc"), ReadTree(ws.work));
    }

    void largeTextRules()
    {
        // Text parts above 16 MB go to the BWT coder; -mc:grzip/lzma moves
        // them to lzma (here in its fast mode, to keep the test quick).
        Workspace ws;
        // Removes the fixture, so big.txt is the only file packed.
        QDir(ws.work).removeRecursively();
        QByteArray line = "a line of text that repeats itself, more or less, 0123456789\n";
        QByteArray text;
        text.reserve(17 << 20);
        // Builds just over 17 MB (17<<20 is 17825792 bytes), above the 16 MB size where text goes
        // to grzip.
        for (int i = 0; text.size() < (17 << 20); ++i)
            text += line + QByteArray::number(i) + "\n";
        WriteFile(ws.work + "/big.txt", text);
        QString all = ws.List("a_in.txt", {ws.work + "/*"});
        QCOMPARE(
            RunArc(QStringList{"a", "-mx", "-ep1", "-lc512mb", "res/g.arc", "@" + all}, ws.program).exitCode,
            0);
        // With -mx alone the block uses grzip. With -mc:grzip/lzma the same text uses the given
        // lzma, and it must still round trip.
        QVERIFY(RunArc({"l", "res/g.arc"}, ws.program).out.contains("Method grzip"));
        QCOMPARE(RunArc(QStringList{"a", "-mx", "-mc:grzip/lzma:a0:hc4:mc4:fb16:d1mb", "-lc512mb", "-ep1",
                                    "res/h.arc", "@" + all},
                        ws.program)
                     .exitCode,
                 0);
        QVERIFY(RunArc({"l", "res/h.arc"}, ws.program).out.contains("Method lzma:a0:hc4"));
        QCOMPARE(Unpack(ws, "res/h.arc").value("big.txt"), text);
    }

    void memoryLimitReducesParameters()
    {
        Workspace ws;
        QByteArray data;
        // The seed is fixed, so the data, and with it the run, is the same every time.
        QRandomGenerator rng(7);
        for (int i = 0; data.size() < (3 << 19); ++i)
            data += QByteArray::number(rng.bounded(100000)) + ' ';
        WriteFile(ws.work + "/big.bin", data);
        QString one = ws.List("o_in.txt", {ws.work + "/big.bin"});
        // Asks for a 1024 MB dictionary under a 16 MB packing limit.
        Result r = RunArc(
            {"a", "-di", "-ep1", "-lc16mb", "-ld8mb", "-m=lzma:a1:bt4:d1024mb", "res/l.arc", "@" + one},
            ws.program);
        QCOMPARE(r.exitCode, 0);
        // -di prints the method actually used, with the dictionary in bytes. It must be at most
        // 2<<20, that is 2097152 bytes, and the data must still round trip.
        QRegularExpressionMatch m =
            QRegularExpression("used +lzma:.*:d(\\d+)b").match(QString::fromUtf8(r.out));
        QVERIFY2(m.hasMatch(), r.out.constData());
        QVERIFY(m.captured(1).toLongLong() <= 2 << 20);
        QCOMPARE(Unpack(ws, "res/l.arc").value("big.bin"), data);
    }

    void threadsRoundTrip_data()
    {
        QTest::addColumn<QString>("method");
        // clang-format off
        QTest::newRow("lzma") << "-m=lzma:a0:hc4:d64kb";
        QTest::newRow("grzip") << "-m=grzip:b256kb";
        // clang-format on
    }

    // Packs the same 3 MB with one and with three threads. Both archives must pass t and unpack.
    // The -di reports, with their ", N.N s" times removed, must be identical.
    void threadsRoundTrip()
    {
        // Data of several blocks is packed by several threads side by side,
        // and the threads change nothing of what is written: the same
        // parameters, the same sizes.
        QFETCH(QString, method);
        Workspace ws;
        QByteArray data;
        QRandomGenerator rng(11);
        while (data.size() < (3 << 20))
            data += QByteArray::number(rng.bounded(1000000)) + ',';
        WriteFile(ws.work + "/many.csv", data);
        QString one = ws.List("o_in.txt", {ws.work + "/many.csv"});
        QByteArrayList reports;
        for (const char* threads : {"-mt1", "-mt3"}) {
            const QString archive = QString("res/p") + threads + ".arc";
            Result r = RunArc({"a", "-di", "-ep1", threads, method, archive, "@" + one}, ws.program);
            QCOMPARE(r.exitCode, 0);
            QCOMPARE(RunArc({"t", archive}, ws.program).exitCode, 0);
            QCOMPARE(Unpack(ws, archive).value("many.csv"), data);
            // The -di lines less their times.
            reports << QString::fromUtf8(r.out).remove(QRegularExpression(", [0-9.]+ s")).toUtf8();
        }
        QCOMPARE(reports[1], reports[0]);
    }

    void repeatsCostLittle()
    {
        Workspace ws;
        QDir(ws.work).removeRecursively();
        // One MB of random bytes from a fixed seed does not compress, so only the repeat can be
        // saved.
        QByteArray block(1 << 20, '\0');
        QRandomGenerator rng(3);
        for (char& c : block)
            c = char(rng.bounded(256));
        WriteFile(ws.work + "/one.dat", block);
        WriteFile(ws.work + "/two.dat", block);
        QString all = ws.List("a_in.txt", {ws.work + "/*"});
        QCOMPARE(RunArc({"a", "-m=rep:512mb", "-ep1", "res/r.arc", "@" + all}, ws.program).exitCode, 0);
        // Two identical copies fit in one copy plus 4096 bytes, so the second copy costs almost
        // nothing. The srep chain must do the same.
        QVERIFY(QFileInfo(ws.res("r.arc")).size() < block.size() + 4096);
        QCOMPARE(
            RunArc({"a", "-m=srep393a:l8192+tempfile", "-ep1", "res/s.arc", "@" + all}, ws.program).exitCode,
            0);
        QVERIFY(QFileInfo(ws.res("s.arc")).size() < block.size() + 4096);
        QCOMPARE(Unpack(ws, "res/s.arc"), ReadTree(ws.work));
        // A small memory limit cuts the data into 3 MB chunks: the end of
        // the second copy is found in the window kept from the chunk before.
        QByteArray two = block + block;
        WriteFile(ws.work + "/one.dat", two);
        WriteFile(ws.work + "/two.dat", two);
        QCOMPARE(
            RunArc({"a", "-m=rep:512mb", "-lc24mb", "-ld24mb", "-ep1", "res/w.arc", "@" + all}, ws.program)
                .exitCode,
            0);
        QVERIFY(QFileInfo(ws.res("w.arc")).size() < block.size() + 4096);
        QCOMPARE(Unpack(ws, "res/w.arc"), ReadTree(ws.work));
    }

    void listingFormat()
    {
        // The program reads this listing to check an archive before it
        // deletes anything: one line per stored file ("size  date time  name"),
        // one per link ("  Link   date time  name -> target", no size), and
        // one closing line.
        Workspace ws;
        QString all = ws.List("a_in.txt", {ws.work + "/*"});
        QCOMPARE(RunArc(Args({"a", "-mx"}, kCommon) << "res/l.arc"
                                                    << "@" + all,
                        ws.program)
                     .exitCode,
                 0);
        Result l = RunArc({"l", "res/l.arc"}, ws.program);
        QCOMPARE(l.exitCode, 0);
        // File lines start with a right-aligned size, link lines with "  Link" and no size. The
        // closing line gives counts, a part count of 1 and the archive size.
        QRegularExpression file("^ *(\\d+)  \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  (.+)$");
        QRegularExpression link("^  Link   \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  (.+) -> (.+)$");
        QRegularExpression closing("^(\\d+) files, (\\d+) bytes, 1 parts, archive (\\d+) bytes$");
        QStringList links;
        QMap<QString, QByteArray> tree = ReadTree(ws.work);
        QMap<QString, qint64> listed;
        QStringList lines = QString::fromUtf8(l.out).split('\n', Qt::SkipEmptyParts);
        QVERIFY(lines.size() > 2);
        // Every line except the last must be a "Part" line, a method line, a link line or a file
        // line; anything else fails.
        for (const QString& line : lines.mid(0, lines.size() - 1)) {
            if (line.startsWith("Part ") || line.startsWith("  Method "))
                continue;
            if (QRegularExpressionMatch k = link.match(line); k.hasMatch()) {
                // A link line must not also match the file pattern. Its target must equal the
                // link's real target in the work folder.
                QVERIFY2(!file.match(line).hasMatch(), qPrintable(line));
                QCOMPARE(k.captured(2), QFileInfo(ws.work + "/" + k.captured(1)).symLinkTarget());
                links << k.captured(1);
                continue;
            }
            QRegularExpressionMatch m = file.match(line);
            QVERIFY2(m.hasMatch(), qPrintable(line));
            listed.insert(m.captured(2), m.captured(1).toLongLong());
        }
        QRegularExpressionMatch c = closing.match(lines.last());
        QVERIFY2(c.hasMatch(), qPrintable(lines.last()));
        // The closing line's file count and archive size must match the tree and the file on disk.
        // Each listed size must match the file's length.
        QCOMPARE(c.captured(1).toInt(), tree.size());
        QCOMPARE(c.captured(3).toLongLong(), QFileInfo(ws.res("l.arc")).size());
        QCOMPARE(listed.keys(), tree.keys());
        for (auto it = tree.begin(); it != tree.end(); ++it)
            QCOMPARE(listed.value(it.key()), qint64(it.value().size()));
        // The two links of the fixture are listed in this order.
        QCOMPARE(links, (QStringList{"link.txt", "linkdir"}));
        QVERIFY(l.err.isEmpty());
    }

    void namesWithBlanksAndLetters()
    {
        Workspace ws;
        // The list name, the archive name and the paths inside all contain blanks or non-ASCII
        // letters.
        QString all = ws.List("a b ü_in.txt", {ws.work + "/*"});
        const QString arc = "res/Arch ü ß.arc";
        QCOMPARE(RunArc(Args({"a", "-mx"}, kCommon) << arc << "@" + all, ws.program).exitCode, 0);
        QVERIFY(QFileInfo::exists(ws.program + "/" + arc));
        QCOMPARE(RunArc({"t", arc}, ws.program).exitCode, 0);
        QCOMPARE(Unpack(ws, arc), ReadTree(ws.work));
        // Without -ep1 the folder stays in the names (relative to "/").
        QCOMPARE(RunArc({"a", "-m0", "-r", "res/full.arc", "@" + all}, ws.program).exitCode, 0);
        QMap<QString, QByteArray> got = Unpack(ws, "res/full.arc");
        // Without -ep1 the stored name is the full path minus its leading "/". For example, a work
        // folder of /tmp/x/work gives "tmp/x/work/text.txt".
        QVERIFY(got.contains(ws.work.mid(1) + "/text.txt"));
    }
};

QTEST_GUILESS_MAIN(TestArcSafety)
#include "tst_arcsafety.moc"
