// The context-mixing coder's stages called directly: every profile round
// trips real files and adversarial inputs, codes the same bytes twice and
// for any thread count, keeps within the memory limits, and refuses damaged
// data and a declared need above -ld cleanly. Under -t the coder checks its
// output as it packs: the same bytes, and a fault in either thread fails
// the run cleanly.
#include "arctest.h"
#include "cm/cm.h"
#include "common/archive.h"
#include "common/stages.h"
#include "stagetest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <cstring>
#include <random>

using namespace arc;
using stagetest::Encode;
using stagetest::Env;
using stagetest::ParseOne;
using stagetest::Random;
using stagetest::RealFile;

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

// Lines of words drawn from a small vocabulary, with numbers and
// punctuation: text that repeats in words and pairs, not in whole lines.
Bytes Prose()
{
    static const char* const words[] = {
        "the",  "model",  "Predicts", "each", "bit",   "of",  "a",    "byte",   "from", "contexts", "hashed",
        "into", "slots;", "weights",  "MIX",  "them,", "and", "maps", "refine", "what", "comes",    "out."};
    std::mt19937 g(7);
    std::string s;
    while (s.size() < 24000) {
        const uint32_t n = 3 + g() % 9;
        for (uint32_t i = 0; i < n; ++i) {
            s += words[g() % (sizeof words / sizeof *words)];
            s += g() % 5 ? " " : std::to_string(g() % 1000) + " ";
        }
        s += g() % 3 ? "\n" : "\n\t";
    }
    return Bytes(s.begin(), s.end());
}

// x86-64 code made of a few instruction forms drawn at random: calls and
// conditional jumps to places within it, moves, stack and ALU operations
// with their ModRM, SIB, displacements and immediates.
Bytes Code(size_t size)
{
    static const char* const forms[] = {
        "55",       "48 89 e5",   "48 83 ec 20", "e8 C",  "48 8b 45 f8", "c3",    "0f 84 J",
        "89 c7",    "48 8d 3d J", "8b 44 24 08", "85 c0", "74 0a",       "41 54", "c7 44 24 10 01 00 00 00",
        "48 89 c6", "e9 J"};
    std::mt19937 g(11);
    Bytes b;
    while (b.size() < size) {
        const std::string f = forms[g() % std::size(forms)];
        for (size_t i = 0; i < f.size(); i += 3) {
            if (f[i] == 'C' || f[i] == 'J') {
                const uint32_t target = uint32_t(g() % size), rel = target - uint32_t(b.size() + 4);
                for (int k = 0; k < 4; ++k)
                    b.push_back(uint8_t(rel >> (8 * k)));
            } else {
                b.push_back(uint8_t(std::stoi(f.substr(i, 2), nullptr, 16)));
            }
        }
    }
    b.resize(size);
    return b;
}

void Put16(Bytes& b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& b, uint32_t v)
{
    Put16(b, v & 0xffff);
    Put16(b, v >> 16);
}

// A smooth picture with some noise: `unit` bytes a pixel, rows padded to
// `row` bytes (at least width * unit).
Bytes Pixels(uint32_t width, uint32_t height, int unit, uint32_t row, uint32_t seed)
{
    std::mt19937 g(seed);
    Bytes b;
    for (uint32_t y = 0; y < height; ++y) {
        size_t at = b.size();
        for (uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < unit; ++c)
                b.push_back(uint8_t(x * (c + 1) + y * 2 + c * 40 + (g() & 3)));
        b.resize(at + row, 0);
    }
    return b;
}

// BMP of `bits` per pixel, its header claiming width and height as given;
// the pixels that follow are of the real width (0: the claimed one) and
// the real height.
Bytes Bmp(uint32_t width, int32_t height, uint32_t bits, uint32_t realHeight, uint32_t realWidth = 0)
{
    if (realWidth == 0)
        realWidth = width;
    uint32_t row = (realWidth * bits + 31) / 32 * 4;
    uint32_t palette = bits == 8 ? 1024 : 0;
    Bytes b = {'B', 'M'};
    Put32(b, 54 + palette + row * realHeight);
    Put32(b, 0);
    Put32(b, 54 + palette);
    Put32(b, 40);
    Put32(b, width);
    Put32(b, uint32_t(height));
    Put16(b, 1);
    Put16(b, bits);
    for (int i = 0; i < 6; ++i)
        Put32(b, i == 1 ? row * realHeight : 0);
    for (uint32_t i = 0; i < palette; ++i)
        b.push_back(uint8_t(i % 4 == 3 ? 0 : i / 4));
    Bytes px = Pixels(realWidth, realHeight, int(bits / 8), row, width);
    b.insert(b.end(), px.begin(), px.end());
    return b;
}

Bytes Pnm(const std::string& head, uint32_t width, uint32_t height, int unit)
{
    Bytes b(head.begin(), head.end());
    Bytes px = Pixels(width, height, unit, width * uint32_t(unit), height);
    b.insert(b.end(), px.begin(), px.end());
    return b;
}

Bytes Tga(uint32_t width, uint32_t height, uint32_t bits, uint32_t realHeight)
{
    Bytes b = {0, 0, uint8_t(bits == 8 ? 3 : 2), 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Put16(b, width);
    Put16(b, height);
    b.push_back(uint8_t(bits));
    b.push_back(0);
    Bytes px = Pixels(width, realHeight, int(bits / 8), width * bits / 8, 3);
    b.insert(b.end(), px.begin(), px.end());
    return b;
}

// A WAV of 16-bit PCM: a falling tone with noise, `channels` interleaved;
// the data chunk claims `claimed` bytes (0: what it holds).
Bytes Wav(uint32_t channels, uint32_t frames, uint32_t claimed = 0)
{
    std::mt19937 g(channels);
    Bytes b = {'R', 'I', 'F', 'F'};
    Put32(b, 36 + frames * channels * 2);
    for (char c : std::string("WAVEfmt "))
        b.push_back(uint8_t(c));
    Put32(b, 16);
    Put16(b, 1);
    Put16(b, channels);
    Put32(b, 16000);
    Put32(b, 16000 * channels * 2);
    Put16(b, channels * 2);
    Put16(b, 16);
    for (char c : std::string("data"))
        b.push_back(uint8_t(c));
    Put32(b, claimed ? claimed : frames * channels * 2);
    for (uint32_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < channels; ++c) {
            double v = 9000.0 * (1.0 - i / double(frames)) * ((i * (c + 3) / 7) % 40) / 40.0;
            Put16(b, uint16_t(int16_t(int(v) - 4500 + int(g() % 64))));
        }
    return b;
}

Bytes Cut(Bytes b, size_t n)
{
    b.resize(n);
    return b;
}

struct MediaCase {
    const char* name;
    Bytes data;
    int kind; // what FindMedia must say
};

const std::vector<MediaCase>& MediaCases()
{
    using M = cm::Media;
    static const std::vector<MediaCase> cases = {
        {"bmp 24-bit odd width", Bmp(37, 23, 24, 23), M::kImage},
        {"bmp 24-bit top-down", Bmp(40, -16, 24, 16), M::kImage},
        {"bmp 8-bit", Bmp(61, 30, 8, 30), M::kImage},
        {"bmp 32-bit", Bmp(33, 20, 32, 20), M::kImage},
        {"bmp claims 2^24 pixels a row", Bmp(1u << 24, 30, 24, 3, 100), M::kNone},
        {"bmp claims a negative width", Bmp(0x80000001u, 30, 24, 3, 100), M::kNone},
        {"bmp claims more rows than it holds", Bmp(50, 1 << 30, 24, 5), M::kImage},
        {"bmp cut in its header", Cut(Bmp(50, 10, 24, 10), 40), M::kNone},
        {"pgm with a comment", Pnm("P5\n# made by a test\n41 17\n255\n", 41, 17, 1), M::kImage},
        {"ppm odd width", Pnm("P6 29 31 255\n", 29, 31, 3), M::kImage},
        {"ppm claims a row wider than the file", Pnm("P6 900000 2 255\n", 30, 10, 3), M::kNone},
        {"ppm 16-bit values", Pnm("P6 20 20 65535\n", 20, 20, 3), M::kNone},
        {"pnm header only", Pnm("P5 10 10 255", 0, 0, 1), M::kNone},
        {"tga 24-bit", Tga(45, 19, 24, 19), M::kImage},
        {"tga 8-bit grey", Tga(64, 16, 8, 16), M::kImage},
        {"tga claims more than it holds", Tga(640, 480, 24, 3), M::kNone},
        {"wav mono", Wav(1, 3000), M::kAudio},
        {"wav stereo", Wav(2, 2000), M::kAudio},
        {"wav claims 4 GB of samples", Wav(2, 500, 0xfffffff0u), M::kAudio},
        {"wav cut after its format", Cut(Wav(1, 10), 36), M::kNone},
    };
    return cases;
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
        {"sound", RealFile("/usr/share/sounds/sound-icons/xylofon.wav", 48000)},
        {"picture file", Bmp(101, 40, 24, 40)},
    };
    return in;
}

// The memory one block needs as the coder's head declares it: version,
// family, transforms, two u32 masks, four bytes of table and match sizes,
// then block size, total size and the need as varints.
uint64_t DeclaredNeed(const Bytes& coded)
{
    Reader rd(coded, "test");
    rd.Take(15);
    rd.Var();
    rd.Var();
    return rd.Var();
}

// ARC_CM_FAULT for one scope.
struct Fault {
    explicit Fault(const QByteArray& what)
    {
        if (!what.isEmpty())
            qputenv("ARC_CM_FAULT", what);
    }
    ~Fault() { qunsetenv("ARC_CM_FAULT"); }
};

// About 450 KB of real files to pack: the fixture tree, two license texts
// and C++ headers of libstdc++-12-dev.
void RealTree(const QString& root)
{
    arctest::MakeTree(root);
    QDir().mkpath(root + "/bits");
    for (const char* f : {"/usr/share/common-licenses/GPL-3", "/usr/share/common-licenses/Apache-2.0"})
        QFile::copy(f, root + "/" + QFileInfo(f).fileName());
    qint64 total = 0;
    for (const QFileInfo& f :
         QDir("/usr/include/c++/12/bits").entryInfoList({"*.h"}, QDir::Files, QDir::Name)) {
        if (total > 400000)
            break;
        QFile::copy(f.filePath(), root + "/bits/" + f.fileName());
        total += f.size();
    }
}

// A stream of a profile without transforms and without the media model
// (lpaq8, mcm) taken apart and put together again, for crafted heads: the
// 15 bytes of version, family, transforms and profile, the sizes, then the
// blocks' fields and coded bytes.
struct Stream {
    struct Block {
        uint64_t size = 0; // written in a segmented stream (version 3) only
        uint64_t codedInput = 0;
        uint64_t stride = 0;
        uint32_t crc = 0;
        Bytes coded;
    };
    Bytes head;
    uint64_t block = 0, total = 0, need = 0, segments = 0;
    std::vector<Block> blocks;

    static Stream Of(const Bytes& b)
    {
        Stream s;
        Reader rd(b, "test");
        const uint8_t* h = rd.Take(15);
        s.head.assign(h, h + 15);
        s.block = rd.Var();
        s.total = rd.Var();
        s.need = rd.Var();
        if (s.head[0] == 3)
            s.segments = rd.Var();
        while (!rd.AtEnd()) {
            Block k;
            if (s.head[0] == 3)
                k.size = rd.Var();
            k.codedInput = rd.Var();
            k.stride = rd.Var();
            k.crc = rd.U32();
            const size_t n = size_t(rd.Var());
            const uint8_t* c = rd.Take(n);
            k.coded.assign(c, c + n);
            s.blocks.push_back(std::move(k));
        }
        return s;
    }

    Bytes Join() const
    {
        Bytes b = head;
        PutVar(b, block);
        PutVar(b, total);
        PutVar(b, need);
        if (head[0] == 3)
            PutVar(b, segments);
        for (const Block& k : blocks) {
            if (head[0] == 3)
                PutVar(b, k.size);
            PutVar(b, k.codedInput);
            PutVar(b, k.stride);
            PutU32(b, k.crc);
            PutVar(b, k.coded.size());
            b.insert(b.end(), k.coded.begin(), k.coded.end());
        }
        return b;
    }

    cm::Profile Profile() const
    {
        Reader rd(head, "test");
        rd.Take(3);
        cm::Profile p;
        p.orders = rd.U32();
        p.models = rd.U32();
        p.tableBits = rd.U8();
        p.matchBits = rd.U8();
        p.matchMin = rd.U8();
        p.lrShift = rd.U8();
        return p;
    }

    // What one block of `size` bytes needs to unpack, as the head must
    // declare it: the engine, the block's decoded bytes and the engine's
    // input (the same size without transforms).
    void SetBlock(uint64_t size)
    {
        block = size;
        const uint64_t b = std::min(block, std::max<uint64_t>(total, 1));
        need = cm::ModelMemory(Profile(), b) + 2 * b;
    }
};

// Text of `size` bytes that no short window predicts well: numbered lines
// of words drawn at random, so that a segment starting cold costs a little.
Bytes Lines(size_t size, uint32_t seed)
{
    static const char* const words[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf",
                                        "hotel", "india", "juliet",  "kilo",  "lima", "mike",    "november"};
    std::mt19937 g(seed);
    std::string t;
    t.reserve(size + 100);
    for (size_t line = 0; t.size() < size; ++line) {
        t += std::to_string(line) + ":";
        for (int w = 0, n = int(g() % 9); w <= n; ++w)
            t += std::string(" ") + words[g() % std::size(words)];
        t += "\n";
    }
    t.resize(size);
    return Bytes(t.begin(), t.end());
}

// Crafted streams the decoder must refuse before it decodes what cannot be
// right, with (part of) its message.
struct Crafted {
    std::string name;
    Bytes stream;
    uint64_t maxOutput; // StageEnv::maxOutput (0: none)
    uint64_t ld;
    std::string message;
};

const std::vector<Crafted>& CraftedStreams()
{
    static const std::vector<Crafted> cases = [] {
        const std::string tooShort = "claims more bytes than its coded bytes can hold";
        const std::string limit = "more than the -ld limit";
        const std::string tables = "tables larger than its blocks can use";
        const std::string damaged = "damaged cm data";
        const Bytes text = Repeats();
        const Stream base = Stream::Of(Encode(ParseOne("lpaq8:0"), text, Env(64 * MB, 64 * MB)));
        const uint64_t t = base.total;
        std::vector<Crafted> c;
        Stream s = base;
        s.total = 20 * MB;
        s.SetBlock(MB);
        s.blocks.assign(20, {0, MB, 0, 0, Bytes(6, 0x55)});
        c.push_back({"twenty 1 MB blocks of six coded bytes each", s.Join(), 0, 256 * MB, tooShort});
        s = base;
        s.blocks[0].coded.clear();
        c.push_back({"no coded bytes", s.Join(), 0, 256 * MB, tooShort});
        s = base;
        s.total = 4 * 8192 + 1;
        s.SetBlock(s.total);
        s.blocks = {{0, s.total, 0, 0, Bytes(4, 0x55)}};
        c.push_back({"32 KB and a byte from four coded bytes", s.Join(), 0, 256 * MB, tooShort});
        s.total = 4 * 8192;
        s.SetBlock(s.total);
        s.blocks = {{0, s.total, 0, 0, Bytes(4, 0x55)}};
        c.push_back({"32 KB from four coded bytes, decoded", s.Join(), 0, 256 * MB,
                     "block 1 of 1 does not unpack to its checksum"});
        s = base;
        s.total = 8 * t;
        s.SetBlock(t);
        s.blocks.assign(8, base.blocks[0]);
        s.blocks[2].crc ^= 1;
        c.push_back({"the third of eight blocks damaged", s.Join(), 0, 256 * MB,
                     "block 3 of 8 does not unpack to its checksum"});
        s = base;
        s.total = 2 * t;
        s.SetBlock(t);
        s.blocks.assign(2, base.blocks[0]);
        c.push_back({"more than the chunk holds", s.Join(), 2 * t - 1, 256 * MB, limit});
        s = base;
        s.total = 69 * 16 * MB;
        s.SetBlock(16 * MB);
        s.blocks.assign(69, {0, 16 * MB, 0, 0, Random(4096, 3)});
        c.push_back({"1104 MB in 16 MB blocks", s.Join(), 0, 256 * MB, limit});
        s = base;
        s.head[11] = 24; // table bits: a 1 KB block gets 2^23 at most
        s.total = 4096;
        s.SetBlock(1024);
        s.blocks.assign(4, {0, 1024, 0, 0, Random(300, 4)});
        c.push_back({"a 16 MB table for 1 KB blocks", s.Join(), 0, 256 * MB, tables});
        s = base;
        s.head[12] = uint8_t(s.head[11] - 3); // match index bits
        s.SetBlock(s.block);
        c.push_back({"a match index an eighth of the table", s.Join(), 0, 256 * MB, tables});
        const Bytes piece(text.begin(), text.begin() + 512);
        s = Stream::Of(Encode(ParseOne("lpaq8:0"), piece, Env(64 * MB, 64 * MB)));
        const Stream::Block small = s.blocks.at(0);
        s.total = 8 * 512;
        s.SetBlock(512);
        s.blocks.assign(8, small);
        c.push_back({"eight blocks of 512 bytes", s.Join(), 0, 256 * MB, damaged});
        return c;
    }();
    return cases;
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
        QTest::addColumn<bool>("picture");
        for (const char* m : {"lpaq8:2", "mcm084:x2", "paq8px159:0", "kanzi23:\"b 4k -e CM -t BWTS+RLT\""})
            QTest::newRow(m) << QString(m) << false;
        QTest::newRow("paq8px159:0 / picture") << QString("paq8px159:0") << true;
    }
    // Every truncation and a flipped byte at many places: the decoder gives
    // back the original or refuses with "damaged", never anything else.
    void damaged()
    {
        QFETCH(QString, method);
        QFETCH(bool, picture);
        Step s = ParseOne(method.toStdString().c_str());
        Bytes text = picture ? Bmp(37, 23, 24, 23) : Repeats();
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
            QVERIFY_THROWS_EXCEPTION(RunError,
                                     s.method->decode(Bytes(coded.begin(), coded.begin() + long(n)), env));
            Bytes flipped = coded;
            flipped[n] ^= uint8_t(0x5a);
            check(flipped, "flip at " + std::to_string(n));
        }
        Bytes longer = coded;
        longer.push_back(0);
        QVERIFY_THROWS_EXCEPTION(RunError, s.method->decode(std::move(longer), env));
    }

    void engineBytesStay_data()
    {
        using namespace arc::cm;
        // Each profile's models, with tables small enough for a quick run;
        // the CRC-32 of the engine's coded bytes is pinned, as archives
        // written today hold them.
        struct Row {
            const char* name;
            uint32_t orders; // bit k-1: order k
            uint32_t models;
            uint8_t tableBits, matchBits, matchMin;
            const char* input;
            uint32_t crc;
        };
        constexpr uint32_t kMcmH =
            kWord | kWord2 | kColumn | kSparse | kIndirect | kMatch2 | kMix2 | kTwoInputs;
        constexpr uint32_t kMcmX = kMcmH | kBinary | kSse3 | kNibbleSlots;
        constexpr uint32_t kPaq = kMcmX | kRecord | kMedia;
        // clang-format off
        const Row rows[] = {
            {"orders 1-4 6, words",           0x2f,     kWord,                                 20, 16, 7,  "prose",   1950068606u},
            {"orders 1-4 6, words / sound",   0x2f,     kWord,                                 20, 16, 7,  "sound",   3180109191u},
            {"order 2 table of its own",      0x2f,     kWord | kDirect2,                      20, 16, 7,  "prose",   2300604475u},
            {"columns, indirect, four sets",  0x3f,     kWord | kColumn | kIndirect | kMix2,   20, 16, 7,  "prose",   4230209617u},
            {"two inputs, second match",      0xbf,     kMcmH,                                 20, 16, 7,  "prose",   3698333655u},
            {"nibble slots, third map",       0x88ff,   kMcmX,                                 21, 16, 7,  "prose",   2142146329u},
            {"nibble slots / mixed",          0x88ff,   kMcmX,                                 21, 16, 7,  "mixed",   3304653935u},
            {"every model / prose",           0x888aff, kPaq,                                  22, 17, 9,  "prose",   4187553069u},
            {"every model / mixed",           0x888aff, kPaq,                                  22, 17, 9,  "mixed",   3709745890u},
            {"every model / picture",         0x888aff, kPaq,                                  22, 17, 9,  "picture", 2303363421u},
            {"every model / sound",           0x888aff, kPaq,                                  22, 17, 9,  "sound",   1452963032u},
            {"every model, order 2 table",    0x888aff, kPaq | kDirect2,                       22, 17, 9,  "mixed",    69148735u},
            {"low orders for BWT output",     0x0f,     kMix2,                                 20, 16, 12, "prose",   4209332168u},
            // The x86 and sentence contexts (model bits 14 and 15), pinned when they came.
            {"nibble slots, x86 / code",      0x88ff,   kMcmX | kX86,                          21, 16, 7,  "code",    4113736452u},
            {"every model, x86 / code",       0x888aff, kPaq | kX86 | kSentence,               22, 17, 9,  "code",    231462230u},
            {"every model, sentences / prose", 0x888aff, kPaq | kX86 | kSentence,              22, 17, 9,  "prose",   2265534800u},
        };
        // clang-format on
        QTest::addColumn<uint>("orders");
        QTest::addColumn<uint>("models");
        QTest::addColumn<int>("tableBits");
        QTest::addColumn<int>("matchBits");
        QTest::addColumn<int>("matchMin");
        QTest::addColumn<QString>("input");
        QTest::addColumn<uint>("crc");
        for (const Row& r : rows)
            QTest::newRow(r.name) << r.orders << r.models << int(r.tableBits) << int(r.matchBits)
                                  << int(r.matchMin) << QString(r.input) << r.crc;
    }
    // The engine writes the very bytes it wrote when these blocks were
    // pinned, so that a change made for speed cannot change what archives
    // hold (run again with ARC_CM_PLAIN set: the SSE2 mixer), and decodes
    // them.
    void engineBytesStay()
    {
        QFETCH(uint, orders);
        QFETCH(uint, models);
        QFETCH(int, tableBits);
        QFETCH(int, matchBits);
        QFETCH(int, matchMin);
        QFETCH(QString, input);
        QFETCH(uint, crc);
        Bytes data = input == "prose"     ? Prose()
                     : input == "picture" ? Bmp(60, 40, 24, 40)
                     : input == "sound"   ? Wav(2, 6000)
                     : input == "code"    ? Code(30000)
                                          : Bytes();
        if (input == "mixed") {
            data = Prose();
            for (const Bytes& b : {Picture(), Random(4000, 3), Runs()})
                data.insert(data.end(), b.begin(), b.end());
        }
        cm::Profile p;
        p.orders = orders;
        p.models = models;
        p.tableBits = uint8_t(tableBits);
        p.matchBits = uint8_t(matchBits);
        p.matchMin = uint8_t(matchMin);
        if (p.models & cm::kRecord)
            p.stride = cm::FindStride(data.data(), data.size());
        if (p.models & cm::kMedia) {
            p.media = cm::FindMedia(data.data(), data.size());
            if (p.media.kind == cm::Media::kImage)
                p.stride = 0;
        }
        if (p.models & cm::kX86)
            p.code = cm::FindCode(data.data(), data.size());
        if (p.models & cm::kSentence)
            p.text = cm::FindText(data.data(), data.size());
        QCOMPARE(p.text, (p.models & cm::kSentence) && input == "prose");
        QCOMPARE(p.code.kind, uint8_t(input == "code" ? cm::Code::kX86 : cm::Code::kNone));
        QCOMPARE(p.media.kind, uint8_t(input == "picture"                            ? cm::Media::kImage
                                       : input == "sound" && (p.models & cm::kMedia) ? cm::Media::kAudio
                                                                                     : cm::Media::kNone));
        Bytes work = data;
        const Bytes coded = cm::Compress(p, work.data(), work.size());
        QCOMPARE(uint(Crc32(coded)), crc);
        QVERIFY(cm::Decompress(p, coded.data(), coded.size(), data.size()) == data);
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

    void media_data()
    {
        QTest::addColumn<int>("index");
        for (size_t i = 0; i < MediaCases().size(); ++i)
            QTest::newRow(MediaCases()[i].name) << int(i);
    }
    // Headers are read as they are, odd widths and padded rows included;
    // one that claims more than the data holds is not taken as a picture;
    // either way the strongest profile gives the data back, with four
    // threads too.
    void media()
    {
        QFETCH(int, index);
        const MediaCase& c = MediaCases()[size_t(index)];
        cm::Media m = cm::FindMedia(c.data.data(), c.data.size());
        QCOMPARE(int(m.kind), c.kind);
        if (m.kind != cm::Media::kNone)
            QVERIFY(cm::MediaFits(m, c.data.size()));
        for (const char* method : {"paq8px159:0", "fp8_v6:1"}) {
            Step s = ParseOne(method);
            StageEnv env = Env(256 * MB, 256 * MB);
            Bytes coded = Encode(s, c.data, env);
            QCOMPARE(Encode(s, c.data, Env(256 * MB, 256 * MB, 4)), coded);
            QVERIFY(s.method->decode(Bytes(coded), env) == c.data);
        }
    }

    void mediaModelsPay_data()
    {
        QTest::addColumn<int>("index");
        for (size_t i = 0; i < MediaCases().size(); ++i)
            if (MediaCases()[i].kind != cm::Media::kNone && MediaCases()[i].data.size() > 3000)
                QTest::newRow(MediaCases()[i].name) << int(i);
    }
    // The picture and sound contexts must earn their place: the same bytes
    // with the header's signature spoilt (so that nothing is found) come
    // out larger.
    void mediaModelsPay()
    {
        QFETCH(int, index);
        const MediaCase& c = MediaCases()[size_t(index)];
        Bytes spoilt = c.data;
        spoilt[0] ^= 0x20;
        spoilt[2] ^= 0x40; // a TGA's image type
        QCOMPARE(int(cm::FindMedia(spoilt.data(), spoilt.size()).kind), int(cm::Media::kNone));
        Step s = ParseOne("paq8px159:0");
        StageEnv env = Env(256 * MB, 256 * MB);
        size_t found = Encode(s, c.data, env).size(), missed = Encode(s, spoilt, env).size();
        QVERIFY2(found * 100 < missed * 97,
                 (std::to_string(found) + " vs " + std::to_string(missed)).c_str());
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
            QVERIFY2(std::string(e.what()).find("MB to unpack, more than the -ld limit") != std::string::npos,
                     e.what());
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
        arctest::WriteFile(ws.work + "/gpl.txt",
                           QByteArray(reinterpret_cast<const char*>(text.data()), int(text.size())));
        arctest::Result r = arctest::RunArc(
            {"a", "-m=exe2+paq8px159:3", "-lc512mb", "-ld512mb", "-ep1", "res/c.arc", ws.work + "/gpl.txt"},
            ws.program);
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

    void selfTest_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("input"); // a name of Inputs()
        QTest::addColumn<uint>("threads");
        QTest::addColumn<bool>("firstEngine");
        QTest::addColumn<int>("result"); // SelfTest::Result
        const int passed = SelfTest::Passed, untested = SelfTest::Untested;
        // clang-format off
        QTest::newRow("lpaq8, 2 threads")            << "lpaq8:2"     << "license text" << 2u << false << passed;
        QTest::newRow("lpaq8, 1 thread")             << "lpaq8:2"     << "license text" << 1u << false << untested;
        QTest::newRow("lpaq8, first engine")         << "lpaq8:2"     << "license text" << 2u << true  << untested;
        QTest::newRow("lpaq8, empty")                << "lpaq8:0"     << "empty"        << 2u << false << passed;
        QTest::newRow("lpaq8, one byte")             << "lpaq8:0"     << "one byte"     << 2u << false << passed;
        QTest::newRow("mcm x, header")               << "mcm084:x2"   << "header"       << 2u << false << passed;
        QTest::newRow("mcm h, random")               << "mcm084:h2"   << "random"       << 4u << false << passed;
        QTest::newRow("paq8px159, picture")          << "paq8px159:0" << "picture file" << 2u << false << passed;
        QTest::newRow("paq8px159, program")          << "paq8px159:0" << "elf"          << 3u << false << passed;
        // Ten blocks: on three threads coding them all first and decoding
        // them afterwards is quicker than one block and its decoder at a time.
        QTest::newRow("kanzi RLT, 10 blocks, 2 threads") << "kanzi23:\"b 4k -e TPAQ -t RLT\"" << "license text" << 2u << false << passed;
        QTest::newRow("kanzi RLT, 10 blocks, 3 threads") << "kanzi23:\"b 4k -e TPAQ -t RLT\"" << "license text" << 3u << false << untested;
        QTest::newRow("kanzi RLT, 10 blocks, 4 threads") << "kanzi23:\"b 4k -e TPAQ -t RLT\"" << "license text" << 4u << false << passed;
        QTest::newRow("kanzi BWT+RLT, runs")         << "kanzi23:\"-b 3k -e CM -t BWT+RLT\"" << "runs"    << 4u << false << passed;
        QTest::newRow("kanzi BWTS, repeats")         << "kanzi23:\"b 16m -e CM -t BWTS\""    << "repeats" << 2u << false << passed;
        // clang-format on
    }
    // Offered the self-test, the coder checks itself where threads allow
    // and gives its input back; the bytes are those of a run without it,
    // and they unpack.
    void selfTest()
    {
        QFETCH(QString, method);
        QFETCH(QString, input);
        QFETCH(uint, threads);
        QFETCH(bool, firstEngine);
        QFETCH(int, result);
        const Bytes* data = nullptr;
        for (const Input& in : Inputs())
            if (input == in.name)
                data = &in.data;
        QVERIFY(data);
        if (data->empty() && input != "empty")
            QSKIP("the real file is not installed");
        Step s = ParseOne(method.toStdString().c_str());
        if (firstEngine)
            s.options.values["engine"] = 1;
        const Bytes plain = Encode(s, *data, Env(512 * MB, 512 * MB));
        SelfTest self;
        StageEnv env = Env(512 * MB, 512 * MB, threads);
        env.selfTest = &self;
        QCOMPARE(Encode(s, *data, env), plain);
        QVERIFY2(self.problem.empty(), self.problem.c_str());
        QCOMPARE(int(self.result), result);
        if (self.result == SelfTest::Passed)
            QVERIFY(self.input == *data);
        QVERIFY(s.method->decode(Bytes(plain), Env(512 * MB, 512 * MB)) == *data);
    }

    void selfTestMemory_data()
    {
        QTest::addColumn<qint64>("spare"); // bytes of the packing limit beyond two models and the input
        QTest::addColumn<int>("result");
        QTest::newRow("two models and the input fit") << qint64(0) << int(SelfTest::Passed);
        QTest::newRow("one byte short") << qint64(-1) << int(SelfTest::Untested);
    }
    // Two models at once (the encoder's and its decoder's) and the input
    // kept for the test must fit the packing limit; when they do not, the
    // test is left to the chain, and the bytes stay the same.
    void selfTestMemory()
    {
        QFETCH(qint64, spare);
        QFETCH(int, result);
        Step s = ParseOne("paq8px159:0");
        const Bytes text = Repeats();
        const Bytes plain = Encode(s, text, Env(1024 * MB, 1024 * MB));
        const uint64_t need = DeclaredNeed(plain);
        SelfTest self;
        StageEnv env = Env(uint64_t(qint64(2 * need + text.size()) + spare), 1024 * MB, 2);
        env.selfTest = &self;
        QCOMPARE(Encode(s, text, env), plain);
        QCOMPARE(int(self.result), result);
    }

    void selfTestFaults_data()
    {
        QTest::addColumn<QByteArray>("fault"); // ARC_CM_FAULT
        QTest::addColumn<uint>("threads");
        QTest::addColumn<QString>("thrown"); // part of the exception's message, or "" for none
        QTest::addColumn<int>("result");
        // clang-format off
        QTest::newRow("coded byte flipped")       << QByteArray("flip:300")    << 2u << "" << int(SelfTest::Failed);
        QTest::newRow("coded byte flipped, 4 blocks") << QByteArray("flip:10") << 4u << "" << int(SelfTest::Failed);
        QTest::newRow("decoder fails")            << QByteArray("decoder")     << 2u << "decoder stopped" << int(SelfTest::Untested);
        QTest::newRow("encoder fails mid-block")  << QByteArray("encoder:8192") << 2u << "encoder stopped" << int(SelfTest::Untested);
        // clang-format on
    }
    // A fault the decoder sees is reported, not thrown; a failure of
    // either thread ends both and reaches the caller as an exception.
    void selfTestFaults()
    {
        QFETCH(QByteArray, fault);
        QFETCH(uint, threads);
        QFETCH(QString, thrown);
        QFETCH(int, result);
        // 200 KB in blocks of 50 KB, a coded block well over 8 KB.
        Step s = ParseOne(threads > 2 ? "kanzi23:\"b 50k -e TPAQ -t None\"" : "lpaq8:1");
        const Bytes data = Random(200000, 7);
        SelfTest self;
        StageEnv env = Env(512 * MB, 512 * MB, threads);
        env.selfTest = &self;
        Fault f(fault);
        try {
            Encode(s, data, env);
            QVERIFY2(thrown.isEmpty(), "nothing was thrown");
        } catch (const RunError& e) {
            QVERIFY2(!thrown.isEmpty() && QString(e.what()).contains(thrown), e.what());
        }
        QCOMPARE(int(self.result), result);
        if (result == SelfTest::Failed)
            QVERIFY2(self.problem.find("does not unpack to what it packed") != std::string::npos,
                     self.problem.c_str());
    }

    void packTestFindsFaults_data()
    {
        QTest::addColumn<QByteArray>("fault"); // ARC_CM_FAULT
        QTest::addColumn<QString>("threads");
        QTest::addColumn<bool>("test");
        QTest::addColumn<QString>("message"); // in the error output; "" = the run succeeds
        // clang-format off
        QTest::newRow("none, coder checks itself")   << QByteArray()           << "-mt2" << true  << "";
        QTest::newRow("flip, coder checks itself")   << QByteArray("flip:200") << "-mt2" << true  << "does not unpack to what it packed";
        QTest::newRow("flip, unpacked after coding") << QByteArray("flip:200") << "-mt1" << true  << "damaged cm data";
        QTest::newRow("decoder fails")               << QByteArray("decoder")  << "-mt2" << true  << "decoder stopped";
        QTest::newRow("encoder fails")               << QByteArray("encoder:4096") << "-mt2" << true << "encoder stopped";
        QTest::newRow("flip without -t")             << QByteArray("flip:200") << "-mt2" << false << "";
        // clang-format on
    }
    // Through the real res/arc: a coded byte spoilt as it is made, or a
    // failing thread, fails a run with -t and leaves no archive, whether
    // the coder checked itself (-mt2) or the chunk was unpacked afterwards
    // (-mt1); without -t the spoilt archive is written and `t` finds it.
    void packTestFindsFaults()
    {
        QFETCH(QByteArray, fault);
        QFETCH(QString, threads);
        QFETCH(bool, test);
        QFETCH(QString, message);
        arctest::Workspace ws;
        RealTree(ws.work);
        const QString all = ws.List("a_in.txt", {ws.work + "/*"});
        QStringList args = {"a", "-r", "-ep1", "-di", threads, "-m=rep:4mb+lpaq8:2", "res/f.arc", "@" + all};
        if (test)
            args << "-t";
        QByteArrayList env;
        if (!fault.isEmpty())
            env << "ARC_CM_FAULT=" + fault;
        arctest::Result r = arctest::RunArc(args, ws.program, env);
        QVERIFY(r.finished);
        if (!message.isEmpty()) {
            QCOMPARE(r.exitCode, 1);
            QVERIFY2(r.err.contains(message.toUtf8()), r.err.constData());
            QCOMPARE(arctest::Leftovers(ws), QStringList());
            return;
        }
        QCOMPARE(r.exitCode, 0);
        if (test)
            QVERIFY2(r.out.contains("checked itself as it packed"), r.out.constData());
        QCOMPARE(arctest::RunArc({"t", "res/f.arc"}, ws.program).exitCode, fault.isEmpty() ? 0 : 1);
    }

    void selfTestKeepsTheBytes_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QStringList>("switches"); // of the run with -t
        QTest::addColumn<bool>("checked");         // the coder checks itself
        // clang-format off
        QTest::newRow("lpaq8")                  << "-m=lpaq8:2"                        << QStringList{"-mt2"} << true;
        QTest::newRow("rep+precomp+mcm x")      << "-m=rep:4mb+precomp047:cn+mcm084:x2" << QStringList{"-mt2"} << true;
        QTest::newRow("exe2+paq8px159")         << "-m=exe2+paq8px159:0"               << QStringList{"-mt4"} << true;
        QTest::newRow("kanzi, blocks")         << "-m=kanzi23:\"b 64k -e TPAQ -t None\"" << QStringList{"-mt4"} << true;
        QTest::newRow("kanzi BWT+RLT, blocks")  << "-m=kanzi23:\"b 100k -e CM -t BWT+RLT\"" << QStringList{"-mt4"} << true;
        QTest::newRow("two models do not fit")  << "-m=paq8px159:3" << QStringList{"-mt2", "-lc300mb", "-ld300mb"} << false;
        // Three stages share the limit, and the chunk buffers of so little
        // data leave room for the decoder beside the coder's share.
        QTest::newRow("room beside small chunks") << "-m=rep:4mb+precomp047:cn+mcm084:x7" << QStringList{"-mt2", "-lc128mb", "-ld128mb"} << true;
        QTest::newRow("one thread")             << "-m=lpaq8:2"                        << QStringList{"-mt1"} << false;
        // clang-format on
    }
    // Through the real res/arc on real files: the part a run with -t
    // writes, with the coder checking itself or not, is that of a run on
    // one thread without -t, and it unpacks to the files.
    void selfTestKeepsTheBytes()
    {
        QFETCH(QString, method);
        QFETCH(QStringList, switches);
        QFETCH(bool, checked);
        arctest::Workspace ws;
        RealTree(ws.work);
        const QString all = ws.List("a_in.txt", {ws.work + "/*"});
        QStringList limits;
        for (const QString& s : switches)
            if (s.startsWith("-l"))
                limits << s;
        arctest::Result tested = arctest::RunArc(QStringList{"a", "-t", "-di", "-r", "-ep1", method} +
                                                     switches + QStringList{"res/t.arc", "@" + all},
                                                 ws.program);
        QCOMPARE(tested.exitCode, 0);
        QCOMPARE(tested.out.contains("checked itself as it packed"), checked);
        arctest::Result plain = arctest::RunArc(QStringList{"a", "-r", "-ep1", "-mt1", method} + limits +
                                                    QStringList{"res/p.arc", "@" + all},
                                                ws.program);
        QCOMPARE(plain.exitCode, 0);
        const QByteArray t = arctest::PartData(arctest::ReadFile(ws.res("t.arc")));
        QVERIFY(t.size() > 0);
        QVERIFY(t == arctest::PartData(arctest::ReadFile(ws.res("p.arc"))));
        const QString dest = ws.dir.path() + "/out";
        QCOMPARE(arctest::RunArc({"x", "res/t.arc", "-dp" + dest}, ws.program).exitCode, 0);
        QCOMPARE(arctest::ReadTree(dest), arctest::ReadTree(ws.work));
    }

    void craftedHeads_data()
    {
        QTest::addColumn<int>("index");
        for (size_t i = 0; i < CraftedStreams().size(); ++i)
            QTest::newRow(CraftedStreams()[i].name.c_str()) << int(i);
    }
    // Sizes the coded bytes cannot hold, an unpacked size above the
    // chunk's room or -ld, tables larger than the blocks can use, blocks
    // smaller than any the encoder writes: refused before they are
    // decoded; a damaged block is named, and the decoding stops there.
    void craftedHeads()
    {
        QFETCH(int, index);
        const Crafted& c = CraftedStreams()[size_t(index)];
        Step s = ParseOne("lpaq8:0");
        for (unsigned threads : {1u, 4u}) {
            StageEnv env = Env(256 * MB, c.ld, threads);
            env.maxOutput = c.maxOutput;
            try {
                s.method->decode(Bytes(c.stream), env);
                QFAIL("the stream was accepted");
            } catch (const RunError& e) {
                QVERIFY2(std::string(e.what()).find(c.message) != std::string::npos, e.what());
            }
        }
    }

    void segments_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("least"); // the smallest segment
        QTest::addColumn<int>("segments"); // 0: not segmented
        QTest::addColumn<bool>("tight");   // also under a packing limit that holds two segments
        // clang-format off
        QTest::newRow("lpaq8, three segments")     << "lpaq8:0"     << qint64(3 * MB + 12345) << qint64(MB) << 3 << true;
        QTest::newRow("lpaq8, two segments")       << "lpaq8:0"     << qint64(2 * MB)         << qint64(MB) << 2 << false;
        QTest::newRow("lpaq8, short of two")       << "lpaq8:0"     << qint64(2 * MB - 1)     << qint64(MB) << 0 << false;
        QTest::newRow("mcm f, five segments")      << "mcm084:f1"   << qint64(5 * MB + 7)     << qint64(MB) << 5 << true;
        QTest::newRow("mcm x, two segments")       << "mcm084:x1"   << qint64(2 * MB + 1)     << qint64(MB) << 2 << false;
        QTest::newRow("paq8px159, two segments")   << "paq8px159:0" << qint64(2 * MB + 999)   << qint64(MB) << 2 << false;
        QTest::newRow("kanzi keeps its blocks")    << "kanzi23:\"b 1m -e TPAQ -t None\"" << qint64(3 * MB) << qint64(MB) << 0 << false;
        // clang-format on
    }
    // Large data is cut into segments by its size alone: the same bytes on
    // one thread and on eight, under a packing limit that lets two
    // segments run at once, and checked as it packs; they unpack on one
    // thread and on eight.
    void segments()
    {
        QFETCH(QString, method);
        QFETCH(qint64, size);
        QFETCH(qint64, least);
        QFETCH(int, segments);
        QFETCH(bool, tight);
        Step s = ParseOne(method.toStdString().c_str());
        s.options.values["segment"] = uint64_t(least);
        Bytes data = Lines(size_t(size), 5);
        const Bytes pic = Bmp(101, 40, 24, 40); // a picture at the second segment's start
        const size_t second =
            segments ? (data.size() + size_t(segments) - 1) / size_t(segments) : data.size() / 2;
        std::copy(pic.begin(), pic.end(), data.begin() + long(second));
        const StageEnv one = Env(512 * MB, 512 * MB);
        const Bytes coded = Encode(s, data, one);
        QCOMPARE(int(coded.at(0)), segments ? 3 : 2);
        if (segments) {
            // The count follows the head's sizes: block, total and need.
            Reader rd(coded, "test");
            rd.Take(15);
            rd.Var();
            rd.Var();
            rd.Var();
            QCOMPARE(rd.Var(), uint64_t(segments));
        }
        QCOMPARE(Encode(s, data, Env(512 * MB, 512 * MB, 8)), coded);
        if (tight) {
            const uint64_t need = DeclaredNeed(coded);
            const uint64_t lc = 2 * need + need / 2;
            QCOMPARE(Encode(s, data, Env(lc, 512 * MB, 8)), Encode(s, data, Env(lc, 512 * MB)));
        }
        SelfTest self;
        StageEnv checked = Env(512 * MB, 512 * MB, 4);
        checked.selfTest = &self;
        QCOMPARE(Encode(s, data, checked), coded);
        QCOMPARE(int(self.result), int(SelfTest::Passed));
        QVERIFY(s.method->decode(Bytes(coded), one) == data);
        QVERIFY(s.method->decode(Bytes(coded), Env(512 * MB, 512 * MB, 8)) == data);
    }

    // Through the real res/arc with segments of 1 MB (ARC_CM_SEGMENT): the
    // part is the same bytes on one thread and on eight, says it is in
    // segments, and x and t on one thread and eight give the file back.
    void segmentsThroughArc()
    {
        arctest::Workspace ws;
        const Bytes data = Lines(3 * MB + 100, 11);
        arctest::WriteFile(ws.work + "/lines.txt",
                           QByteArray(reinterpret_cast<const char*>(data.data()), int(data.size())));
        const QByteArrayList env = {"ARC_CM_SEGMENT=1mb"};
        QByteArray parts[2];
        for (int i = 0; i < 2; ++i) {
            const QString mt = i ? "-mt8" : "-mt1", name = QString("res/s%1.arc").arg(i);
            arctest::Result r = arctest::RunArc(
                {"a", "-di", "-ep1", mt, "-m=lpaq8:1", name, ws.work + "/lines.txt"}, ws.program, env);
            QCOMPARE(r.exitCode, 0);
            QVERIFY2(r.out.contains("3 segments of"), r.out.constData());
            parts[i] = arctest::PartData(arctest::ReadFile(ws.res(QString("s%1.arc").arg(i))));
        }
        QVERIFY(!parts[0].isEmpty());
        QVERIFY(parts[0] == parts[1]);
        for (const char* mt : {"-mt1", "-mt8"}) {
            QCOMPARE(arctest::RunArc({"t", mt, "res/s0.arc"}, ws.program).exitCode, 0);
            const QString dest = ws.dir.path() + "/out" + mt;
            QCOMPARE(arctest::RunArc({"x", mt, "res/s0.arc", "-dp" + dest}, ws.program).exitCode, 0);
            QVERIFY(arctest::ReadFile(dest + "/lines.txt") ==
                    QByteArray(reinterpret_cast<const char*>(data.data()), int(data.size())));
        }
    }

    void segmentHeads_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<qint64>("ld");
        QTest::addColumn<QString>("message");
        const QString damaged = "damaged cm data", limit = "more than the -ld limit";
        // clang-format off
        QTest::newRow("as written")                      << "none"     << qint64(512 * MB) << "";
        QTest::newRow("a segment a byte longer")         << "longer"   << qint64(512 * MB) << damaged;
        QTest::newRow("sizes that add up but are uneven") << "uneven"  << qint64(512 * MB) << damaged;
        QTest::newRow("one segment")                     << "one"      << qint64(512 * MB) << damaged;
        QTest::newRow("more segments than megabytes")    << "many"     << qint64(512 * MB) << damaged;
        QTest::newRow("a block other than the largest")  << "block"    << qint64(512 * MB) << damaged;
        QTest::newRow("a count past the stream's end")   << "huge"     << qint64(512 * MB) << damaged;
        QTest::newRow("a segment's need above -ld")      << "none"     << qint64(8 * MB)   << limit;
        // clang-format on
    }
    // A segmented head whose segments do not add up to the data, are too
    // many or too few, or need more than -ld is refused.
    void segmentHeads()
    {
        QFETCH(QString, change);
        QFETCH(qint64, ld);
        QFETCH(QString, message);
        Step s = ParseOne("lpaq8:0");
        s.options.values["segment"] = MB;
        static const Bytes data = Lines(3 * MB + 5, 9);
        static const Bytes written = Encode(s, data, Env(512 * MB, 512 * MB));
        Stream st = Stream::Of(written);
        QCOMPARE(st.segments, uint64_t(3));
        if (change == "longer") {
            st.blocks[1].size += 1;
        } else if (change == "uneven") {
            st.blocks[0].size += 1;
            st.blocks[2].size -= 1;
        } else if (change == "one") {
            st.segments = 1;
            st.SetBlock(st.total);
            st.blocks.resize(1);
            st.blocks[0].size = st.blocks[0].codedInput = st.total;
        } else if (change == "many") {
            st.segments = 4;
            st.SetBlock((st.total + 3) / 4);
        } else if (change == "block") {
            st.SetBlock(st.block + 1);
        } else if (change == "huge") {
            st.segments = 1ull << 40;
        }
        try {
            Bytes back = s.method->decode(st.Join(), Env(512 * MB, uint64_t(ld)));
            QVERIFY2(message.isEmpty(), "the stream was accepted");
            QVERIFY(back == data);
        } catch (const RunError& e) {
            QVERIFY2(!message.isEmpty() && QString(e.what()).contains(message), e.what());
        }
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
