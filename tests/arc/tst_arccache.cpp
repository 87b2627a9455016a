// The cache of chunk encodings (ARC_CACHE_DIR), through real runs of the
// built res/arc on real files from Debian packages: whatever the cache holds
// (nothing, earlier trials, another chain's first stages, damaged entries,
// no room), the part written is the part written without it, and a fault of
// the cache never fails a run.
#include "arctest.h"
#include "common/archive.h"
#include "testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

using namespace arctest;

namespace {

// Real files: C++ headers (text), gzip members, a PNG and a JPEG (streams
// the recompression stage opens), and a shared library.
const char* const kHeaders[] = {"/usr/include/c++/12/bits/stl_vector.h",
                                "/usr/include/c++/12/bits/stl_tree.h",
                                "/usr/include/c++/12/bits/basic_string.h"};
const char* const kMixed[] = {"/usr/share/doc/gzip/changelog.gz",
                              "/usr/share/matplotlib/mpl-data/sample_data/logo2.png",
                              "/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg",
                              "/usr/share/matplotlib/mpl-data/sample_data/s1045.ima.gz",
                              "/usr/lib/x86_64-linux-gnu/libz.so.1",
                              "/usr/include/c++/12/bits/stl_algo.h"};

// Copies the files of a set into dir (by base name); "big" is every header
// of the C++ library's bits/ folder, 4 MB, several chunks at -lc8mb;
// "twice" is "big" and a copy of each ("BASE-again.EXT", packed just before
// it), so that chunks repeat the end of the chunk before.
void MakeFiles(const QString& set, const QString& dir)
{
    QDir().mkpath(dir);
    QStringList sources;
    if (set == "headers")
        for (const char* p : kHeaders)
            sources << p;
    else if (set == "mixed")
        for (const char* p : kMixed)
            sources << p;
    else {
        QDirIterator it("/usr/include/c++/12/bits", {"*.h", "*.tcc"}, QDir::Files);
        while (it.hasNext())
            sources << it.next();
        sources.sort();
    }
    for (const QString& s : sources) {
        const QByteArray data = ReadFile(s);
        if (data.isEmpty())
            qFatal("missing fixture file %s", qPrintable(s));
        WriteFile(dir + "/" + QFileInfo(s).fileName(), data);
        if (set == "twice")
            WriteFile(dir + "/" + QFileInfo(s).completeBaseName() + "-again." + QFileInfo(s).suffix(), data);
    }
}

// A part as written, less the time it was written: its data bytes, and its
// record field by field.
QByteArray PartContent(const QString& archive, int index = -1)
{
    const QByteArray name = QFile::encodeName(archive);
    const int fd = open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "(no archive)";
    QByteArray out;
    try {
        const arc::ArchiveScan scan = arc::ScanArchive(fd, name.toStdString());
        if (scan.parts.empty() || scan.tail != arc::ArchiveScan::Clean) {
            close(fd);
            return "(damaged)";
        }
        const arc::PartInfo& p = scan.parts[index < 0 ? scan.parts.size() - 1 : size_t(index)];
        for (const arc::BlockEntry& b : p.blocks) {
            out +=
                QByteArray::fromStdString("block " + b.chain + " | " + b.used + " | " +
                                          std::to_string(b.offset) + " " + std::to_string(b.length) + "\n");
            for (const arc::FileEntry& f : b.files)
                out += QByteArray::fromStdString("  " + f.name + " " + std::to_string(f.size) + " " +
                                                 std::to_string(f.crc) + " " + std::to_string(f.mtimeNs) +
                                                 " " + std::to_string(f.mode) + "\n");
        }
        const uint64_t dataEnd = p.blocks.empty() ? 0 : p.blocks.back().offset + p.blocks.back().length;
        QByteArray data(qsizetype(dataEnd), '\0');
        arc::PReadAll(fd, reinterpret_cast<uint8_t*>(data.data()), size_t(dataEnd), p.dataStart, "archive");
        out += data;
    } catch (const std::exception& e) {
        out = QByteArray("(unreadable: ") + e.what() + ")";
    }
    close(fd);
    return out;
}

// The entries (or test marks) of a cache folder.
QStringList CacheFiles(const QString& dir, const QString& suffix)
{
    QStringList out;
    for (const QString& name : QDir(dir).entryList(QDir::Files | QDir::Hidden))
        if (name.endsWith(suffix) || name.contains(suffix))
            out << dir + "/" + name;
    return out;
}

qint64 FolderBytes(const QString& dir)
{
    qint64 sum = 0;
    for (const QFileInfo& f : QDir(dir).entryInfoList(QDir::Files | QDir::Hidden))
        sum += f.size();
    return sum;
}

QByteArrayList CacheEnv(const QString& dir, const QByteArrayList& more = {})
{
    // Every first-stages point is stored, whatever the machine's speed.
    QByteArrayList env{"ARC_CACHE_DIR=" + QFile::encodeName(dir), "ARC_CACHE_PREFIX_MS=0"};
    return env + more;
}

struct Packer {
    Workspace ws;
    QString set;
    QStringList switches;

    QStringList Args(const QString& archive, const QString& chain, const QStringList& extra) const
    {
        QStringList a{"a"};
        a << switches << extra;
        if (!chain.isEmpty())
            a << "-m=" + chain;
        a << "-ep1"
          << "-r" << archive << ws.work + "/" + set + "/*";
        return a;
    }
    Result Pack(const QString& archive, const QString& chain, const QStringList& extra = {},
                const QByteArrayList& env = {}) const
    {
        return RunArc(Args(archive, chain, extra), ws.program, env);
    }
};

bool Ran(const Result& r) { return r.finished && r.exitCode == 0; }

// The chunks of an archive's blocks, by walking their heads.
int ChunkCount(const QString& archive)
{
    const QByteArray name = QFile::encodeName(archive);
    const int fd = open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int n = 0;
    try {
        for (const arc::PartInfo& p : arc::ScanArchive(fd, name.toStdString()).parts)
            for (const arc::BlockEntry& b : p.blocks)
                for (uint64_t at = 0; at + arc::kChunkHeadSize <= b.length; ++n) {
                    uint8_t head[arc::kChunkHeadSize];
                    arc::PReadAll(fd, head, sizeof head, p.dataStart + b.offset + at, "archive");
                    at += arc::kChunkHeadSize + arc::GetU64(head + 8);
                }
    } catch (const std::exception&) {
        n = -1;
    }
    close(fd);
    return n;
}

void PutLe32(QByteArray* b, qsizetype at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        (*b)[at + i] = char(v >> (8 * i));
}

quint64 GetLe64(const QByteArray& b, qsizetype at)
{
    quint64 v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | quint8(b[at + i]);
    return v;
}

// Changes an archive of one part: a byte in the middle of the first chunk's
// stored bytes ("flip"; "flip-rehead" also gives the chunk head the checksum
// of the changed bytes, so that only unpacking can tell), or its last 100
// bytes cut off ("cut").
void Damage(const QString& archive, const QString& how)
{
    QByteArray a = ReadFile(archive);
    // The archive head (8 bytes), the part head (32), the chunk head: u64
    // size, u64 stored size, u32 CRC-32 of the stored bytes.
    constexpr qsizetype head = 8 + 32, data = head + 20;
    if (how == "cut") {
        a.chop(100);
    } else {
        const qsizetype coded = qsizetype(GetLe64(a, head + 8));
        a[data + coded / 2] = char(a[data + coded / 2] ^ 0x10);
        if (how == "flip-rehead")
            PutLe32(&a, head + 16, Crc32(a.mid(data, coded)));
    }
    WriteFile(archive, a);
}

} // namespace

class ArcCacheTest : public QObject {
    Q_OBJECT

private slots:
    void samePartFreshWarmAndFinal_data();
    void samePartFreshWarmAndFinal();
    void sharedFirstStages();
    void limitsAreInTheKey_data();
    void limitsAreInTheKey();
    void damagedEntriesAreMisses_data();
    void damagedEntriesAreMisses();
    void limitBoundsTheFolder_data();
    void limitBoundsTheFolder();
    void unusableFolderIsNoError_data();
    void unusableFolderIsNoError();
    void concurrentRunsShareTheFolder();
    void testTakesWhatThePackChecked_data();
    void testTakesWhatThePackChecked();
    void trialLeavesItsTestToTheFinal_data();
    void trialLeavesItsTestToTheFinal();
};

void ArcCacheTest::samePartFreshWarmAndFinal_data()
{
    QTest::addColumn<QString>("set");
    QTest::addColumn<QString>("chain"); // "" = the content-chosen preset
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<bool>("warmHit"); // the warm runs take whole chunks from the cache
    QTest::newRow("lzma, text") << "headers"
                                << "lzma:d1mb" << QStringList() << true;
    QTest::newRow("repetitions, recompression, lzma")
        << "mixed"
        << "rep:64mb+precomp047:cn+lzma:d4mb" << QStringList() << true;
    QTest::newRow("recompression, context mixing") << "mixed"
                                                   << "precomp047:cn+mcm084:f1" << QStringList() << true;
    QTest::newRow("ppmd through 7-Zip") << "headers"
                                        << "ppmd:o8:mem32mb" << QStringList() << true;
    QTest::newRow("preset, several blocks") << "mixed"
                                            << "" << QStringList() << true;
    // 4 MB chunks and a window of about 3 MB: the repetition filter's window
    // goes from chunk to chunk, so no chunk but a block's first may be
    // looked up, and that one only as the block's last.
    QTest::newRow("repetitions over several chunks")
        << "twice"
        << "rep:64mb+lzma:d1mb" << QStringList{"-lc32mb"} << false;
    // No stage keeps state: every chunk is looked up.
    QTest::newRow("stateless over several chunks") << "big"
                                                   << "lzma:d1mb" << QStringList{"-lc8mb"} << true;
}

void ArcCacheTest::samePartFreshWarmAndFinal()
{
    QFETCH(QString, set);
    QFETCH(QString, chain);
    QFETCH(QStringList, switches);
    QFETCH(bool, warmHit);
    Packer p;
    p.set = set;
    p.switches = switches;
    MakeFiles(set, p.ws.work + "/" + set);
    MakeFiles("headers", p.ws.work + "/other");
    const QString cache = p.ws.program + "/res/job_cache";

    QVERIFY(Ran(p.Pack("res/plain.arc", chain, {"-t"})));
    const QByteArray plain = PartContent(p.ws.res("plain.arc"));
    QVERIFY(plain.startsWith("block "));

    // A trial with a fresh cache, the same trial again, then the final pack
    // onto an archive that already holds a part: the same part each time.
    const Result fresh = p.Pack("res/fresh.arc", chain, {"-t", "-di"}, CacheEnv(cache));
    QVERIFY2(Ran(fresh), fresh.err.constData());
    QCOMPARE(PartContent(p.ws.res("fresh.arc")), plain);
    QVERIFY(!fresh.out.contains("cache: chunk of"));
    QVERIFY(!CacheFiles(cache, ".chunk").isEmpty());

    const Result warm = p.Pack("res/warm.arc", chain, {"-t", "-di"}, CacheEnv(cache));
    QVERIFY2(Ran(warm), warm.err.constData());
    QCOMPARE(PartContent(p.ws.res("warm.arc")), plain);
    QCOMPARE(warm.out.contains("packed by the whole chain before"), warmHit);
    // The warm trial's chunks passed the same test before: not tested again.
    QCOMPARE(warm.out.contains("passed this test before"), warmHit);

    QVERIFY(Ran(RunArc({"a", "-m=lzma", "-ep1", "res/final.arc", p.ws.work + "/other/*"}, p.ws.program)));
    const Result final = p.Pack("res/final.arc", chain, {"--append", "-di"}, CacheEnv(cache));
    QVERIFY2(Ran(final), final.err.constData());
    QCOMPARE(PartContent(p.ws.res("final.arc"), 1), plain);
    QCOMPARE(final.out.contains("packed by the whole chain before"), warmHit);
    const Result test = RunArc({"t", "res/final.arc"}, p.ws.program);
    QVERIFY2(Ran(test), test.err.constData());

    // Without the variable a run neither reads nor writes the folder.
    const QStringList before = QDir(cache).entryList(QDir::Files);
    const Result bare = p.Pack("res/bare.arc", chain, {"-di"});
    QVERIFY(Ran(bare));
    QVERIFY(!bare.out.contains("cache:"));
    QCOMPARE(QDir(cache).entryList(QDir::Files), before);
}

void ArcCacheTest::sharedFirstStages()
{
    // Trials of several chains after the same filters: the second chain
    // starts from what the first one's filters made, and packs the part it
    // packs without the cache.
    Packer p;
    p.set = "mixed";
    MakeFiles("mixed", p.ws.work + "/mixed");
    const QString cache = p.ws.program + "/res/job_cache";
    const QString first = "rep:64mb+precomp047:cn+lzma:d4mb";
    const QStringList others{"rep:64mb+precomp047:cn+ppmd:o6:mem16mb",
                             "rep:64mb+precomp047:cn+lzma:d1mb:fb64"};
    QVERIFY(Ran(p.Pack("res/first.arc", first, {"-t"}, CacheEnv(cache))));
    for (const QString& chain : others) {
        QVERIFY(Ran(p.Pack("res/plain.arc", chain, {"-t"})));
        const Result r = p.Pack("res/cached.arc", chain, {"-t", "-di"}, CacheEnv(cache));
        QVERIFY2(Ran(r), r.err.constData());
        QVERIFY2(r.out.contains("bytes through 2 stages before"), r.out.constData());
        QCOMPARE(PartContent(p.ws.res("cached.arc")), PartContent(p.ws.res("plain.arc")));
        QFile::remove(p.ws.res("plain.arc"));
        QFile::remove(p.ws.res("cached.arc"));
    }
}

void ArcCacheTest::limitsAreInTheKey_data()
{
    // The same files and chain packed under other limits with the cache of
    // a run under the default ones: the stages fit their tables and windows
    // to the limits, and a test passed under one unpacking limit says
    // nothing of another.
    QTest::addColumn<QString>("chain");
    QTest::addColumn<QStringList>("limits");
    QTest::newRow("context mixing, smaller packing limit") << "mcm084:f4" << QStringList{"-lc40mb"};
    QTest::newRow("context mixing, smaller unpacking limit") << "mcm084:f4" << QStringList{"-ld40mb"};
}

void ArcCacheTest::limitsAreInTheKey()
{
    QFETCH(QString, chain);
    QFETCH(QStringList, limits);
    Packer p;
    p.set = "headers";
    MakeFiles("headers", p.ws.work + "/headers");
    const QString cache = p.ws.program + "/res/job_cache";
    QVERIFY(Ran(p.Pack("res/default.arc", chain, {"-t"}, CacheEnv(cache))));
    QVERIFY(Ran(p.Pack("res/plain.arc", chain, QStringList{"-t"} + limits)));
    const QByteArray plain = PartContent(p.ws.res("plain.arc"));
    QVERIFY(plain != PartContent(p.ws.res("default.arc")));
    const Result r = p.Pack("res/cached.arc", chain, QStringList{"-t", "-di"} + limits, CacheEnv(cache));
    QVERIFY2(Ran(r), r.err.constData());
    QVERIFY2(!r.out.contains("cache: "), r.out.constData());
    QCOMPARE(PartContent(p.ws.res("cached.arc")), plain);
}

void ArcCacheTest::damagedEntriesAreMisses_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("which"); // ".chunk" entries or ".tested-" marks
    QTest::newRow("a byte of the packed bytes") << "flip-last-quarter"
                                                << ".chunk";
    QTest::newRow("a byte of the used text") << "flip-used"
                                             << ".chunk";
    QTest::newRow("cut short") << "cut"
                               << ".chunk";
    QTest::newRow("longer") << "grow"
                            << ".chunk";
    QTest::newRow("empty") << "empty"
                           << ".chunk";
    QTest::newRow("another version") << "version"
                                     << ".chunk";
    QTest::newRow("entries swapped") << "swap"
                                     << ".chunk";
    QTest::newRow("test mark damaged") << "flip-last-quarter"
                                       << ".tested-";
    QTest::newRow("test marks swapped") << "swap"
                                        << ".tested-";
    QTest::newRow("a folder in an entry's place") << "folder"
                                                  << ".chunk";
}

void ArcCacheTest::damagedEntriesAreMisses()
{
    QFETCH(QString, damage);
    QFETCH(QString, which);
    Packer p;
    p.set = "mixed";
    MakeFiles("mixed", p.ws.work + "/mixed");
    const QString cache = p.ws.program + "/res/job_cache";
    // Two blocks: two entries of the whole chain, two test marks.
    const QString chain = "";
    QVERIFY(Ran(p.Pack("res/plain.arc", chain, {"-t"})));
    const QByteArray plain = PartContent(p.ws.res("plain.arc"));
    QVERIFY(Ran(p.Pack("res/fresh.arc", chain, {"-t"}, CacheEnv(cache))));

    QStringList files = CacheFiles(cache, which);
    QVERIFY2(files.size() >= 2, qPrintable(files.join(' ')));
    if (damage == "swap") {
        // Each file gets the next one's bytes: every entry sound, none
        // under its own name.
        QByteArrayList contents;
        for (const QString& f : files)
            contents << ReadFile(f);
        for (qsizetype i = 0; i < files.size(); ++i)
            WriteFile(files[i], contents[(i + 1) % files.size()]);
    }
    for (const QString& f : files) {
        QByteArray b = ReadFile(f);
        if (damage == "flip-last-quarter")
            b[b.size() * 3 / 4] = char(b[b.size() * 3 / 4] ^ 0x40);
        else if (damage == "flip-used")
            b[54] = char(b[54] ^ 0x01); // the first byte of the used text
        else if (damage == "cut")
            b.chop(b.size() / 3);
        else if (damage == "grow")
            b += QByteArray(100, '\0');
        else if (damage == "empty")
            b.clear();
        else if (damage == "version")
            b[4] = char(b[4] + 1);
        if (damage == "folder") {
            QVERIFY(QFile::remove(f));
            QVERIFY(QDir().mkpath(f));
        } else if (damage != "swap") {
            WriteFile(f, b);
        }
    }
    const Result r = p.Pack("res/after.arc", chain, {"-t", "-di"}, CacheEnv(cache));
    QVERIFY2(Ran(r), r.err.constData());
    QCOMPARE(PartContent(p.ws.res("after.arc")), plain);
    if (which == ".tested-") {
        // The bytes are used, but tested again.
        QVERIFY2(r.out.contains("packed by the whole chain before"), r.out.constData());
        QVERIFY2(!r.out.contains("passed this test before"), r.out.constData());
    } else {
        QVERIFY2(!r.out.contains("packed by the whole chain before"), r.out.constData());
    }
    if (damage == "folder")
        return;
    // The run put sound entries in place of the damaged ones.
    const Result again = p.Pack("res/again.arc", chain, {"-t", "-di"}, CacheEnv(cache));
    QVERIFY2(Ran(again), again.err.constData());
    QCOMPARE(PartContent(p.ws.res("again.arc")), plain);
    QVERIFY(again.out.contains("packed by the whole chain before"));
    QVERIFY(again.out.contains("passed this test before"));
}

void ArcCacheTest::limitBoundsTheFolder_data()
{
    QTest::addColumn<QByteArray>("limit"); // ARC_CACHE_LIMIT
    QTest::addColumn<qint64>("bound");     // bytes the folder may hold afterwards
    QTest::newRow("read only") << QByteArray("0") << qint64(0);
    QTest::newRow("1 MB") << QByteArray("1") << qint64(1 << 20);
    QTest::newRow("not a number: the default") << QByteArray("lots") << qint64(2048) * (1 << 20);
}

void ArcCacheTest::limitBoundsTheFolder()
{
    QFETCH(QByteArray, limit);
    QFETCH(qint64, bound);
    Packer p;
    p.set = "big"; // 4 MB in one chunk: its entries do not fit in 1 MB
    MakeFiles("big", p.ws.work + "/big");
    const QString cache = p.ws.program + "/res/job_cache";
    const QString chain = "rep:64mb+lzma:d1mb";
    QVERIFY(Ran(p.Pack("res/plain.arc", chain)));
    for (const char* name : {"one.arc", "two.arc"}) {
        const Result r =
            p.Pack(QString("res/") + name, chain, {"-di"}, CacheEnv(cache, {"ARC_CACHE_LIMIT=" + limit}));
        QVERIFY2(Ran(r), r.err.constData());
        QCOMPARE(PartContent(p.ws.res(name)), PartContent(p.ws.res("plain.arc")));
        QVERIFY(FolderBytes(cache) <= bound);
    }
    QCOMPARE(FolderBytes(cache) > 0, limit != "0");
}

void ArcCacheTest::unusableFolderIsNoError_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a file") << "file";
    QTest::newRow("below a missing folder") << "missing";
    QTest::newRow("an empty name") << "empty";
}

void ArcCacheTest::unusableFolderIsNoError()
{
    QFETCH(QString, kind);
    Packer p;
    p.set = "headers";
    MakeFiles("headers", p.ws.work + "/headers");
    QString cache = p.ws.program + "/res/job_cache";
    if (kind == "file")
        WriteFile(cache, "not a folder");
    else if (kind == "missing")
        cache = p.ws.program + "/res/none/job_cache";
    else
        cache.clear();
    QVERIFY(Ran(p.Pack("res/plain.arc", "lzma:d1mb", {"-t"})));
    const Result r = p.Pack("res/cached.arc", "lzma:d1mb", {"-t"}, CacheEnv(cache));
    QVERIFY2(Ran(r), r.err.constData());
    QCOMPARE(PartContent(p.ws.res("cached.arc")), PartContent(p.ws.res("plain.arc")));
    if (kind == "file")
        QCOMPARE(ReadFile(cache), QByteArray("not a folder"));
    if (kind == "missing")
        QVERIFY(!QFileInfo::exists(p.ws.program + "/res/none"));
}

void ArcCacheTest::concurrentRunsShareTheFolder()
{
    // Runs of one job side by side write and read the same entries: each
    // sees an entry whole or not at all.
    Packer p;
    p.set = "mixed";
    MakeFiles("mixed", p.ws.work + "/mixed");
    const QString cache = p.ws.program + "/res/job_cache";
    const QString chain = "rep:64mb+precomp047:cn+lzma:d4mb";
    QVERIFY(Ran(p.Pack("res/plain.arc", chain, {"-t"})));
    const QByteArray plain = PartContent(p.ws.res("plain.arc"));
    for (int round = 0; round < 2; ++round) {
        std::vector<std::unique_ptr<QProcess>> runs;
        for (int i = 0; i < 3; ++i) {
            auto proc = std::make_unique<QProcess>();
            proc->setWorkingDirectory(p.ws.program);
            QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
            for (const QByteArray& kv : CacheEnv(cache)) {
                const qsizetype eq = kv.indexOf('=');
                e.insert(QString::fromUtf8(kv.left(eq)), QString::fromUtf8(kv.mid(eq + 1)));
            }
            proc->setProcessEnvironment(e);
            proc->start(ArcPath(), p.Args(QString("res/run%1-%2.arc").arg(round).arg(i), chain, {"-t"}));
            runs.push_back(std::move(proc));
        }
        for (int i = 0; i < 3; ++i) {
            QVERIFY(runs[size_t(i)]->waitForFinished(testsupport::LongWaitMs));
            QCOMPARE(runs[size_t(i)]->exitCode(), 0);
            QCOMPARE(PartContent(p.ws.res(QString("run%1-%2.arc").arg(round).arg(i))), plain);
        }
    }
    // No temporary file stays behind.
    QCOMPARE(CacheFiles(cache, ".tmp-"), QStringList());
}

void ArcCacheTest::testTakesWhatThePackChecked_data()
{
    // t after `a -t` with the cache: a chunk the pack unpacked and checked
    // is not unpacked again, and whatever changed since (the archive, the
    // entries, the limit, the files' layout) t says exactly what it says
    // without the cache.
    QTest::addColumn<QString>("set");
    QTest::addColumn<QString>("chain");
    QTest::addColumn<QStringList>("packSwitches");
    QTest::addColumn<QString>("change"); // what happens between the pack and t
    QTest::addColumn<QStringList>("testSwitches");
    QTest::addColumn<bool>("known"); // every chunk taken from the cache (else none)
    QTest::addColumn<int>("exitCode");
    const QStringList none;
    // The chunk test unpacks the chunk; with two threads the coder checks
    // itself as it packs.
    QTest::newRow("context mixing, chunk test")
        << "headers"
        << "mcm084:f1" << QStringList{"-mt1"} << "" << none << true << 0;
    QTest::newRow("context mixing, self-test")
        << "headers"
        << "mcm084:f1" << QStringList{"-mt2"} << "" << none << true << 0;
    QTest::newRow("filters and context mixing")
        << "mixed"
        << "rep:64mb+precomp047:cn+mcm084:f1" << QStringList{"-mt2"} << "" << none << true << 0;
    QTest::newRow("several blocks side by side") << "mixed"
                                                 << "" << none << "" << QStringList{"-mt2"} << true << 0;
    QTest::newRow("stateless over several chunks")
        << "big"
        << "lzma:d1mb" << QStringList{"-lc8mb"} << "" << none << true << 0;
    // The repetition filter's window goes from chunk to chunk: no chunk
    // can be checked alone.
    QTest::newRow("a stage keeps state over several chunks")
        << "twice"
        << "rep:64mb+lzma:d1mb" << QStringList{"-lc32mb"} << "" << none << false << 0;
    QTest::newRow("flipped byte") << "headers"
                                  << "mcm084:f1" << none << "flip" << none << false << 1;
    QTest::newRow("flipped byte, chunk checksum to match")
        << "headers"
        << "mcm084:f1" << none << "flip-rehead" << none << false << 1;
    QTest::newRow("cut short") << "headers"
                               << "mcm084:f1" << none << "cut" << none << false << 1;
    QTest::newRow("damaged entries") << "headers"
                                     << "mcm084:f1" << none << "entries" << none << false << 0;
    QTest::newRow("no cache variable") << "headers"
                                       << "mcm084:f1" << none << "unset" << none << false << 0;
    // The pack tested under the stages' share of -ld; t under less must
    // unpack (here to pass, there to refuse), t under more need not.
    QTest::newRow("t under a smaller -ld")
        << "headers"
        << "mcm084:f1" << none << "" << QStringList{"-ld40mb"} << false << 0;
    QTest::newRow("t under a -ld too small")
        << "headers"
        << "mcm084:f1" << none << "" << QStringList{"-ld2mb"} << false << 1;
    QTest::newRow("t under a larger -ld")
        << "headers"
        << "mcm084:f1" << QStringList{"-ld64mb"} << "" << QStringList{"-ld512mb"} << true << 0;
    // The same bytes in one file where the pack had three: the chunk's
    // stored bytes match, its pieces do not.
    QTest::newRow("another layout") << "headers"
                                    << "mcm084:f1" << none << "layout" << none << false << 0;
}

void ArcCacheTest::testTakesWhatThePackChecked()
{
    QFETCH(QString, set);
    QFETCH(QString, chain);
    QFETCH(QStringList, packSwitches);
    QFETCH(QString, change);
    QFETCH(QStringList, testSwitches);
    QFETCH(bool, known);
    QFETCH(int, exitCode);
    Packer p;
    p.set = set;
    p.switches = packSwitches;
    MakeFiles(set, p.ws.work + "/" + set);
    const QString cache = p.ws.program + "/res/job_cache";

    // The pack writes what it writes without the cache, and again so once
    // the cache holds what its test learnt.
    QVERIFY(Ran(p.Pack("res/plain.arc", chain, {"-t"})));
    const Result packed = p.Pack("res/a.arc", chain, {"-t"}, CacheEnv(cache));
    QVERIFY2(Ran(packed), packed.err.constData());
    QCOMPARE(PartContent(p.ws.res("a.arc")), PartContent(p.ws.res("plain.arc")));
    QVERIFY(!CacheFiles(cache, ".decoded").isEmpty());
    QVERIFY(Ran(p.Pack("res/again.arc", chain, {"-t"}, CacheEnv(cache))));
    QCOMPARE(PartContent(p.ws.res("again.arc")), PartContent(p.ws.res("plain.arc")));

    QString archive = "res/a.arc";
    QByteArrayList env = CacheEnv(cache);
    if (change.startsWith("flip") || change == "cut") {
        Damage(p.ws.res("a.arc"), change);
    } else if (change == "entries") {
        for (const QString& f : CacheFiles(cache, ".decoded")) {
            QByteArray b = ReadFile(f);
            b[b.size() - 34] = char(b[b.size() - 34] ^ 0x01); // the last piece's CRC-32
            WriteFile(f, b);
        }
    } else if (change == "unset") {
        env.clear();
    } else if (change == "layout") {
        QByteArray joined;
        QStringList names = QDir(p.ws.work + "/" + set).entryList(QDir::Files, QDir::Name);
        for (const QString& name : names)
            joined += ReadFile(p.ws.work + "/" + set + "/" + name);
        WriteFile(p.ws.work + "/joined/all.h", joined);
        QVERIFY(Ran(
            RunArc({"a", "-m=" + chain, "-ep1", "res/joined.arc", p.ws.work + "/joined/*"}, p.ws.program)));
        // The same stored bytes, another record.
        QCOMPARE(PartData(ReadFile(p.ws.res("joined.arc"))).left(100),
                 PartData(ReadFile(p.ws.res("a.arc"))).left(100));
        archive = "res/joined.arc";
    }

    const Result bare = RunArc(QStringList{"t", archive} + testSwitches, p.ws.program);
    QVERIFY(bare.finished);
    QCOMPARE(bare.exitCode, exitCode);
    const Result cached = RunArc(QStringList{"t", archive} + testSwitches, p.ws.program, env);
    QCOMPARE(cached.exitCode, bare.exitCode);
    QCOMPARE(cached.out, bare.out);
    QCOMPARE(cached.err, bare.err);
    // Under -di the cache says which chunks it took.
    const Result notes = RunArc(QStringList{"t", archive, "-di"} + testSwitches, p.ws.program, env);
    QCOMPARE(notes.exitCode, bare.exitCode);
    QCOMPARE(notes.err, bare.err);
    const int chunks = ChunkCount(p.ws.res(archive.mid(4)));
    QCOMPARE(int(notes.out.count("cache: chunk verified when packed; not decoded again")),
             known ? chunks : 0);
    if (known)
        QVERIFY(chunks > (set == "big" ? 1 : 0));
}

void ArcCacheTest::trialLeavesItsTestToTheFinal_data()
{
    // A trial under ARC_TEST_WHEN_KEPT packs without its test: the same
    // part, nothing marked as tested, and (for context mixing) less memory
    // than with its decoder beside it. The final pack onto the item's
    // archive takes the trial's chunk and tests it then: a chunk the trial
    // coded wrongly (ARC_CM_FAULT in the trial only) fails the final, which
    // leaves the archive as it was.
    QTest::addColumn<QString>("set");
    QTest::addColumn<QString>("chain");
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<QByteArray>("fault"); // ARC_CM_FAULT of the trial
    QTest::addColumn<bool>("lessMemory");  // the trial's --need is below the tested one
    QTest::newRow("lzma") << "headers"
                          << "lzma:d1mb" << QStringList{"-mt2"} << QByteArray() << false;
    QTest::newRow("context mixing, one thread") << "headers"
                                                << "mcm084:f1" << QStringList{"-mt1"} << QByteArray() << true;
    QTest::newRow("context mixing, two threads")
        << "headers"
        << "mcm084:f1" << QStringList{"-mt2"} << QByteArray() << true;
    QTest::newRow("filters and context mixing")
        << "mixed"
        << "rep:64mb+precomp047:cn+mcm084:f1" << QStringList{"-mt2"} << QByteArray() << true;
    QTest::newRow("a trial that coded a byte wrongly")
        << "headers"
        << "mcm084:f1" << QStringList{"-mt2"} << QByteArray("flip:100") << true;
}

void ArcCacheTest::trialLeavesItsTestToTheFinal()
{
    QFETCH(QString, set);
    QFETCH(QString, chain);
    QFETCH(QStringList, switches);
    QFETCH(QByteArray, fault);
    QFETCH(bool, lessMemory);
    Packer p;
    p.set = set;
    p.switches = switches;
    MakeFiles(set, p.ws.work + "/" + set);
    MakeFiles("headers", p.ws.work + "/other");
    const QString cache = p.ws.program + "/res/job_cache";
    const QByteArrayList later = CacheEnv(cache, {"ARC_TEST_WHEN_KEPT=1"});

    QVERIFY(Ran(p.Pack("res/plain.arc", chain, {"-t"})));
    const QByteArray plain = PartContent(p.ws.res("plain.arc"));

    auto need = [&](const QByteArrayList& env) {
        const Result r = p.Pack("res/need.arc", chain, {"-t", "--need"}, env);
        return r.exitCode == 0 ? r.out.trimmed().split('\n').last().toLongLong() : -1;
    };
    const qint64 tested = need(CacheEnv(cache)), untested = need(later);
    QVERIFY(tested > 0 && untested > 0);
    QCOMPARE(untested < tested, lessMemory);

    QByteArrayList trialEnv = later;
    if (!fault.isEmpty())
        trialEnv << "ARC_CM_FAULT=" + fault;
    const Result trial = p.Pack("res/trial.arc", chain, {"-t", "-di"}, trialEnv);
    QVERIFY2(Ran(trial), trial.err.constData());
    QVERIFY(trial.out.contains("test   left to the run that keeps these chunks"));
    QVERIFY(!trial.out.contains("test   while packing"));
    QCOMPARE(CacheFiles(cache, ".decoded"), QStringList());
    if (fault.isEmpty())
        QCOMPARE(PartContent(p.ws.res("trial.arc")), plain);

    // The final part: --append keeps its test under the variable too.
    QVERIFY(Ran(RunArc({"a", "-m=lzma", "-ep1", "res/final.arc", p.ws.work + "/other/*"}, p.ws.program)));
    const QByteArray before = ReadFile(p.ws.res("final.arc"));
    const Result final = p.Pack("res/final.arc", chain, {"--append", "-t", "-di"}, later);
    QVERIFY(final.finished);
    QVERIFY(final.out.contains("packed by the whole chain before"));
    QVERIFY(!final.out.contains("passed this test before"));
    if (!fault.isEmpty()) {
        QVERIFY(final.exitCode != 0);
        QVERIFY(!final.err.isEmpty());
        QCOMPARE(ReadFile(p.ws.res("final.arc")), before);
        return;
    }
    QVERIFY2(final.exitCode == 0, final.err.constData());
    QCOMPARE(PartContent(p.ws.res("final.arc"), 1), plain);
    // What the final tested, t takes as checked.
    const Result test = RunArc({"t", "res/final.arc", "-di"}, p.ws.program, later);
    QVERIFY2(Ran(test), test.err.constData());
    QVERIFY(test.out.contains("cache: chunk verified when packed; not decoded again"));
}

QTEST_GUILESS_MAIN(ArcCacheTest)
#include "tst_arccache.moc"
