// Hostile and torn archives: crafted archives (written with the archiver's
// own part writer, so every checksum is right and only the content lies)
// must be refused by t and x with a clear message, in bounded memory, with
// nothing written outside the output folder; appends after runs killed
// outright must leave the archive sound; a killed x leaves nothing behind
// that the next run does not remove.
#include "arctest.h"
#include "testsupport.h"

#include "common/archive.h"
#include "common/stages.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace arctest;

namespace {

// The address space every run of res/arc here gets: far below what the
// crafted sizes ask for, well above what a refusal needs.
constexpr rlim_t kRunMemory = 768ull << 20;

struct Crafted {
    std::string chain; // "" = stored
    QByteArray coded;  // the one chunk as the stages read it
    quint64 rawSize = 0;
    QList<QPair<QByteArray, QByteArray>> files; // name, contents
};

void WriteArchive(const QString& path, const Crafted& c)
{
    int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    QVERIFY(fd >= 0);
    arc::PWriteAll(fd, arc::kArchiveMagic, sizeof arc::kArchiveMagic, 0, "test archive");
    arc::PartWriter w(fd, sizeof arc::kArchiveMagic, "test archive");
    w.BeginBlock(c.chain);
    w.AddChunk(c.rawSize, arc::Bytes(c.coded.begin(), c.coded.end()));
    std::vector<arc::FileEntry> files;
    for (const auto& f : c.files) {
        arc::FileEntry e;
        e.name = f.first.toStdString();
        e.size = quint64(f.second.size());
        e.mode = 0644;
        e.crc = Crc32(f.second);
        files.push_back(e);
    }
    w.EndBlock(files, c.chain);
    w.Finish();
    ::close(fd);
}

// A stored archive of the given files.
Crafted Stored(const QList<QPair<QByteArray, QByteArray>>& files)
{
    Crafted c;
    for (const auto& f : files)
        c.coded += f.second;
    c.rawSize = quint64(c.coded.size());
    c.files = files;
    return c;
}

QByteArray Var(quint64 v)
{
    QByteArray out;
    do {
        quint8 b = v & 0x7F;
        v >>= 7;
        out += char(v ? b | 0x80 : b);
    } while (v);
    return out;
}

QByteArray U32(quint32 v)
{
    QByteArray out;
    for (int i = 0; i < 4; ++i)
        out += char(v >> (8 * i));
    return out;
}

// Runs res/arc under an address-space bound.
Result RunBounded(const QStringList& args, const QString& cwd, const QByteArrayList& env = {})
{
    QProcess p;
    p.setWorkingDirectory(cwd);
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const QByteArray& kv : env) {
        int eq = kv.indexOf('=');
        e.insert(QString::fromUtf8(kv.left(eq)), QString::fromUtf8(kv.mid(eq + 1)));
    }
    p.setProcessEnvironment(e);
    p.setChildProcessModifier([] {
        rlimit rl = {kRunMemory, kRunMemory};
        setrlimit(RLIMIT_AS, &rl);
    });
    p.start(ArcPath(), args);
    Result r;
    if (!p.waitForStarted(testsupport::LongWaitMs))
        return r;
    r.finished = p.waitForFinished(testsupport::LongWaitMs);
    if (!r.finished) {
        p.kill();
        p.waitForFinished();
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

QByteArray Zpaq(const QString& dir, const QStringList& args)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start("zpaq", args);
    p.waitForFinished(testsupport::LongWaitMs);
    return p.readAllStandardOutput();
}

// Everything below root, as relative names (hidden ones included).
QStringList AllEntries(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

char ProcState(qint64 pid)
{
    QFile f(QString("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return '?';
    QByteArray s = f.readAll();
    int close = s.lastIndexOf(')');
    return close > 0 && close + 2 < s.size() ? s[close + 2] : '?';
}

bool WaitStopped(QProcess& p)
{
    for (QDeadlineTimer deadline(testsupport::LongWaitMs); !deadline.hasExpired();) {
        if (ProcState(p.processId()) == 'T')
            return true;
        if (p.state() == QProcess::NotRunning)
            return false;
        QThread::msleep(25);
    }
    return false;
}

// A process id that no process has: one that has just ended.
qint64 DeadPid()
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    int status = 0;
    waitpid(pid, &status, 0);
    return pid;
}

// The private work folder the runs make in TMPDIR tmp.
QString PrivateFolder(const QString& tmp) { return tmp + "/arc-" + QString::number(geteuid()); }

// Starts res/arc with args in cwd held just before it starts running (its
// process id is known, nothing of it has run yet); Release lets it go and
// waits for its exit status.
struct HeldRun {
    pid_t pid = -1;

    bool Start(const QStringList& args, const QString& cwd, const QByteArrayList& env, mode_t mask)
    {
        const QByteArray program = ArcPath().toLocal8Bit(), dir = cwd.toLocal8Bit();
        QByteArrayList argv8 = {program};
        for (const QString& a : args)
            argv8 << a.toLocal8Bit();
        std::vector<char*> argv;
        for (QByteArray& a : argv8)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // Made before the fork: the child only makes async-signal-safe calls.
        QByteArrayList env8 = env;
        for (char** e = environ; *e; ++e) {
            const QByteArray kv = *e;
            const QByteArray key = kv.left(kv.indexOf('=') + 1);
            if (std::none_of(env.begin(), env.end(), [&](const QByteArray& o) { return o.startsWith(key); }))
                env8 << kv;
        }
        std::vector<char*> envp;
        for (QByteArray& kv : env8)
            envp.push_back(kv.data());
        envp.push_back(nullptr);
        pid = fork();
        if (pid == 0) {
            umask(mask);
            const int null = ::open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            if (chdir(dir.constData()) != 0)
                _exit(126);
            raise(SIGSTOP);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        int status = 0;
        return pid > 0 && waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status);
    }

    int Release()
    {
        ::kill(pid, SIGCONT);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

} // namespace

class TestArcHostile : public QObject {
    Q_OBJECT

private slots:
    // The zpaq stage's data is a zpaq archive that names its files itself:
    // nothing but the one stream the packer stored may come out of it.
    void zpaqDataCannotNameFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("absolute name") << "absolute";
        QTest::newRow("a second file") << "second";
        QTest::newRow("a second version") << "version";
        // Its listing (read through a pipe) longer than the bound.
        QTest::newRow("a listing past its bound") << "listing";
    }

    void zpaqDataCannotNameFiles()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString victim = dir.path() + "/outside/victim.txt";
        const QByteArray evil = "EVIL CONTENT";
        WriteFile(victim, evil);
        const QString src = dir.path() + "/src";
        WriteFile(src + "/d", evil);
        WriteFile(src + "/e", evil);
        if (kind == "absolute") {
            Zpaq(src, {"a", "c.zpaq", victim, "-m1", "-t1", "-noattributes"});
        } else if (kind == "second") {
            Zpaq(src, {"a", "c.zpaq", "d", "e", "-m1", "-t1", "-noattributes"});
        } else if (kind == "listing") {
            // 1500 entries of about 90 bytes each: some 130 KB of listing.
            for (int i = 0; i < 1500; ++i)
                WriteFile(
                    src +
                        QString("/many/%1-a-long-name-that-fills-the-listing-line").arg(i, 5, 10, QChar('0')),
                    evil);
            Zpaq(src, {"a", "c.zpaq", "d", "many", "-m1", "-t1", "-noattributes"});
        } else {
            Zpaq(src, {"a", "c.zpaq", "d", "-m1", "-t1", "-noattributes"});
            WriteFile(src + "/d", evil + evil);
            Zpaq(src, {"a", "c.zpaq", "d", "-m1", "-t1", "-noattributes"});
        }
        WriteFile(victim, "original");
        const QByteArray zpaq = ReadFile(src + "/c.zpaq");
        QVERIFY(zpaq.size() > 20);

        Crafted c;
        c.chain = "zpaq";
        c.coded = QByteArray(1, 1) + Var(quint64(evil.size())) + QByteArray(1, 1) + zpaq;
        c.rawSize = quint64(evil.size());
        c.files = {{"victim.txt", evil}};
        const QString archive = dir.path() + "/z.arc";
        WriteArchive(archive, c);
        const QString out = dir.path() + "/out";
        QByteArrayList env = {"TMPDIR=" + dir.path().toUtf8()};
        Result t = RunBounded({"t", archive}, dir.path(), env);
        QCOMPARE(ReadFile(victim), QByteArray("original"));
        QCOMPARE(t.exitCode, 1);
        QVERIFY2(t.err.contains("zpaq: damaged data"), t.err.constData());
        if (kind == "listing")
            QVERIFY2(t.err.contains("its listing failed"), t.err.constData());
        Result x = RunBounded({"x", archive, "-dp" + out}, dir.path(), env);
        QCOMPARE(x.exitCode, 1);
        QCOMPARE(ReadFile(victim), QByteArray("original"));
        QCOMPARE(AllEntries(out), QStringList());
        QCOMPARE(AllEntries(dir.path() + "/outside"), QStringList{"victim.txt"});
        QVERIFY(!QFileInfo::exists(dir.path() + "/d"));
        QVERIFY(!QFileInfo::exists(dir.path() + "/e"));
    }

    // A few hundred bytes that declare gigabytes: refused before anything
    // is allocated, with a message that says so, within kRunMemory.
    void tinyArchivesDeclaringHugeSizesAreRefused_data()
    {
        QTest::addColumn<QString>("chain");
        QTest::addColumn<QByteArray>("coded");
        QTest::addColumn<QStringList>("switches");
        QTest::addColumn<QByteArray>("message");
        const QByteArray junk(100, 'j');
        const quint64 GB = 1ull << 30, MB = 1ull << 20;
        // clang-format off
        QTest::newRow("lzma output 3 GB") << "lzma"
            << QByteArray(1, 1) + Var(3 * GB) + U32(64 * MB) + junk << QStringList() << QByteArray("needs 3072 MB");
        QTest::newRow("lzma dictionary over -ld") << "lzma"
            << QByteArray(1, 1) + Var(600 * MB) + U32(1536 * MB) + junk << QStringList{"-ld256mb"} << QByteArray("-ld limit");
        // A dictionary larger than the output is cut to it: nothing to refuse but the data.
        QTest::newRow("lzma dictionary over the output") << "lzma"
            << QByteArray(1, 1) + Var(1000) + U32(1536 * MB) + junk << QStringList() << QByteArray("damaged");
        QTest::newRow("rep output 3 GB") << "rep"
            << QByteArray(1, 2) + Var(3 * GB) + Var(1 * MB) + junk << QStringList() << QByteArray("needs 3072 MB");
        QTest::newRow("rep window 3 GB") << "rep"
            << QByteArray(1, 2) + Var(100) + Var(3 * GB) + junk << QStringList() << QByteArray("needs 3072 MB");
        QTest::newRow("grzip 5 GB in 511 MB blocks") << "grzip"
            << QByteArray(1, 1) + Var(5 * GB) + Var(511 * MB) + U32(511 * MB) + U32(50) + junk.left(50) << QStringList()
            << QByteArray("damaged");
        QTest::newRow("grzip block coder over -ld") << "grzip"
            << QByteArray(1, 1) + Var(400 * MB) + Var(400 * MB) + U32(400 * MB) + U32(50) + junk.left(50) << QStringList()
            << QByteArray("-ld limit");
        QTest::newRow("ppmd model 4000 MB") << "ppmd"
            << QByteArray(1, 1) + Var(1000) + Var(4000) + QByteArray(1, 8) + junk << QStringList() << QByteArray("-ld limit");
        QTest::newRow("zpaq output 3 GB") << "zpaq"
            << QByteArray(1, 1) + Var(3 * GB) + QByteArray(1, 3) + junk << QStringList() << QByteArray("needs 3072 MB");
        QTest::newRow("delta 3 GB") << "delta"
            << QByteArray(1, 1) + Var(3 * GB) + junk << QStringList() << QByteArray("damaged");
        QTest::newRow("exe 3 GB") << "exe"
            << QByteArray(1, 2) + Var(3 * GB) + junk << QStringList() << QByteArray("damaged");
        // clang-format on
    }

    void tinyArchivesDeclaringHugeSizesAreRefused()
    {
        QFETCH(QString, chain);
        QFETCH(QByteArray, coded);
        QFETCH(QStringList, switches);
        QFETCH(QByteArray, message);
        QTemporaryDir dir;
        Crafted c;
        c.chain = chain.toStdString();
        c.coded = coded;
        c.rawSize = 1000;
        c.files = {{"f", QByteArray(1000, 'f')}};
        const QString archive = dir.path() + "/h.arc";
        WriteArchive(archive, c);
        QVERIFY(QFileInfo(archive).size() < 400);
        for (const QString& cmd : {QString("t"), QString("x")}) {
            QStringList args = QStringList{cmd, archive} + switches;
            if (cmd == "x")
                args << "-dp" + dir.path() + "/out";
            Result r = RunBounded(args, dir.path(), {"TMPDIR=" + dir.path().toUtf8()});
            QCOMPARE(r.exitCode, 1);
            QVERIFY2(r.err.contains(message), r.err.constData());
            QVERIFY2(!r.err.contains("impossible size") && !r.err.contains("out of memory"),
                     r.err.constData());
        }
        QCOMPARE(AllEntries(dir.path() + "/out"), QStringList());
    }

    // t refuses every name x refuses; x writes none of them.
    void testRefusesWhatUnpackingRefuses_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<bool>("sound");
        const QByteArray longPart(300, 'n');
        // clang-format off
        QTest::newRow("plain names") << QByteArray("a/b.txt") << QByteArray("c.txt") << true;
        QTest::newRow("parent") << QByteArray("../evil") << QByteArray("c.txt") << false;
        QTest::newRow("parent inside") << QByteArray("a/../../evil") << QByteArray("c.txt") << false;
        QTest::newRow("absolute") << QByteArray("/tmp/evil-arc-name") << QByteArray("c.txt") << false;
        QTest::newRow("empty part") << QByteArray("a//b") << QByteArray("c.txt") << false;
        QTest::newRow("over-long part") << "a/" + longPart << QByteArray("c.txt") << false;
        QTest::newRow("over-long name") << (QByteArray("abcdefgh/").repeated(500)) + "x" << QByteArray("c.txt") << false;
        QTest::newRow("file and folder of one name") << QByteArray("a") << QByteArray("a/b") << false;
        QTest::newRow("folder and file of one name") << QByteArray("a/b") << QByteArray("a") << false;
        // clang-format on
    }

    void testRefusesWhatUnpackingRefuses()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(bool, sound);
        QTemporaryDir dir;
        const QString archive = dir.path() + "/n.arc";
        WriteArchive(archive, Stored({{first, "first"}, {second, "second"}}));
        const QString out = dir.path() + "/deep/out";
        QVERIFY(QDir().mkpath(out));
        Result t = RunBounded({"t", archive}, dir.path());
        Result x = RunBounded({"x", archive, "-dp" + out}, dir.path());
        QCOMPARE(t.exitCode, sound ? 0 : 1);
        QCOMPARE(x.exitCode, sound ? 0 : 1);
        QVERIFY(!QFileInfo::exists("/tmp/evil-arc-name"));
        QVERIFY(!QFileInfo::exists(dir.path() + "/deep/evil"));
        QVERIFY(!QFileInfo::exists(dir.path() + "/evil"));
        // What t calls sound, x unpacks whole.
        if (sound)
            QCOMPARE(ReadTree(out).size(), 2);
    }

    // A name holding a line break is one line of the listing.
    void listingKeepsOneLinePerName()
    {
        QTemporaryDir dir;
        const QString archive = dir.path() + "/l.arc";
        WriteArchive(archive, Stored({{"a\n         5  2020-01-01 00:00:00  fake", "x"}}));
        Result l = RunBounded({"l", archive}, dir.path());
        QCOMPARE(l.exitCode, 0);
        // Part line, method line, the file, the summary.
        QCOMPARE(l.out.count('\n'), 4);
        QVERIFY(l.out.contains("a\\x0A"));
    }

    // Bytes after the end of an LZMA stream, and part-head bytes 28..31
    // that are not zero, are damage.
    void trailingAndReservedBytesAreDamage()
    {
        QTemporaryDir dir;
        const QByteArray text = ReadFile("/usr/share/common-licenses/GPL-3").left(20000);
        QVERIFY(text.size() == 20000);
        arc::StageEnv env;
        std::string used;
        arc::Bytes lz = arc::LzmaEncode(arc::Options{}, arc::Bytes(text.begin(), text.end()), env, &used);
        Crafted c;
        c.chain = "lzma";
        c.coded = QByteArray(reinterpret_cast<const char*>(lz.data()), qsizetype(lz.size()));
        c.rawSize = quint64(text.size());
        c.files = {{"GPL-3", text}};
        const QString good = dir.path() + "/good.arc";
        WriteArchive(good, c);
        QCOMPARE(RunBounded({"t", good}, dir.path()).exitCode, 0);

        c.coded += "junk";
        const QString junk = dir.path() + "/junk.arc";
        WriteArchive(junk, c);
        Result t = RunBounded({"t", junk}, dir.path());
        QCOMPARE(t.exitCode, 1);
        QVERIFY2(t.err.contains("after the end"), t.err.constData());

        QByteArray a = ReadFile(good);
        a[8 + 29] = 1;
        const QString head = dir.path() + "/head.arc";
        WriteFile(head, a);
        QCOMPARE(RunBounded({"t", head}, dir.path()).exitCode, 1);
        Result l = RunBounded({"l", head}, dir.path());
        QCOMPARE(l.exitCode, 1);
        QVERIFY2(l.err.contains("damaged part head"), l.err.constData());
    }

    // Appends killed outright at any moment, each followed by an append
    // that completes: every time, t, x and l succeed and x gives exactly
    // the files of the finished parts.
    void killedAppendsLeaveTheArchiveSound()
    {
        Workspace ws;
        QTemporaryDir dir;
        const QString src = dir.path() + "/src";
        // Large enough that a run takes a while: programs and libraries.
        const char* big[] = {"/usr/bin/cp", "/usr/bin/7zz", "/usr/lib/x86_64-linux-gnu/libstdc++.so.6"};
        QMap<QString, QByteArray> expect;
        for (const char* b : big)
            WriteFile(src + "/big/" + QFileInfo(b).fileName(), ReadFile(b));
        const QString archive = dir.path() + "/k.arc";
        WriteFile(src + "/first.txt", "the first part");
        QCOMPARE(RunBounded({"a", "-m0", "-ep1", archive, src + "/first.txt"}, dir.path()).exitCode, 0);
        expect["first.txt"] = "the first part";
        const QStringList bigRun = {"a",     "--append",    "-ep1", "-r", "-m=exe+lzma:a0:d1mb",
                                    archive, src + "/big/*"};
        for (int round = 0; round < 14; ++round) {
            QProcess p;
            QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
            // The first round stops at the last step before the part is
            // complete; the others are killed after a growing delay.
            if (round == 0)
                e.insert("ARC_STOP_BEFORE_COMMIT", "1");
            p.setProcessEnvironment(e);
            p.setWorkingDirectory(dir.path());
            p.start(ArcPath(), bigRun);
            QVERIFY(p.waitForStarted(testsupport::LongWaitMs));
            if (round == 0)
                QVERIFY(WaitStopped(p));
            else
                QThread::msleep(unsigned(10 + 23 * round));
            ::kill(pid_t(p.processId()), SIGKILL);
            p.waitForFinished(testsupport::LongWaitMs);
            const QString name = QString("small%1.txt").arg(round);
            WriteFile(src + "/" + name, name.toUtf8());
            Result a = RunBounded({"a", "--append", "-ep1", "-m=lzma:a0:d1mb", archive, src + "/" + name},
                                  dir.path());
            QVERIFY2(a.exitCode == 0, a.err.constData());
            expect[name] = name.toUtf8();
            Result t = RunBounded({"t", archive}, dir.path());
            QVERIFY2(t.exitCode == 0, qPrintable(QString("round %1: %2").arg(round).arg(t.err.constData())));
            QCOMPARE(RunBounded({"l", archive}, dir.path()).exitCode, 0);
            const QString out = dir.path() + QString("/out%1").arg(round);
            Result x = RunBounded({"x", archive, "-dp" + out}, dir.path());
            QVERIFY2(x.exitCode == 0, x.err.constData());
            // A run killed after its part was complete added its files.
            const QMap<QString, QByteArray> tree = ReadTree(out);
            for (const char* b : big)
                if (tree.contains(QFileInfo(b).fileName()))
                    expect[QFileInfo(b).fileName()] = ReadFile(b);
            QCOMPARE(tree, expect);
            QDir(out).removeRecursively();
        }
    }

    // A killed x leaves its work folders; the next run removes them and
    // unpacks as if nothing had happened.
    void killedUnpackIsClearedByTheNextRun()
    {
        QTemporaryDir dir;
        const QString archive = dir.path() + "/u.arc";
        const QString tmp = dir.path() + "/tmp";
        QVERIFY(QDir().mkpath(tmp));
        WriteArchive(archive, Stored({{"a/one.txt", "one"}, {"two.txt", "two"}}));
        const QString out = dir.path() + "/out";
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("ARC_STOP_WHILE_UNPACKING", "1");
        e.insert("TMPDIR", tmp);
        p.setProcessEnvironment(e);
        p.start(ArcPath(), {"x", archive, "-dp" + out});
        QVERIFY(p.waitForStarted(testsupport::LongWaitMs));
        QVERIFY(WaitStopped(p));
        ::kill(pid_t(p.processId()), SIGKILL);
        p.waitForFinished(testsupport::LongWaitMs);
        // Nothing but the folder made: the half-written file had no name.
        QCOMPARE(AllEntries(out), QStringList{"a"});
        QVERIFY(!AllEntries(PrivateFolder(tmp)).isEmpty());

        Result x = RunBounded({"x", archive, "-dp" + out}, dir.path(), {"TMPDIR=" + tmp.toUtf8()});
        QVERIFY2(x.exitCode == 0, x.err.constData());
        QCOMPARE(AllEntries(out), (QStringList{"a", "a/one.txt", "two.txt"}));
        QCOMPARE(AllEntries(tmp), QStringList{QFileInfo(PrivateFolder(tmp)).fileName()});
    }

    // An x stopped by a signal while it writes a file removes the file,
    // also where it has a temporary name (file systems without unnamed
    // files).
    void stoppedUnpackLeavesNoHalfFile_data()
    {
        QTest::addColumn<bool>("named");
        QTest::newRow("unnamed temporary") << false;
        QTest::newRow("named temporary") << true;
    }

    void stoppedUnpackLeavesNoHalfFile()
    {
        QFETCH(bool, named);
        QTemporaryDir dir;
        const QString archive = dir.path() + "/u.arc";
        WriteArchive(archive, Stored({{"a/one.txt", "one"}, {"two.txt", "two"}}));
        const QString out = dir.path() + "/out";
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("ARC_STOP_WHILE_UNPACKING", "1");
        e.insert("TMPDIR", dir.path());
        if (named)
            e.insert("ARC_NO_UNNAMED", "1");
        p.setProcessEnvironment(e);
        p.start(ArcPath(), {"x", archive, "-dp" + out});
        QVERIFY(p.waitForStarted(testsupport::LongWaitMs));
        QVERIFY(WaitStopped(p));
        if (named)
            QCOMPARE(AllEntries(out).filter(QRegularExpression("^a/\\.arc-part-[A-Za-z0-9]{12}$")).size(), 1);
        ::kill(pid_t(p.processId()), SIGTERM);
        ::kill(pid_t(p.processId()), SIGCONT);
        QVERIFY(p.waitForFinished(testsupport::LongWaitMs));
        QVERIFY(p.exitCode() != 0);
        QCOMPARE(AllEntries(out), QStringList{"a"});
        QCOMPARE(AllEntries(PrivateFolder(dir.path())), QStringList());
    }

    // What looks like a work folder of a dead run, where runs of earlier
    // releases kept them (TMPDIR, the output folder, the archive's folder)
    // or where they are kept now (the private work folder), but is a link
    // to a folder, or a folder the user made, is never emptied: t, x and a
    // leave it and what it holds.
    void staleWorkFoldersAreOnlyOurs_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("where"); // tmp, out, arcdir, private
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<bool>("link"); // a link to the victim folder, or a real folder
        // clang-format off
        QTest::newRow("t, link in TMPDIR")           << "t" << "tmp"     << ".arc-work-" << true;
        QTest::newRow("x, link in TMPDIR")           << "x" << "tmp"     << ".arc-work-" << true;
        QTest::newRow("x, link in the output")       << "x" << "out"     << ".arc-work-" << true;
        QTest::newRow("x, folder in the output")     << "x" << "out"     << ".arc-work-" << false;
        QTest::newRow("a, link beside the archive")  << "a" << "arcdir"  << ".arc-work-" << true;
        QTest::newRow("a, folder beside the archive") << "a" << "arcdir" << ".arc-work-" << false;
        QTest::newRow("t, link in the private folder") << "t" << "private" << "work-" << true;
        QTest::newRow("x, link in the private folder") << "x" << "private" << "work-" << true;
        QTest::newRow("a, link in the private folder") << "a" << "private" << "work-" << true;
        // clang-format on
    }

    void staleWorkFoldersAreOnlyOurs()
    {
        QFETCH(QString, command);
        QFETCH(QString, where);
        QFETCH(QString, prefix);
        QFETCH(bool, link);
        QTemporaryDir dir;
        const QString tmp = dir.path() + "/tmp", out = dir.path() + "/out", arcdir = dir.path() + "/arcdir";
        const QString victim = dir.path() + "/victim";
        WriteFile(victim + "/keep.txt", "keep");
        WriteFile(dir.path() + "/src/new.txt", "new");
        QVERIFY(QDir().mkpath(tmp) && QDir().mkpath(out) && QDir().mkpath(arcdir));
        QVERIFY(QDir().mkpath(PrivateFolder(tmp)));
        QVERIFY(QFile::setPermissions(PrivateFolder(tmp),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QString archive = arcdir + "/s.arc";
        WriteArchive(archive, Stored({{"one.txt", "one"}}));
        const QString place = where == "tmp"      ? tmp
                              : where == "out"    ? out
                              : where == "arcdir" ? arcdir
                                                  : PrivateFolder(tmp);
        const QString planted = place + "/" + prefix + QString::number(DeadPid()) + "-AbCdEf";
        if (link)
            QVERIFY(QFile::link(victim, planted));
        else
            WriteFile(planted + "/mine.txt", "mine");

        QStringList args = {command, archive};
        if (command == "x")
            args << "-dp" + out;
        if (command == "a")
            args << dir.path() + "/src/new.txt";
        Result r = RunBounded(args, dir.path(), {"TMPDIR=" + tmp.toUtf8()});
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QCOMPARE(AllEntries(victim), QStringList{"keep.txt"});
        QVERIFY(QFileInfo(planted).isSymLink() == link);
        if (!link)
            QCOMPARE(ReadFile(planted + "/mine.txt"), QByteArray("mine"));
    }

    // A run that has only just made its work folder holds no lock on it yet:
    // while the process named in it lives, another run's clean-up leaves it.
    void freshWorkFolderOfALiveRunStays()
    {
        QTemporaryDir dir;
        const QString tmp = dir.path() + "/tmp";
        QVERIFY(QDir().mkpath(PrivateFolder(tmp)));
        QVERIFY(QFile::setPermissions(PrivateFolder(tmp),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QString fresh =
            PrivateFolder(tmp) + "/work-" + QString::number(QCoreApplication::applicationPid()) + "-LiVeOk";
        WriteFile(fresh + "/part.bin", "in use");
        const QString archive = dir.path() + "/s.arc";
        WriteArchive(archive, Stored({{"one.txt", "one"}}));
        Result r = RunBounded({"t", archive}, dir.path(), {"TMPDIR=" + tmp.toUtf8()});
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QCOMPARE(ReadFile(fresh + "/part.bin"), QByteArray("in use"));
    }

    // The work folder of a run killed outright is removed by the next run,
    // but only it: the links it holds at any depth are removed, never
    // followed, and a folder of another user inside it stays.
    void staleWorkFolderIsRemovedWithoutFollowingLinks()
    {
        QTemporaryDir dir;
        const QString tmp = dir.path() + "/tmp", victim = dir.path() + "/victim";
        WriteFile(victim + "/keep.txt", "keep");
        WriteFile(victim + "/sub/deep.txt", "deep");
        const QString stale = PrivateFolder(tmp) + "/work-" + QString::number(DeadPid()) + "-GhIjKl";
        WriteFile(stale + "/c.7z", "left");
        WriteFile(stale + "/out/d/x", "left");
        QVERIFY(QFile::link(victim, stale + "/top-link"));
        QVERIFY(QFile::link(victim, stale + "/out/d/deep-link"));
        QVERIFY(QFile::link(victim + "/keep.txt", stale + "/out/file-link"));
        QVERIFY(QFile::setPermissions(PrivateFolder(tmp),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QString archive = dir.path() + "/s.arc";
        WriteArchive(archive, Stored({{"one.txt", "one"}}));
        Result t = RunBounded({"t", archive}, dir.path(), {"TMPDIR=" + tmp.toUtf8()});
        QVERIFY2(t.exitCode == 0, t.err.constData());
        QVERIFY(!QFileInfo::exists(stale));
        QCOMPARE(AllEntries(victim), (QStringList{"keep.txt", "sub", "sub/deep.txt"}));
        QCOMPARE(ReadFile(victim + "/keep.txt"), QByteArray("keep"));
    }

    // The private work folder itself is never used when it is a link or
    // open to others: a link is refused with one line and a failing exit,
    // a folder of this user open to others is made private again.
    void privateWorkFolderMustBeOurs_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("t") << "t";
        QTest::newRow("x") << "x";
        QTest::newRow("a") << "a";
    }

    void privateWorkFolderMustBeOurs()
    {
        QFETCH(QString, command);
        QTemporaryDir dir;
        const QString tmp = dir.path() + "/tmp", victim = dir.path() + "/victim";
        WriteFile(victim + "/keep.txt", "keep");
        QVERIFY(QDir().mkpath(tmp));
        QVERIFY(QFile::link(victim, PrivateFolder(tmp)));
        const QString archive = dir.path() + "/s.arc";
        WriteArchive(archive, Stored({{"one.txt", "one"}}));
        WriteFile(dir.path() + "/new.txt", "new");
        QStringList args = {command, archive};
        if (command == "x")
            args << "-dp" + dir.path() + "/out";
        if (command == "a")
            args << dir.path() + "/new.txt";
        Result r = RunBounded(args, dir.path(), {"TMPDIR=" + tmp.toUtf8()});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.err.count('\n'), 1);
        QVERIFY2(r.err.contains("is a link or not a folder"), r.err.constData());
        QCOMPARE(AllEntries(victim), QStringList{"keep.txt"});

        // Open to others: made 0700 and used.
        QVERIFY(QFile::remove(PrivateFolder(tmp)));
        QVERIFY(QDir().mkpath(PrivateFolder(tmp)));
        QVERIFY(::chmod(QFile::encodeName(PrivateFolder(tmp)).constData(), 0777) == 0);
        r = RunBounded(args, dir.path(), {"TMPDIR=" + tmp.toUtf8()});
        QVERIFY2(r.exitCode == 0, r.err.constData());
        struct stat st;
        QVERIFY(::stat(QFile::encodeName(PrivateFolder(tmp)).constData(), &st) == 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0700));
    }

    // A new archive is written under a name nobody can guess: a link put
    // at the name earlier releases used (".NAME.arctmp-PID") is left as it
    // is, the file it points to is not written, and the archive that comes
    // out is a regular file with the mode the umask gives a new file.
    void newArchiveIsNotWrittenThroughALink_data()
    {
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("mode");
        QTest::newRow("umask 022") << 022 << 0644;
        QTest::newRow("umask 002") << 002 << 0664;
        QTest::newRow("umask 077") << 077 << 0600;
    }

    void newArchiveIsNotWrittenThroughALink()
    {
        QFETCH(int, mask);
        QFETCH(int, mode);
        QTemporaryDir dir;
        const QString victim = dir.path() + "/victim.txt";
        WriteFile(victim, "precious");
        WriteFile(dir.path() + "/src/a.txt", "new");
        HeldRun run;
        QVERIFY(run.Start({"a", "new.arc", "src/a.txt", "-m0"}, dir.path(), {"TMPDIR=" + dir.path().toUtf8()},
                          mode_t(mask)));
        const QString old = dir.path() + "/.new.arc.arctmp-" + QString::number(run.pid);
        QVERIFY(QFile::link(victim, old));
        QCOMPARE(run.Release(), 0);
        QCOMPARE(ReadFile(victim), QByteArray("precious"));
        QVERIFY(QFileInfo(old).isSymLink());
        struct stat st;
        QVERIFY(::lstat(QFile::encodeName(dir.path() + "/new.arc").constData(), &st) == 0);
        QVERIFY(S_ISREG(st.st_mode));
        QCOMPARE(int(st.st_mode & 0777), mode);
        QCOMPARE(AllEntries(dir.path()),
                 (QStringList{QFileInfo(old).fileName(), QFileInfo(PrivateFolder(dir.path())).fileName(),
                              "new.arc", "src", "src/a.txt", "victim.txt"}));
        Result x = RunBounded({"x", "new.arc", "-dpout"}, dir.path(), {"TMPDIR=" + dir.path().toUtf8()});
        QVERIFY2(x.exitCode == 0, x.err.constData());
        QCOMPARE(ReadFile(dir.path() + "/out/src/a.txt"), QByteArray("new"));
    }

    // Temporary archives of runs killed outright go with the next a on
    // that archive, but only regular files of this user with one link
    // whose run has ended; a link of such a name (and what it points to)
    // stays, and so does the temporary file of a run that still goes.
    void staleArchiveTemporariesAreOnlyOurs()
    {
        QTemporaryDir dir;
        const QString victim = dir.path() + "/victim.txt";
        WriteFile(victim, "precious");
        WriteFile(dir.path() + "/src/a.txt", "new");
        const QString base = dir.path() + "/.new.arc.arctmp-";
        const QString dead = QString::number(DeadPid());
        const QString staleNew = base + dead + "-AbCdEfGhIjKl", staleOld = base + dead;
        const QString linked = base + dead + "-LinkLinkLink", twice = base + dead + "-TwiceTwice12";
        const QString live = base + QString::number(getpid()) + "-LiveLiveLive";
        WriteFile(staleNew, "left");
        WriteFile(staleOld, "left");
        WriteFile(live, "running");
        WriteFile(dir.path() + "/other.txt", "hard");
        QVERIFY(::link(QFile::encodeName(dir.path() + "/other.txt").constData(),
                       QFile::encodeName(twice).constData()) == 0);
        QVERIFY(QFile::link(victim, linked));
        Result a =
            RunBounded({"a", "new.arc", "src/a.txt", "-m0"}, dir.path(), {"TMPDIR=" + dir.path().toUtf8()});
        QVERIFY2(a.exitCode == 0, a.err.constData());
        QVERIFY(!QFileInfo::exists(staleNew));
        QVERIFY(!QFileInfo::exists(staleOld));
        QVERIFY(QFileInfo(linked).isSymLink());
        QCOMPARE(ReadFile(victim), QByteArray("precious"));
        QCOMPARE(ReadFile(twice), QByteArray("hard"));
        QCOMPARE(ReadFile(live), QByteArray("running"));
    }

    // l shows control characters of names as escapes, byte by byte: C0,
    // DEL, C1 (two bytes in UTF-8) and bytes that are not UTF-8; other
    // letters as they are.
    void listingEscapesControlCharacters_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("shown");
        // clang-format off
        QTest::newRow("escape sequence")    << QByteArray("a\x1b[2Jb")         << QByteArray("a\\x1B[2Jb");
        QTest::newRow("delete")             << QByteArray("a\x7f" "b")          << QByteArray("a\\x7Fb");
        QTest::newRow("C1 CSI")             << QByteArray("a\xc2\x9b" "2Jb")   << QByteArray("a\\xC2\\x9B2Jb");
        QTest::newRow("C1 next line")       << QByteArray("a\xc2\x85" "b")     << QByteArray("a\\xC2\\x85b");
        QTest::newRow("C1 first")           << QByteArray("\xc2\x80")          << QByteArray("\\xC2\\x80");
        QTest::newRow("lone CSI byte")      << QByteArray("a\x9b" "2Jb")        << QByteArray("a\\x9B2Jb");
        QTest::newRow("cut sequence")       << QByteArray("a\xc3")              << QByteArray("a\\xC3");
        QTest::newRow("overlong slash")     << QByteArray("a\xc0\xaf" "b")     << QByteArray("a\\xC0\\xAFb");
        QTest::newRow("surrogate")          << QByteArray("a\xed\xa0\x80")    << QByteArray("a\\xED\\xA0\\x80");
        QTest::newRow("letters stay")       << QByteArray("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0")
                                            << QByteArray("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0");
        // clang-format on
    }

    void listingEscapesControlCharacters()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, shown);
        QTemporaryDir dir;
        const QString archive = dir.path() + "/l.arc";
        WriteArchive(archive, Stored({{name, "x"}}));
        Result l = RunBounded({"l", archive}, dir.path());
        QCOMPARE(l.exitCode, 0);
        const QList<QByteArray> lines = l.out.split('\n');
        QVERIFY(lines.size() > 2);
        QVERIFY2(lines[2].endsWith("  " + shown), lines[2].constData());
        for (char c : lines[2])
            QVERIFY2(quint8(c) >= 0x20 && quint8(c) != 0x7F, lines[2].constData());
    }
};

QTEST_GUILESS_MAIN(TestArcHostile)
#include "tst_archostile.moc"
