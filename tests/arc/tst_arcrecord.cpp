// The packed part record: every field comes back as written, archives that
// mix parts of the older unpacked versions with packed ones read whole, and
// damaged or oversized packed records are refused before anything large is
// allocated.
#include "arctest.h"
#include "common/record.h"

#include <QDir>
#include <QTest>

using namespace arctest;
using arc::Bytes;

namespace {

std::vector<arc::BlockEntry> SomeBlocks(int files)
{
    std::vector<arc::BlockEntry> blocks(2);
    blocks[0].chain = "exe2+lzma:d64mb";
    blocks[0].used = "exe2 (3 calls)+lzma:d4096b";
    blocks[0].offset = 0;
    blocks[0].length = 1000;
    blocks[1].chain = "";
    blocks[1].used = "stored";
    blocks[1].offset = 1000;
    blocks[1].length = 24;
    for (int i = 0; i < files; ++i) {
        arc::FileEntry f;
        f.name = "usr/include/linux/" + std::to_string(i % 7) + "/n" + std::to_string(i) + ".h";
        f.size = uint64_t(i) * 977;
        // Times before 1970 and out of order come back too.
        f.mtimeNs = (i % 5 == 0 ? -1 : 1) * (int64_t(1700000000) + i * 37) * 1000000000 + i;
        f.mode = i % 3 == 0 ? 0755 : 0644;
        f.crc = 0x9E3779B9u * uint32_t(i + 1);
        blocks[size_t(i % 2)].files.push_back(f);
    }
    arc::FileEntry empty; // no name shared, size and time zero
    empty.name = "z";
    blocks[1].files.push_back(empty);
    return blocks;
}

std::vector<arc::FolderEntry> SomeFolders()
{
    return {{"usr/share/empty", 1600000000123456789, 0755}, {"usr/share/empty two", -5, 0700}};
}

// Offsets of the first part (the layout of FORMAT.md).
struct Part {
    qint64 start, record, recordLen, tail;
};
Part FirstPart(const QByteArray& a)
{
    auto u64 = [&](qint64 at) {
        quint64 v = 0;
        for (int i = 7; i >= 0; --i)
            v = v << 8 | quint8(a[at + i]);
        return qint64(v);
    };
    qint64 data = u64(8 + 8), rec = u64(8 + 16);
    return {8, 8 + 32 + data, rec, 8 + 32 + data + rec};
}

quint32 U32At(const QByteArray& a, qint64 at)
{
    quint32 v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | quint8(a[at + i]);
    return v;
}

} // namespace

class TestArcRecord : public QObject {
    Q_OBJECT
private slots:
    void everyFieldComesBack_data();
    void everyFieldComesBack();
    void damagedIsRefused_data();
    void damagedIsRefused();
    void olderPartsStayReadable();
};

void TestArcRecord::everyFieldComesBack_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<bool>("folders");
    QTest::newRow("no files") << 0 << false;
    QTest::newRow("one file and folders") << 1 << true;
    QTest::newRow("3000 files") << 3000 << false;
}

void TestArcRecord::everyFieldComesBack()
{
    QFETCH(int, files);
    QFETCH(bool, folders);
    std::vector<arc::BlockEntry> blocks = SomeBlocks(files);
    std::vector<arc::FolderEntry> dirs = folders ? SomeFolders() : std::vector<arc::FolderEntry>{};
    Bytes packed = arc::PackRecord(blocks, dirs, 1234567890123456789);
    arc::PartInfo part;
    arc::UnpackRecord(packed, &part, 1024);
    QCOMPARE(part.createdNs, int64_t(1234567890123456789));
    QCOMPARE(part.blocks.size(), blocks.size());
    for (size_t b = 0; b < blocks.size(); ++b) {
        const arc::BlockEntry &w = blocks[b], &r = part.blocks[b];
        QCOMPARE(r.chain, w.chain);
        QCOMPARE(r.used, w.used);
        QCOMPARE(r.offset, w.offset);
        QCOMPARE(r.length, w.length);
        QCOMPARE(r.files.size(), w.files.size());
        for (size_t i = 0; i < w.files.size(); ++i) {
            QCOMPARE(r.files[i].name, w.files[i].name);
            QCOMPARE(r.files[i].size, w.files[i].size);
            QCOMPARE(r.files[i].mtimeNs, w.files[i].mtimeNs);
            QCOMPARE(r.files[i].mode, w.files[i].mode);
            QCOMPARE(r.files[i].crc, w.files[i].crc);
        }
    }
    QCOMPARE(part.folders.size(), dirs.size());
    for (size_t i = 0; i < dirs.size(); ++i) {
        QCOMPARE(part.folders[i].name, dirs[i].name);
        QCOMPARE(part.folders[i].mtimeNs, dirs[i].mtimeNs);
        QCOMPARE(part.folders[i].mode, dirs[i].mode);
    }
    // Blocks must lie within the part's data.
    arc::PartInfo small;
    QVERIFY_THROWS_EXCEPTION(arc::RunError, arc::UnpackRecord(packed, &small, 1023));
}

void TestArcRecord::damagedIsRefused_data()
{
    QTest::addColumn<QByteArray>("head"); // replaces the head (size, coder, dictionary)
    QTest::addColumn<int>("cut");         // bytes of the packed stream kept; -1: all
    QTest::addColumn<int>("flip");        // a byte of the stream inverted; -1: none
    auto var = [](uint64_t v) {
        Bytes b;
        arc::PutVar(b, v);
        return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()));
    };
    auto lzma = [&](uint64_t size, uint32_t dict) {
        QByteArray h = var(size) + char(1);
        for (int i = 0; i < 4; ++i)
            h += char(dict >> (8 * i));
        return h;
    };
    QTest::newRow("size far beyond any record") << lzma(1ull << 40, 1 << 20) << -1 << -1;
    QTest::newRow("size larger than the stream holds") << lzma(900000000, 64u << 20) << -1 << -1;
    QTest::newRow("size smaller than the stream holds") << lzma(100, 4096) << -1 << -1;
    QTest::newRow("dictionary beyond the record") << lzma(0, 256u << 20) << -1 << -1;
    QTest::newRow("unknown coder") << QByteArray(var(10) + char(7)) << -1 << -1;
    QTest::newRow("stream cut off") << QByteArray() << 20 << -1;
    QTest::newRow("stream byte inverted") << QByteArray() << -1 << 30;
}

void TestArcRecord::damagedIsRefused()
{
    QFETCH(QByteArray, head);
    QFETCH(int, cut);
    QFETCH(int, flip);
    Bytes packed = arc::PackRecord(SomeBlocks(300), SomeFolders(), 1);
    arc::Reader rd(packed, "test");
    uint64_t size = rd.Var();
    QCOMPARE(rd.U8(), uint8_t(1)); // this record is packed by LZMA
    rd.U32();
    size_t headLen = packed.size() - rd.Left();
    Bytes stream(packed.begin() + long(headLen), packed.end());
    if (head.isEmpty()) {
        head = QByteArray(reinterpret_cast<const char*>(packed.data()), qsizetype(headLen));
        Q_UNUSED(size);
    }
    if (cut >= 0)
        stream.resize(size_t(cut));
    if (flip >= 0)
        stream[size_t(flip)] = uint8_t(~stream[size_t(flip)]);
    Bytes bad(head.begin(), head.end());
    bad.insert(bad.end(), stream.begin(), stream.end());
    arc::PartInfo part;
    QVERIFY_THROWS_EXCEPTION(arc::RunError, arc::UnpackRecord(bad, &part, 1 << 20));
}

void TestArcRecord::olderPartsStayReadable()
{
    // Parts of version 1 (no folders) and 2 (folders) written unpacked as
    // before, then a packed part of version 3: all read as one archive.
    Workspace ws;
    const QString arc = "res/mixed.arc";
    QByteArrayList plain = {"ARC_PLAIN_RECORD=1"};
    QCOMPARE(RunArc({"a", "-m0", "-ep1", arc, ws.work + "/*.txt"}, ws.program, plain).exitCode, 0);
    QDir().mkpath(ws.work + "/sub/empty");
    QCOMPARE(RunArc({"a", "-mx", "-r", "-ep1", arc, ws.work + "/sub/*"}, ws.program, plain).exitCode, 0);
    QCOMPARE(
        RunArc({"a", "-mx", "-r", "-ep1", arc, ws.work + "/*.exe", ws.work + "/*.bmp"}, ws.program).exitCode,
        0);
    QByteArray a = ReadFile(ws.res("mixed.arc"));
    QList<quint32> versions;
    for (qint64 pos = 8; pos < a.size();) {
        versions << U32At(a, pos + 4);
        Part p = FirstPart(a.mid(pos - 8));
        pos += p.tail - 8 + 16;
    }
    QCOMPARE(versions, (QList<quint32>{1, 2, 3}));
    QCOMPARE(RunArc({"t", arc}, ws.program).exitCode, 0);
    QString dest = ws.dir.path() + "/out";
    QCOMPARE(RunArc({"x", arc, "-dp" + dest}, ws.program).exitCode, 0);
    QMap<QString, QByteArray> got = ReadTree(dest), tree = ReadTree(ws.work);
    for (const char* name :
         {"text.txt", "with blank ä.txt", "same1.dat", "other folder/same2.dat", "prog.exe", "pic.bmp"})
        QCOMPARE(got.value(name), tree.value(QString(name).contains("same") ? "sub/" + QString(name) : name));
    QVERIFY(EmptyFolders(dest).contains("empty"));
}

QTEST_GUILESS_MAIN(TestArcRecord)
#include "tst_arcrecord.moc"
