// The sound, picture and program stages mm, tta and razor1037, called
// directly: every input comes back exactly (real sound from sound-icons, a
// real library, pictures and sound files of every layout made here, and
// adversarial data), layouts carry across chunks, the same bytes come out
// on any thread count, and damaged or hostile stage data is refused with a
// RunError before anything large is allocated.
#include "common/stages.h"

#include <QDir>
#include <QTest>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>

using arc::Bytes;

namespace {

// Real files on the build machine that give genuine sound, a shared library and plain text;
// initTestCase skips the whole case when HaveReal finds the sound folder or the library absent.
const char* const kSounds = "/usr/share/sounds/sound-icons";
const char* const kLibrary = "/usr/lib/x86_64-linux-gnu/libz.so.1";
const char* const kText = "/usr/share/common-licenses/GPL-3";

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty Bytes. The extra
// parentheses around the first iterator keep the line a variable definition rather than a function
// declaration.
Bytes ReadFile(const QString& path)
{
    std::ifstream f(path.toStdString(), std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Appends the low n bytes of v, least significant first; Be below writes them most significant
// first. For example, Le(b, 0x1234, 2) appends 34 12, and Be appends 12 34.
void Le(Bytes& b, uint64_t v, int n)
{
    for (int k = 0; k < n; ++k)
        b.push_back(uint8_t(v >> (8 * k)));
}
void Be(Bytes& b, uint64_t v, int n)
{
    for (int k = n - 1; k >= 0; --k)
        b.push_back(uint8_t(v >> (8 * k)));
}
void Append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

// The sample data of every sound-icons file, joined: real 16-bit mono sound.
Bytes RealSamples()
{
    Bytes all;
    for (const QString& name :
         QDir(kSounds).entryList({"*.wav"}, QDir::Files | QDir::NoSymLinks, QDir::Name)) {
        Bytes f = ReadFile(QString(kSounds) + "/" + name);
        // Walks the RIFF chunks after the 12-byte head ('RIFF', size, 'WAVE'); each chunk has an
        // 8-byte head of id and size, and an odd size is followed by one pad byte, hence the (size
        // & 1).
        for (size_t i = 12; i + 8 <= f.size();) {
            uint32_t size = arc::GetU32(&f[i + 4]);
            if (std::memcmp(&f[i], "data", 4) == 0) {
                // The data chunk is clipped to the end of the file, so a size field larger than
                // the file cannot read past it.
                all.insert(all.end(), f.begin() + long(i + 8),
                           f.begin() + long(std::min<size_t>(f.size(), i + 8 + size)));
                break;
            }
            i += 8 + size + (size & 1);
        }
    }
    // Drops a trailing odd byte so the joined bytes hold whole 16-bit samples; for example, 1001
    // bytes become 1000.
    all.resize(all.size() & ~size_t(1));
    return all;
}

// Smooth sound of `frames` frames made here: a chord with a little noise.
Bytes Tone(uint32_t channels, uint32_t bytes, size_t frames, bool bigEndian, bool unsignedSamples)
{
    // A fixed seed makes every call with the same arguments return the same bytes, which the
    // round-trip and thread comparisons rely on.
    std::mt19937 rng(7);
    Bytes out;
    // The amplitude is a quarter of the sample range, so the two sines (peak 1.5 × amp) plus noise
    // of -2..2 stay in range. For 2-byte samples, amp is 16384 and the peak is about ±24578.
    double amp = std::ldexp(1.0, int(8 * bytes) - 2);
    for (size_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < channels; ++c) {
            double t = double(f) / 44100;
            int64_t v =
                int64_t(amp * (std::sin(t * 2200 * (c + 1)) + 0.5 * std::sin(t * 3300))) + int(rng() % 5) - 2;
            // Unsigned samples are offset by half the range. For 8-bit samples, amp is 64, so
            // values run about 30..226 around 128.
            if (unsignedSamples)
                v += int64_t(1) << (8 * bytes - 1);
            if (bigEndian)
                Be(out, uint64_t(v), int(bytes));
            else
                Le(out, uint64_t(v), int(bytes));
        }
    return out;
}

// Builds a PCM WAV at 44100 Hz: byte rate channels × bytes × 44100 and block align channels ×
// bytes. The extensible form grows the fmt chunk from 16 to 40 bytes and uses format tag 0xFFFE.
Bytes Wav(uint32_t channels, uint32_t bytes, const Bytes& data, bool extensible = false)
{
    Bytes w = {'R', 'I', 'F', 'F'};
    Le(w, 36 + data.size() + (extensible ? 24 : 0), 4);
    Append(w, {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Le(w, extensible ? 40 : 16, 4);
    Le(w, extensible ? 0xFFFE : 1, 2);
    Le(w, channels, 2);
    Le(w, 44100, 4);
    Le(w, 44100 * channels * bytes, 4);
    Le(w, channels * bytes, 2);
    Le(w, 8 * bytes, 2);
    if (extensible) {
        Le(w, 22, 2);
        Le(w, 8 * bytes, 2);
        Le(w, 0, 4);
        Le(w, 1, 2); // PCM sub-format
        Append(w, Bytes(14, 0));
    }
    // The LIST chunk has size 3 and carries one pad byte, so a reader must round odd sizes up, as
    // RealSamples does, to reach the data chunk.
    Append(w, {'L', 'I', 'S', 'T'}); // an extra chunk before the samples
    Le(w, 3, 4);
    Append(w, {'a', 'b', 'c', 0});
    Append(w, {'d', 'a', 't', 'a'});
    Le(w, data.size(), 4);
    Append(w, data);
    return w;
}

// Builds AIFF with big-endian fields. The FORM size counts the type (4), the COMM head (8) and
// body (18, or 22 with the compression type), the SSND head with offset and block size (16), and
// the samples.
Bytes Aiff(uint32_t channels, uint32_t bytes, const Bytes& data, bool sowt)
{
    Bytes a = {'F', 'O', 'R', 'M'};
    Be(a, 4 + 8 + (sowt ? 22 : 18) + 16 + data.size(), 4);
    Append(a, sowt ? Bytes{'A', 'I', 'F', 'C'} : Bytes{'A', 'I', 'F', 'F'});
    Append(a, {'C', 'O', 'M', 'M'});
    Be(a, sowt ? 22 : 18, 4);
    Be(a, channels, 2);
    // The frame count is the sample bytes divided by the frame width; with sowt set the caller
    // passes little-endian samples, and without it big-endian ones.
    Be(a, data.size() / (channels * bytes), 4);
    Be(a, 8 * bytes, 2);
    Append(a, {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}); // 44100 Hz as an 80-bit float
    if (sowt)
        Append(a, {'s', 'o', 'w', 't'});
    Append(a, {'S', 'S', 'N', 'D'});
    Be(a, 8 + data.size(), 4);
    // The SSND offset and block size, both zero, written as one 8-byte value.
    Be(a, 0, 8);
    Append(a, data);
    return a;
}

// A smooth picture with noise, rows of `stride` bytes.
Bytes Pixels(size_t w, size_t h, uint32_t px, size_t stride)
{
    std::mt19937 rng(11);
    // The buffer starts zeroed, so row padding past w × px bytes stays zero. Each value is 128 ±
    // 60 ± 50 plus 0..6, so it stays within a byte.
    Bytes out(stride * h, 0);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
            for (uint32_t k = 0; k < px; ++k)
                out[y * stride + x * px + k] = uint8_t(128 + 60 * std::sin(x * 0.05 + k) +
                                                       50 * std::cos(y * 0.03 * (k + 1)) + rng() % 7);
    return out;
}

Bytes Bmp(int32_t w, int32_t h, uint32_t bpp)
{
    // BMP rows are padded to whole 32-bit words. For w=301 at 24 bits, (7224 + 31) / 32 × 4 = 904
    // bytes, one more than the 903 pixel bytes. A negative h stores a top-down picture, so the row
    // count uses its absolute value.
    size_t stride = (size_t(w) * bpp + 31) / 32 * 4, rows = size_t(std::abs(h));
    Bytes b = {'B', 'M'};
    Le(b, 54 + stride * rows, 4);
    Le(b, 0, 4);
    // The pixel data starts at 54, just after the 14-byte file head and the 40-byte info head. The
    // 16 zero bytes appended later cover the resolution and colour-count fields.
    Le(b, 54, 4);
    Le(b, 40, 4);
    Le(b, uint32_t(w), 4);
    Le(b, uint32_t(h), 4);
    Le(b, 1, 2);
    Le(b, bpp, 2);
    Le(b, 0, 4);
    Le(b, stride * rows, 4);
    Append(b, Bytes(16, 0));
    Append(b, Pixels(size_t(w), rows, bpp / 8, stride));
    return b;
}

Bytes Pnm(char kind, size_t w, size_t h)
{
    // P5 is grey at one byte per pixel and P6 is RGB at three. Rows are unpadded, and a comment
    // line sits in the head.
    uint32_t px = kind == '5' ? 1 : 3;
    std::string head = std::string("P") + kind + "\n# made by the test\n" + std::to_string(w) + " " +
                       std::to_string(h) + "\n255\n";
    Bytes b(head.begin(), head.end());
    Append(b, Pixels(w, h, px, w * px));
    return b;
}

Bytes Tga(size_t w, size_t h)
{
    // 18-byte TGA head: image type 2 at byte 2, width and height at bytes 12..15, then 24 bits per
    // pixel and a zero descriptor.
    Bytes b = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Le(b, w, 2);
    Le(b, h, 2);
    b.push_back(24);
    b.push_back(0);
    Append(b, Pixels(w, h, 3, w * 3));
    return b;
}

// Seeded, so the same seed always gives the same noise.
Bytes Random(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& v : b)
        v = uint8_t(rng());
    return b;
}

// Several sound-icons files one after another, as a chunk holds them.
Bytes SoundFiles()
{
    // Whole files, heads included, joined in name order, so a stage must find each sound inside a
    // mixed stream.
    Bytes all;
    for (const QString& name : QDir(kSounds).entryList({"*.wav"}, QDir::Files | QDir::NoSymLinks, QDir::Name))
        Append(all, ReadFile(QString(kSounds) + "/" + name));
    return all;
}

// Maps a row name to its input bytes; an unknown name gives an empty input.
Bytes Input(const QString& name)
{
    if (name == "empty")
        return {};
    if (name == "one byte")
        return {'R'};
    if (name == "random")
        return Random(64 << 10, 1);
    if (name == "long run")
        return Bytes(1 << 20, 0);
    if (name == "text")
        return ReadFile(kText);
    if (name == "ELF library")
        return ReadFile(kLibrary);
    if (name == "sound files one after another")
        return SoundFiles();
    if (name == "WAV 8-bit stereo")
        return Wav(2, 1, Tone(2, 1, 20000, false, true));
    if (name == "WAV 24-bit extensible")
        return Wav(2, 3, Tone(2, 3, 20000, false, false), true);
    if (name == "WAV 16-bit with junk around") {
        Bytes b = Random(777, 2);
        Append(b, Wav(1, 2, Tone(1, 2, 30000, false, false)));
        Append(b, Random(1001, 3));
        return b;
    }
    if (name == "WAV cut short") {
        Bytes b = Wav(2, 2, Tone(2, 2, 30000, false, false));
        // Half the file plus one byte, so the data chunk claims more samples than remain.
        b.resize(b.size() / 2 + 1);
        return b;
    }
    if (name == "AIFF 16-bit and AIFF-C sowt") {
        Bytes b = Aiff(2, 2, Tone(2, 2, 15000, true, false), false);
        Append(b, Aiff(1, 2, Tone(1, 2, 15000, false, false), true));
        return b;
    }
    if (name == "BMP 24-bit padded rows, then BMP 32-bit top-down") {
        Bytes b = Bmp(301, 200, 24);
        Append(b, Random(5, 4));
        Append(b, Bmp(128, -100, 32));
        return b;
    }
    if (name == "PGM and PPM")
        return [] {
            Bytes b = Pnm('5', 250, 120);
            Append(b, Pnm('6', 199, 101));
            return b;
        }();
    if (name == "TGA at the start")
        return Tga(200, 150);
    if (name == "headers with nonsense fields") {
        // Zero channels, zero sizes, impossible widths: none is taken.
        Bytes b = Wav(1, 2, Bytes(4000, 1));
        // Byte 22 is the WAV channel count: 12 bytes of RIFF head, 8 bytes of fmt head, then the
        // 2-byte format tag.
        b[22] = 0; // channels
        Bytes bmp = Bmp(64, 64, 24);
        bmp[18] = 0xFF, bmp[19] = 0xFF, bmp[20] = 0xFF, bmp[21] = 0x7F; // width 2^31-1
        Append(b, bmp);
        // A PPM claiming 0 × 0 pixels, followed by a RIFF/WAVE head with size zero and no chunks.
        Append(b, {'P', '6', '\n', '0', ' ', '0', '\n', '2', '5', '5', '\n'});
        Append(b, {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'});
        return b;
    }
    return {};
}

const QStringList kInputs = {"empty",
                             "one byte",
                             "random",
                             "long run",
                             "text",
                             "ELF library",
                             "sound files one after another",
                             "WAV 8-bit stereo",
                             "WAV 24-bit extensible",
                             "WAV 16-bit with junk around",
                             "WAV cut short",
                             "AIFF 16-bit and AIFF-C sowt",
                             "BMP 24-bit padded rows, then BMP 32-bit top-down",
                             "PGM and PPM",
                             "TGA at the start",
                             "headers with nonsense fields"};
// Each text is parsed by arc::ParseChain; Coder uses only the first stage of the result.
const QStringList kStages = {"mm", "mm:c1", "mm:ss", "tta:m3", "tta:m1", "razor1037:64M"};

// Wraps one stage with limits of 512 MiB for packing and 256 MiB for unpacking. Encode hands the
// stage a pointer to state, so a layout found in one call carries into the next Encode on the same
// Coder. Decode passes env without that pointer, so each packed chunk must unpack on its own.
struct Coder {
    arc::Chain chain;
    arc::StageEnv env;
    std::unique_ptr<arc::StageState> state;
    explicit Coder(const QString& text, unsigned threads = 1) : chain(arc::ParseChain(text.toStdString()))
    {
        env.threads = threads;
        env.memCompress = 512ull << 20;
        env.memDecompress = 256ull << 20;
    }
    Bytes Encode(Bytes in)
    {
        arc::StageEnv e = env;
        e.state = &state;
        // Receives a text from the stage, which is not used here.
        std::string eff;
        return chain[0].method->encode(chain[0].options, std::move(in), e, &eff);
    }
    Bytes Decode(Bytes in) const { return chain[0].method->decode(std::move(in), env); }
};

// Size after a plain lzma stage, so that mm output is judged after LZMA, as in the mm+lzma rows,
// and inputs are measured against LZMA alone.
size_t LzmaSize(Bytes in)
{
    Coder lzma("lzma");
    return lzma.Encode(std::move(in)).size();
}

bool HaveReal() { return QDir(kSounds).exists() && QFile::exists(kLibrary); }

} // namespace

// Lets Bytes be a QTest column and be fetched by QFETCH, as in hostileHeads.
Q_DECLARE_METATYPE(Bytes)

class TestArcMedia : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!HaveReal())
            QSKIP("sound-icons or zlib missing: run scripts/build.sh");
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<QString>("input");
        // Every stage against every input: 6 × 16 = 96 rows.
        for (const QString& s : kStages)
            for (const QString& i : kInputs)
                QTest::newRow(qPrintable(s + " / " + i)) << s << i;
    }

    // Every input back exactly, and the same bytes on 1 and 4 threads.
    void roundTrip()
    {
        QFETCH(QString, stage);
        QFETCH(QString, input);
        const Bytes in = Input(input);
        // Separate Coders, so the 4-thread encode starts from the same empty state as the 1-thread
        // one and their output must match byte for byte.
        Coder one(stage, 1), four(stage, 4);
        Bytes packed = one.Encode(in);
        QVERIFY(four.Encode(in) == packed);
        QVERIFY(one.Decode(packed) == in);
    }

    void acrossChunks_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<QString>("input");
        QTest::newRow("mm / long real WAV") << "mm"
                                            << "wav";
        QTest::newRow("tta / long real WAV") << "tta:m3"
                                             << "wav";
        QTest::newRow("mm / BMP") << "mm"
                                  << "bmp";
    }

    // A file cut by the chunk boundaries (chunks of an odd size, so they
    // start inside frames and rows): every chunk comes back, and the chunks
    // after the first are coded as sound or pixels too, which a fresh state
    // (no layout carried over) cannot do.
    void acrossChunks()
    {
        QFETCH(QString, stage);
        QFETCH(QString, input);
        Bytes whole = input == "wav" ? Wav(1, 2, RealSamples()) : Bmp(700, 400, 24);
        // An odd chunk size is never a multiple of a 2-byte frame or a 3-byte pixel. For the BMP,
        // rows are 2100 bytes, so chunks start mid-row.
        const size_t chunk = 150001;
        // At least two full chunks past the first, so the layout check runs at least once.
        QVERIFY(whole.size() > 2 * chunk);
        Coder carried(stage);
        // Chunks must be encoded in order through the same Coder, so each chunk sees the state
        // left by the one before.
        for (size_t at = 0; at < whole.size(); at += chunk) {
            Bytes part(whole.begin() + long(at), whole.begin() + long(std::min(whole.size(), at + chunk)));
            Bytes packed = carried.Encode(part);
            QVERIFY(carried.Decode(packed) == part);
            // The first chunk holds the head and has nothing to carry, and a short last chunk is
            // skipped. Every other chunk is also packed by a fresh Coder.
            if (at == 0 || part.size() < chunk)
                continue;
            Coder fresh(stage);
            Bytes alone = fresh.Encode(part);
            QVERIFY(fresh.Decode(alone) == part);
            size_t withLayout = stage.startsWith("mm") ? LzmaSize(packed) : packed.size();
            size_t without = stage.startsWith("mm") ? LzmaSize(alone) : alone.size();
            // Carrying the layout must save over 5%. If the fresh chunk packs to 100000 bytes, the
            // carried one must come in under 95000.
            QVERIFY2(withLayout * 100 < without * 95,
                     qPrintable(QString("chunk at %1: %2 vs %3").arg(at).arg(withLayout).arg(without)));
        }
    }

    // Each stage really codes its kind of data (the stages used to pass it
    // through): against LZMA alone on the same real bytes.
    void codesItsData_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<QString>("input");
        // The largest allowed fraction of the LZMA size. For razor, 1.0 only requires it to be no
        // larger than LZMA.
        QTest::addColumn<double>("atMost"); // of LZMA alone
        QTest::newRow("mm+lzma / real sound") << "mm"
                                              << "sound files one after another" << 0.95;
        QTest::newRow("mm+lzma / pictures") << "mm"
                                            << "BMP 24-bit padded rows, then BMP 32-bit top-down" << 0.9;
        QTest::newRow("tta / real sound") << "tta:m3"
                                          << "sound files one after another" << 0.85;
        QTest::newRow("razor / ELF library") << "razor1037:64M"
                                             << "ELF library" << 1.0;
    }

    void codesItsData()
    {
        QFETCH(QString, stage);
        QFETCH(QString, input);
        QFETCH(double, atMost);
        const Bytes in = Input(input);
        Coder c(stage);
        Bytes packed = c.Encode(in);
        size_t size = stage.startsWith("mm") ? LzmaSize(packed) : packed.size();
        size_t lzma = LzmaSize(in);
        QVERIFY2(double(size) <= atMost * double(lzma),
                 qPrintable(QString("%1 vs lzma %2").arg(size).arg(lzma)));
    }

    void damaged_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<QString>("input");
        // 3 stages × 3 inputs, so each stage is also damaged on data of the other kinds.
        for (const char* s : {"mm", "tta:m3", "razor1037:64M"})
            for (const char* i : {"sound files one after another",
                                  "BMP 24-bit padded rows, then BMP 32-bit top-down", "ELF library"})
                QTest::newRow(qPrintable(QString(s) + " / " + i)) << QString(s) << QString(i);
    }

    // Cut-off stage data is refused; data with bytes changed anywhere is
    // refused or decoded to something, never a crash or another exception
    // (a huge allocation would throw bad_alloc).
    void damaged()
    {
        QFETCH(QString, stage);
        QFETCH(QString, input);
        const Bytes in = Input(input);
        Coder c(stage);
        const Bytes packed = c.Encode(in);
        // Each cut, from empty to one byte short, must throw RunError rather than return.
        for (size_t cut : {size_t(0), size_t(1), size_t(5), packed.size() / 2, packed.size() - 1}) {
            Bytes part(packed.begin(), packed.begin() + long(cut));
            QVERIFY_THROWS_EXCEPTION(arc::RunError, c.Decode(part));
        }
        std::mt19937 rng(5);
        for (int round = 0; round < 60; ++round) {
            Bytes bad = packed;
            // Half the rounds hit the head, where the sizes and layouts are.
            size_t span = round % 2 ? std::min<size_t>(bad.size(), 64) : bad.size();
            // One to three bytes per round. XOR with 1..255 always changes the byte it hits.
            for (int k = 0; k < 1 + round % 3; ++k)
                bad[rng() % span] ^= uint8_t(1 + rng() % 255);
            // Any result is accepted. Only an exception other than RunError, or a crash, fails the
            // round.
            try {
                c.Decode(bad);
            } catch (const arc::RunError&) {
            }
        }
    }

    void hostileHeads_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<Bytes>("data");
        QTest::addColumn<QString>("message");
        // Appends the PutVar form of v to a copy of b, so heads can be built by nesting calls.
        auto var = [](Bytes b, uint64_t v) {
            arc::PutVar(b, v);
            return b;
        };
        // Each row builds a stage head by hand after a leading byte 1 and expects a RunError whose
        // text contains the message.
        QTest::newRow("mm: size past the data") << "mm" << var(var({1}, 1ull << 40), 0) << "damaged";
        QTest::newRow("mm: a billion regions") << "mm" << var(var({1}, 0), 1ull << 30) << "damaged";
        {
            // One picture region with rows wider than the data.
            Bytes b = var(var({1}, 16), 1);
            b = var(var(b, 0), 16);
            b.push_back(2);
            b.push_back(3);
            b = var(var(b, 3), 1ull << 40);
            b.push_back(0);
            Append(b, Bytes(16, 0));
            QTest::newRow("mm: huge stride") << "mm" << b << "damaged";
        }
        {
            Bytes b = var(var({1}, 16), 1);
            b = var(var(b, 8), 16); // region runs past the end
            b.push_back(1);
            Append(b, {2, 2, 0});
            b = var(b, 44100);
            Append(b, Bytes(16, 0));
            QTest::newRow("mm: region past the end") << "mm" << b << "damaged";
        }
        // 2^30 bytes to unpack is above the 64 MiB limit that hostileHeads sets.
        QTest::newRow("tta: more than -ld to unpack")
            << "tta:m3" << var(var({1}, 1ull << 30), 0) << "more than the -ld limit";
        QTest::newRow("tta: rest larger than the data")
            << "tta:m3" << var(Bytes{1, 10, 0, 0}, 1ull << 40) << "damaged";
        {
            // A razor head laid out as read in razorKeepsToTheLimits (byte, var, 4 bytes, then a
            // 32-bit dictionary size), here with a 1536 MiB dictionary, over the 64 MiB limit.
            Bytes b = var({1}, 1000);
            Append(b, {0, 3, 0, 2});
            arc::PutU32(b, 1536u << 20);
            b = var(b, 1000);
            Append(b, Bytes(20, 0));
            QTest::newRow("razor: dictionary over -ld") << "razor1037:64M" << b << "more than the -ld limit";
        }
        {
            Bytes b = var({1}, 100);
            Append(b, {3, 3, 0, 2});
            arc::PutU32(b, 1 << 20);
            // Four stream sizes of 2^40 each, far past the few bytes that follow.
            for (int k = 0; k < 4; ++k)
                b = var(var(b, 1ull << 40), 5);
            QTest::newRow("razor: stream sizes past the data") << "razor1037:64M" << b << "damaged";
        }
        {
            Bytes b = var({1}, 10);
            Append(b, {0, 4, 1, 2}); // lc + lp over 4
            arc::PutU32(b, 1 << 20);
            b = var(b, 10);
            QTest::newRow("razor: literal bits out of range") << "razor1037:64M" << b << "damaged";
        }
    }

    void hostileHeads()
    {
        QFETCH(QString, stage);
        QFETCH(Bytes, data);
        QFETCH(QString, message);
        Coder c(stage);
        // Lowered from 256 MiB so the limit rows exceed it without allocating.
        c.env.memDecompress = 64ull << 20;
        try {
            c.Decode(data);
            // Reached only if Decode returns, so every row must throw.
            QFAIL("accepted");
        } catch (const arc::RunError& e) {
            QVERIFY2(QString(e.what()).contains(message), e.what());
        }
    }

    // Packing within a small -lc cuts razor's dictionary; what it wrote
    // unpacks within the matching -ld and is refused below it.
    void razorKeepsToTheLimits()
    {
        // About 1.2 MB: a dictionary of the data's size needs 14 MB to pack.
        Bytes in;
        // Six copies of the library plus 512 KiB of noise give an input larger than a 12 MiB
        // packing limit allows razor to match with a dictionary of the whole input.
        for (int k = 0; k < 6; ++k)
            Append(in, Input("ELF library"));
        Append(in, Random(512 << 10, 9));
        Coder c("razor1037:64M");
        c.env.memCompress = 12ull << 20;
        c.env.memDecompress = 8ull << 20;
        Bytes packed = c.Encode(in);
        // Reads the head in the layout the hand-built razor rows use: one byte, a var, four bytes
        // skipped, then the 32-bit dictionary size.
        arc::Reader head(packed, "razor1037 data");
        head.U8();
        head.Var();
        head.Take(4);
        QVERIFY(head.U32() < (1u << 20)); // the dictionary
        QVERIFY(c.Decode(packed) == in);
        // Below what the cut dictionary needs, so the same packed data must now be refused.
        c.env.memDecompress = 1ull << 20;
        QVERIFY_THROWS_EXCEPTION(arc::RunError, c.Decode(packed));
    }
};

QTEST_GUILESS_MAIN(TestArcMedia)
#include "tst_arcmedia.moc"
