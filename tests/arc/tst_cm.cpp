// The context-mixing coder's stages called directly: every profile round
// trips real files and adversarial inputs, codes the same bytes twice and
// for any thread count, keeps within the memory limits, and refuses damaged
// data and a declared need above -ld cleanly.
#include "arctest.h"
#include "common/archive.h"
#include "common/stages.h"

#include <QFile>
#include <QTest>

#include <cstring>
#include <random>

using namespace arc;

namespace {

constexpr uint64_t MB = 1ull << 20;

// Every profile once, with small tables where the name takes a level; the
// kanzi23 rows cover each coder and transform, and blocks small enough that
// the inputs below span several.
const char* const kMethods[] = {
    "lpaq8:6",
    "lpaq8:0",
    "mcm084:f2",
    "mcm083:m3",
    "mcm084:h2",
    "mcm084:x7",
    "paq8px159:3",
    "fp8_v6:0",
    "kanzi23:\"b 10m -e TPAQ -t None\"",
    "kanzi23:\"b 5m -e TPAQX -t RLT\"",
    "kanzi23:\"b 16m -e CM -t BWTS\"",
    "kanzi23:\"b 4k -e TPAQ -t RLT\"",
    "kanzi23:\"-b 3k -e CM -t BWT+RLT\"",
};

Bytes RealFile(const char* path, size_t limit)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray d = f.read(qint64(limit));
    return Bytes(d.begin(), d.end());
}

Bytes Random(size_t n, uint32_t seed)
{
    std::mt19937 g(seed);
    Bytes b(n);
    for (auto& c : b)
        c = uint8_t(g());
    return b;
}

// Runs of every length up to 700 (across the run-length coder's 258-byte
// limit), of alternating and equal bytes.
Bytes Runs()
{
    Bytes b;
    for (int len = 1; len <= 700; len += 37)
        b.insert(b.end(), size_t(len), uint8_t(len % 3 == 0 ? 0 : len));
    b.insert(b.end(), 5000, 0x41);
    return b;
}

// A 24-bit picture of gradients: strides of 3 and of a row.
Bytes Picture()
{
    Bytes b;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 100; ++x) {
            b.push_back(uint8_t(x * 2 + y));
            b.push_back(uint8_t(y * 3));
            b.push_back(uint8_t((x ^ y) & 0xf0));
        }
    return b;
}

// A text repeated with small changes, longer than the 4 KB blocks.
Bytes Repeats()
{
    std::string s;
    for (int i = 0; i < 400; ++i)
        s += "line " + std::to_string(i % 37) + ": the quick brown fox " + std::to_string(i * 7 % 11) + "\n";
    return Bytes(s.begin(), s.end());
}

struct Input {
    const char* name;
    Bytes data;
};

const std::vector<Input>& Inputs()
{
    static const std::vector<Input> in = {
        {"empty", {}},
        {"one byte", {0x7f}},
        {"random", Random(20000, 1)},
        {"runs", Runs()},
        {"picture", Picture()},
        {"repeats", Repeats()},
        {"license text", RealFile("/usr/share/common-licenses/GPL-3", 40000)},
        {"header", RealFile("/usr/include/stdio.h", 40000)},
        {"elf", RealFile("/usr/bin/ls", 48000)},
    };
    return in;
}

Step ParseOne(const char* method)
{
    Chain c = ParseChain(method);
    if (c.size() != 1)
        throw UserError("one stage expected");
    return c[0];
}

StageEnv Env(uint64_t lc, uint64_t ld, unsigned threads = 1)
{
    StageEnv env;
    env.memCompress = lc;
    env.memDecompress = ld;
    env.threads = threads;
    return env;
}

Bytes Encode(const Step& s, const Bytes& in, const StageEnv& env)
{
    std::string used;
    return s.method->encode(s.options, Bytes(in), env, &used);
}

} // namespace

class TestCm : public QObject {
    Q_OBJECT

private slots:
    void roundTrip_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<int>("input");
        for (const char* m : kMethods)
            for (size_t i = 0; i < Inputs().size(); ++i)
                QTest::newRow((std::string(m) + " / " + Inputs()[i].name).c_str()) << QString(m) << int(i);
    }
    // decode(encode(x)) = x, the same bytes on a second run and with four
    // threads, and nothing much larger than the input.
    void roundTrip()
    {
        QFETCH(QString, method);
        QFETCH(int, input);
        const Input& in = Inputs()[size_t(input)];
        if (in.data.empty() && std::string(in.name) != "empty")
            QSKIP("the real file is not installed");
        Step s = ParseOne(method.toStdString().c_str());
        QVERIFY(s.method->kind == MethodKind::Coder);
        StageEnv env = Env(512 * MB, 512 * MB);
        Bytes coded = Encode(s, in.data, env);
        QVERIFY(coded.size() <= in.data.size() + in.data.size() / 50 + 128);
        QCOMPARE(Encode(s, in.data, env), coded);
        QCOMPARE(Encode(s, in.data, Env(512 * MB, 512 * MB, 4)), coded);
        Bytes back = s.method->decode(Bytes(coded), env);
        QVERIFY(back == in.data);
        QVERIFY(s.method->decode(Bytes(coded), Env(512 * MB, 512 * MB, 4)) == in.data);
    }

    void compressesText_data()
    {
        QTest::addColumn<QString>("method");
        for (const char* m : kMethods)
            if (!std::strstr(m, "k -e")) // blocks of a few KB start cold every time
                QTest::newRow(m) << QString(m);
    }
    // A coder that silently stopped modelling would still round trip: the
    // license text must come out under 0.4 of its size (an order-0 coder
    // gets 0.58).
    void compressesText()
    {
        QFETCH(QString, method);
        Bytes text = RealFile("/usr/share/common-licenses/GPL-3", 40000);
        if (text.empty())
            QSKIP("the license text is not installed");
        Step s = ParseOne(method.toStdString().c_str());
        Bytes coded = Encode(s, text, Env(512 * MB, 512 * MB));
        QVERIFY2(coded.size() * 10 < text.size() * 4, std::to_string(coded.size()).c_str());
    }

    void damaged_data()
    {
        QTest::addColumn<QString>("method");
        for (const char* m : {"lpaq8:2", "mcm084:x2", "paq8px159:0", "kanzi23:\"b 4k -e CM -t BWTS+RLT\""})
            QTest::newRow(m) << QString(m);
    }
    // Every truncation and a flipped byte at many places: the decoder gives
    // back the original or refuses with "damaged", never anything else.
    void damaged()
    {
        QFETCH(QString, method);
        Step s = ParseOne(method.toStdString().c_str());
        Bytes text = Repeats();
        StageEnv env = Env(256 * MB, 256 * MB);
        Bytes coded = Encode(s, text, env);
        auto check = [&](Bytes bad, const std::string& what) {
            try {
                Bytes out = s.method->decode(std::move(bad), env);
                QVERIFY2(out == text, what.c_str());
            } catch (const RunError& e) {
                QVERIFY2(std::string(e.what()).find("damaged") != std::string::npos ||
                             std::string(e.what()).find("-ld") != std::string::npos,
                         (what + ": " + e.what()).c_str());
            }
        };
        for (size_t n = 0; n < coded.size(); n += (n < 64 ? 1 : 97)) {
            QVERIFY_THROWS_EXCEPTION(RunError, s.method->decode(Bytes(coded.begin(), coded.begin() + long(n)), env));
            Bytes flipped = coded;
            flipped[n] ^= uint8_t(0x5a);
            check(flipped, "flip at " + std::to_string(n));
        }
        Bytes longer = coded;
        longer.push_back(0);
        QVERIFY_THROWS_EXCEPTION(RunError, s.method->decode(std::move(longer), env));
    }

    void olderBlocksUnpack_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<uint>("crc"); // CRC-32 of what the first engine wrote, pinned
        QTest::newRow("lpaq8:1") << "lpaq8:1" << 3869412122u;
        QTest::newRow("mcm084:x1") << "mcm084:x1" << 903626634u;
        QTest::newRow("paq8px159:0") << "paq8px159:0" << 1960068033u;
        QTest::newRow("kanzi23 CM BWT") << "kanzi23:\"b 4k -e CM -t BWT+RLT\"" << 746321243u;
    }
    // Blocks the first engine wrote (version byte 1) still decode: the
    // engine of that version writes the same bytes as when it was current
    // (the pinned CRC), and today's decoder gives the input back.
    void olderBlocksUnpack()
    {
        QFETCH(QString, method);
        QFETCH(uint, crc);
        Step s = ParseOne(method.toStdString().c_str());
        s.options.values["engine"] = 1;
        Bytes in = Repeats();
        Bytes pic = Picture();
        in.insert(in.end(), pic.begin(), pic.end());
        StageEnv env = Env(64 * MB, 64 * MB);
        Bytes old = Encode(s, in, env);
        QCOMPARE(old.at(0), uint8_t(1));
        QCOMPARE(uint(Crc32(old.data(), old.size())), crc);
        QVERIFY(s.method->decode(Bytes(old), env) == in);
        QVERIFY(Encode(ParseOne(method.toStdString().c_str()), in, env).at(0) != 1);
    }

    // The packing limit shrinks the table (the strongest profile asks for
    // 256 MB); the declared need is refused above -ld with the figure, and
    // a head that claims a 4 GB table is refused before anything is
    // allocated.
    void memoryLimits()
    {
        Step s = ParseOne("paq8px159:3");
        Bytes text = RealFile("/usr/share/common-licenses/GPL-3", 40000);
        if (text.empty())
            text = Repeats();
        std::string used;
        Bytes big = s.method->encode(s.options, Bytes(text), Env(1024 * MB, 1024 * MB), &used);
        Bytes small = s.method->encode(s.options, Bytes(text), Env(24 * MB, 24 * MB), &used);
        QVERIFY(s.method->decode(Bytes(small), Env(24 * MB, 24 * MB)) == text);
        try {
            s.method->decode(Bytes(big), Env(1024 * MB, 16 * MB));
            QFAIL("a need above -ld was accepted");
        } catch (const RunError& e) {
            QVERIFY2(std::string(e.what()).find("MB to unpack, more than the -ld limit") != std::string::npos, e.what());
        }
        // A head that claims a 4 GB table with the need to match: refused by
        // -ld before anything is allocated. The head: version, family,
        // transforms, two u32 masks, table bits (offset 11), three more
        // bytes, then block size, size and the declared need as varints.
        Reader rd(small, "test");
        rd.Take(11);
        unsigned bits = rd.U8();
        rd.Take(3);
        uint64_t block = rd.Var(), total = rd.Var(), need = rd.Var();
        size_t rest = small.size() - rd.Left();
        Bytes huge(small.begin(), small.begin() + 15);
        huge[11] = 32;
        PutVar(huge, block);
        PutVar(huge, total);
        PutVar(huge, need - (1ull << bits) + (1ull << 32));
        huge.insert(huge.end(), small.begin() + long(rest), small.end());
        try {
            s.method->decode(std::move(huge), Env(1024 * MB, 64 * MB));
            QFAIL("a 4 GB table was accepted");
        } catch (const RunError& e) {
            std::string msg = e.what();
            size_t at = msg.find(" MB to unpack, more than the -ld limit");
            QVERIFY2(at != std::string::npos, e.what());
            size_t from = msg.rfind(' ', at - 1) + 1;
            QVERIFY2(std::stoull(msg.substr(from, at - from)) > 4096, e.what());
        }
    }

    // Through the real res/arc: x and t under -ld refuse a block that needs
    // more, write nothing for it and fail; without -ld it unpacks.
    void unpackLimit()
    {
        arctest::Workspace ws;
        Bytes text = RealFile("/usr/share/common-licenses/GPL-3", 40000);
        if (text.empty())
            text = Repeats();
        arctest::WriteFile(ws.work + "/gpl.txt", QByteArray(reinterpret_cast<const char*>(text.data()), int(text.size())));
        arctest::Result r = arctest::RunArc(
            {"a", "-m=exe2+paq8px159:3", "-lc512mb", "-ld512mb", "-ep1", "res/c.arc", ws.work + "/gpl.txt"}, ws.program);
        QCOMPARE(r.exitCode, 0);
        for (const char* cmd : {"x", "t"}) {
            QString dest = ws.dir.path() + "/out_" + cmd;
            QStringList args = {cmd, "res/c.arc", "-ld8mb"};
            if (std::string(cmd) == "x")
                args << "-dp" + dest;
            r = arctest::RunArc(args, ws.program);
            QCOMPARE(r.exitCode, 1);
            QVERIFY2(r.err.contains("MB to unpack, more than the -ld limit"), r.err.constData());
            QVERIFY(!QFile::exists(dest + "/gpl.txt"));
        }
        QString dest = ws.dir.path() + "/out_ok";
        r = arctest::RunArc({"x", "res/c.arc", "-dp" + dest}, ws.program);
        QCOMPARE(r.exitCode, 0);
        QByteArray back = arctest::ReadFile(dest + "/gpl.txt");
        QVERIFY(Bytes(back.begin(), back.end()) == text);
    }

    // The options as the run tables write them parse; wrong ones are
    // refused as user errors.
    void options_data()
    {
        QTest::addColumn<QString>("chain");
        QTest::addColumn<bool>("ok");
        QTest::newRow("lpaq8") << "lpaq8" << true;
        QTest::newRow("lpaq8:6") << "lpaq8:6" << true;
        QTest::newRow("lpaq8:10") << "lpaq8:10" << false;
        QTest::newRow("mcm x7") << "mcm084:x7" << true;
        QTest::newRow("mcm two levels") << "mcm083:f7:x7" << false;
        QTest::newRow("kanzi TPAQX RLT") << "kanzi23:\"b 5m -e TPAQX -t RLT\"" << true;
        QTest::newRow("kanzi CM BWTS") << "kanzi23:\"b 16m -e CM -t BWTS\"" << true;
        QTest::newRow("kanzi unknown coder") << "kanzi23:\"-e ANS0\"" << false;
        QTest::newRow("kanzi unknown transform") << "kanzi23:\"-t LZX\"" << false;
        QTest::newRow("kanzi tiny block") << "kanzi23:\"b 10\"" << false;
        QTest::newRow("paq8px159:3 chain") << "exe2+delta+paq8px159:3" << true;
        QTest::newRow("fp8_v6:3") << "fp8_v6:3" << true;
    }
    void options()
    {
        QFETCH(QString, chain);
        QFETCH(bool, ok);
        bool parsed = true;
        try {
            CheckAvailable(ParseChain(chain.toStdString()));
        } catch (const UserError&) {
            parsed = false;
        }
        QCOMPARE(parsed, ok);
    }
};

QTEST_GUILESS_MAIN(TestCm)
#include "tst_cm.moc"
