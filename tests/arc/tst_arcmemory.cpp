// Small crafted archives that ask for gigabytes: records of millions of
// entries or of long shared names, blocks listed over one another, stage
// heads that declare outputs, windows and levels beyond the limit. Each is
// made here byte by byte (every checksum right, only the content lies) and
// run through the built res/arc under arc_peak, which reports the run's
// peak resident set (wait4): each must be refused with one clear line and
// exit 1, and stay below the -ld limit plus what the program itself holds.
// This is a bound of memory, never of time.
#include "arctest.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <lzma.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace arctest;

namespace {

constexpr quint64 MB = 1ull << 20;
// What res/arc holds of its own (code, libraries, buffers) besides what a
// limit allows: a refusal never comes near it.
constexpr quint64 kOwnMemory = 48 * MB;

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

QByteArray U64(quint64 v) { return U32(quint32(v)) + U32(quint32(v >> 32)); }

QByteArray Str(const QByteArray& s) { return Var(quint64(s.size())) + s; }

// The columns packed as a part of version 4 holds them: the time, the
// unpacked size, coder 1, the dictionary and raw LZMA2.
QByteArray PackedRecord(const QByteArray& columns)
{
    const quint32 dict = quint32(std::clamp<qint64>(columns.size(), 4096, 64 * MB));
    lzma_options_lzma o;
    lzma_lzma_preset(&o, 1);
    o.dict_size = dict;
    o.lc = 0;
    o.lp = 0;
    o.pb = 0;
    lzma_filter f[2] = {{LZMA_FILTER_LZMA2, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
    QByteArray packed(int(lzma_stream_buffer_bound(size_t(columns.size()))), '\0');
    size_t used = 0;
    if (lzma_raw_buffer_encode(f, nullptr, reinterpret_cast<const uint8_t*>(columns.constData()),
                               size_t(columns.size()), reinterpret_cast<uint8_t*>(packed.data()), &used,
                               size_t(packed.size())) != LZMA_OK)
        qFatal("cannot pack the crafted record");
    packed.resize(int(used));
    return U64(1700000000ull * 1000000000ull) + Var(quint64(columns.size())) + QByteArray(1, 1) + U32(dict) +
           packed;
}

// One part: head, data, record, tail.
QByteArray Part(const QByteArray& data, const QByteArray& record, quint32 version = 4)
{
    QByteArray head = "ZPRT" + U32(version) + U64(quint64(data.size())) + U64(quint64(record.size()));
    head += U32(Crc32(head)) + U32(0);
    const quint64 length = quint64(head.size() + data.size() + record.size() + 16);
    return head + data + record + "ZEND" + U32(Crc32(record)) + U64(length);
}

QByteArray Archive(const QByteArrayList& parts)
{
    QByteArray out("ZARC\x1A\n\x01\x00", 8);
    for (const QByteArray& p : parts)
        out += p;
    return out;
}

// A block of the columns: chain, used, offset, length, file count.
QByteArray BlockColumn(const QByteArray& chain, quint64 offset, quint64 length, quint64 files)
{
    return Str(chain) + Str(chain) + Var(offset) + Var(length) + Var(files);
}

// The columns of one stored block of `files` empty files named by `names`
// (each already coded: shared count and rest), and of `folders` folders.
QByteArray Columns(quint64 files, const QByteArray& names, quint64 folders = 0,
                   const QByteArray& folderNames = {})
{
    QByteArray c = Var(1) + BlockColumn("", 0, 0, files) + Var(folders) + names;
    c += QByteArray(qsizetype(files), '\0');     // sizes
    c += QByteArray(qsizetype(files), '\0');     // times
    c += QByteArray(qsizetype(files), '\0');     // modes
    c += QByteArray(qsizetype(4 * files), '\0'); // checksums
    c += folderNames;
    c += QByteArray(qsizetype(2 * folders), '\0'); // times and modes
    return c;
}

// `count` names coded one after another: the first `first`, each later one
// sharing `share` bytes with the one before and adding `rest`.
QByteArray Names(quint64 count, const QByteArray& first, quint64 share, const QByteArray& rest)
{
    QByteArray one = Var(share) + Str(rest);
    QByteArray out = Var(0) + Str(first);
    out.reserve(out.size() + qsizetype((count - 1) * quint64(one.size())));
    for (quint64 i = 1; i < count; ++i)
        out += one;
    return out;
}

// `count` names "PREFIX0", "PREFIX1"... coded whole.
QByteArray NumberedNames(int count, const QByteArray& prefix)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += Var(0) + Str(prefix + QByteArray::number(i));
    return out;
}

// An archive of one block of one chunk (`coded`, as the chain's last stage
// reads it) holding one file "f" of `size` bytes whose CRC-32 is `crc`.
QByteArray OneChunk(const QByteArray& chain, const QByteArray& coded, quint64 size, quint32 crc)
{
    const QByteArray data = U64(size) + U64(quint64(coded.size())) + U32(Crc32(coded)) + coded;
    QByteArray c = Var(1) + BlockColumn(chain, 0, quint64(data.size()), 1) + Var(0);
    c += Var(0) + Str("f") + Var(size) + Var(0) + Var(0644) + U32(crc);
    return Archive({Part(data, PackedRecord(c))});
}

// A stored chunk of `bytes`, as a block's data holds it.
QByteArray StoredChunk(const QByteArray& bytes)
{
    return U64(quint64(bytes.size())) + U64(quint64(bytes.size())) + U32(Crc32(bytes)) + bytes;
}

// An archive whose data is two stored chunks, "hello" and "world", and whose
// record lists two stored blocks at the given places, each of one file (of
// `sizeB` bytes for the second).
QByteArray TwoBlocks(quint64 offsetA, quint64 lengthA, quint64 offsetB, quint64 lengthB, quint64 sizeA,
                     quint64 sizeB, quint32 crcA, quint32 crcB)
{
    const QByteArray data = StoredChunk("hello") + StoredChunk("world");
    QByteArray c =
        Var(2) + BlockColumn("", offsetA, lengthA, 1) + BlockColumn("", offsetB, lengthB, 1) + Var(0);
    c += Var(0) + Str("a") + Var(0) + Str("b");
    c += Var(sizeA) + Var(sizeB) + Var(0) + Var(0) + Var(0644) + Var(0644) + U32(crcA) + U32(crcB);
    return Archive({Part(data, PackedRecord(c))});
}

struct Measured {
    int exitCode = -1;
    qint64 peak = 0; // bytes resident at most: the run and what it waited for
    QByteArray out, err;
};

// Runs res/arc through arc_peak (a small program of its own, so that what
// this test holds is not counted in the child's peak) and waits for it,
// however long it takes.
Measured RunMeasured(const QStringList& args, const QString& cwd)
{
    Measured r;
    QByteArray peakTool = (QCoreApplication::applicationDirPath() + "/arc_peak").toLocal8Bit();
    std::vector<QByteArray> store{peakTool, ArcPath().toLocal8Bit()};
    for (const QString& a : args)
        store.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& s : store)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    const QString outFile = cwd + "/run.out", errFile = cwd + "/run.err";
    const QByteArray outPath = outFile.toLocal8Bit(), errPath = errFile.toLocal8Bit(),
                     dir = cwd.toLocal8Bit();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, outPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, errPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&fa, dir.constData());
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, peakTool.constData(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return r;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.out = ReadFile(outFile);
    QByteArray err = ReadFile(errFile).trimmed();
    QFile::remove(outFile);
    QFile::remove(errFile);
    // arc_peak's line comes last, after res/arc's own messages.
    const qsizetype nl = err.lastIndexOf('\n');
    const QList<QByteArray> words = err.mid(nl + 1).split(' ');
    r.err = nl < 0 ? QByteArray() : err.left(nl);
    if (words.size() == 4 && words[0] == "peak" && words[2] == "exit") {
        r.peak = words[1].toLongLong();
        r.exitCode = words[3].toInt();
    }
    return r;
}

// The commands that read an archive, each under -ld`limitMb`: l, t, x,
// and j of it onto an archive of no part.
QList<QStringList> Readers(const QString& dir, const QString& archive, int limitMb)
{
    const QString ld = "-ld" + QString::number(limitMb) + "mb";
    const QString empty = dir + "/empty.arc";
    WriteFile(empty, Archive({}));
    return {{"l", archive, ld},
            {"t", archive, ld},
            {"x", archive, ld, "-dp" + dir + "/out"},
            {"j", ld, empty, archive}};
}

} // namespace

class TestArcMemory : public QObject {
    Q_OBJECT

private slots:
    // A record whose entries, as the reader makes them, take far more
    // than its bytes: refused by every reader before they are made.
    void recordsBeyondTheLimitAreRefused_data()
    {
        QTest::addColumn<QByteArray>("columns");
        const QByteArray longName(4000, 'n');
        // clang-format off
        QTest::newRow("two million files")   << Columns(2000000, Names(2000000, "f", 1, ""));
        QTest::newRow("long shared names")   << Columns(30000, Names(30000, longName, 4000, "a"));
        QTest::newRow("two million folders") << Columns(0, {}, 2000000, Names(2000000, "d", 1, ""));
        // clang-format on
    }

    void recordsBeyondTheLimitAreRefused()
    {
        QFETCH(QByteArray, columns);
        QTemporaryDir dir;
        const QString archive = dir.path() + "/r.arc";
        WriteFile(archive, Archive({Part({}, PackedRecord(columns))}));
        QVERIFY(QFileInfo(archive).size() < 200 * 1024);
        const int limitMb = 16;
        for (const QStringList& args : Readers(dir.path(), archive, limitMb)) {
            const Measured r = RunMeasured(args, dir.path());
            QVERIFY2(r.exitCode == 1, qPrintable(args.join(' ') + ": exit " + QString::number(r.exitCode)));
            QVERIFY2(r.err.contains("part record: needs more than the -ld limit (16 MB) to read"),
                     r.err.constData());
            QVERIFY2(quint64(r.peak) < limitMb * MB + kOwnMemory,
                     qPrintable(args.join(' ') + ": peak " + QString::number(r.peak >> 20) + " MB"));
        }
        QCOMPARE(QDir(dir.path() + "/out").entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    }

    // Stage heads that declare outputs the data does not back: nothing is
    // allocated for what is only declared, and a real output is not held
    // twice. Under -ld64mb.
    void declaredOutputsTakeNoMemory_data()
    {
        QTest::addColumn<QByteArray>("chain");
        QTest::addColumn<QByteArray>("coded");
        QTest::addColumn<QByteArray>("contents"); // what the file holds when the chunk is sound
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("message");
        const QByteArray junk(100, 'j');
        const QByteArray same(60 * MB, 'a');
        // clang-format off
        QTest::newRow("lzma declares 512 MB")      << QByteArray("lzma")
            << QByteArray(1, 1) + Var(512 * MB) + U32(1 * MB) + junk << QByteArray() << 1 << QByteArray("lzma: needs 512 MB to unpack, more than the -ld limit");
        QTest::newRow("rep declares 512 MB")       << QByteArray("rep")
            << QByteArray(1, 2) + Var(512 * MB) + Var(1 * MB) + Var(1) + "a" + Var(512 * MB) + Var(2)
            << QByteArray() << 1 << QByteArray("rep: needs 512 MB to unpack, more than the -ld limit");
        QTest::newRow("rep repeats a byte 60 MB")  << QByteArray("rep")
            << QByteArray(1, 2) + Var(60 * MB) + Var(1 * MB) + Var(1) + "a" + Var(60 * MB - 1) + Var(1)
            << same << 0 << QByteArray();
        // clang-format on
    }

    void declaredOutputsTakeNoMemory()
    {
        QFETCH(QByteArray, chain);
        QFETCH(QByteArray, coded);
        QFETCH(QByteArray, contents);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, message);
        QTemporaryDir dir;
        const QString archive = dir.path() + "/s.arc";
        const quint64 size = contents.isEmpty() ? 1000 : quint64(contents.size());
        WriteFile(archive, OneChunk(chain, coded, size, contents.isEmpty() ? 0 : Crc32(contents)));
        QVERIFY(QFileInfo(archive).size() < 1024);
        const int limitMb = 64;
        for (const QStringList& args : Readers(dir.path(), archive, limitMb).mid(1, 2)) {
            const Measured r = RunMeasured(args, dir.path());
            QVERIFY2(r.exitCode == exitCode, qPrintable(args.join(' ') + ": " + r.err));
            QVERIFY2(r.err.contains(message), r.err.constData());
            QVERIFY2(quint64(r.peak) < limitMb * MB + kOwnMemory,
                     qPrintable(args.join(' ') + ": peak " + QString::number(r.peak >> 20) + " MB"));
        }
    }

    // Without -ld, the limit is the same whatever the block's chain text
    // declares its stages need: a chunk that asks for more than it is
    // refused before anything is allocated.
    void theDefaultLimitIgnoresTheChainText_data()
    {
        QTest::addColumn<QByteArray>("chain");
        QTest::newRow("lzma alone") << QByteArray("lzma");
        QTest::newRow("a large window declared") << QByteArray("rep:4gb+rep:4gb+lzma");
        QTest::newRow("a large model declared") << QByteArray("ppmd:mem4gb+lzma:d1536mb");
    }

    void theDefaultLimitIgnoresTheChainText()
    {
        QFETCH(QByteArray, chain);
        QTemporaryDir dir;
        const QString archive = dir.path() + "/d.arc";
        // An lzma chunk of a 3 GB output: above the default limit (and the
        // largest chunk).
        const QByteArray coded = QByteArray(1, 1) + Var(3ull << 30) + U32(1 * MB) + QByteArray(100, 'j');
        WriteFile(archive, OneChunk(chain, coded, 1000, 0));
        for (const QStringList& args :
             {QStringList{"t", archive}, QStringList{"x", archive, "-dp" + dir.path() + "/out"}}) {
            const Measured r = RunMeasured(args, dir.path());
            QVERIFY2(r.exitCode == 1, qPrintable(args.join(' ') + ": " + r.err));
            QVERIFY2(r.err.contains("lzma: needs 3072 MB to unpack, more than the -ld limit"),
                     r.err.constData());
            QVERIFY2(quint64(r.peak) < 64 * MB + kOwnMemory,
                     qPrintable(args.join(' ') + ": peak " + QString::number(r.peak >> 20) + " MB"));
        }
    }

    // Blocks that share packed bytes are refused as a damaged record: one
    // packed range is never unpacked for many blocks. Blocks side by side,
    // and a block of empty files at another's place, are sound.
    void overlappingBlocksAreRefused_data()
    {
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<bool>("sound");
        const quint64 one = quint64(StoredChunk("hello").size());
        const quint32 hello = Crc32("hello"), world = Crc32("world"), both = Crc32("helloworld");
        // clang-format off
        QTest::newRow("the same range twice")   << TwoBlocks(0, one, 0, one, 5, 5, hello, hello)        << false;
        QTest::newRow("one inside the other")   << TwoBlocks(0, 2 * one, one, one, 10, 5, both, world) << false;
        QTest::newRow("sharing their ends")     << TwoBlocks(0, one + 1, one, one, 5, 5, hello, world) << false;
        QTest::newRow("side by side")           << TwoBlocks(0, one, one, one, 5, 5, hello, world)     << true;
        QTest::newRow("empty at another's place") << TwoBlocks(0, 2 * one, 0, 0, 10, 0, both, 0)      << true;
        // clang-format on
    }

    void overlappingBlocksAreRefused()
    {
        QFETCH(QByteArray, archive);
        QFETCH(bool, sound);
        QTemporaryDir dir;
        const QString path = dir.path() + "/o.arc";
        WriteFile(path, archive);
        for (const QStringList& args : Readers(dir.path(), path, 64)) {
            const Measured r = RunMeasured(args, dir.path());
            QVERIFY2(r.exitCode == (sound ? 0 : 1), qPrintable(args.join(' ') + ": " + r.err));
            if (!sound)
                QVERIFY2(r.err.contains("damaged part record (blocks overlap)"), r.err.constData());
        }
        const QStringList out = QDir(dir.path() + "/out").entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
        const QStringList expected = sound ? QStringList{"a", "b"} : QStringList();
        QCOMPARE(out, expected);
    }

    // A zpaq block is refused up front when its level needs more than -ld
    // (as every other stage refuses one), and unpacked when it fits.
    void zpaqBlocksKeepToTheLimit_data()
    {
        QTest::addColumn<QString>("limit");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("level 1 under -ld8mb") << "-ld8mb" << 1;
        QTest::newRow("level 1 under -ld200mb") << "-ld200mb" << 0;
    }

    void zpaqBlocksKeepToTheLimit()
    {
        QFETCH(QString, limit);
        QFETCH(int, exitCode);
        if (QStandardPaths::findExecutable("zpaq").isEmpty())
            QSKIP("the zpaq program is not installed");
        QTemporaryDir dir;
        WriteFile(dir.path() + "/in/a.txt", QByteArray("zpaq keeps to the limit\n").repeated(2000));
        const QString archive = dir.path() + "/z.arc";
        const Result a = RunArc({"a", "-m=zpaq:m1", "-ep1", archive, dir.path() + "/in/a.txt"}, dir.path(),
                                {"TMPDIR=" + dir.path().toUtf8()});
        QVERIFY2(a.exitCode == 0, a.err.constData());
        for (const QStringList& args : {QStringList{"t", archive, limit},
                                        QStringList{"x", archive, limit, "-dp" + dir.path() + "/out"}}) {
            const Measured r = RunMeasured(args, dir.path());
            QVERIFY2(r.exitCode == exitCode, qPrintable(args.join(' ') + ": " + r.err));
            if (exitCode)
                QVERIFY2(r.err.contains("zpaq: needs 128 MB to unpack, more than the -ld limit (8 MB)"),
                         r.err.constData());
        }
        QCOMPARE(QFileInfo::exists(dir.path() + "/out/a.txt"), exitCode == 0);
    }

    // The repetition filters write the window the data needed, not the one
    // they were given: a small block packed with a window of 512 MB unpacks
    // under a small -ld, in one chunk or across several (whose repeats
    // reach back into the chunks before).
    void repetitionWindowsFitTheData_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("packLimit");
        // clang-format off
        QTest::newRow("rep, one chunk")          << "-m=rep:512mb+lzma"  << "-lc1gb";
        QTest::newRow("srep393a, one chunk")     << "-m=srep393a+lzma"   << "-lc1gb";
        QTest::newRow("rep, chunks of 4 MB")     << "-m=rep:512mb+lzma"  << "-lc32mb";
        QTest::newRow("srep393a, chunks of 4 MB") << "-m=srep393a+lzma"  << "-lc32mb";
        // clang-format on
    }

    void repetitionWindowsFitTheData()
    {
        QFETCH(QString, method);
        QFETCH(QString, packLimit);
        QTemporaryDir dir;
        // 12 MB: random pieces, each seen again further on (across chunks).
        QByteArray data;
        quint32 x = 12345;
        QByteArray piece;
        for (int i = 0; i < 256 * 1024; ++i) {
            x = x * 1103515245u + 12345u;
            piece += char(x >> 24);
        }
        for (int i = 0; i < 48; ++i)
            data += i % 3 == 2 ? piece : piece.mid(i * 1000) + piece.left(i * 1000);
        WriteFile(dir.path() + "/in/d.bin", data);
        const QString archive = dir.path() + "/w.arc";
        const Result a = RunArc({"a", method, packLimit, "-ld1gb", "-ep1", archive, dir.path() + "/in/d.bin"},
                                dir.path(), {"TMPDIR=" + dir.path().toUtf8()});
        QVERIFY2(a.exitCode == 0, a.err.constData());
        QVERIFY(QFileInfo(archive).size() < data.size() / 2);
        const Measured t = RunMeasured({"t", archive, "-ld16mb"}, dir.path());
        QVERIFY2(t.exitCode == 0, t.err.constData());
        const Measured x2 = RunMeasured({"x", archive, "-ld16mb", "-dp" + dir.path() + "/out"}, dir.path());
        QVERIFY2(x2.exitCode == 0, x2.err.constData());
        QCOMPARE(ReadFile(dir.path() + "/out/d.bin"), data);
    }

    // A chunk is held whole once unpacked: one that unpacks to more than -ld
    // is refused however few bytes it was packed to, and unpacks under a
    // limit that holds it.
    void chunksBeyondTheLimitAreRefused_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("t") << "t";
        QTest::newRow("x") << "x";
    }

    void chunksBeyondTheLimitAreRefused()
    {
        QFETCH(QString, command);
        QTemporaryDir dir;
        const QByteArray data(40 * 1024 * 1024, '\0');
        WriteFile(dir.path() + "/in/z.bin", data);
        const QString archive = dir.path() + "/z.arc";
        const Result a = RunArc({"a", "-m=rep:4mb", "-lc1gb", "-ep1", archive, dir.path() + "/in/z.bin"},
                                dir.path(), {"TMPDIR=" + dir.path().toUtf8()});
        QVERIFY2(a.exitCode == 0, a.err.constData());
        QVERIFY(QFileInfo(archive).size() < 4096);
        QStringList args = {command, archive, "-ld16mb"};
        if (command == "x")
            args << "-dp" + dir.path() + "/out";
        const Measured refused = RunMeasured(args, dir.path());
        QVERIFY2(refused.exitCode != 0, refused.err.constData());
        QVERIFY2(refused.err.contains("more than the -ld limit"), refused.err.constData());
        QVERIFY2(quint64(refused.peak) < 16 * MB + kOwnMemory, qPrintable(QString::number(refused.peak)));
        QVERIFY(!QFileInfo::exists(dir.path() + "/out/z.bin"));
        args[2] = "-ld64mb";
        const Measured within = RunMeasured(args, dir.path());
        QVERIFY2(within.exitCode == 0, within.err.constData());
        if (command == "x")
            QCOMPARE(QFileInfo(dir.path() + "/out/z.bin").size(), qint64(data.size()));
    }

    // The same kinds of records, small enough, are read as always.
    void recordsWithinTheLimitAreRead()
    {
        QTemporaryDir dir;
        const QString archive = dir.path() + "/r.arc";
        WriteFile(archive, Archive({Part({}, PackedRecord(Columns(1000, NumberedNames(1000, "f"), 10,
                                                                  NumberedNames(10, "d"))))}));
        const Measured l = RunMeasured({"l", archive, "-ld16mb"}, dir.path());
        QCOMPARE(l.exitCode, 0);
        QVERIFY2(l.out.contains("1000 files, 0 bytes, 1 parts"), l.out.constData());
        const Measured t = RunMeasured({"t", archive, "-ld16mb"}, dir.path());
        QVERIFY2(t.exitCode == 0, t.err.constData());
        const Measured x = RunMeasured({"x", archive, "-ld16mb", "-dp" + dir.path() + "/out"}, dir.path());
        QVERIFY2(x.exitCode == 0, x.err.constData());
        QCOMPARE(QDir(dir.path() + "/out").entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 1010);
        const Measured j = RunMeasured(Readers(dir.path(), archive, 16).last(), dir.path());
        QVERIFY2(j.exitCode == 0, j.err.constData());
    }
};

QTEST_GUILESS_MAIN(TestArcMemory)
#include "tst_arcmemory.moc"
