// The text stages dict and lzp and the repetition filters rep and srep393a,
// driven directly through arc_core: every input comes back byte for byte,
// also cut into chunks that share the stage's state; each stage does the
// work it is there for on real files; damaged or hostile stage data is
// refused with a RunError, never a crash or a huge allocation.
#include "common/archive.h"
#include "common/stages.h"

#include <QFile>
#include <QTest>

#include <random>

using namespace arc;

namespace {

Bytes FromFile(const char* path, size_t limit = ~size_t(0))
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray a = f.read(qint64(std::min<size_t>(limit, 1 << 30)));
    return Bytes(a.begin(), a.end());
}

Bytes Random(size_t n, uint32_t seed)
{
    std::mt19937 g(seed);
    Bytes b(n);
    for (uint8_t& c : b)
        c = uint8_t(g());
    return b;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Text that holds every byte value between its words, capitalised and
// upper-case words, and the bytes a dictionary would take for its codes.
Bytes MixedText()
{
    std::mt19937 g(7);
    const char* words[] = {"size",   "Size",   "SIZE", "buffer", "Buffer", "the",
                           "return", "static", "x",    "_t",     "a1"};
    Bytes out;
    for (int i = 0; i < 20000; ++i) {
        const char* w = words[g() % 11];
        out.insert(out.end(), w, w + strlen(w));
        out.push_back(i % 97 == 0 ? uint8_t(g()) : ' ');
        if (i % 13 == 0)
            out.push_back('\n');
    }
    return out;
}

// Encodes `in` through one stage in chunks of `chunk` bytes (sharing the
// stage's state like the chunks of a block) and decodes it back.
struct Coded {
    std::vector<Bytes> chunks;
    Bytes Joined() const
    {
        Bytes all;
        for (const Bytes& c : chunks)
            all.insert(all.end(), c.begin(), c.end());
        return all;
    }
};

StageEnv Env(std::unique_ptr<StageState>* state, uint64_t mem = 256ull << 20)
{
    StageEnv env;
    env.memCompress = mem;
    env.memDecompress = mem;
    env.state = state;
    return env;
}

Coded Encode(const char* chain, const Bytes& in, size_t chunk, uint64_t mem = 256ull << 20)
{
    Chain c = ParseChain(chain);
    std::unique_ptr<StageState> state;
    Coded out;
    size_t at = 0;
    do {
        size_t n = std::min(chunk, in.size() - at);
        Bytes part(in.begin() + long(at), in.begin() + long(at + n));
        std::string used;
        out.chunks.push_back(c[0].method->encode(c[0].options, std::move(part), Env(&state, mem), &used));
        at += n;
    } while (at < in.size());
    return out;
}

Bytes Decode(const char* chain, const Coded& coded, uint64_t mem = 256ull << 20)
{
    Chain c = ParseChain(chain);
    std::unique_ptr<StageState> state;
    Bytes out;
    for (const Bytes& b : coded.chunks) {
        Bytes part = c[0].method->decode(Bytes(b), Env(&state, mem));
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

const char* kChains[] = {"dict",
                         "dict:p:b64kb",
                         "dict:128mb:c80:l8192:m400:s100",
                         "lzp",
                         "lzp:256mb:92%:145:h23:d1mb",
                         "lzp:l16:h12:b64kb:d4kb",
                         "rep:l32:d64kb",
                         "rep",
                         "srep393a"};

} // namespace

class TextStages : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void doesItsWork_data();
    void doesItsWork();
    void repFindsEveryRepeat();
    void damagedRefused_data();
    void damagedRefused();
    void hostileSizes();
};

void TextStages::roundTrip_data()
{
    QTest::addColumn<QByteArray>("chain");
    QTest::addColumn<Bytes>("input");
    QTest::addColumn<int>("chunk");
    Bytes license = FromFile("/usr/share/common-licenses/GPL-3");
    Bytes header = Concat({FromFile("/usr/include/stdio.h"), FromFile("/usr/include/stdlib.h"),
                           FromFile("/usr/include/string.h"), FromFile("/usr/include/unistd.h")});
    Bytes program = FromFile("/usr/bin/ls", 200000);
    QVERIFY(!license.empty() && !header.empty() && !program.empty());
    Bytes random = Random(150000, 1);
    struct Input {
        const char* name;
        Bytes data;
        int chunk;
    } inputs[] = {
        {"empty", {}, 1 << 20},
        {"one byte", {'a'}, 1 << 20},
        {"random", random, 1 << 20},
        {"zeros", Bytes(600000, 0), 1 << 20},
        {"escape bytes", Bytes(70000, 0xFF), 1 << 20},
        {"license", license, 1 << 20},
        {"license in chunks", Concat({license, license}), 9000},
        {"headers", header, 1 << 20},
        {"program", program, 1 << 20},
        {"mixed text", MixedText(), 1 << 20},
        {"repeat across chunks", Concat({random, Random(30000, 2), random}), 65536},
    };
    for (const char* chain : kChains)
        for (const Input& in : inputs)
            QTest::addRow("%s %s", chain, in.name) << QByteArray(chain) << in.data << in.chunk;
}

void TextStages::roundTrip()
{
    QFETCH(QByteArray, chain);
    QFETCH(Bytes, input);
    QFETCH(int, chunk);
    Coded coded = Encode(chain.constData(), input, size_t(chunk));
    try {
        QVERIFY(Decode(chain.constData(), coded) == input);
    } catch (const RunError& e) {
        QFAIL(e.what());
    }
    // The same bytes on every run.
    QVERIFY(Encode(chain.constData(), input, size_t(chunk)).Joined() == coded.Joined());
}

void TextStages::doesItsWork_data()
{
    QTest::addColumn<QByteArray>("chain");
    QTest::addColumn<Bytes>("input");
    QTest::addColumn<double>("atMost"); // coded size / input size
    QTest::addColumn<double>("atLeast");
    Bytes license = FromFile("/usr/share/common-licenses/GPL-3");
    Bytes program = FromFile("/usr/bin/ls", 200000);
    Bytes random = Random(200000, 3);
    // Words replaced: English text shrinks by a fifth or more; a program is
    // not text and is kept (a few bytes of head).
    QTest::newRow("dict text") << QByteArray("dict") << license << 0.80 << 0.0;
    QTest::newRow("dict program") << QByteArray("dict") << program << 1.001 << 1.0;
    // A long repeat is cut out; without one the data stays (92%: kept).
    QTest::newRow("lzp repeat") << QByteArray("lzp") << Concat({random, random}) << 0.51 << 0.0;
    QTest::newRow("lzp random") << QByteArray("lzp:92%") << random << 1.001 << 1.0;
    // The second copy of a program, far behind the first, is a reference.
    Bytes twins = Concat({program, random, program});
    double once = double(program.size() + random.size()) / double(twins.size()) + 0.005;
    QTest::newRow("rep twin") << QByteArray("rep:1mb") << twins << once << 0.0;
    QTest::newRow("srep twin") << QByteArray("srep393a") << twins << once << 0.0;
}

void TextStages::doesItsWork()
{
    QFETCH(QByteArray, chain);
    QFETCH(Bytes, input);
    QFETCH(double, atMost);
    QFETCH(double, atLeast);
    QVERIFY(!input.empty());
    Coded coded = Encode(chain.constData(), input, 1 << 20);
    double ratio = double(coded.Joined().size()) / double(input.size());
    QVERIFY2(ratio <= atMost && ratio >= atLeast, qPrintable(QString::number(ratio)));
    QVERIFY(Decode(chain.constData(), coded) == input);
}

// Many short repeats, each a little longer than the shortest one taken and
// far from its first copy, in chunks: (nearly) all of them are found.
void TextStages::repFindsEveryRepeat()
{
    std::mt19937 g(11);
    std::vector<Bytes> pieces;
    for (int i = 0; i < 2000; ++i)
        pieces.push_back(Random(300, uint32_t(100 + i)));
    Bytes in = Random(100000, 5);
    for (const Bytes& p : pieces)
        in.insert(in.end(), p.begin(), p.end());
    Bytes filler = Random(400000, 6);
    in.insert(in.end(), filler.begin(), filler.end());
    size_t unique = in.size();
    for (int i = 0; i < 2000; ++i) {
        const Bytes& p = pieces[g() % pieces.size()];
        in.insert(in.end(), p.begin(), p.end());
        in.push_back(uint8_t(g()));
    }
    for (const char* chain : {"rep:l256:d4mb", "srep393a:l256"}) {
        Coded coded = Encode(chain, in, 256 * 1024);
        size_t size = coded.Joined().size();
        // 2000 repeats of 300 bytes: 600 KB; each reference a few bytes.
        QVERIFY2(size < unique + 2000 * 12 + 30000, qPrintable(QString("%1: %2").arg(chain).arg(size)));
        QVERIFY(Decode(chain, coded) == in);
    }
}

void TextStages::damagedRefused_data()
{
    QTest::addColumn<QByteArray>("chain");
    for (const char* chain : kChains)
        QTest::newRow(chain) << QByteArray(chain);
}

// Every cut of the stage data is refused; changed bytes give a RunError or
// some output, never a crash.
void TextStages::damagedRefused()
{
    QFETCH(QByteArray, chain);
    Bytes license = FromFile("/usr/share/common-licenses/GPL-3", 20000);
    Bytes in = Concat({license, Random(3000, 9), license});
    Coded coded = Encode(chain.constData(), in, 1 << 20);
    const Bytes& good = coded.chunks[0];
    Chain c = ParseChain(chain.constData());
    for (size_t cut = 0; cut < good.size(); cut += 1 + cut / 8) {
        std::unique_ptr<StageState> state;
        Bytes bad(good.begin(), good.begin() + long(cut));
        QVERIFY_THROWS_EXCEPTION(RunError, c[0].method->decode(std::move(bad), Env(&state)));
    }
    std::mt19937 g(13);
    for (int k = 0; k < 300; ++k) {
        std::unique_ptr<StageState> state;
        Bytes bad = good;
        bad[g() % bad.size()] ^= uint8_t(1 + g() % 255);
        try {
            Bytes out = c[0].method->decode(std::move(bad), Env(&state));
            QVERIFY(out.size() <= (64u << 20));
        } catch (const RunError&) {
        }
    }
}

// Sizes in the head that the data cannot hold, or the memory cannot: a
// RunError before any allocation.
void TextStages::hostileSizes()
{
    auto head = [](uint8_t version, uint64_t n) {
        Bytes b{version};
        PutVar(b, n);
        return b;
    };
    struct Case {
        const char* chain;
        Bytes data;
    };
    Bytes lzpHuge = head(1, 3ull << 30);
    lzpHuge.insert(lzpHuge.end(), {22, 12});
    PutVar(lzpHuge, 128);
    PutVar(lzpHuge, 3ull << 30);
    PutVar(lzpHuge, 1 << 20);
    lzpHuge.push_back(0);
    Bytes lzpBits = head(1, 1000);
    lzpBits.insert(lzpBits.end(), {31, 12, 128, 0x80, 0x08, 0x80, 0x08, 0});
    Bytes dictHuge = head(1, 1ull << 32);
    PutVar(dictHuge, 1 << 20);
    dictHuge.push_back(0);
    Bytes repHuge = head(2, 1ull << 41);
    PutVar(repHuge, 1 << 20);
    Case cases[] = {{"lzp", lzpHuge}, {"lzp", lzpBits}, {"dict", dictHuge}, {"rep", repHuge}};
    for (const Case& cs : cases) {
        Chain c = ParseChain(cs.chain);
        std::unique_ptr<StageState> state;
        QVERIFY_THROWS_EXCEPTION(RunError, c[0].method->decode(Bytes(cs.data), Env(&state, 64ull << 20)));
    }
    // A block as large as the unpacking limit allows no more: said so.
    Bytes big = Random(200000, 4);
    Coded coded = Encode("lzp", big, 1 << 20);
    std::unique_ptr<StageState> state;
    try {
        Chain c = ParseChain("lzp");
        c[0].method->decode(Bytes(coded.chunks[0]), Env(&state, 100000));
        QFAIL("decoded beyond the limit");
    } catch (const RunError& e) {
        QVERIFY2(QByteArray(e.what()).contains("-ld limit"), e.what());
    }
}

QTEST_GUILESS_MAIN(TextStages)
#include "tst_textstages.moc"
