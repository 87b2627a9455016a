// Every stage undoes exactly what it did: decode(encode(x)) = x for every
// coder and filter of the method table (with its default options and every
// option set the run tables use), and for every chain the run tables use,
// on real programs, libraries and texts of the Debian system and on
// generated inputs made to trip the stages (x86 opcodes without their
// instructions, repeats across chunk boundaries, empty and 1-byte inputs).
// Damaged or cut-off stage data must be refused with RunError, never with a
// crash or another failure.
#include "common/archive.h"
#include "common/stages.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <map>
#include <set>

using namespace arc;

namespace {

// The stage chains of the run tables (tests/arc/tst_arcruns.cpp with its
// heads expanded, and the -mx presets with their -mc rules), with the
// pass-through stages left out: they do not change the data.
const char* const kRunChains[] = {
    "exe+delta+lzma:a1:bt4:mc0:fb128:lc3:lp0:pb2:d64mb",
    "exe2+delta+lzma:a1:bt4:mc0:fb128:lc3:lp0:pb2:d64mb",
    "grzip:m1",
    "grzip:m2",
    "lzma:bt4:a1:mc0:lc3:lp0:pb2:d128mb:fb128",
    "lzma:fb128:bt4:a1:mc0:lc3:lp0:pb2:d32mb",
    "ppmd:o8:mem192mb",
    "rep:512mb+delta+lzma:a0:bt4:mc1:lc3:lp0:pb2:d1mb:fb5",
    "rep:512mb+delta+ppmd:o16:mem512mb",
    "rep:512mb+delta+ppmd:o4:mem512mb",
    "rep:512mb+exe+delta+lzma:a1:bt4:lc3:lp0:pb2:d128mb:fb192:mc1000",
    "rep:512mb+exe+delta+lzma:a1:bt4:lc8:lp0:pb0:d128mb:fb128",
    "rep:512mb+exe+delta+lzma:a1:bt4:mc0:lc0:lp1:pb2:d128mb:fb128",
    "rep:512mb+exe+delta+lzma:a1:bt4:mc0:lc5:lp0:pb0:d128mb:fb128",
    "rep:512mb+exe+delta+zpaq:\"m1 -t4\"",
    "rep:512mb+exe+delta+zpaq:\"m5 -t4\"",
    "rep:512mb+exe+lzma:a1:bt4:lc3:lp0:pb2:d128mb:fb273:mc0",
    "rep:512mb+exe+lzma:a1:bt4:mc1000:lc3:lp0:pb2:d128mb:fb128",
    "rep:512mb+exe2+delta+lzma:a1:bt4:lc8:lp0:pb2:d128mb:fb128",
    "rep:512mb+exe2+delta+lzma:a1:bt4:mc0:lc3:lp0:pb2:d128mb:fb128",
    "rep:512mb+exe2+delta+zpaq:\"m2 -t4\"",
    "rep:512mb+exe2+delta+zpaq:\"m3 -t4\"",
    "rep:512mb+exe2+delta+zpaq:\"m4 -t4\"",
    "rep:512mb+exe2+lzma:a0:bt4:mc1:lc3:lp0:pb2:d1mb:fb5",
    "rep:512mb+exe2+lzma:a1:bt4:lc3:lp0:pb2:d128mb:fb96",
    "rep:512mb+grzip:8mb:m1:l2048:h15:a:d",
    "rep:512mb+grzip:8mb:m3:l2048:h15:a",
    "rep:512mb+grzip:8mb:m4:l2048:h15:a",
    "rep:512mb+lzma:a0:bt4:mc1:lc8:lp0:pb0:d1mb:fb5",
    "rep:512mb+ppmd:o10:mem512mb",
    "rep:512mb+ppmd:o32:mem512mb",
    "rep:512mb+zpaq:m2 -t4",
    "rep:64mb+lzma:a1:bt4:lc3:lp0:pb2:fb64:d32mb:mc0",
    "rep:l8192:512mb+grzip:m2:l:a:b8mb:h15",
    "rep:l8192:512mb+lzma:a1:bt4:mc0:d128mb:fb128",
    "rep:l8192:512mb+ppmd:o32:mem512mb",
    "srep393a+exe+delta+lzma:a1:bt4:mc0:lc3:lp0:pb2:d128mb:fb128",
    "srep393a:l8192+exe2+delta+lzma:a1:bt4:lc8:lp0:pb0:d128mb:fb128",
    "srep393a+ppmd:o16:mem512mb",
    "srep393a+grzip:8mb:m1:l2048:h15:a",
    "tempfile+precomp047:cn+dict:128mb:c80:l8192:m400:s100+lzp:256mb:92%:145:h23:d1mb+mm:c1+tta:m3",
};

// Chunks as the packer cuts them (smaller here, so that the window of the
// repetition filters reaches across chunks of a few hundred KB of input).
constexpr size_t kChunk = 256 * 1024;

QByteArray Slice(const char* path, qint64 offset, qint64 size)
{
    QFile f(QString::fromUtf8(path));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing test input %s (installed by scripts/build.sh)", path);
    f.seek(std::min(offset, std::max<qint64>(0, f.size() - size)));
    return f.read(size);
}

// A fixed-seed generator: the same inputs on every machine.
struct Lcg {
    uint64_t s;
    uint8_t Next()
    {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return uint8_t(s >> 56);
    }
};

QByteArray Random(size_t n, uint64_t seed)
{
    Lcg g{seed};
    QByteArray a(qsizetype(n), '\0');
    for (char& c : a)
        c = char(g.Next());
    return a;
}

// x86 opcodes among bytes that look like their operands: E8/E9 and 0F 8x
// at every distance from each other, with operand top bytes 00 and FF.
QByteArray BranchSoup(size_t n, uint64_t seed)
{
    Lcg g{seed};
    static const uint8_t pick[] = {0xE8, 0xE9, 0x0F, 0x80, 0x8F, 0x85, 0x00, 0xFF, 0x00, 0xFF, 0xE8, 0x31};
    QByteArray a(qsizetype(n), '\0');
    for (char& c : a)
        c = char(pick[g.Next() % sizeof pick]);
    return a;
}

struct Input {
    const char* name;
    QByteArray data;
};

const std::vector<Input>& Inputs()
{
    static const std::vector<Input> inputs = [] {
        std::vector<Input> v;
        // Real files of Debian packages that scripts/build.sh installs.
        v.push_back({"cp (coreutils)", Slice("/usr/bin/cp", 0, 1 << 20)});
        v.push_back(
            {"libstdc++ code", Slice("/usr/lib/x86_64-linux-gnu/libstdc++.so.6", 0x60000, 384 * 1024)});
        v.push_back({"libQt6Widgets code",
                     Slice("/usr/lib/x86_64-linux-gnu/libQt6Widgets.so.6", 0x100000, 320 * 1024)});
        v.push_back({"7zz code", Slice("/usr/bin/7zz", 0x40000, 384 * 1024)});
        v.push_back({"GPL-3 text", Slice("/usr/share/common-licenses/GPL-3", 0, 1 << 20)});
        // Generated.
        v.push_back({"empty", QByteArray()});
        v.push_back({"1 byte E8", QByteArray(1, char(0xE8))});
        v.push_back({"1 byte 00", QByteArray(1, '\0')});
        v.push_back({"the 12 bytes", QByteArray::fromHex("E931C0E8F8000000000000 00")});
        v.push_back({"E8 run", QByteArray(9000, char(0xE8))});
        v.push_back({"E9 00 run", QByteArray::fromHex("E900").repeated(3000)});
        v.push_back({"0F 8x run", QByteArray::fromHex("0F80FF0F8F000F85").repeated(2000)});
        v.push_back({"branch soup", BranchSoup(200000, 7)});
        v.push_back({"random", Random(150000, 11)});
        v.push_back({"zero run", QByteArray(300000, '\0')});
        // A random stretch repeated so that copies lie across chunk boundaries.
        v.push_back({"repeats across chunks", Random(70001, 3).repeated(5)});
        return v;
    }();
    return inputs;
}

StageEnv Env()
{
    StageEnv env;
    env.threads = 2;
    env.memCompress = 512ull << 20;
    env.memDecompress = 400ull << 20;
    env.workDir = QDir::tempPath().toStdString();
    return env;
}

// Packs data chunk by chunk through the chain, unpacks it again the way
// ReadBlock does and returns the result.
QByteArray RoundTrip(const Chain& chain, const QByteArray& data)
{
    StageEnv env = Env();
    StageStates enc, dec(chain.size());
    QByteArray back;
    size_t pos = 0;
    do {
        size_t n = std::min(kChunk, size_t(data.size()) - pos);
        Bytes chunk(data.begin() + qsizetype(pos), data.begin() + qsizetype(pos + n));
        std::string used;
        Bytes coded = EncodeChunk(chain, std::move(chunk), env, &used, &enc);
        for (size_t i = chain.size(); i-- > 0;) {
            StageEnv e = env;
            e.state = &dec[i];
            // zpaq takes what its level needs (1 GB at level 5), whatever
            // the limit it packed under: unpacking refuses a level above
            // its limit, so it is given that much.
            if (chain[i].name == "zpaq")
                e.memDecompress = std::max<uint64_t>(e.memDecompress, 1024ull << 20);
            coded = chain[i].method->decode(std::move(coded), e);
        }
        back.append(reinterpret_cast<const char*>(coded.data()), qsizetype(coded.size()));
        pos += n;
    } while (pos < size_t(data.size()));
    return back;
}

// Every coder and filter of the table with its default options, and with
// every option set a run chain gives it.
std::vector<std::string> StageVariants()
{
    std::set<std::string> seen;
    std::vector<std::string> out;
    for (const Method& m : Methods())
        if (m.kind == MethodKind::Coder || m.kind == MethodKind::Filter)
            if (seen.insert(m.name).second)
                out.push_back(m.name);
    for (const char* text : kRunChains)
        for (const Step& s : ParseChain(text))
            if ((s.method->kind == MethodKind::Coder || s.method->kind == MethodKind::Filter) &&
                seen.insert(s.Text()).second)
                out.push_back(s.Text());
    return out;
}

} // namespace

class TestArcStages : public QObject {
    Q_OBJECT

private slots:
    void everyStageRoundTrips_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<int>("input");
        // Default options on every input; the option sets of the run chains
        // on the programs and the inputs made against the stages.
        const std::vector<size_t> picks = {0, 4, 5, 8, 12, 15};
        for (const std::string& s : StageVariants()) {
            const bool plain = s.find(':') == std::string::npos;
            for (size_t i = 0; i < Inputs().size(); ++i)
                if (plain || std::find(picks.begin(), picks.end(), i) != picks.end())
                    QTest::newRow((s + " / " + Inputs()[i].name).c_str())
                        << QString::fromStdString(s) << int(i);
        }
    }

    void everyStageRoundTrips()
    {
        QFETCH(QString, stage);
        QFETCH(int, input);
        const QByteArray& data = Inputs()[size_t(input)].data;
        Chain chain = ParseChain(stage.toStdString());
        QVERIFY(RoundTrip(chain, data) == data);
    }

    void everyRunChainRoundTrips_data()
    {
        QTest::addColumn<QString>("chain");
        QTest::addColumn<int>("input");
        // The real programs and the inputs made against the stages.
        const std::vector<size_t> picks = {3, 8, 12, 15};
        for (const char* c : kRunChains)
            for (size_t i : picks)
                QTest::newRow((std::string(c) + " / " + Inputs()[i].name).c_str()) << QString(c) << int(i);
    }

    void everyRunChainRoundTrips()
    {
        QFETCH(QString, chain);
        QFETCH(int, input);
        const QByteArray& data = Inputs()[size_t(input)].data;
        QVERIFY(RoundTrip(ParseChain(chain.toStdString()), data) == data);
    }

    // Version 1 of exe/exe2 (old archives) still unpacks as it always did:
    // a converted CALL at 0 (target 5 bytes on) and one it left alone.
    void oldExeDataStillUnpacks_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<QByteArray>("coded");
        QTest::addColumn<QByteArray>("plain");
        QTest::newRow("exe") << "exe" << QByteArray::fromHex("010AE80A000000E812345678")
                             << QByteArray::fromHex("E805000000E812345678");
        QTest::newRow("exe2") << "exe2" << QByteArray::fromHex("01070F851000000090")
                              << QByteArray::fromHex("0F850A00000090");
    }

    void oldExeDataStillUnpacks()
    {
        QFETCH(QString, stage);
        QFETCH(QByteArray, coded);
        QFETCH(QByteArray, plain);
        StageStates states(1);
        StageEnv env = Env();
        env.state = &states[0];
        Bytes in(coded.begin(), coded.end());
        Bytes out = FindMethod(stage.toStdString())->decode(std::move(in), env);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(out.data()), qsizetype(out.size())), plain);
    }

    // Cut-off stage data is refused with RunError (or unpacks to exactly
    // the original, never to anything else); flipped bytes either
    // are refused the same way or unpack to something (the chunk checksum
    // is the archive's guard), never crash, never throw anything else (an
    // exception of another kind fails the test).
    // The thread count never changes what a stage writes, nor the parameters
    // it reports for the record: the same data gives the same archive on any
    // machine. The data is large enough for lzma (small dictionary) and
    // grzip (small blocks) to cut it into blocks packed side by side. The
    // context-mixing coders have their own such test and are slow here. The
    // outside programs' stages are packed a second or more apart: neither
    // the time of packing nor that of the data file may reach their bytes.
    void threadsDoNotChangeTheBytes_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<int>("apartMs");
        for (const char* s : {"lzma:d64kb", "lzma", "grzip:b65kb", "grzip", "precomp047:cn", "razor1037:64M",
                              "exe2", "mm", "tta:m3", "rep:64mb", "dict", "lzp", "delta"})
            QTest::newRow(s) << QString(s) << 0;
        QTest::newRow("zpaq:m1") << QString("zpaq:m1") << 1100;
        QTest::newRow("ppmd:o6:mem16mb") << QString("ppmd:o6:mem16mb") << 1100;
    }

    void threadsDoNotChangeTheBytes()
    {
        QFETCH(QString, stage);
        QFETCH(int, apartMs);
        // Over 1 MB: two blocks of lzma:d64kb.
        QByteArray data = (Inputs()[0].data + Inputs()[4].data.left(200000) + Inputs()[13].data).repeated(3);
        Chain chain = ParseChain(stage.toStdString());
        std::vector<Bytes> coded;
        std::vector<std::string> used;
        for (unsigned threads : {1u, 4u}) {
            if (threads > 1)
                QThread::msleep(unsigned(apartMs));
            StageEnv env = Env();
            env.threads = threads;
            StageStates states;
            std::string u;
            Bytes raw(data.begin(), data.end());
            coded.push_back(EncodeChunk(chain, std::move(raw), env, &u, &states));
            used.push_back(u);
        }
        QVERIFY(coded[0] == coded[1]);
        QCOMPARE(QString::fromStdString(used[1]), QString::fromStdString(used[0]));
    }

    // An outside program that stops reading the chunk it is fed through a
    // pipe, or fails, ends the stage with RunError; the writer is not ended
    // by SIGPIPE (this test program does not ignore it, unlike res/arc).
    void outsideProgramThatStopsReading_data()
    {
        QTest::addColumn<QString>("script"); // the fake 7zz's body
        QTest::newRow("leaves at once") << "exit 0";
        QTest::newRow("fails at once") << "exit 1";
        QTest::newRow("reads a little") << "head -c 10 >/dev/null; exit 0";
        QTest::newRow("reads a little, then fails") << "head -c 70000 >/dev/null; exit 2";
    }

    void outsideProgramThatStopsReading()
    {
        QFETCH(QString, script);
        QTemporaryDir fake;
        QVERIFY(fake.isValid());
        QFile f(fake.path() + "/7zz");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(("#!/bin/sh\n" + script + "\n").toUtf8());
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", fake.path().toUtf8() + ":" + path);
        // 4 MB: far more than a pipe holds.
        QByteArray data = Random(4 << 20, 5);
        Chain chain = ParseChain("ppmd:o4:mem16mb");
        bool refused = false;
        try {
            StageStates states;
            std::string u;
            EncodeChunk(chain, Bytes(data.begin(), data.end()), Env(), &u, &states);
        } catch (const RunError&) {
            refused = true;
        }
        qputenv("PATH", path);
        QVERIFY(refused);
    }

    void damagedStageDataIsRefused_data()
    {
        QTest::addColumn<QString>("stage");
        for (const Method& m : Methods())
            if (m.kind == MethodKind::Coder || m.kind == MethodKind::Filter)
                QTest::newRow(m.name) << QString(m.name);
    }

    void damagedStageDataIsRefused()
    {
        QFETCH(QString, stage);
        const Method* m = FindMethod(stage.toStdString());
        QByteArray sample = Inputs()[0].data.left(40000) + Inputs()[4].data.left(30000);
        StageEnv env = Env();
        env.memDecompress = 64ull << 20;
        StageStates enc(1);
        env.state = &enc[0];
        std::string eff;
        const Bytes coded = m->encode(Options{}, Bytes(sample.begin(), sample.end()), env, &eff);
        // True when the data was refused with RunError or still gave the
        // original bytes (zpaq reads its archive without the last byte).
        auto refused = [&](Bytes d) {
            StageStates st(1);
            StageEnv e = env;
            e.state = &st[0];
            try {
                Bytes out = m->decode(std::move(d), e);
                return QByteArray(reinterpret_cast<const char*>(out.data()), qsizetype(out.size())) == sample;
            } catch (const RunError&) {
                return true;
            }
        };
        for (size_t cut : {size_t(0), size_t(1), size_t(2), size_t(5), coded.size() / 3, coded.size() / 2,
                           coded.size() - 1}) {
            if (cut >= coded.size())
                continue;
            QVERIFY2(refused(Bytes(coded.begin(), coded.begin() + long(cut))),
                     qPrintable(QString("cut at %1 of %2").arg(cut).arg(coded.size())));
        }
        Lcg g{uint64_t(stage.size())};
        for (int k = 0; k < 24; ++k) {
            Bytes d = coded;
            size_t at = k < 12 ? size_t(k) % d.size() : (size_t(g.Next()) << 8 | g.Next()) % d.size();
            d[at] ^= uint8_t(1u << (g.Next() % 8)) | (k % 3 == 0 ? 0x80 : 0);
            refused(std::move(d));
        }
    }
};

QTEST_GUILESS_MAIN(TestArcStages)
#include "tst_arcstages.moc"
