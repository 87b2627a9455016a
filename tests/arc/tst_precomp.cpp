// The recompression stage called directly: every input comes back byte for
// byte; the streams of real compressed files from Debian packages (and of
// streams made here with zlib, libbz2 and gzip) are really re-created, not
// passed through; damaged streams stay as they are; damaged or hostile stage
// data is refused with a RunError before anything large is allocated.
#include "common/chain.h"
#include "precomp/precomp.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <bzlib.h>
#include <zlib.h>

#include <cctype>
#include <cstring>

using arc::Bytes;

namespace {

const arc::Method* Stage()
{
    const arc::Method* m = arc::FindMethod("precomp047");
    if (!m || !m->encode || !m->decode)
        qFatal("precomp047 is not in the method table");
    return m;
}

arc::Options Opts(bool intense)
{
    arc::Options o;
    o.values["cn"] = 1;
    if (intense)
        o.values["intense"] = 1;
    return o;
}

arc::StageEnv Env(uint64_t mem = 256ull << 20)
{
    arc::StageEnv env;
    env.threads = 2;
    env.memCompress = mem;
    env.memDecompress = mem;
    return env;
}

Bytes Encode(const Bytes& in, bool intense, std::string* used, const arc::StageEnv& env = Env())
{
    return Stage()->encode(Opts(intense), Bytes(in), env, used);
}

Bytes Decode(const Bytes& in, const arc::StageEnv& env = Env()) { return Stage()->decode(Bytes(in), env); }

Bytes FromQt(const QByteArray& a) { return Bytes(a.begin(), a.end()); }

Bytes ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? FromQt(f.readAll()) : Bytes();
}

// Text of the headers of the build's own packages: compressible, real.
Bytes Text(size_t size)
{
    Bytes out;
    for (const char* name : {"/usr/include/zlib.h", "/usr/include/bzlib.h", "/usr/include/stdio.h",
                             "/usr/include/stdlib.h", "/usr/include/string.h"}) {
        Bytes f = ReadFile(name);
        out.insert(out.end(), f.begin(), f.end());
    }
    while (!out.empty() && out.size() < size)
        out.insert(out.end(), out.begin(), out.begin() + long(std::min(out.size(), size - out.size())));
    out.resize(size);
    return out;
}

Bytes Random(size_t size, quint32 seed)
{
    QRandomGenerator rng(seed);
    Bytes out(size);
    for (uint8_t& b : out)
        b = uint8_t(rng.generate());
    return out;
}

// A raw deflate stream (zlib headers: windowBits > 0).
Bytes Zlib(const Bytes& raw, int level, int windowBits, int memLevel, int strategy)
{
    z_stream s = {};
    deflateInit2(&s, level, Z_DEFLATED, windowBits, memLevel, strategy);
    Bytes out(deflateBound(&s, uLong(raw.size())) + 64);
    s.next_in = const_cast<Bytef*>(raw.data());
    s.avail_in = uInt(raw.size());
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

Bytes Bzip2(const Bytes& raw, int level)
{
    Bytes out(raw.size() + raw.size() / 50 + 1024);
    unsigned len = unsigned(out.size());
    BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &len,
                             reinterpret_cast<char*>(const_cast<uint8_t*>(raw.data())), unsigned(raw.size()),
                             level, 0, 0);
    out.resize(len);
    return out;
}

// GNU gzip's own output (not zlib's), as Debian packs its documentation.
Bytes Gzip(const Bytes& raw, int level)
{
    QProcess p;
    p.start("gzip", {"-" + QString::number(level), "-n", "-c"});
    p.write(reinterpret_cast<const char*>(raw.data()), qint64(raw.size()));
    p.closeWriteChannel();
    p.waitForFinished(testsupport::LongWaitMs);
    return FromQt(p.readAllStandardOutput());
}

// A zip file of stored local entries: header, name, deflate data.
Bytes Zip(const std::vector<Bytes>& files, int level)
{
    Bytes out;
    int n = 0;
    for (const Bytes& f : files) {
        Bytes d = Zlib(f, level, -15, 8, Z_DEFAULT_STRATEGY);
        std::string name = "file" + std::to_string(n++) + ".txt";
        uint8_t head[30] = {'P', 'K', 3, 4, 20, 0, 0, 0, 8, 0};
        uint32_t crc = uint32_t(crc32(0, f.data(), uInt(f.size())));
        auto put32 = [&](int at, uint32_t v) {
            for (int i = 0; i < 4; ++i)
                head[at + i] = uint8_t(v >> (8 * i));
        };
        put32(14, crc);
        put32(18, uint32_t(d.size()));
        put32(22, uint32_t(f.size()));
        head[26] = uint8_t(name.size());
        out.insert(out.end(), head, head + 30);
        out.insert(out.end(), name.begin(), name.end());
        out.insert(out.end(), d.begin(), d.end());
    }
    return out;
}

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Str(const char* s) { return Bytes(s, s + std::strlen(s)); }

// The deflate data of a gzip member written by `gzip -n` (10 bytes of
// header, 8 of trailer).
Bytes GzipBody(const Bytes& gz) { return gz.size() < 18 ? Bytes() : Bytes(gz.begin() + 10, gz.end() - 8); }

// Letters at random with a 200-byte repeat of earlier data every 20:
// GNU gzip ends its blocks early (every 4096 symbols) on such data, zlib
// does not, so only the GNU deflate re-creates it. The same bytes on every
// machine (a fixed linear congruential generator).
Bytes Sparse(size_t size)
{
    uint32_t x = 1;
    auto next = [&] {
        x = (x * 1103515245u + 12345u) & 0x7FFFFFFF;
        return x >> 16;
    };
    Bytes t;
    while (t.size() < size) {
        for (int i = 0; i < 20; ++i)
            t.push_back(uint8_t('a' + next() % 26));
        if (t.size() > 300) {
            size_t from = next() % (t.size() - 250);
            Bytes copy(t.begin() + long(from), t.begin() + long(from + 200));
            t.insert(t.end(), copy.begin(), copy.end());
        }
    }
    return t;
}

// The number of streams of each kind the stage reports, "2 zlib, 0 gzip, ...".
int Streams(const std::string& used)
{
    int total = 0;
    for (const char* kind : {" zlib", " gzip", " bzip2", " jpeg", " png"}) {
        size_t at = used.find(kind);
        if (at == std::string::npos)
            continue;
        size_t start = at;
        while (start > 0 && std::isdigit(static_cast<unsigned char>(used[start - 1])))
            --start;
        total += std::stoi(used.substr(start, at - start));
    }
    return total;
}

} // namespace

class TestPrecomp : public QObject {
    Q_OBJECT

private slots:
    // Every input comes back exactly; `streams` of them are re-created (a
    // stream passed through as it is would still round-trip, so the count
    // shows the stage really worked), and the output is larger (what the
    // streams hold) when any were.
    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("intense");
        QTest::addColumn<int>("streams");
        auto row = [](const char* name, const Bytes& b, int streams, bool intense = false) {
            QTest::newRow(name) << QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size()))
                                << intense << streams;
        };
        Bytes text = Text(300000);
        Bytes small(text.begin(), text.begin() + 5000);
        row("empty", {}, 0);
        row("one byte", {0x78}, 0);
        row("random", Random(100000, 1), 0);
        row("long run", Bytes(200000, 'a'), 0);
        row("text", text, 0);
        // Headers of every kind with nothing sound behind them.
        Bytes fakes;
        for (int i = 0; i < 200; ++i) {
            Bytes r = Random(37, quint32(i));
            for (const char* h : {"\x1f\x8b\x08", "x\x9c", "x\xda", "PK\x03\x04\x14\0\0\0\x08\0",
                                  "BZh91AY&SY", "\xff\xd8\xff\xe0", "\0\0\0\x10IDAT"})
                fakes.insert(fakes.end(), h, h + std::strlen(h));
            fakes.insert(fakes.end(), r.begin(), r.end());
        }
        row("false headers", fakes, 0);
        row("false headers intense", fakes, 0, true);
        // zlib streams of the settings the search must find.
        Bytes zs;
        int nz = 0;
        for (int level : {1, 3, 5, 6, 8, 9})
            for (int mem : {8, 9, 5})
                for (int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED}) {
                    Bytes z = Zlib(Bytes(text.begin() + level * 1000, text.end()), level, 15, mem, strategy);
                    zs.insert(zs.end(), z.begin(), z.end());
                    zs.push_back('|');
                    ++nz;
                }
        row("zlib levels, memory levels, strategies", zs, nz);
        row("zlib small windows",
            Join({Zlib(text, 6, 10, 8, Z_DEFAULT_STRATEGY), Str("--"), Zlib(text, 9, 12, 8, Z_FILTERED)}), 2);
        row("zlib run-length, Huffman-only, fixed",
            Join({Zlib(text, 6, 15, 8, Z_RLE), Zlib(text, 6, 15, 8, Z_HUFFMAN_ONLY),
                  Zlib(small, 6, 15, 8, Z_FIXED)}),
            3);
        row("gzip -9n and -6n (GNU deflate)", Join({Gzip(text, 9), Str("between"), Gzip(text, 6)}), 2);
        row("bzip2 levels 1 and 9", Join({Bzip2(text, 1), Bzip2(small, 9)}), 2);
        row("zip entries", Zip({small, text, Bytes(text.begin() + 7, text.begin() + 900)}, 6), 3);
        // A .gz inside a .gz: the inner stream is found in what the outer holds.
        row("nested gzip", Gzip(Join({Str("tar head"), Gzip(text, 9), Str("tail")}), 9), 2);
        // Headerless deflate only under intense.
        Bytes headless = Join({Str("raw:"), Zlib(text, 9, -15, 8, Z_DEFAULT_STRATEGY), Str(":end")});
        row("headerless deflate", headless, 0);
        row("headerless deflate intense", headless, 1, true);
        // Machine code often reads as short runs of fixed codes that zlib
        // writes again the same way: intense claims none of them.
        row("program intense (coreutils)", ReadFile("/usr/bin/ls"), 0, true);
        row("library intense (libstdc++6)", ReadFile("/usr/lib/x86_64-linux-gnu/libstdc++.so.6"), 0, true);
        // A stream cut at the end of the data (a chunk boundary) stays as it is.
        Bytes gz = Gzip(text, 9);
        row("cut stream", Bytes(gz.begin(), gz.begin() + long(gz.size() / 2)), 0);
    }
    void roundTrip()
    {
        QFETCH(QByteArray, input);
        QFETCH(bool, intense);
        QFETCH(int, streams);
        Bytes in = FromQt(input);
        std::string used;
        Bytes enc = Encode(in, intense, &used);
        QCOMPARE(Streams(used), streams);
        if (streams)
            QVERIFY(enc.size() > in.size());
        QVERIFY(Decode(enc) == in);
        // The same bytes with one thread.
        arc::StageEnv one = Env();
        one.threads = 1;
        std::string used1;
        QVERIFY(Encode(in, intense, &used1, one) == enc);
    }

    // Real compressed files of Debian packages that scripts/build.sh
    // installs: each must round-trip with its streams re-created.
    void realFiles_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("least"); // streams re-created at least
        QTest::newRow("gzip -9n text (gzip)") << "/usr/share/doc/gzip/NEWS.gz" << 1;
        QTest::newRow("PDF in gzip (zlib1g-dev)") << "/usr/share/doc/zlib1g-dev/crc-doc.1.0.pdf.gz" << 2;
        QTest::newRow("PNG (python-matplotlib-data)")
            << "/usr/share/matplotlib/mpl-data/images/matplotlib.png" << 1;
        QTest::newRow("JPEG (python-matplotlib-data)")
            << "/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg" << 1;
        QTest::newRow("program without streams (coreutils)") << "/usr/bin/ls" << 0;
    }
    void realFiles()
    {
        QFETCH(QString, path);
        QFETCH(int, least);
        Bytes in = ReadFile(path);
        if (in.empty())
            QSKIP("the file is not installed (scripts/build.sh installs its package)");
        std::string used;
        Bytes enc = Encode(in, false, &used);
        QVERIFY2(Streams(used) >= least, used.c_str());
        QVERIFY(Decode(enc) == in);
        // libjxl, the zlib search and our GNU deflate give the same bytes
        // on one thread as on several.
        arc::StageEnv one = Env();
        one.threads = 1;
        std::string used1;
        QVERIFY(Encode(in, false, &used1, one) == enc);
    }

    // Our GNU deflate makes exactly what Debian's gzip makes, at every
    // level: stored blocks (random data), blocks ended early, runs longer
    // than a match, data ending just before, at and after the points where
    // the window slides (65274 bytes on, every 32768), and a stream one byte
    // shorter or longer is refused.
    void gnuDeflate_data()
    {
        QTest::addColumn<QByteArray>("input");
        auto row = [](const char* name, const Bytes& b) {
            QTest::newRow(name) << QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size()));
        };
        Bytes prog = ReadFile("/usr/bin/ls");
        Bytes mixed = Join({Sparse(70000), Random(40000, 5), Text(60000)});
        row("empty", {});
        row("one byte", {0x5a});
        row("long run", Bytes(200000, 'a'));
        row("random (stored blocks)", Random(100000, 3));
        row("text", Text(300000));
        row("blocks ended early", Sparse(60000));
        row("program (coreutils)", prog);
        for (size_t cut : {65273, 65274, 65275, 65536, 65537, 98042, 98043})
            QTest::newRow(("mixed, " + std::to_string(cut) + " bytes").c_str())
                << QByteArray(reinterpret_cast<const char*>(mixed.data()), int(cut));
    }
    void gnuDeflate()
    {
        QFETCH(QByteArray, input);
        Bytes in = FromQt(input);
        for (int level = 1; level <= 9; ++level) {
            Bytes want = GzipBody(Gzip(in, level));
            QVERIFY(!want.empty());
            QVERIFY2(arc::precomp::GnuMatches(in, level, want.data(), want.size()),
                     ("level " + std::to_string(level)).c_str());
            Bytes made;
            QVERIFY(arc::precomp::GnuDeflate(in, level, want.size(), &made));
            QVERIFY(made == want);
            QVERIFY(!arc::precomp::GnuDeflate(in, level, want.size() - 1, &made));
            QVERIFY(!arc::precomp::GnuDeflate(in, level, want.size() + 1, &made));
            QVERIFY(!arc::precomp::GnuMatches(in, level, want.data(), want.size() - 1));
        }
    }

    // The changelogs Debian packs with gzip -9n: our GNU deflate re-creates
    // every one that Debian's gzip itself re-creates.
    void gnuDebianFiles()
    {
        QDir doc("/usr/share/doc");
        int made = 0;
        for (const QString& pkg : doc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            Bytes gz = ReadFile(doc.filePath(pkg + "/changelog.Debian.gz"));
            // gzip -n: no name, no time; deflate.
            if (gz.size() < 18 || gz[0] != 0x1F || gz[1] != 0x8B || gz[2] != 8 || gz[3] != 0)
                continue;
            Bytes raw;
            arc::precomp::DeflateInfo info;
            if (arc::precomp::Inflate(gz.data() + 10, gz.size() - 10, 64 << 20, &raw, &info) !=
                arc::precomp::InflateResult::Ok)
                continue;
            if (arc::precomp::GnuMatches(raw, 9, gz.data() + 10, info.size)) {
                ++made;
                continue;
            }
            Bytes body(gz.begin() + 10, gz.begin() + 10 + long(info.size));
            QVERIFY2(GzipBody(Gzip(raw, 9)) != body, qPrintable(pkg + ": gzip -9n makes it, ours does not"));
        }
        if (made == 0)
            QSKIP("no changelog.Debian.gz made by gzip -9n here");
    }

    // Data written by the first layout (bodies in the order of the data,
    // GNU deflate through the gzip program) still unpacks, by the gzip
    // program, and the same heads with the current version byte (bodies of
    // the streams first) unpack by our own encoder. The heads were
    // written by that first version over Sparse(60000) packed by gzip -9n.
    void oldLayout()
    {
        Bytes text = Sparse(60000);
        Bytes gz = Gzip(text, 9);
        QCOMPARE(gz.size(), size_t(4896));
        static const uint8_t heads[] = {0x01, 0xa0, 0x26, 0x03, 0x00, 0x0a, 0x0a, 0x02, 0x8e, 0x26, 0xec,
                                        0xd5, 0x03, 0x09, 0x70, 0x9c, 0x02, 0x8d, 0x00, 0x08, 0x08};
        Bytes old = Join({Bytes(heads, heads + sizeof heads), Bytes(gz.begin(), gz.begin() + 10), text,
                          Bytes(gz.end() - 8, gz.end())});
        QVERIFY(Decode(old) == gz);
        // Version 2 has the bodies of the streams before the raw bytes.
        Bytes current = Join({Bytes(heads, heads + sizeof heads), text, Bytes(gz.begin(), gz.begin() + 10),
                              Bytes(gz.end() - 8, gz.end())});
        current[0] = 2;
        QVERIFY(Decode(current) == gz);
        // What is written now is the current version, and it is GNU deflate.
        std::string used;
        Bytes enc = Encode(gz, false, &used);
        QCOMPARE(enc[0], uint8_t(2));
        QVERIFY2(used.find("1 gzip") != std::string::npos, used.c_str());
        QVERIFY(enc == current);
    }

    // A deflate stream with one bit flipped either decodes to other data
    // (then it is re-created from that, or kept as it is) or not at all:
    // the round trip is exact every time.
    void damagedStreams()
    {
        Bytes gz = Gzip(Text(60000), 9);
        Bytes zl = Zlib(Text(60000), 6, 15, 8, Z_DEFAULT_STRATEGY);
        QRandomGenerator rng(7);
        for (const Bytes* src : {&gz, &zl})
            for (int i = 0; i < 40; ++i) {
                Bytes bad = *src;
                size_t at = 2 + rng.bounded(quint32(bad.size() - 2));
                bad[at] ^= uint8_t(1 << rng.bounded(8));
                std::string used;
                QVERIFY(Decode(Encode(bad, false, &used)) == bad);
            }
    }

    // Stage data damaged anywhere: a RunError or some bytes, never a crash
    // or an allocation beyond the data.
    void damagedStageData()
    {
        Bytes in = Join({Gzip(Text(40000), 9), Str("mid"), Zlib(Text(30000), 9, 15, 8, Z_FILTERED),
                         Bzip2(Text(20000), 9)});
        std::string used;
        Bytes enc = Encode(in, false, &used);
        QCOMPARE(Streams(used), 3);
        QRandomGenerator rng(11);
        int refused = 0;
        for (int i = 0; i < 300; ++i) {
            Bytes bad = enc;
            if (i % 3 == 0)
                bad.resize(rng.bounded(quint32(enc.size())));
            else
                bad[rng.bounded(quint32(std::min<size_t>(enc.size(), i % 3 == 1 ? 64 : enc.size())))] ^=
                    uint8_t(1 << rng.bounded(8));
            try {
                Decode(bad);
            } catch (const arc::RunError&) {
                ++refused;
            }
        }
        QVERIFY(refused > 100);
    }

    // Heads that declare more than the data can hold, or more memory than
    // the -ld limit, are refused before allocation.
    void hostileHeads_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("message");
        QTest::addColumn<qulonglong>("limit"); // -ld, bytes
        auto var = [](QByteArray& b, uint64_t v) {
            do {
                b.append(char((v & 0x7F) | (v > 0x7F ? 0x80 : 0)));
                v >>= 7;
            } while (v);
        };
        QByteArray a("\x01", 1);
        var(a, 1ull << 50); // size
        var(a, 1);
        QTest::newRow("huge size") << a << "damaged" << qulonglong(64 << 20);
        QByteArray b("\x01", 1);
        var(b, 10);
        var(b, 1ull << 40); // segment count
        QTest::newRow("huge count") << b << "damaged" << qulonglong(64 << 20);
        QByteArray c("\x01", 1);
        var(c, 100);
        var(c, 1);
        c.append('\x01');
        var(c, 100);
        var(c, 1ull << 40); // body length
        c.append("\x06\x08\x0f\x00\0\0\0\0", 8);
        QTest::newRow("huge body") << c << "damaged" << qulonglong(64 << 20);
        QByteArray d("\x01", 1);
        var(d, 1000);
        var(d, 1);
        d.append('\x04');
        var(d, 1000);
        var(d, 200);
        var(d, 1ull << 40); // libjxl's need, above -ld
        d.append(QByteArray(204, 'x'));
        QTest::newRow("JPEG needs more than -ld") << d << "-ld limit" << qulonglong(64 << 20);
        QByteArray e("\x01", 1);
        var(e, 3000); // more than -ld, within what the data can re-create
        var(e, 1);
        e.append('\x00');
        var(e, 3000);
        var(e, 3000);
        QTest::newRow("size above -ld") << e << "-ld limit" << qulonglong(2000);
        QByteArray f("\x01", 1);
        var(f, 40);
        var(f, 1);
        f.append('\x85'); // a raw segment may not be nested
        var(f, 40);
        var(f, 8);
        f.append("\0\0\0\0", 4);
        f.append(QByteArray(8, 'y'));
        QTest::newRow("unknown kind") << f << "damaged" << qulonglong(64 << 20);
        QByteArray g("\x03\x00\x00", 3);
        QTest::newRow("unknown version") << g << "damaged" << qulonglong(64 << 20);
    }
    void hostileHeads()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, message);
        QFETCH(qulonglong, limit);
        arc::StageEnv env = Env(limit);
        try {
            Decode(FromQt(data), env);
            QFAIL("accepted");
        } catch (const arc::RunError& e) {
            QVERIFY2(QString(e.what()).contains(message), e.what());
        }
    }

    // With a small limit, large streams stay as they are (the expansion
    // is bounded by the limit), and the round trip still holds.
    void memoryLimit()
    {
        Bytes in = Gzip(Bytes(4 << 20, 'z'), 9);
        std::string used;
        Bytes enc = Encode(in, false, &used, Env(3 << 20));
        QCOMPARE(Streams(used), 0);
        QVERIFY(Decode(enc) == in);
    }
};

QTEST_GUILESS_MAIN(TestPrecomp)
#include "tst_precomp.moc"
