// ZPAQ through Debian's zpaq program on temporary files (zpaq 7.15 reads
// only regular files and writes its output only to files, never to a
// pipe); the zpaq archive is stored whole. The version and the file carry
// one fixed date, so that the same data gives the same bytes on every run. Output: version byte, original
// size (varint), level (byte), then the zpaq archive.
#include "../common/stages.h"
#include "external.h"

#include <algorithm>
#include <dirent.h>
#include <string_view>
#include <sys/stat.h>

namespace arc {

namespace {

constexpr uint8_t kVersion = 1;
// The date of the version zpaq adds (its -until sets it when adding): the
// time of the data file, kFixedFileTime.
const char* const kZpaqDate = "2000-01-01 00:00:00";

std::string Zpaq()
{
    std::string p = FindProgram("zpaq");
    if (p.empty())
        throw UserError("compressor zpaq is not available (the zpaq program was not found)");
    return p;
}

// zpaq's own options: "m3 -t4", "-m3", "-method 3", "t4", "-threads 4".
void ParseZpaqArgs(const std::vector<std::string>& texts, uint64_t* level, uint64_t* threads)
{
    const std::vector<std::string> words = OptionWords(texts);
    for (size_t i = 0; i < words.size(); ++i) {
        std::string w = words[i];
        while (!w.empty() && w[0] == '-')
            w.erase(0, 1);
        uint64_t v;
        std::string next = i + 1 < words.size() ? words[i + 1] : "";
        if ((w == "method" || w == "threads") && ParseUint(next, &v)) {
            (w == "method" ? *level : *threads) = v;
            ++i;
        } else if (!w.empty() && w[0] == 'm' && ParseUint(w.substr(1), &v)) {
            *level = v;
        } else if (!w.empty() && w[0] == 't' && ParseUint(w.substr(1), &v)) {
            *threads = v;
        } else {
            throw UserError("unknown zpaq option \"" + words[i] + "\"");
        }
    }
    if (*level < 1 || *level > 5)
        throw UserError("zpaq level must be 1 to 5");
    *threads = std::clamp<uint64_t>(*threads, 1, 128);
}

// Memory zpaq may need to unpack a level's data (its model and a block of
// up to 64 MB), measured on zpaq 7.15 with room to spare.
uint64_t LevelMemory(uint64_t level)
{
    static const uint64_t mb[] = {0, 128, 128, 256, 512, 1024};
    return mb[std::clamp<uint64_t>(level, 1, 5)] << 20;
}

constexpr uint64_t kMaxListing = 64 * 1024;

bool AllDigits(std::string_view s)
{
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// "- 2026-12-16 14:08:00         5000 0001/d": the date, the size and the
// name of one entry of a zpaq -all listing; false for any other line.
bool EntryLine(std::string_view line, uint64_t* size, std::string_view* name)
{
    // "- " + "YYYY-MM-DD HH:MM:SS" + blanks + size + " " + name
    if (line.size() < 22 || line.substr(0, 2) != "- " || line[6] != '-' || line[9] != '-' ||
        line[12] != ' ' || line[15] != ':' || line[18] != ':')
        return false;
    std::string_view rest = line.substr(21);
    size_t digits = rest.find_first_not_of(' ');
    if (digits == std::string_view::npos || digits == 0)
        return false;
    rest = rest.substr(digits);
    size_t blank = rest.find(' ');
    if (blank == std::string_view::npos || !AllDigits(rest.substr(0, blank)) ||
        !ParseUint(rest.substr(0, blank), size))
        return false;
    *name = rest.substr(blank + 1);
    return true;
}

// The listing of an archive our packer wrote: one version that adds one
// file, and that file, "d" of n bytes. Every other line is one of zpaq's
// fixed head and summary lines.
bool ListingIsOneFile(const std::string& text, uint64_t n)
{
    std::vector<std::string_view> lines;
    std::string_view all(text);
    while (!all.empty()) {
        size_t nl = all.find('\n');
        lines.push_back(all.substr(0, nl));
        all = nl == std::string_view::npos ? std::string_view() : all.substr(nl + 1);
    }
    bool version = false, file = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view l = lines[i];
        if (i == 0) {
            if (l.rfind("zpaq v", 0) != 0)
                return false;
            continue;
        }
        if (i == 1) {
            if (l.rfind("c.zpaq: 1 versions, 1 files, ", 0) != 0)
                return false;
            continue;
        }
        uint64_t size;
        std::string_view name;
        if (EntryLine(l, &size, &name)) {
            if (name == "0001/d" && size == n && !file) {
                file = true;
            } else if (name.rfind("0001/ +1 -0 -> ", 0) == 0 && AllDigits(name.substr(15)) && size == n &&
                       !version) {
                version = true;
            } else {
                return false;
            }
            continue;
        }
        if (l.empty() || l.rfind("  -> ", 0) == 0 ||
            (l.find(" MB of ") != std::string_view::npos && l.size() > 6 &&
             l.substr(l.size() - 6) == " shown"))
            continue;
        return false;
    }
    return version && file;
}

// True when the folder holds exactly one entry, a regular file `name`.
bool FolderHoldsOnly(const std::string& dir, const std::string& name)
{
    DIR* d = opendir(dir.c_str());
    if (!d)
        return false;
    size_t count = 0;
    bool found = false;
    while (dirent* e = readdir(d)) {
        std::string entry = e->d_name;
        if (entry == "." || entry == "..")
            continue;
        ++count;
        struct stat st;
        if (entry == name && lstat((dir + "/" + entry).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            found = true;
    }
    closedir(d);
    return count == 1 && found;
}

} // namespace

void ZpaqCheck(const Options& opt)
{
    uint64_t level = 3, threads = 1;
    ParseZpaqArgs(opt.texts, &level, &threads);
}

Bytes ZpaqEncode(const Options& opt, Bytes&& in, const StageEnv& env, std::string* eff)
{
    uint64_t level = 3, threads = env.threads;
    ParseZpaqArgs(opt.texts, &level, &threads);
    Bytes out;
    out.push_back(kVersion);
    PutVar(out, in.size());
    out.push_back(uint8_t(level));
    // The thread count stays out of the record: the same data gives the same
    // archive on any machine.
    *eff = "zpaq:\"m" + std::to_string(level) + "\"";
    if (in.empty())
        return out;
    PackThroughProgram(std::move(in), env.workDir,
                       {Zpaq(), "a", "c.zpaq", "d", "-m" + std::to_string(level),
                        "-t" + std::to_string(threads), "-noattributes", "-until", kZpaqDate},
                       "c.zpaq", "zpaq: the zpaq program", &out);
    return out;
}

namespace {

// What the zpaq program holds resident packing n bytes at a level with
// `threads` threads: a block of up to 16 MB (level 1) or 64 MB (2 to 5)
// per thread at work, and per block its model and buffers, measured on
// zpaq 7.15 (5 MB of text: level 1 43 MB, 2 35, 3 31, 4 64, 5 203; 200 KB:
// 8, 5, 5, 11, 92; level 5 with -t4 on the small bench corpus and Debian
// libraries: 5 MB 187 MB, 16 MB 307, 32 MB 521, 64 MB 885) with room to
// spare.
uint64_t ProgramRss(uint64_t level, uint64_t threads, uint64_t n)
{
    const uint64_t MB = 1 << 20;
    const uint64_t blockSize = level <= 1 ? 16 * MB : 64 * MB;
    const uint64_t block = std::min(n, blockSize);
    const uint64_t blocks = std::max<uint64_t>(1, (n + blockSize - 1) / blockSize);
    const uint64_t running = std::min(threads, blocks);
    const uint64_t perByte = level <= 3 ? 8 : level == 4 ? 14 : 16;
    const uint64_t fixed = level <= 4 ? 12 * MB : 140 * MB;
    return fixed + running * (perByte * block + 4 * MB);
}

} // namespace

// What packing holds: the chunk goes to a file (and out of memory) before
// zpaq runs; then its archive is read back and copied behind the head.
// The test's unpacking writes the archive to a file, runs zpaq on one
// thread and reads its output back.
uint64_t ZpaqPackMemory(const Options& opt, uint64_t n, const StageEnv& env, StageNeed* sn)
{
    uint64_t level = 3, threads = env.threads;
    try {
        ParseZpaqArgs(opt.texts, &level, &threads);
    } catch (const UserError&) {
    }
    sn->outBound = n + n / 16 + 4096;
    sn->unpack = sn->outBound + ProgramRss(level, 1, n) + n;
    sn->unbounded = true; // zpaq takes what its level needs, whatever -lc says
    if (n == 0)
        return 64;
    return std::max(ProgramRss(level, threads, n), 2 * sn->outBound);
}

uint64_t ZpaqUnpackMemory(const Options& opt)
{
    uint64_t level = 3, threads = 1;
    try {
        ParseZpaqArgs(opt.texts, &level, &threads);
    } catch (const UserError&) {
    }
    return LevelMemory(level);
}

Bytes ZpaqDecode(Bytes&& in, const StageEnv& env)
{
    Reader rd(in, "zpaq data");
    if (rd.U8() != kVersion)
        rd.Fail();
    uint64_t n = rd.Var();
    uint64_t level = rd.U8();
    if (level < 1 || level > 5)
        rd.Fail();
    CheckUnpackOutput(env, n, "zpaq");
    if (n == 0) {
        if (!rd.AtEnd())
            rd.Fail();
        return {};
    }
    // What the level needs is known from the head: under x and t a block
    // whose level needs more than the limit is refused before zpaq starts,
    // as every other stage refuses one. The test of -t within a packing run
    // (env.memHold set) lets zpaq take what its level needs, as its packing
    // did (the packer does not bound zpaq's memory). The zpaq program reads
    // its model sizes from its own data; its address space is bounded by
    // the limit (or that need).
    if (!env.memHold)
        CheckUnpackMemory(env, LevelMemory(level), "zpaq");
    const uint64_t memory = std::max(env.memDecompress, LevelMemory(level)) + kProgramOverhead;
    const size_t head = in.size() - rd.Left();
    const std::string zpaq = Zpaq();

    // The embedded archive names its files itself. Nothing may come out of
    // it but the one file "d" the packer stored, in one version: its
    // listing is checked line by line first (a name holding a line break
    // adds lines and fails too), then it is unpacked into a new empty
    // folder, where nothing else may appear.
    TempDir tmp(env.workDir);
    const uint64_t room = FreeSpace(tmp.path());
    if (room != ~0ull && room < (in.size() - head) + n + (1 << 20))
        throw RunError("zpaq: not enough room for temporary files in " + env.workDir + " (needs " +
                       SizeText((in.size() - head) + n) + ", " + SizeText(room) + " free)");
    WriteWholeFile(tmp.File("c.zpaq"), Bytes(in.begin() + long(head), in.end()));
    in.clear();
    in.shrink_to_fit();
    ProgramLimits listLimits;
    listLimits.memory = memory;
    listLimits.fileSize = kMaxListing;
    listLimits.cpuSeconds = UnpackSeconds(0);
    Bytes listing;
    if (RunProgramPiped({zpaq, "l", "c.zpaq", "-all", "-noattributes"}, tmp.path(), nullptr, &listing,
                        kMaxListing, listLimits) != 0)
        throw RunError("zpaq: damaged data (its listing failed)");
    if (!ListingIsOneFile(std::string(listing.begin(), listing.end()), n))
        throw RunError("zpaq: damaged data (it names other files than the one stored)");

    const std::string outDir = tmp.File("out");
    if (mkdir(outDir.c_str(), 0700) != 0)
        throw RunError("zpaq: cannot create a temporary folder in " + env.workDir);
    ProgramLimits limits;
    limits.memory = memory;
    limits.fileSize = n + 1;
    limits.cpuSeconds = UnpackSeconds(n);
    int rc = RunProgram({zpaq, "x", "../c.zpaq", "d", "-noattributes", "-t1"}, outDir, "", limits);
    if (rc != 0) {
        uint64_t left = FreeSpace(tmp.path());
        if (left != ~0ull && left < (1 << 20))
            throw RunError("zpaq: the zpaq program ran out of room for temporary files in " + env.workDir);
        throw RunError("zpaq: damaged data, or more memory needed than the -ld limit (zpaq " +
                       (rc < 0 ? std::string("stopped at its memory, time or size bound")
                               : "status " + std::to_string(rc)) +
                       ")");
    }
    if (!FolderHoldsOnly(outDir, "d"))
        throw RunError("zpaq: damaged data (other files came out)");
    Bytes out = ReadWholeFile(outDir + "/d");
    if (out.size() != n)
        throw RunError("zpaq: damaged data: wrong size");
    return out;
}

} // namespace arc
