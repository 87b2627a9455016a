// The x86 branch splitter exe2, called as a stage: round trips over real
// programs and generated inputs, the older versions handed to their own
// decoder, and damaged or oversized data refused with a RunError.
#include "common/stages.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTest>

using arc::Bytes;

namespace {

Bytes FromFile(const QString& path, qint64 limit = 4 << 20)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // QFile::read stops at the limit, so a file larger than 4 MiB (4 << 20 bytes) yields only its
    // first 4 MiB; an empty result means the file was missing or unreadable, and roundTrip_data
    // then adds no row for it.
    QByteArray d = f.read(limit);
    return Bytes(d.begin(), d.end());
}

Bytes Random(size_t n, quint32 seed)
{
    // A fixed seed gives the same bytes on every run, which roundTrip's determinism check relies
    // on.
    QRandomGenerator g(seed);
    Bytes b(n);
    for (uint8_t& c : b)
        c = uint8_t(g.bounded(256));
    return b;
}

// Code-like bytes: calls and jumps to a few hundred targets, conditional
// jumps, and filler, so that many candidates are converted.
Bytes Branches(size_t n, quint32 seed)
{
    QRandomGenerator g(seed);
    Bytes b;
    while (b.size() < n) {
        uint32_t pick = g.bounded(8u);
        // Targets are multiples of 64 below 19200, so the many branches share a few hundred
        // destinations.
        uint32_t target = g.bounded(300u) * 64;
        // pick 0 writes a call (E8), picks 1 and 2 a jump (E9), pick 3 a two-byte conditional jump
        // 0F 80..8F; picks 4 to 7 write that many filler bytes and take no operand.
        if (pick < 3) {
            b.push_back(pick == 0 ? 0xE8 : 0xE9);
        } else if (pick == 3) {
            b.push_back(0x0F);
            b.push_back(uint8_t(0x80 + g.bounded(16u)));
        } else {
            for (uint32_t k = 0; k < pick; ++k)
                b.push_back(uint8_t(g.bounded(256u)));
            continue;
        }
        // The displacement is taken from the end of its 4-byte operand: an opcode ending at size
        // 10 has its operand end at 14, so target 128 gives 114; a target behind wraps as unsigned
        // to a negative displacement.
        uint32_t rel = target - uint32_t(b.size() + 4);
        for (int k = 0; k < 4; ++k)
            b.push_back(uint8_t(rel >> (8 * k)));
    }
    // The last operand may run past n; resize cuts it.
    b.resize(n);
    return b;
}

Bytes Encode(const Bytes& in, std::string* used = nullptr)
{
    arc::StageEnv env;
    env.memCompress = env.memDecompress = 256u << 20;
    std::string eff;
    // encode and decode take their input by rvalue, so the caller's bytes are copied first.
    Bytes copy = in;
    // eff receives the stage's own report of what it did, which roundTrip searches for its call
    // and jump counts.
    Bytes out = arc::FindMethod("exe2")->encode({}, std::move(copy), env, &eff);
    if (used)
        *used = eff;
    return out;
}

Bytes Decode(const Bytes& in, uint64_t memLimit = 256u << 20)
{
    arc::StageEnv env;
    env.memCompress = env.memDecompress = memLimit;
    Bytes copy = in;
    return arc::FindMethod("exe2")->decode(std::move(copy), env);
}

} // namespace

class TestArcX86 : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void olderVersionsUnpack();
    void damagedIsRefused_data();
    void damagedIsRefused();
    void limitIsKept();
};

void TestArcX86::roundTrip_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("converts"); // some branch is moved out of the main stream
    auto row = [](const char* name, const Bytes& b, bool converts) {
        QTest::newRow(name) << QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()))
                            << converts;
    };
    row("empty", {}, false);
    row("one byte", {0xE8}, false);
    // Four bytes leave an E8 only three operand bytes, so nothing is converted.
    row("call without room for its operand", {0xE8, 0x00, 0x00, 0x00}, false);
    // The call sits at offset 1 with displacement -5 (FB FF FF FF), ending at offset 6, so its
    // target is offset 1.
    row("call in the last five bytes", {0x90, 0xE8, 0xFB, 0xFF, 0xFF, 0xFF}, true);
    row("Jcc split after 0F", {0x0F, 0x85, 0x00, 0x00, 0x00, 0x00, 0x0F}, true);
    row("a run of E8", Bytes(70000, 0xE8), false);
    row(
        "a run of 0F 80",
        [] {
            Bytes b;
            for (int i = 0; i < 20000; ++i) {
                b.push_back(0x0F);
                b.push_back(0x80);
            }
            return b;
        }(),
        false);
    row("random", Random(200000, 7), false);
    row("branches", Branches(300000, 11), true);
    for (const char* path : {"/usr/lib/x86_64-linux-gnu/libstdc++.so.6", "/usr/bin/cmake"}) {
        Bytes b = FromFile(path);
        if (!b.empty())
            row(path, b, true);
    }
}

void TestArcX86::roundTrip()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, converts);
    Bytes in(data.begin(), data.end());
    std::string used;
    Bytes packed = Encode(in, &used);
    // Version byte 3 marks the split format; olderVersionsUnpack expects Exe2Encode to write
    // anything else.
    QCOMPARE(packed.at(0), uint8_t(3));
    QVERIFY(Decode(packed) == in);
    QCOMPARE(Encode(in) == packed, true); // the same bytes on every run
    // The check passes unless the report has both "(0 calls" and " 0 jumps", so at least one kind
    // of branch must be converted.
    if (converts)
        QVERIFY2(used.find("(0 calls") == std::string::npos || used.find(" 0 jumps") == std::string::npos,
                 used.c_str());
}

void TestArcX86::olderVersionsUnpack()
{
    // Data written before the split came from the in-place converter; the
    // stage hands it to that converter's decoder unchanged.
    Bytes in = Branches(100000, 3);
    arc::StageEnv env;
    std::string eff;
    Bytes copy = in;
    Bytes old = arc::Exe2Encode({}, std::move(copy), env, &eff);
    QVERIFY(old.at(0) != 3);
    // Each decoder consumes its input, so each gets its own copy.
    Bytes a = old, b = old;
    QVERIFY(Decode(a) == arc::Exe2Decode(std::move(b), env));
}

void TestArcX86::damagedIsRefused_data()
{
    QTest::addColumn<int>("cut"); // bytes kept of the packed data; -1: a count raised instead
    QTest::addColumn<int>("field");
    for (int cut : {1, 2, 5, 9, 40, 200, 1000})
        QTest::newRow(qPrintable(QString("cut to %1").arg(cut))) << cut << 0;
    QTest::newRow("one byte short") << -2 << 0;
    QTest::newRow("size raised") << -1 << 1;
    QTest::newRow("call count raised") << -1 << 2;
    QTest::newRow("jump count raised") << -1 << 3;
    QTest::newRow("forms out of range") << -1 << 4;
    QTest::newRow("decision length raised") << -1 << 5;
}

void TestArcX86::damagedIsRefused()
{
    QFETCH(int, cut);
    QFETCH(int, field);
    Bytes in = Branches(50000, 5);
    Bytes packed = Encode(in);
    if (cut >= 0) {
        // min keeps a cut longer than the packed data from growing it.
        packed.resize(std::min<size_t>(size_t(cut), packed.size()));
    } else if (cut == -2) {
        packed.pop_back();
    } else {
        // Re-writes the head with one field changed; all fields are varints
        // but the forms byte.
        arc::Reader rd(packed, "test");
        rd.U8();
        uint64_t v[7];
        v[0] = rd.Var(), v[1] = rd.Var(), v[2] = rd.Var();
        uint8_t forms = rd.U8();
        v[3] = rd.Var(), v[4] = rd.Var(), v[5] = rd.Var();
        size_t headLen = packed.size() - rd.Left();
        Bytes head{3};
        for (int k = 0; k < 6; ++k) {
            uint64_t x = v[k];
            // Field 1 multiplies v[0] by 4; fields 2 and 3 add 1000000 to v[1] or v[2]; field 5
            // adds 1000000 to v[3]; field 4 replaces the forms byte with 7.
            if ((field <= 3 && k == field - 1) || (field == 5 && k == 3))
                x = field == 1 ? x * 4 : x + 1000000;
            arc::PutVar(head, x);
            if (k == 2)
                head.push_back(field == 4 ? uint8_t(7) : forms);
        }
        // Only the head is swapped; the bytes after it stay as encoded.
        packed.erase(packed.begin(), packed.begin() + long(headLen));
        packed.insert(packed.begin(), head.begin(), head.end());
    }
    QVERIFY_THROWS_EXCEPTION(arc::RunError, Decode(packed));
}

void TestArcX86::limitIsKept()
{
    // 3 MiB of output cannot fit the 1 MiB limit given to Decode below, so decoding must stop with
    // the -ld message.
    Bytes in = Branches(3 << 20, 9);
    Bytes packed = Encode(in);
    try {
        Decode(packed, 1 << 20);
        // Reached only if Decode returned without throwing.
        QFAIL("unpacked past the -ld limit");
    } catch (const arc::RunError& e) {
        QVERIFY2(QByteArray(e.what()).contains("more than the -ld limit"), e.what());
    }
}

QTEST_GUILESS_MAIN(TestArcX86)
#include "tst_arcx86.moc"
