// The command a: one new part per run, written under a temporary name for a
// new archive (renamed when complete) or after the old end of an existing
// one (cut off again on any failure).
#include "cli.h"

#include "../common/cache.h"
#include "../common/tempdir.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <optional>
#include <set>
#include <sys/file.h>
#include <unistd.h>

namespace arc {

namespace {

// The strongest preset, chosen per file by its contents. x86 programs: the
// branch splitter; pictures and sound: the delta filter first (sound with
// LZMA's literals aligned to 4-byte samples); text: PPMd of the order that
// packs a sample best.
const char* const kPresetExe = "exe2+lzma:a1:bt4:mc0:fb128:lc3:lp0:pb2:d64mb";
const char* const kPresetText = "ppmd:o8:mem192mb";
const char* const kPresetLargeText = "grzip:m2";
const char* const kPresetPicture = "delta+lzma:a1:bt4:mc0:fb128:lc3:lp0:pb2:d64mb";
const char* const kPresetSound = "delta+lzma:a1:bt4:mc0:fb128:lc0:lp2:pb2:d64mb";
const char* const kPresetOther = "lzma:a1:bt4:mc0:fb128:lc3:lp0:pb2:d64mb";
const char* const kPresets[] = {kPresetExe,     kPresetText,  kPresetLargeText,
                                kPresetPicture, kPresetSound, kPresetOther};
constexpr uint64_t kLargeText = 16ull << 20; // text parts above this use the BWT coder
// The PPMd orders tried on a sample of the text (up to kTextSample bytes,
// taken from the files in pieces of up to kTextPiece). High orders gain as
// the text grows: on 10 MB of C headers a 1 or 2 MB sample still picks
// order 16 where order 32 packs the whole 3.5% smaller; 4 MB picks 32.
constexpr uint64_t kTextOrders[] = {6, 16, 32};
constexpr size_t kTextSample = 4u << 20;
constexpr size_t kTextPiece = 64u << 10;

enum class Kind { Exe, Text, Picture, Sound, Other, Count };

uint16_t GetU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Programs for x86 and x86-64 by their head: ELF (e_machine 3 or 62), PE
// (machine 0x14C or 0x8664; a DOS program without a PE head counts too) and
// Mach-O (CPU type 7, 32 or 64 bits; universal files as well). Programs for
// other processors are packed as other data.
bool X86Program(const uint8_t* b, size_t n, bool* program)
{
    *program = false;
    if (n >= 20 && b[0] == 0x7F && b[1] == 'E' && b[2] == 'L' && b[3] == 'F') {
        *program = true;
        uint16_t machine = b[5] == 2 ? uint16_t(b[18] << 8 | b[19]) : GetU16(b + 18);
        return machine == 3 || machine == 62;
    }
    if (n >= 2 && b[0] == 'M' && b[1] == 'Z') {
        *program = true;
        if (n < 0x40)
            return true;
        uint32_t pe = GetU32(b + 0x3C);
        if (uint64_t(pe) + 6 > n || b[pe] != 'P' || b[pe + 1] != 'E' || b[pe + 2] || b[pe + 3])
            return true;
        uint16_t machine = GetU16(b + pe + 4);
        return machine == 0x14C || machine == 0x8664;
    }
    if (n >= 8 && (GetU32(b) == 0xFEEDFACE || GetU32(b) == 0xFEEDFACF)) {
        *program = true;
        return (GetU32(b + 4) & 0xFFFFFF) == 7;
    }
    if (n >= 4 && GetU32(b) == 0xBEBAFECA) {
        *program = true;
        return true;
    }
    return false;
}

// Uncompressed pictures: BMP of 16, 24 or 32 bits per pixel with a known
// info head, binary PNM (P5, P6). Sound: RIFF WAVE.
bool Picture(const uint8_t* b, size_t n)
{
    if (n >= 30 && b[0] == 'B' && b[1] == 'M') {
        uint32_t info = GetU32(b + 14);
        uint16_t bits = GetU16(b + 28);
        uint32_t compression = n >= 34 ? GetU32(b + 30) : 0;
        return (info == 40 || info == 52 || info == 56 || info == 108 || info == 124) &&
               (bits == 16 || bits == 24 || bits == 32) && (compression == 0 || compression == 3);
    }
    return n >= 3 && b[0] == 'P' && (b[1] == '5' || b[1] == '6') &&
           (b[2] == '\n' || b[2] == ' ' || b[2] == '\r' || b[2] == '\t');
}

bool Sound(const uint8_t* b, size_t n)
{
    return n >= 12 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WAVE", 4) == 0;
}

Kind Classify(const SourceFile& f)
{
    UniqueFd fd(open(f.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.Valid())
        return Kind::Other; // the packing step reports the error
    uint8_t buf[65536];
    ssize_t got = read(fd.Get(), buf, sizeof buf);
    fd.Reset();
    if (got <= 0)
        return Kind::Other;
    size_t n = size_t(got);
    bool program = false;
    if (X86Program(buf, n, &program))
        return Kind::Exe;
    if (program)
        return Kind::Other;
    if (Picture(buf, n))
        return Kind::Picture;
    if (Sound(buf, n))
        return Kind::Sound;
    // Text: no NUL, almost everything printable ASCII, blanks or UTF-8.
    size_t odd = 0;
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = buf[i];
        if (c == 0)
            return Kind::Other;
        if (c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f')
            ++odd;
    }
    return odd * 100 <= n ? Kind::Text : Kind::Other;
}

Chain PresetChain(const char* text, const CommandLine& cl)
{
    Chain base = ParseChain(text);
    Chain out;
    for (const Step& s : base) {
        const std::pair<std::string, std::string>* rule = nullptr;
        for (const auto& r : cl.rules)
            if (LowerAsciiEqual(r.first, s.name))
                rule = &r; // the last rule for a stage wins
        if (!rule) {
            out.push_back(s);
            continue;
        }
        Chain repl = ParseChain(rule->second);
        out.insert(out.end(), repl.begin(), repl.end());
    }
    return out;
}

struct Group {
    Chain chain;
    std::string text;
    std::vector<const SourceFile*> files;
};

std::string Extension(const std::string& name)
{
    size_t slash = name.rfind('/');
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    std::string e = name.substr(dot);
    for (char& c : e)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return e;
}

// Like files side by side: by extension, then by name.
void PackOrder(std::vector<const SourceFile*>* files)
{
    std::stable_sort(files->begin(), files->end(), [](const SourceFile* a, const SourceFile* b) {
        std::string ea = Extension(a->stored), eb = Extension(b->stored);
        return ea != eb ? ea < eb : a->stored < b->stored;
    });
}

// The first file of the text sample in packing order: the one where the
// middle of the text, less half a sample, falls.
size_t SampleFirst(const std::vector<const SourceFile*>& files, uint64_t textSize)
{
    size_t first = 0;
    for (uint64_t before = 0; first < files.size() && before + kTextSample < textSize / 2 + kTextSample / 2;
         ++first)
        before += uint64_t(files[first]->st.st_size);
    return first;
}

// A sample of the text as it will be packed: the files in packing order
// from the middle of the list on, each up to kTextPiece, so that the
// sample keeps the likeness of neighbours that high orders feed on.
Bytes TextSample(std::vector<const SourceFile*> files, uint64_t textSize)
{
    PackOrder(&files);
    const size_t first = SampleFirst(files, textSize);
    Bytes sample;
    for (size_t i = first; i < files.size() && sample.size() < kTextSample; ++i) {
        UniqueFd fd(open(files[i]->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!fd.Valid())
            continue;
        size_t at = sample.size();
        sample.resize(at + std::min(kTextPiece, kTextSample - at));
        ssize_t n = read(fd.Get(), sample.data() + at, sample.size() - at);
        fd.Reset();
        sample.resize(at + size_t(std::max<ssize_t>(n, 0)));
    }
    return sample;
}

// PPMd's model for the sample: the text's model (192 MB within the limits)
// cut in proportion to the sample, at least 1 MB. TextPreset and its
// estimate both take it from here.
uint64_t SampleModelMemory(uint64_t textSize, uint64_t sample, const StageEnv& env)
{
    const uint64_t MB = 1 << 20;
    uint64_t mem = 192 * MB;
    if (env.memCompress)
        mem = std::min<uint64_t>(mem, env.memCompress * 9 / 10);
    if (env.memDecompress)
        mem = std::min<uint64_t>(mem, env.memDecompress * 9 / 10);
    return std::max<uint64_t>(MB, mem / std::max<uint64_t>(1, textSize / std::max<uint64_t>(sample, 1)));
}

// The PPMd order that packs the sample smallest, with the model cut in
// proportion to the sample, so that it meets the same memory limits as
// the whole text will.
std::string TextPreset(const std::vector<const SourceFile*>& files, uint64_t textSize, const StageEnv& env)
{
    Bytes sample = TextSample(files, textSize);
    if (sample.size() < 4096)
        return kPresetText;
    const uint64_t sampleMem = SampleModelMemory(textSize, sample.size(), env);
    std::string best = kPresetText, note = "text sample of " + std::to_string(sample.size()) + " bytes:";
    size_t bestSize = SIZE_MAX;
    for (uint64_t order : kTextOrders) {
        Chain c = ParseChain("ppmd:o" + std::to_string(order) + ":mem" + std::to_string(sampleMem) + "b");
        std::string eff;
        Bytes copy = sample;
        size_t size = c[0].method->encode(c[0].options, std::move(copy), env, &eff).size();
        note += " o" + std::to_string(order) + " " + std::to_string(size);
        if (size < bestSize) {
            bestSize = size;
            best = "ppmd:o" + std::to_string(order) + ":mem192mb";
        }
    }
    Note(note);
    return best;
}

// The sample of the text TextPreset packs: at most kTextSample bytes, a
// piece of up to kTextPiece of each file from the middle of the list on
// (by the files' sizes as collected).
uint64_t TextSampleSize(std::vector<const SourceFile*> files, uint64_t textSize)
{
    PackOrder(&files);
    const size_t first = SampleFirst(files, textSize);
    uint64_t size = 0;
    for (size_t i = first; i < files.size() && size < kTextSample; ++i)
        size += std::min<uint64_t>({kTextPiece, kTextSample - size, uint64_t(std::max<off_t>(files[i]->st.st_size, 0))});
    return size;
}

// What TextPreset holds: the sample, its copy for each order tried, and
// PPMd's need on it (7-Zip with the model cut as TextPreset cuts it).
uint64_t TextPresetNeed(const std::vector<const SourceFile*>& files, uint64_t textSize, const StageEnv& env)
{
    const uint64_t sample = TextSampleSize(files, textSize);
    if (sample < 4096)
        return 0;
    const uint64_t sampleMem = SampleModelMemory(textSize, sample, env);
    Chain c = ParseChain("ppmd:o" + std::to_string(kTextOrders[0]) + ":mem" + std::to_string(sampleMem) + "b");
    StageNeed sn;
    sn.blockBytes = sample;
    return 2 * sample + c[0].method->packMemory(c[0].options, sample, env, &sn);
}

// The groups as packing makes them. With `need` (arc a --need) the text's
// PPMd order is not measured on a sample (the order does not change what
// PPMd holds: 7-Zip's model is its given size); *sampleNeed receives what
// measuring it holds.
std::vector<Group> MakeGroups(const CommandLine& cl, const std::vector<SourceFile>& files,
                              const StageEnv& env, bool need = false, uint64_t* sampleNeed = nullptr)
{
    std::vector<Group> groups;
    if (cl.method != CommandLine::MethodChoice::Preset) {
        Group g;
        if (cl.method == CommandLine::MethodChoice::Chain) {
            g.chain = ParseChain(cl.chain);
            g.text = ChainText(g.chain);
        }
        for (const SourceFile& f : files)
            g.files.push_back(&f);
        groups.push_back(std::move(g));
    } else {
        constexpr int kinds = int(Kind::Count);
        std::vector<const SourceFile*> byKind[kinds];
        uint64_t textSize = 0;
        for (const SourceFile& f : files) {
            Kind k = Classify(f);
            byKind[int(k)].push_back(&f);
            if (k == Kind::Text)
                textSize += uint64_t(f.st.st_size);
        }
        // The order is measured only when the text goes to PPMd as preset.
        bool ppmdKept = std::none_of(cl.rules.begin(), cl.rules.end(),
                                     [](const auto& r) { return LowerAsciiEqual(r.first, "ppmd"); });
        const bool measure = textSize <= kLargeText && ppmdKept && !byKind[int(Kind::Text)].empty();
        if (measure && sampleNeed)
            *sampleNeed = TextPresetNeed(byKind[int(Kind::Text)], textSize, env);
        std::string text = textSize > kLargeText ? kPresetLargeText
                           : measure && !need ? TextPreset(byKind[int(Kind::Text)], textSize, env)
                                              : kPresetText;
        const std::string texts[kinds] = {kPresetExe, text, kPresetPicture, kPresetSound, kPresetOther};
        for (int k = 0; k < kinds; ++k) {
            if (byKind[k].empty())
                continue;
            Group g;
            g.chain = PresetChain(texts[k].c_str(), cl);
            g.text = ChainText(g.chain);
            g.files = byKind[k];
            groups.push_back(std::move(g));
        }
    }
    for (Group& g : groups)
        PackOrder(&g.files);
    return groups;
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The test of -t, made while packing: each chunk is unpacked again from
// the bytes just written, still in memory, through the chain as the record
// names it, and every file's share of the chunk is compared by its CRC-32
// with what was read from the file. The decoder meets the same limits as a
// later `t` or `x`. A stage that keeps data from one chunk to the next
// (the repetition filter's window) would keep it twice, for packing and for
// the test; such a block, once it goes on past its first chunk, is tested
// after the part is written instead (TestPart), so that memory stays as it
// was. The chain's last stage may test itself while it packs (SelfTest):
// then the chunk is unpacked from that stage's input, through the stages
// before it.
class ChunkTest {
public:
    ChunkTest(const Group& g, const StageEnv& env, const std::string& what) : what_(what), text_(g.text)
    {
        if (!g.text.empty()) {
            try {
                chain_ = ParseChain(g.text);
            } catch (const UserError& e) {
                throw RunError("test of " + what + " failed: " + e.what());
            }
        }
        env_ = BlockUnpackEnv(chain_, env);
        if (!chain_.empty())
            lower_.assign(chain_.begin(), chain_.end() - 1);
    }

    // What the last stage is offered for the next chunk: nothing once the
    // block is left to the test after writing.
    SelfTest* Offer()
    {
        self_ = SelfTest{};
        return deferred_ ? nullptr : &self_;
    }

    // n bytes of file `name` were added to the chunk being filled.
    void Add(const std::string* name, const uint8_t* p, size_t n)
    {
        if (n == 0)
            return;
        if (pieces_.empty() || pieces_.back().name != name)
            pieces_.push_back({name, 0, 0});
        pieces_.back().size += n;
        pieces_.back().crc = Crc32(p, n, pieces_.back().crc);
    }

    // The chunk of rawSize bytes was written as `coded`; more chunks follow
    // unless last. False once the block is left to the test after writing.
    bool Check(Bytes&& coded, uint64_t rawSize, bool last)
    {
        std::vector<Piece> pieces = std::move(pieces_);
        pieces_.clear();
        if (deferred_)
            return false;
        Bytes data = Unpack(std::move(coded));
        if (data.size() != rawSize)
            throw RunError("damaged " + what_ + ": chunk size mismatch");
        uint64_t at = 0;
        for (const Piece& piece : pieces) {
            if (Crc32(data.data() + at, size_t(piece.size)) != piece.crc)
                throw RunError("test of " + what_ + " failed: " + *piece.name + " differs");
            at += piece.size;
        }
        leftState_ = !Idle();
        if (!last && std::any_of(states_.begin(), states_.end(), [](const auto& st) { return st != nullptr; })) {
            states_.clear();
            deferred_ = true;
        }
        return !deferred_;
    }

    bool Deferred() const { return deferred_; }
    // The block's chain text as recorded, and the files' shares of the
    // chunk being filled (size, CRC-32 of what was read).
    const std::string& Text() const { return text_; }
    std::vector<ChunkPiece> Pieces() const
    {
        std::vector<ChunkPiece> out;
        for (const Piece& piece : pieces_)
            out.push_back({piece.size, piece.crc});
        return out;
    }
    // The last chunk checked left stage state behind.
    bool LeftState() const { return leftState_; }
    bool SelfTested() const { return selfTested_; }
    // The chunk was tested by an earlier run (a cache entry that passed this
    // test under the same limits): its pieces go untested. Only for a chunk
    // that leaves no state for the next one, or the block's last.
    void Skip() { pieces_.clear(); }
    // Nothing carried over from the chunks before.
    bool Idle() const
    {
        return !deferred_ &&
               std::none_of(states_.begin(), states_.end(), [](const auto& st) { return st != nullptr; });
    }

private:
    Bytes Unpack(Bytes&& coded)
    {
        if (self_.result == SelfTest::Failed)
            throw RunError("test of " + what_ + " failed: " + self_.problem);
        if (self_.result == SelfTest::Untested)
            return DecodeChunk(chain_, std::move(coded), env_, &states_, what_);
        selfTested_ = true;
        Bytes().swap(coded);
        return DecodeChunk(lower_, std::move(self_.input), env_, &states_, what_);
    }

    struct Piece {
        const std::string* name;
        uint64_t size;
        uint32_t crc;
    };
    std::string what_;
    std::string text_;
    Chain chain_;
    Chain lower_; // the chain less its last stage
    StageEnv env_;
    StageStates states_;
    std::vector<Piece> pieces_;
    bool deferred_ = false;
    bool leftState_ = false;
    SelfTest self_;
    bool selfTested_ = false;
};

// The SHA-256 of a chunk's bytes for the cache, or nothing: no fault of the
// cache fails a run.
std::optional<Digest> CacheHash(const Bytes& b)
{
    try {
        return Sha256(b.data(), b.size());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The test of one chunk, through the cache: a chunk the cache gave with
// bytes that passed this test before under the same unpacking limit is not
// tested again; one that passes now is marked, one that fails leaves it.
// A chunk that passes from no stage state is also kept as checked for a
// later `t` of the archive (its bytes as written, the CRC-32 of its pieces),
// so that `t` need not unpack it again.
void TestChunk(ChunkTest& tester, ChunkCache* cache, const CachedChunk& cached, Bytes&& coded, uint64_t raw,
               bool last, const StageEnv& unpackEnv)
{
    const uint64_t limit = unpackEnv.memDecompress;
    const bool alone = cache && !tester.Text().empty() && tester.Idle();
    const std::vector<ChunkPiece> pieces = alone ? tester.Pieces() : std::vector<ChunkPiece>();
    if (cache && cached.hit && (last || (!cached.stateful && tester.Idle())) &&
        cache->Verified(cached, limit)) {
        if (const std::optional<Digest> d = alone ? CacheHash(coded) : std::nullopt)
            cache->StoreDecoded(tester.Text(), *d, coded.size(), raw, pieces, limit, cached.stateful);
        tester.Skip();
        Note("  cache: the chunk passed this test before; not tested again");
        return;
    }
    const bool tested = !tester.Deferred();
    // Check takes the bytes; the entry for `t` is keyed by their hash.
    const uint64_t codedSize = coded.size();
    const std::optional<Digest> written = alone && tested ? CacheHash(coded) : std::nullopt;
    try {
        tester.Check(std::move(coded), raw, last);
    } catch (...) {
        if (cache)
            cache->Forget(cached);
        throw;
    }
    if (cache && tested)
        cache->MarkVerified(cached, limit);
    if (written)
        cache->StoreDecoded(tester.Text(), *written, codedSize, raw, pieces, limit, tester.LeftState());
}

// Packs one group into the part as one block of chunks; with `test`, tests
// it as it goes. Returns false when the block is still to be tested after
// the part is written.
bool PackGroup(PartWriter& w, const Group& g, const StageEnv& env, uint64_t chunkSize, uint64_t* inTotal,
               bool test, const std::string& what, ChunkCache* cache)
{
    auto t0 = std::chrono::steady_clock::now();
    uint64_t before = w.DataSize();
    std::vector<FileEntry> entries;
    Bytes chunk;
    std::string used, usedAll;
    StageStates states;
    uint64_t groupIn = 0;
    std::optional<ChunkTest> tester;
    if (test)
        tester.emplace(g, env, what);
    // The chunk buffer gets its room at once (the files' sizes as collected
    // tell how much), so it never grows by a copy beside itself.
    uint64_t left = 0;
    for (const SourceFile* f : g.files)
        left += uint64_t(std::max<off_t>(f->st.st_size, 0));
    chunk.reserve(size_t(std::min(chunkSize, left)));
    auto flush = [&](bool last) {
        if (chunk.empty())
            return;
        uint64_t raw = chunk.size();
        left -= std::min(left, raw);
        CachedChunk cached;
        StageEnv chunkEnv = env;
        if (tester)
            chunkEnv.selfTest = tester->Offer();
        Bytes coded = g.chain.empty() ? std::move(chunk)
                      : cache ? cache->Encode(g.chain, std::move(chunk), chunkEnv, &used, &states, last, &cached)
                              : EncodeChunk(g.chain, std::move(chunk), chunkEnv, &used, &states);
        if (usedAll.empty())
            usedAll = g.chain.empty() ? "stored" : used;
        w.AddChunk(raw, coded);
        chunk.clear();
        if (!last)
            chunk.reserve(size_t(std::min(chunkSize, std::max<uint64_t>(left, 1))));
        if (last)
            states.clear(); // the packing side is done with the block
        if (cache)
            cache->Store(cached, coded, used);
        if (tester)
            TestChunk(*tester, cache, cached, std::move(coded), raw, last, BlockUnpackEnv(g.chain, env));
    };
    w.BeginBlock(g.text);
    for (const SourceFile* f : g.files) {
        UniqueFd fd(open(f->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!fd.Valid())
            throw RunError("cannot open " + f->path + ": " + std::strerror(errno));
        FileEntry e;
        e.name = f->stored;
        e.mtimeNs = int64_t(f->st.st_mtim.tv_sec) * 1000000000 + f->st.st_mtim.tv_nsec;
        e.mode = uint32_t(f->st.st_mode & 07777);
        uint32_t crc = 0;
        for (;;) {
            size_t room = size_t(std::min<uint64_t>(chunkSize - chunk.size(), 1 << 20));
            size_t at = chunk.size();
            chunk.resize(at + room);
            ssize_t n = read(fd.Get(), chunk.data() + at, room);
            if (n < 0) {
                if (errno == EINTR) {
                    chunk.resize(at);
                    continue;
                }
                throw RunError("cannot read " + f->path + ": " + std::strerror(errno));
            }
            chunk.resize(at + size_t(n));
            crc = Crc32(chunk.data() + at, size_t(n), crc);
            if (tester)
                tester->Add(&f->stored, chunk.data() + at, size_t(n));
            e.size += uint64_t(n);
            if (n == 0)
                break;
            if (chunk.size() >= chunkSize)
                flush(false);
        }
        fd.Reset();
        e.crc = crc;
        groupIn += e.size;
        entries.push_back(std::move(e));
    }
    flush(true);
    uint64_t groupOut = w.DataSize() - before;
    size_t nfiles = entries.size();
    w.EndBlock(std::move(entries), usedAll);
    *inTotal += groupIn;
    char line[256];
    std::snprintf(line, sizeof line, "  block: %zu files, %llu -> %llu bytes, %.2f s", nfiles,
                  (unsigned long long)groupIn, (unsigned long long)groupOut, Seconds(t0));
    std::string testNote;
    if (tester)
        testNote =
            tester->Deferred() ? "\n    test   after the part is written (a stage keeps data across chunks)"
            : tester->SelfTested() ? "\n    test   while packing (the last stage checked itself as it packed)"
                                   : "\n    test   while packing";
    Note(std::string(line) + "\n    method " + (g.text.empty() ? "stored" : g.text) + "\n    used   " +
         usedAll + testNote);
    return !tester || !tester->Deferred();
}

// Checks a written part: its record as read back must be the one written,
// every chunk's head and checksum as on disk must hold, and the blocks not
// yet tested (untested[i]) are unpacked and their files' checksums compared.
void TestPart(int fd, const std::string& what, const StageEnv& env, uint64_t start,
              const std::vector<BlockEntry>& written, const std::vector<LinkEntry>& links,
              const std::vector<bool>& untested)
{
    // Only the new part's entries are kept; the others are read and let go.
    std::optional<PartInfo> found;
    ScanOptions options;
    options.onPart = [&](const PartInfo& p) {
        if (p.start == start)
            found = p;
    };
    ScanArchive(fd, what, options);
    const PartInfo* part = found ? &*found : nullptr;
    auto sameFiles = [](const std::vector<FileEntry>& a, const std::vector<FileEntry>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const FileEntry& x, const FileEntry& y) {
            return x.name == y.name && x.size == y.size && x.crc == y.crc && x.mtimeNs == y.mtimeNs &&
                   x.mode == y.mode;
        });
    };
    bool same = part && part->blocks.size() == written.size();
    for (size_t i = 0; same && i < written.size(); ++i) {
        const BlockEntry& a = part->blocks[i];
        const BlockEntry& b = written[i];
        same = a.chain == b.chain && a.used == b.used && a.offset == b.offset && a.length == b.length &&
               sameFiles(a.files, b.files);
    }
    same = same && std::equal(part->links.begin(), part->links.end(), links.begin(), links.end(),
                              [](const LinkEntry& x, const LinkEntry& y) {
                                  return x.name == y.name && x.target == y.target && x.mtimeNs == y.mtimeNs;
                              });
    if (!same)
        throw RunError("test of " + what + " failed: the new part cannot be read");
    for (size_t bi = 0; bi < part->blocks.size(); ++bi) {
        const BlockEntry& b = part->blocks[bi];
        if (bi >= untested.size() || !untested[bi]) {
            CheckBlockChunks(fd, *part, b, what);
            continue;
        }
        size_t idx = 0;
        uint64_t done = 0;
        uint32_t crc = 0;
        auto check = [&]() {
            while (idx < b.files.size() && done == b.files[idx].size) {
                if (crc != b.files[idx].crc)
                    throw RunError("test of " + what + " failed: " + b.files[idx].name + " differs");
                ++idx;
                done = 0;
                crc = 0;
            }
        };
        check();
        ReadBlock(
            fd, *part, b, env,
            [&](const Bytes& data) {
                size_t off = 0;
                while (off < data.size()) {
                    if (idx >= b.files.size())
                        throw RunError("test of " + what + " failed: extra data");
                    size_t take = size_t(std::min<uint64_t>(b.files[idx].size - done, data.size() - off));
                    crc = Crc32(data.data() + off, take, crc);
                    done += take;
                    off += take;
                    check();
                }
            },
            what);
        check();
        if (idx != b.files.size())
            throw RunError("test of " + what + " failed: data missing");
    }
}

std::string DirOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The new archive's temporary name in its folder: ".<name>.arctmp-<pid>-"
// and random letters (an earlier release left ".<name>.arctmp-<pid>").
std::string TempPrefix(const std::string& archive) { return "." + BaseOf(archive) + ".arctmp-"; }

// Removes the temporary files of earlier runs on this archive that were
// killed outright: a regular file of this user with one link, named as
// above, whose process is gone and which no run holds locked. Anything
// else of that name stays, and nothing is followed through a link.
void RemoveStaleTemps(const std::string& archive)
{
    const std::string dir = DirOf(archive), prefix = TempPrefix(archive);
    UniqueFd dirFd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    UniqueFd listFd(dirFd.Valid() ? fcntl(dirFd.Get(), F_DUPFD_CLOEXEC, 0) : -1);
    DIR* d = listFd.Valid() ? fdopendir(listFd.Get()) : nullptr;
    if (!d)
        return;
    listFd.Release(); // closedir closes it
    std::vector<std::string> stale;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.rfind(prefix, 0) != 0)
            continue;
        const std::string rest = name.substr(prefix.size());
        uint64_t pid;
        if (!ParseUint(rest.substr(0, rest.find('-')), &pid) || (kill(pid_t(pid), 0) == 0 || errno != ESRCH))
            continue;
        UniqueFd fd(openat(dirFd.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st;
        if (!fd.Valid() || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
            st.st_nlink != 1 || flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        struct stat now;
        // Only the very file looked at goes.
        if (fstatat(dirFd.Get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
            now.st_ino == st.st_ino)
            stale.push_back(name);
    }
    closedir(d);
    for (const std::string& name : stale)
        unlinkat(dirFd.Get(), name.c_str(), 0);
}

// What the program holds whatever it packs (its code, libraries and
// buffers: 7.8 MB measured storing a small file), and per file collected
// (its names, status and record entry), for arc a --need.
constexpr uint64_t kProgramRss = 10ull << 20;
constexpr uint64_t kPerFile = 2048;

// The largest group whose bytes arc a --need reads when a stage's figure
// hangs on them (precomp047's streams): larger ones, and groups of more
// than one chunk, get the stages' worst case for any data of their size.
constexpr uint64_t kNeedReadBytes = 64ull << 20;

// The files of a group one after the other, as the pack reads them into its
// chunk; false when they are not `bytes` long any more (a file changed
// since it was collected) or cannot be read.
bool ReadGroup(const Group& g, uint64_t bytes, Bytes* data)
{
    data->clear();
    data->reserve(size_t(bytes));
    for (const SourceFile* f : g.files) {
        UniqueFd fd(open(f->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!fd.Valid())
            return false;
        for (;;) {
            const size_t at = data->size();
            const size_t room = size_t(std::min<uint64_t>(bytes + 1 - at, 1 << 20));
            data->resize(at + room);
            const ssize_t n = read(fd.Get(), data->data() + at, room);
            if (n < 0 && errno == EINTR) {
                data->resize(at);
                continue;
            }
            if (n < 0)
                return false;
            data->resize(at + size_t(n));
            if (n == 0)
                break;
            if (data->size() > bytes)
                return false;
        }
    }
    return data->size() == bytes;
}

// The most memory the pack of these groups holds at once (arc a --need):
// the program, its files' entries, and the most of the text sample's
// measuring and of every group: the chunk being read (its largest chunk:
// the whole group or one chunk size, with the megabyte read at a time
// beyond the data), its packing through the chain and the test of -t.
uint64_t PackNeed(const CommandLine& cl, const std::vector<Group>& groups, size_t entries, const StageEnv& env,
                  uint64_t chunkSize, uint64_t sampleNeed)
{
    uint64_t most = sampleNeed;
    bool unbounded = false;
    // What looking at a group's bytes found is kept for the next --need of
    // the same bytes; the folder is not made here.
    const std::unique_ptr<ChunkCache> cache = ChunkCache::FromEnvironment(false);
    for (const Group& g : groups) {
        uint64_t bytes = 0;
        for (const SourceFile* f : g.files)
            bytes += uint64_t(std::max<off_t>(f->st.st_size, 0));
        const uint64_t chunk = std::min(bytes, chunkSize);
        uint64_t peak = std::min(chunk + (1 << 20), chunkSize);
        if (!g.chain.empty() && chunk) {
            // A block of one chunk is read when a stage can bound itself
            // better on its bytes than on their size alone.
            Bytes data;
            const bool read = bytes <= chunkSize && bytes <= kNeedReadBytes && EstimateReads(g.chain) &&
                              ReadGroup(g, bytes, &data);
            const ChainNeed cn =
                ChainPackNeed(g.chain, chunk, bytes, env, BlockUnpackEnv(g.chain, env).memDecompress, cl.test,
                              read ? &data : nullptr, cache.get());
            peak = std::max({peak, cn.pack, cn.test});
            unbounded = unbounded || cn.unbounded;
        }
        most = std::max(most, peak);
    }
    const uint64_t need = kProgramRss + uint64_t(entries) * kPerFile + most;
    // The stages fit their tables into their shares of -lc, and the pack
    // keeps three chunks and its code beside them: where the estimate
    // (each stage's worst case for data it has not read) comes to more,
    // the pack still keeps to -lc, which is then the figure; unless a
    // stage takes what it needs whatever -lc says (zpaq), or -lc is below
    // what the program and its chunk buffers hold at the least.
    uint64_t floor = kProgramRss + uint64_t(entries) * kPerFile;
    for (const Group& g : groups) {
        uint64_t bytes = 0;
        for (const SourceFile* f : g.files)
            bytes += uint64_t(std::max<off_t>(f->st.st_size, 0));
        floor = std::max(floor, kProgramRss + uint64_t(entries) * kPerFile + 3 * std::min(bytes, chunkSize));
    }
    if (!unbounded && need > cl.memCompress) {
        const uint64_t capped = std::max(cl.memCompress, floor);
        Note("need: the estimate of " + std::to_string(need) + " bytes is above -lc; the pack keeps to " +
             std::to_string(capped));
        return std::min(need, capped);
    }
    return need;
}

// The files' names already in the archive (newest time per name) and its
// empty folders, for -u; `name` must be a regular file. Throws as the pack
// does for an archive it cannot add to. The records are read within
// recordMemory bytes (0: the default unpacking limit).
void ReadStored(const std::string& name, UniqueFd& archive, std::map<std::string, int64_t>* stored,
                std::set<std::string>* storedFolders, std::map<std::string, int64_t>* storedLinks,
                uint64_t* start, bool readOnly, uint64_t recordMemory)
{
    archive.Reset(open(name.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NOFOLLOW));
    if (!archive.Valid())
        throw RunError("cannot open " + name + ": " + std::strerror(errno));
    if (!readOnly && flock(archive.Get(), LOCK_EX | LOCK_NB) != 0)
        throw RunError(name + " is being written by another run");
    ScanOptions options;
    options.memory = recordMemory;
    ArchiveScan scan = ScanArchive(archive.Get(), name, options);
    if (scan.tail == ArchiveScan::Damaged)
        throw RunError(name + ": " + scan.problem + "; nothing added");
    if (scan.tail == ArchiveScan::Unfinished && !readOnly)
        Note("dropping " + scan.problem + " left by an earlier run");
    *start = scan.validEnd;
    // What a killed run left after the last finished part is cut off
    // before the new part is written, so the archive is exactly its
    // finished parts and the new one (the new part may well be shorter).
    if (!readOnly && scan.fileSize > *start) {
        if (ftruncate(archive.Get(), off_t(*start)) != 0 || fdatasync(archive.Get()) != 0)
            throw RunError("cannot cut the unfinished part off " + name + ": " + std::strerror(errno));
    }
    for (const PartInfo& p : scan.parts)
        for (const BlockEntry& b : p.blocks)
            for (const FileEntry& f : b.files) {
                auto it = stored->find(f.name);
                if (it == stored->end() || it->second < f.mtimeNs)
                    (*stored)[f.name] = f.mtimeNs;
            }
    for (const PartInfo& p : scan.parts)
        for (const FolderEntry& f : p.folders)
            storedFolders->insert(f.name);
    for (const PartInfo& p : scan.parts)
        for (const LinkEntry& l : p.links) {
            auto it = storedLinks->find(l.name);
            if (it == storedLinks->end() || it->second < l.mtimeNs)
                (*storedLinks)[l.name] = l.mtimeNs;
        }
}

// The text of the symbolic link at path, as it is (never followed).
std::string ReadLinkText(const std::string& path)
{
    std::vector<char> buf(256);
    for (;;) {
        ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0)
            throw RunError("cannot read link " + path + ": " + std::strerror(errno));
        if (size_t(n) < buf.size())
            return std::string(buf.data(), size_t(n));
        buf.resize(buf.size() * 2);
    }
}

} // namespace

int CommandAdd(const CommandLine& cl)
{
    auto t0 = std::chrono::steady_clock::now();
    // Everything the user gave is checked before anything is written.
    if (cl.method == CommandLine::MethodChoice::Chain)
        CheckAvailable(ParseChain(cl.chain));
    for (const auto& r : cl.rules) {
        if (!FindMethod(r.first))
            throw UserError("bad switch -mc:" + r.first + "/" + r.second + ": unknown method " + r.first);
        CheckAvailable(ParseChain(r.second));
    }
    if (cl.method == CommandLine::MethodChoice::Preset)
        for (const char* p : kPresets)
            CheckAvailable(PresetChain(p, cl));
    if (cl.masks.empty() && cl.includeLists.empty())
        throw UserError("no files named (give masks or @LIST)");
    std::vector<SourceFile> folders, links;
    std::vector<SourceFile> files = CollectFiles(cl, &folders, &links);
    if (files.empty() && folders.empty() && links.empty()) {
        std::fprintf(stderr, "arc: no files matched; nothing written\n");
        return 1;
    }

    StageEnv env;
    env.threads = cl.threads;
    uint64_t chunkSize = std::clamp<uint64_t>(cl.memCompress / 8, 1ull << 20, 1ull << 30);
    // Stages share the packing limit with the chunk buffers (about three
    // chunks at a time) and the program itself (a few MB of code and
    // libraries); the rest is theirs.
    auto stagePart = [&](uint64_t limit) {
        uint64_t fixed = 3 * chunkSize + (6ull << 20);
        return limit > fixed + (4ull << 20) ? limit - fixed : limit / 4;
    };
    env.memCompress = stagePart(cl.memCompress);
    env.memDecompress = stagePart(cl.memDecompress);
    // The test of -t unpacks within this run: its decoders keep to the
    // packing limit as well (fewer blocks at once; the bytes never change).
    env.memHold = env.memCompress;

    const std::string& name = cl.archive;
    // --need writes nothing: no stale temporaries removed, no archive,
    // folder or cache entry made, the archive only read.
    if (!cl.need)
        RemoveStaleTemps(name);
    struct stat st;
    // An empty file holds nothing: it is replaced like a missing one.
    bool exists = lstat(name.c_str(), &st) == 0 && !(S_ISREG(st.st_mode) && st.st_size == 0);
    UniqueFd archive;
    uint64_t start = 0;
    std::string temp;
    std::map<std::string, int64_t> stored;
    std::set<std::string> storedFolders;
    std::map<std::string, int64_t> storedLinks;
    if (exists) {
        if (!S_ISREG(st.st_mode))
            throw RunError(name + " is not a regular file");
        ReadStored(name, archive, &stored, &storedFolders, &storedLinks, &start, cl.need,
                   cl.memDecompressGiven ? cl.memDecompress : 0);
        // The archive itself is never packed into itself.
        std::vector<SourceFile> others;
        for (SourceFile& f : files)
            if (f.st.st_dev != st.st_dev || f.st.st_ino != st.st_ino)
                others.push_back(std::move(f));
        files.swap(others);
    }
    if (cl.update) {
        std::vector<SourceFile> fresh;
        for (SourceFile& f : files) {
            auto it = stored.find(f.stored);
            int64_t mt = int64_t(f.st.st_mtim.tv_sec) * 1000000000 + f.st.st_mtim.tv_nsec;
            if (it == stored.end() || mt > it->second)
                fresh.push_back(std::move(f));
        }
        files.swap(fresh);
        // A folder is added only when no entry has its name yet.
        std::vector<SourceFile> freshFolders;
        for (SourceFile& f : folders)
            if (!stored.count(f.stored) && !storedFolders.count(f.stored))
                freshFolders.push_back(std::move(f));
        folders.swap(freshFolders);
        // A link is added when no file or folder has its name and it is
        // newer than the link stored under it.
        std::vector<SourceFile> freshLinks;
        for (SourceFile& f : links) {
            auto it = storedLinks.find(f.stored);
            int64_t mt = int64_t(f.st.st_mtim.tv_sec) * 1000000000 + f.st.st_mtim.tv_nsec;
            if (!stored.count(f.stored) && !storedFolders.count(f.stored) &&
                (it == storedLinks.end() || mt > it->second))
                freshLinks.push_back(std::move(f));
        }
        links.swap(freshLinks);
        if (files.empty() && folders.empty() && links.empty()) {
            if (cl.need) {
                std::printf("%llu\n", (unsigned long long)PackNeed(cl, {}, 0, env, chunkSize, 0));
                return 0;
            }
            Note("nothing new to add");
            return 0;
        }
    }
    if (files.empty() && folders.empty() && links.empty()) {
        std::fprintf(stderr, "arc: no files matched; nothing written\n");
        return 1;
    }
    std::vector<LinkEntry> linkEntries;
    for (const SourceFile& f : links) {
        LinkEntry e;
        e.name = f.stored;
        e.target = ReadLinkText(f.path);
        e.mtimeNs = int64_t(f.st.st_mtim.tv_sec) * 1000000000 + f.st.st_mtim.tv_nsec;
        linkEntries.push_back(std::move(e));
    }
    std::vector<FolderEntry> folderEntries;
    for (const SourceFile& f : folders) {
        FolderEntry e;
        e.name = f.stored;
        e.mtimeNs = int64_t(f.st.st_mtim.tv_sec) * 1000000000 + f.st.st_mtim.tv_nsec;
        e.mode = uint32_t(f.st.st_mode & 07777);
        folderEntries.push_back(std::move(e));
    }
    if (cl.need) {
        archive.Reset();
        uint64_t sampleNeed = 0;
        std::vector<Group> groups;
        if (!files.empty())
            groups = MakeGroups(cl, files, env, true, &sampleNeed);
        std::printf("%llu\n", (unsigned long long)PackNeed(cl, groups, files.size() + folders.size() + links.size(), env,
                                                           chunkSize, sampleNeed));
        return 0;
    }
    // Outside programs' files lie in a folder of this run in the private
    // work folder; those of runs killed outright go first.
    RemoveStaleWorkFolders();
    TempDir work;
    env.workDir = work.path();
    // Chunk encodings shared with the job's other runs (off without ARC_CACHE_DIR).
    std::unique_ptr<ChunkCache> cache = ChunkCache::FromEnvironment();
    std::vector<Group> groups;
    if (!files.empty())
        groups = MakeGroups(cl, files, env);

    // The new archive is written under a name nobody can guess in its own
    // folder (renamed into place once complete), made exclusively with the
    // mode the umask gives a new file; the lock tells a later run's
    // clean-up that it is in use.
    UniqueFd dirFd;
    std::string tempLeaf;
    if (!exists) {
        // O_PATH: a folder that may be written but not read will do.
        dirFd.Reset(open(DirOf(name).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (dirFd.Valid())
            archive = CreateUniqueAt(dirFd.Get(), TempPrefix(name) + std::to_string(getpid()) + "-", O_RDWR,
                                     0666, &tempLeaf);
        if (!archive.Valid())
            throw RunError("cannot create " + name + ": " + std::strerror(errno));
        temp = DirOf(name) + "/" + tempLeaf;
        SetUndoUnlink(temp);
        flock(archive.Get(), LOCK_EX | LOCK_NB);
    } else {
        SetUndoTruncate(archive.Get(), start);
    }
    const int fd = archive.Get();
    std::string what = exists ? name : temp;
    uint64_t inTotal = 0;
    try {
        if (!exists)
            PWriteAll(fd, kArchiveMagic, sizeof kArchiveMagic, 0, what);
        uint64_t at = exists ? start : sizeof kArchiveMagic;
        PartWriter w(fd, at, what);
        // Blocks whose test is left until the part is written.
        std::vector<bool> untested;
        for (const Group& g : groups)
            untested.push_back(!PackGroup(w, g, env, chunkSize, &inTotal, cl.test, what, cache.get()));
        w.SetFolders(std::move(folderEntries));
        w.SetLinks(std::move(linkEntries));
        if (std::getenv("ARC_STOP_BEFORE_COMMIT"))
            raise(SIGSTOP); // lets the tests stop a run half-way
        w.Finish();
        if (cl.test)
            TestPart(fd, what, env, at, w.Blocks(), w.Links(), untested);
        char line[200];
        std::string folderText =
            folders.empty() ? "" : ", " + std::to_string(folders.size()) + " empty folders";
        if (!links.empty())
            folderText += ", " + std::to_string(links.size()) + " links";
        std::snprintf(line, sizeof line, "part: %zu files%s, %llu -> %llu bytes, %.2f s", files.size(),
                      folderText.c_str(), (unsigned long long)inTotal, (unsigned long long)(w.End() - at),
                      Seconds(t0));
        Note(line);
        if (!exists) {
            // Only the file written goes into place: never a link or
            // another file put at the temporary name meanwhile.
            struct stat written, there;
            if (fstat(fd, &written) != 0 ||
                fstatat(dirFd.Get(), tempLeaf.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
                written.st_dev != there.st_dev || written.st_ino != there.st_ino)
                throw RunError("cannot create " + name + ": its temporary file " + temp + " was replaced");
            if (renameat(dirFd.Get(), tempLeaf.c_str(), dirFd.Get(), BaseOf(name).c_str()) != 0)
                throw RunError("cannot create " + name + ": " + std::strerror(errno));
            UniqueFd dir(open(DirOf(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (dir.Valid())
                fsync(dir.Get());
        }
        ClearUndo();
    } catch (...) {
        if (exists) {
            if (ftruncate(fd, off_t(start)) == 0)
                fdatasync(fd);
        } else {
            // The name is removed only while it is still the file written.
            struct stat written, there;
            if (fstat(fd, &written) == 0 &&
                fstatat(dirFd.Get(), tempLeaf.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                written.st_dev == there.st_dev && written.st_ino == there.st_ino)
                unlinkat(dirFd.Get(), tempLeaf.c_str(), 0);
        }
        ClearUndo();
        throw;
    }
    return 0;
}

} // namespace arc
