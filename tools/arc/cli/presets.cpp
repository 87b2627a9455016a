#include "presets.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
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
        size += std::min<uint64_t>(
            {kTextPiece, kTextSample - size, uint64_t(std::max<off_t>(files[i]->st.st_size, 0))});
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
    Chain c =
        ParseChain("ppmd:o" + std::to_string(kTextOrders[0]) + ":mem" + std::to_string(sampleMem) + "b");
    StageNeed sn;
    sn.blockBytes = sample;
    return 2 * sample + c[0].method->packMemory(c[0].options, sample, env, &sn);
}

} // namespace

void CheckPresetAvailable(const CommandLine& cl)
{
    for (const char* p : kPresets)
        CheckAvailable(PresetChain(p, cl));
}

std::vector<Group> MakeGroups(const CommandLine& cl, const std::vector<SourceFile>& files,
                              const StageEnv& env, bool need, uint64_t* sampleNeed)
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
                           : measure && !need    ? TextPreset(byKind[int(Kind::Text)], textSize, env)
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

} // namespace arc
