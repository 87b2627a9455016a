// t and x unpack the independent blocks of an archive several at once. A
// run on four threads (and one on the machine's cores) must give exactly
// what a run on one thread gives: the same exit status, the same lines on
// stdout and stderr in the same order, and for x the same files with the
// same contents, times and modes, the same refusals and the same copy where
// a later part stores a name again. The archives are real ones, written by
// res/arc a part at a time with a different method each, some damaged.
#include "arctest.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

using namespace arctest;

namespace {

// One part: the switches of its `a` run (separated by "|"), and the files
// (below the fixture tree) it adds.
struct PartSpec {
    const char* switches;
    const char* masks;
};

// A byte of a chunk's stored data flipped: the part (0-based), the chunk
// within the part's data (0-based) and how far into that chunk's data.
// With `sealed` the chunk's checksum is made to match again, so that the
// damage reaches the stage that unpacks it.
struct Damage {
    int part = -1;
    int chunk = 0;
    int offset = 0;
    bool sealed = false;
};

constexpr int kPartHead = 32;  // a part's head, before its first chunk
constexpr int kChunkHead = 20; // raw size (8), stored size (8), CRC-32 (4)

quint64 U64At(const QByteArray& b, qint64 at)
{
    quint64 v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | quint8(b[at + i]);
    return v;
}

void PutU32At(QByteArray* b, qint64 at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        (*b)[at + i] = char(v >> (8 * i));
}

// Where the data of chunk `index` of the part at `partStart` begins.
qint64 ChunkData(const QByteArray& archive, qint64 partStart, int index)
{
    qint64 at = partStart + kPartHead;
    for (int i = 0; i < index; ++i) {
        if (at + kChunkHead > archive.size())
            return -1;
        at += kChunkHead + qint64(U64At(archive, at + 8));
    }
    return at + kChunkHead <= archive.size() ? at + kChunkHead : -1;
}

// Files of a few MB that pack into several chunks under -lc8m (chunks of
// 1 MB), and text enough for the context-mixing blocks.
void AddLargeFiles(const QString& root)
{
    QRandomGenerator rng(7);
    const char* words[] = {"block ", "side ", "by ", "thread ", "limit\n", "chunk ", "order ", "write "};
    QByteArray text;
    while (text.size() < 2600000)
        text += words[rng.bounded(8)] + QByteArray::number(rng.bounded(1000)) + ' ';
    WriteFile(root + "/big/long.txt", text);
    QByteArray mixed;
    while (mixed.size() < 1500000)
        mixed += char(rng.bounded(64)) + text.mid(int(rng.bounded(100000)), 40);
    WriteFile(root + "/big/mixed.bin", mixed);
}

// What a run shows: status and both streams.
QString Shown(const Result& r)
{
    return QString("exit %1\n--- stdout\n%2--- stderr\n%3")
        .arg(r.exitCode)
        .arg(QString::fromUtf8(r.out), QString::fromUtf8(r.err));
}

// Every entry below root: name, then contents' CRC, size, time and mode.
QStringList TreeState(const QString& root)
{
    QStringList lines;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo fi(path);
        QString line = QDir(root).relativeFilePath(path);
        line += QString(" mode %1").arg(int(fi.permissions()), 0, 16);
        // A folder's time is that of the last file made in it.
        if (fi.isFile())
            line += QString(" time %1 size %2 crc %3")
                        .arg(fi.lastModified().toMSecsSinceEpoch())
                        .arg(fi.size())
                        .arg(Crc32(ReadFile(path)));
        lines << line;
    }
    lines.sort();
    return lines;
}

struct Fixture {
    Workspace ws;
    QString archive = "res/blocks.arc";

    // Writes the archive part by part; returns false (with a message) when
    // a part could not be written.
    bool Make(const QList<PartSpec>& parts, const Damage& damage, QString* why)
    {
        AddLargeFiles(ws.work);
        QList<qint64> starts;
        for (const PartSpec& p : parts) {
            const QFileInfo before(ws.program + "/" + archive);
            starts << (before.exists() ? before.size() : 8);
            QStringList args = {"a", "-ep1"};
            args += QString(p.switches).split('|', Qt::SkipEmptyParts);
            args << archive;
            for (const QString& m : QString(p.masks).split(' ', Qt::SkipEmptyParts))
                args << ws.work + "/" + m;
            const Result r = RunArc(args, ws.program);
            if (r.exitCode != 0) {
                *why = "a " + args.join(' ') + ": " + Shown(r);
                return false;
            }
            // A later part that stores a name again: the newer copy.
            WriteFile(ws.work + "/text.txt", ReadFile(ws.work + "/text.txt") + "changed " +
                                                 QByteArray::number(starts.size()) + "\n");
        }
        if (damage.part >= 0) {
            QByteArray bytes = ReadFile(ws.program + "/" + archive);
            const qint64 at = ChunkData(bytes, starts[damage.part], damage.chunk);
            if (at < 0 || at + damage.offset >= bytes.size()) {
                *why = "no such chunk to damage";
                return false;
            }
            bytes[at + damage.offset] = char(bytes[at + damage.offset] ^ 0x5A);
            if (damage.sealed)
                PutU32At(&bytes, at - 4, Crc32(bytes.mid(at, qint64(U64At(bytes, at - 12)))));
            WriteFile(ws.program + "/" + archive, bytes);
        }
        return true;
    }

    Result Test(const QStringList& extra)
    {
        return RunArc(QStringList{"t"} + extra + QStringList{archive}, ws.program);
    }

    // x into a fresh folder that already holds one file of a stored name
    // (never overwritten, reported); *tree receives what the folder holds.
    Result Extract(const QStringList& extra, const QString& folder, QStringList* tree)
    {
        const QString dest = ws.dir.path() + "/" + folder;
        WriteFile(dest + "/noext", "there before the run\n");
        QFile before(dest + "/noext");
        if (!before.open(QIODevice::ReadWrite) ||
            !before.setFileTime(QDateTime::fromSecsSinceEpoch(1700000000), QFileDevice::FileModificationTime))
            qWarning("cannot set the time of %s", qPrintable(before.fileName()));
        before.close();
        const Result r = RunArc(QStringList{"x"} + extra + QStringList{archive, "-dp" + dest}, ws.program);
        *tree = TreeState(dest);
        return r;
    }
};

} // namespace

Q_DECLARE_METATYPE(QList<PartSpec>)

class TstArcSideBySide : public QObject {
    Q_OBJECT

private slots:
    void sameAsOneThread_data();
    void sameAsOneThread();
    void oneAtATimeUnderTightLimit();
};

void TstArcSideBySide::sameAsOneThread_data()
{
    QTest::addColumn<QList<PartSpec>>("parts");
    QTest::addColumn<int>("damagedPart");
    QTest::addColumn<int>("damagedChunk");
    QTest::addColumn<bool>("sealed");

    const QList<PartSpec> methods = {{"-m=lzma", "*.txt sub/*"},
                                     {"-m=ppmd:o6:mem16mb", "big/long.txt .hidden/*"},
                                     {"-m=lpaq8:2", "*.exe *.bmp *.txt"},
                                     {"-m0", "rand.bin noext"},
                                     {"-m=lzma:d1mb", "*.txt"}};
    QTest::newRow("lzma, ppmd, lpaq8, stored, lzma") << methods << -1 << 0 << false;
    QTest::newRow("the ppmd block damaged") << methods << 1 << 0 << false;
    QTest::newRow("the first block damaged") << methods << 0 << 0 << false;
    QTest::newRow("the last block damaged") << methods << 4 << 0 << false;
    QTest::newRow("the lpaq8 stream damaged") << methods << 2 << 0 << true;
    QTest::newRow("the ppmd stream damaged") << methods << 1 << 0 << true;

    // Blocks of several chunks (1 MB under -lc8m): a chunk after the first
    // damaged, so the block has handed chunks over before it fails.
    const QList<PartSpec> chunked = {{"-lc8m|-m=lzma:d1mb", "big/*"},
                                     {"-lc8m|-m=ppmd:o4:mem1mb", "big/long.txt"},
                                     {"-m=rep:1mb+lzma", "*.txt *.exe noext"}};
    QTest::newRow("chunked blocks") << chunked << -1 << 0 << false;
    QTest::newRow("third chunk of an lzma block damaged") << chunked << 0 << 2 << false;
    QTest::newRow("third lzma stream of a block damaged") << chunked << 0 << 2 << true;
    QTest::newRow("second ppmd stream of a block damaged") << chunked << 1 << 1 << true;

    // One part of groups (a block per kind of file, the preset methods),
    // and more after it.
    const QList<PartSpec> grouped = {{"-mx|-r", "*.txt *.exe *.bmp *.bin noext sub/* .hidden/*"},
                                     {"-m=lpaq8:3", "big/mixed.bin *.txt"},
                                     {"-m=grzip", "sub/*"}};
    QTest::newRow("preset groups") << grouped << -1 << 0 << false;
    QTest::newRow("preset groups, the lpaq8 part damaged") << grouped << 1 << 0 << true;
}

void TstArcSideBySide::sameAsOneThread()
{
    QFETCH(QList<PartSpec>, parts);
    QFETCH(int, damagedPart);
    QFETCH(int, damagedChunk);
    QFETCH(bool, sealed);
    const bool damaged = damagedPart >= 0;

    Fixture fx;
    QString why;
    Damage damage;
    damage.part = damagedPart;
    damage.chunk = damagedChunk;
    damage.offset = sealed ? 100 : 7;
    damage.sealed = sealed;
    QVERIFY2(fx.Make(parts, damage, &why), qPrintable(why));

    const Result t1 = fx.Test({"-mt1"});
    QCOMPARE(t1.exitCode, damaged ? 1 : 0);
    QVERIFY(t1.out.startsWith("Tested "));
    QStringList tree1;
    const Result x1 = fx.Extract({"-mt1"}, "one", &tree1);
    // The file that stood there is kept and reported.
    QCOMPARE(x1.exitCode, 1);
    if (!damaged)
        QVERIFY2(x1.err.contains("noext: a file of that name exists; not overwritten"), x1.err.constData());

    for (const QStringList& threads : {QStringList{"-mt4"}, QStringList{}}) {
        const QString label = threads.isEmpty() ? "cores" : threads.join(' ');
        QCOMPARE(Shown(fx.Test(threads)), Shown(t1));
        QStringList tree;
        const Result x = fx.Extract(threads, "dest " + label, &tree);
        QCOMPARE(Shown(x), Shown(x1));
        QCOMPARE(tree, tree1);
    }
}

// Under an -ld that each block's plan fills alone, the blocks go one after
// another (-di tells what each one held and how many others ran then), and
// the result is still the one of a single thread.
void TstArcSideBySide::oneAtATimeUnderTightLimit()
{
    Fixture fx;
    QString why;
    const QList<PartSpec> parts = {{"-m=lzma:d1mb", "*.txt sub"},
                                   {"-m0", "rand.bin"},
                                   {"-m=lzma:d1mb", "*.exe *.bmp"},
                                   {"-m=lpaq8:0", "*.txt"}};
    QVERIFY2(fx.Make(parts, Damage{}, &why), qPrintable(why));

    const Result t1 = fx.Test({"-mt1", "-ld12mb"});
    QCOMPARE(t1.exitCode, 0);
    const Result t4 = fx.Test({"-mt4", "-ld12mb", "-di"});
    QCOMPARE(t4.exitCode, 0);
    QCOMPARE(t4.err, t1.err);
    const QRegularExpression started("^  block (\\d+): (\\d+) MB held, under way beside it: (\\d+)$",
                                     QRegularExpression::MultilineOption);
    int blocks = 0;
    for (auto it = started.globalMatch(QString::fromUtf8(t4.out)); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        ++blocks;
        QCOMPARE(m.captured(1).toInt(), blocks);
        QVERIFY2(m.captured(2).toInt() <= 12, qPrintable(m.captured(0)));
        QVERIFY2(m.captured(3) == "0", qPrintable(m.captured(0)));
    }
    QCOMPARE(blocks, parts.size());
    QVERIFY(t4.out.endsWith(t1.out));

    QStringList tree1, tree4;
    const Result x1 = fx.Extract({"-mt1", "-ld12mb"}, "one", &tree1);
    const Result x4 = fx.Extract({"-mt4", "-ld12mb"}, "four", &tree4);
    QCOMPARE(Shown(x4), Shown(x1));
    QCOMPARE(tree4, tree1);
}

QTEST_GUILESS_MAIN(TstArcSideBySide)
#include "tst_arcsidebyside.moc"
