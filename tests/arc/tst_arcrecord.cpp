// The packed part record: every field comes back as written, archives that
// mix parts of the older versions with the current ones read whole, the
// packed size does not follow the clock, and damaged or oversized packed
// records are refused before anything large is allocated; joining archives
// (j) gives what adding the same parts one after another gives.
#include "arctest.h"
#include "common/record.h"

#include <QDir>
#include <QFile>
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
    void linkTargetsAreCharged();
    void olderPartsStayReadable();
    void sizeDoesNotFollowTheClock();
    void joinIsAddingInTurn();
    void joinRefuses_data();
    void joinRefuses();
};

void TestArcRecord::everyFieldComesBack_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<bool>("folders");
    QTest::addColumn<quint32>("version");
    for (quint32 version : {arc::kPartVersionPacked, arc::kPartVersionTimed, arc::kPartVersionLinks}) {
        const QByteArray v = " v" + QByteArray::number(version);
        QTest::newRow("no files" + v) << 0 << false << version;
        QTest::newRow("one file and folders" + v) << 1 << true << version;
        QTest::newRow("3000 files" + v) << 3000 << false << version;
    }
}

// Links of version 5 parts: relative, absolute, leaving the tree, sharing
// the start of their names, with times before 1970.
std::vector<arc::LinkEntry> SomeLinks(int n)
{
    std::vector<arc::LinkEntry> links;
    for (int i = 0; i < n; ++i)
        links.push_back({"usr/lib/l" + std::to_string(i),
                         i % 3 == 0 ? "/usr/lib/x" + std::to_string(i) : "../../up/" + std::to_string(i),
                         (i % 2 ? -1 : 1) * int64_t(1700000000000000000) + i});
    return links;
}

void TestArcRecord::everyFieldComesBack()
{
    QFETCH(int, files);
    QFETCH(bool, folders);
    QFETCH(quint32, version);
    std::vector<arc::BlockEntry> blocks = SomeBlocks(files);
    std::vector<arc::FolderEntry> dirs = folders ? SomeFolders() : std::vector<arc::FolderEntry>{};
    const std::vector<arc::LinkEntry> links =
        version == arc::kPartVersionLinks ? SomeLinks(files) : std::vector<arc::LinkEntry>{};
    Bytes packed = arc::PackRecord(blocks, dirs, 1234567890123456789, version, links);
    arc::PartInfo part;
    arc::UnpackRecord(packed, &part, 1024, version);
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
    QCOMPARE(part.links.size(), links.size());
    for (size_t i = 0; i < links.size(); ++i) {
        QCOMPARE(part.links[i].name, links[i].name);
        QCOMPARE(part.links[i].target, links[i].target);
        QCOMPARE(part.links[i].mtimeNs, links[i].mtimeNs);
    }
    // Blocks must lie within the part's data.
    arc::PartInfo small;
    QVERIFY_THROWS_EXCEPTION(arc::RunError, arc::UnpackRecord(packed, &small, 1023, version));
    // Read as the other packed version, the same bytes are refused (or, by
    // chance, read as other values), never read past their end.
    arc::PartInfo other;
    try {
        arc::UnpackRecord(packed, &other, 1024,
                          version == arc::kPartVersionPacked ? arc::kPartVersionTimed
                                                             : arc::kPartVersionPacked);
    } catch (const arc::RunError&) {
    }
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
    QCOMPARE(rd.U64(), uint64_t(1)); // the time written
    uint64_t size = rd.Var();
    QCOMPARE(rd.U8(), uint8_t(1)); // this record is packed by LZMA
    rd.U32();
    size_t headLen = packed.size() - rd.Left();
    Bytes stream(packed.begin() + long(headLen), packed.end());
    if (head.isEmpty()) {
        head = QByteArray(reinterpret_cast<const char*>(packed.data()) + 8, qsizetype(headLen) - 8);
        Q_UNUSED(size);
    }
    head.prepend(QByteArray(8, '\1'));
    if (cut >= 0)
        stream.resize(size_t(cut));
    if (flip >= 0)
        stream[size_t(flip)] = uint8_t(~stream[size_t(flip)]);
    Bytes bad(head.begin(), head.end());
    bad.insert(bad.end(), stream.begin(), stream.end());
    arc::PartInfo part;
    QVERIFY_THROWS_EXCEPTION(arc::RunError, arc::UnpackRecord(bad, &part, 1 << 20, arc::kPartVersionTimed));
    // Cut within the time written.
    bad.resize(5);
    QVERIFY_THROWS_EXCEPTION(arc::RunError, arc::UnpackRecord(bad, &part, 1 << 20, arc::kPartVersionTimed));
}

void TestArcRecord::linkTargetsAreCharged()
{
    // Long targets of like bytes pack to little: what they take once read
    // is charged in full and stays charged with their entries.
    std::vector<arc::LinkEntry> links(2000);
    uint64_t text = 0;
    for (size_t i = 0; i < links.size(); ++i) {
        links[i] = {"l" + std::to_string(i), std::string(4000, 'a'), 0};
        text += links[i].name.size() + links[i].target.size();
    }
    Bytes packed = arc::PackRecord({}, {}, 0, arc::kPartVersionLinks, links);
    QVERIFY(packed.size() < 100000);
    arc::RecordBudget budget(UINT64_MAX);
    arc::PartInfo part;
    arc::UnpackRecord(packed, &part, 0, arc::kPartVersionLinks, &budget);
    QCOMPARE(part.links.size(), links.size());
    QCOMPARE(budget.Held(), text + links.size() * arc::kLinkEntryCost);
    // Below that, the record is refused before the entries are made.
    arc::RecordBudget tight(text);
    arc::PartInfo refused;
    QVERIFY_THROWS_EXCEPTION(arc::RecordTooLarge,
                             arc::UnpackRecord(packed, &refused, 0, arc::kPartVersionLinks, &tight));
}

void TestArcRecord::olderPartsStayReadable()
{
    // Parts of version 1 (no folders) and 2 (folders) written unpacked as
    // before, a packed part of version 3, then one of version 4 as written
    // now: all read as one archive.
    Workspace ws;
    const QString arc = "res/mixed.arc";
    QByteArrayList plain = {"ARC_PLAIN_RECORD=1"};
    QCOMPARE(RunArc({"a", "-m0", "-ep1", arc, ws.work + "/*.txt"}, ws.program, plain).exitCode, 0);
    QDir().mkpath(ws.work + "/sub/empty");
    QCOMPARE(RunArc({"a", "-mx", "-r", "-ep1", arc, ws.work + "/sub/*"}, ws.program, plain).exitCode, 0);
    QCOMPARE(
        RunArc({"a", "-mx", "-r", "-ep1", arc, ws.work + "/*.exe"}, ws.program, {"ARC_RECORD_VERSION3=1"})
            .exitCode,
        0);
    QCOMPARE(RunArc({"a", "-mx", "-r", "-ep1", arc, ws.work + "/*.bmp"}, ws.program).exitCode, 0);
    QByteArray a = ReadFile(ws.res("mixed.arc"));
    QList<quint32> versions;
    for (qint64 pos = 8; pos < a.size();) {
        versions << U32At(a, pos + 4);
        Part p = FirstPart(a.mid(pos - 8));
        pos += p.tail - 8 + 16;
    }
    QCOMPARE(versions, (QList<quint32>{1, 2, 3, 4}));
    QCOMPARE(RunArc({"t", arc}, ws.program).exitCode, 0);
    QString dest = ws.dir.path() + "/out";
    QCOMPARE(RunArc({"x", arc, "-dp" + dest}, ws.program).exitCode, 0);
    QMap<QString, QByteArray> got = ReadTree(dest), tree = ReadTree(ws.work);
    for (const char* name :
         {"text.txt", "with blank ä.txt", "same1.dat", "other folder/same2.dat", "prog.exe", "pic.bmp"})
        QCOMPARE(got.value(name), tree.value(QString(name).contains("same") ? "sub/" + QString(name) : name));
    QVERIFY(EmptyFolders(dest).contains("empty"));
}

void TestArcRecord::sizeDoesNotFollowTheClock()
{
    // Two runs on the same files at other moments write the same archive but
    // for the eight bytes of the time written (and the record's checksum), so
    // that sizes compared between trial archives never depend on the clock.
    // Version 3 held the time inside the packed columns.
    for (int64_t t : {int64_t(1), int64_t(1797000000123456789), int64_t(-1)}) {
        Bytes a = arc::PackRecord(SomeBlocks(300), SomeFolders(), 1797000000000000000);
        Bytes b = arc::PackRecord(SomeBlocks(300), SomeFolders(), t);
        QCOMPARE(b.size(), a.size());
        QVERIFY(std::equal(a.begin() + 8, a.end(), b.begin() + 8));
    }
    Workspace ws;
    QByteArray first, second;
    for (QByteArray* archive : {&first, &second}) {
        const QString name = archive == &first ? "res/one.arc" : "res/two.arc";
        QCOMPARE(RunArc({"a", "-mx", "-r", "-ep1", name, ws.work + "/*"}, ws.program).exitCode, 0);
        *archive = ReadFile(ws.res(name.mid(4)));
    }
    QCOMPARE(second.size(), first.size());
    const Part p = FirstPart(first);
    // The tree holds links: version 5, which keeps the time out as well.
    QCOMPARE(U32At(first, p.start + 4), arc::kPartVersionLinks);
    QVERIFY(first.mid(p.record, 8) != second.mid(p.record, 8));
    auto without = [&](QByteArray a) {
        a.replace(p.record, 8, QByteArray(8, 0));
        a.replace(p.tail + 4, 4, QByteArray(4, 0)); // the record's checksum
        return a;
    };
    QCOMPARE(without(second), without(first));
}

void TestArcRecord::joinIsAddingInTurn()
{
    // Three packing runs onto one archive, against the same runs each into
    // an archive of its own, joined in their order: the same bytes.
    Workspace ws;
    const QByteArrayList clock = {QByteArray("LD_PRELOAD=") + FIXEDCLOCK_PATH};
    const QList<QStringList> runs = {
        {"-mx", ws.work + "/*.txt"},
        {"-m=lzma:d1mb", "-r", ws.work + "/sub/*"},
        {"-m0", ws.work + "/*.exe", ws.work + "/*.bmp"},
    };
    QDir().mkpath(ws.work + "/sub/empty");
    for (int i = 0; i < runs.size(); ++i) {
        QStringList common = {"a", "-t", "-ep1"};
        QCOMPARE(RunArc(common + QStringList{"res/inturn.arc"} + runs[i], ws.program, clock).exitCode, 0);
        const QString own = QString("res/own%1.arc").arg(i);
        QCOMPARE(RunArc(common + QStringList{own} + runs[i], ws.program, clock).exitCode, 0);
    }
    // The first archive takes the others' parts; one that was stopped while
    // adding left an unfinished part, which the join drops.
    QByteArray first = ReadFile(ws.res("own0.arc"));
    WriteFile(ws.res("joined.arc"), first + QByteArray("ZPRT") + QByteArray(28, 0) + QByteArray(100, 'x'));
    for (int i = 1; i < runs.size(); ++i) {
        Result r = RunArc({"j", "res/joined.arc", QString("res/own%1.arc").arg(i)}, ws.program);
        QVERIFY2(r.exitCode == 0, r.err.constData());
    }
    QCOMPARE(ReadFile(ws.res("joined.arc")), ReadFile(ws.res("inturn.arc")));
    QCOMPARE(RunArc({"t", "res/joined.arc"}, ws.program).exitCode, 0);
    // A part that itself holds several parts is joined whole.
    QCOMPARE(RunArc({"j", "res/own0.arc", "res/joined.arc"}, ws.program).exitCode, 0);
    QCOMPARE(ReadFile(ws.res("own0.arc")), first + ReadFile(ws.res("inturn.arc")).mid(8));
    QString dest = ws.dir.path() + "/out";
    QCOMPARE(RunArc({"x", "res/own0.arc", "-dp" + dest}, ws.program).exitCode, 0);
    QCOMPARE(ReadTree(dest).value("text.txt"), ReadTree(ws.work).value("text.txt"));
    QVERIFY(EmptyFolders(dest).contains("empty"));
}

void TestArcRecord::joinRefuses_data()
{
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("source missing") << "res/a.arc"
                                    << "res/none.arc" << 1;
    QTest::newRow("archive missing") << "res/none.arc"
                                     << "res/b.arc" << 1;
    QTest::newRow("source not an archive") << "res/a.arc"
                                           << "res/text.arc" << 1;
    QTest::newRow("source cut off") << "res/a.arc"
                                    << "res/cut.arc" << 1;
    QTest::newRow("source ends in an unfinished part") << "res/a.arc"
                                                       << "res/unfinished.arc" << 1;
    QTest::newRow("source holds no part") << "res/a.arc"
                                          << "res/empty.arc" << 1;
    QTest::newRow("archive damaged") << "res/damaged.arc"
                                     << "res/b.arc" << 1;
    QTest::newRow("itself") << "res/a.arc"
                            << "res/a.arc" << 2;
    QTest::newRow("itself by a link") << "res/a.arc"
                                      << "res/link.arc" << 1;
    QTest::newRow("no source named") << "res/a.arc"
                                     << "" << 2;
}

void TestArcRecord::joinRefuses()
{
    // A refused join is a message and a non-zero status, and leaves the
    // archive as it was.
    QFETCH(QString, archive);
    QFETCH(QString, source);
    QFETCH(int, exitCode);
    Workspace ws;
    QCOMPARE(RunArc({"a", "-ep1", "res/a.arc", ws.work + "/*.txt"}, ws.program).exitCode, 0);
    QCOMPARE(RunArc({"a", "-ep1", "res/b.arc", ws.work + "/*.exe"}, ws.program).exitCode, 0);
    const QByteArray b = ReadFile(ws.res("b.arc"));
    WriteFile(ws.res("text.arc"), "not an archive at all, but long enough to be read as one");
    WriteFile(ws.res("cut.arc"), b.left(b.size() - 5));
    WriteFile(ws.res("unfinished.arc"), b + QByteArray("ZPRT") + QByteArray(28, 0));
    WriteFile(ws.res("empty.arc"), b.left(8));
    QByteArray damaged = b;
    damaged[8 + 10] = char(damaged[8 + 10] ^ 1); // the part head's data length
    WriteFile(ws.res("damaged.arc"), damaged);
    QFile::link(ws.res("a.arc"), ws.res("link.arc"));
    const QString target = ws.program + "/" + archive;
    const QByteArray before = ReadFile(target);
    QStringList args = {"j", archive};
    if (!source.isEmpty())
        args << source;
    Result r = RunArc(args, ws.program);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY(r.err.startsWith("arc: "));
    QCOMPARE(ReadFile(target), before);
}

QTEST_GUILESS_MAIN(TestArcRecord)
#include "tst_arcrecord.moc"
