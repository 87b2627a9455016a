// Fuzz driver of the archive reader: l, t and x run in this process (the
// archiver's library built with AddressSanitizer and UBSan) on archives
// changed at random from seeds of every method of the table. A case fails
// the run when it crashes or a sanitizer reports (the sanitizers stop the
// process), when x leaves anything outside its output folder or anything
// of its own behind, or when the memory goes past the bound the sanitizer
// options set (max_allocation_size_mb, hard_rss_limit_mb; see the CTest
// entry), or when a case's commands (run in a child process of their own)
// hold more than the case's -ld plus what the program and the sanitizer
// hold themselves (the child's peak resident set, from wait4). Besides
// random changes, cases craft what a hostile archive declares: stage heads
// with declared sizes and windows, records of many entries, of long names
// shared from entry to entry and of blocks over one another. Cases are
// bounded by count, never by time, and the same seed gives the same cases
// on every machine.
//
//   arc_fuzz --cases N --seed S --dir FOLDER [--only METHOD]
#include "cli/cli.h"
#include "common/record.h"
#include "common/stages.h"
#include "common/tempdir.h"

#include <sanitizer/common_interface_defs.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <lzma.h>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace arc;

// The front end's undo hooks (cli/main.cpp) for a run stopped by a signal;
// the driver handles no signals.
namespace arc {
void SetUndoTruncate(int, uint64_t) {}
void SetUndoUnlink(const std::string&) {}
void SetUndoUnlinkAt(int, const std::string&) {}
void ClearUndo() {}
} // namespace arc

namespace {

struct Rng {
    uint64_t s;
    uint64_t Next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    size_t Below(size_t n) { return n ? size_t(Next() % n) : 0; }
};

struct SeedFile {
    std::string name;
    Bytes data;
};

struct Seed {
    std::string chain; // "" = stored
    Bytes coded;
    uint64_t raw = 0;
    std::vector<SeedFile> files;
    std::vector<FolderEntry> folders;
    std::vector<LinkEntry> links;
};

Bytes ReadPrefix(const char* path, size_t n)
{
    Bytes b;
    try {
        b = ReadWholeFile(path);
    } catch (const RunError&) {
    }
    if (b.size() > n)
        b.resize(n);
    return b;
}

Seed MakeSeed(const std::string& chainText, const std::string& workDir)
{
    Seed s;
    s.chain = chainText;
    Bytes program = ReadPrefix("/usr/bin/cp", 6000);
    Bytes text = ReadPrefix("/usr/share/common-licenses/GPL-3", 3000);
    Bytes branches;
    for (int i = 0; i < 400; ++i)
        for (uint8_t b : {0xE8, 0x10, 0x00, 0x00, 0x00, 0x0F, 0x84, 0xF0, 0xFF, 0xFF, 0xFF})
            branches.push_back(b);
    s.files = {{"a.txt", text}, {"sub/b.bin", program}, {"sub/deep/c", branches}, {"empty", {}}};
    Bytes raw;
    for (const SeedFile& f : s.files)
        raw.insert(raw.end(), f.data.begin(), f.data.end());
    s.raw = raw.size();
    if (chainText.empty()) {
        s.coded = raw;
    } else {
        Chain chain = ParseChain(chainText);
        StageEnv env;
        env.threads = 1;
        env.memCompress = 64ull << 20;
        env.memDecompress = 64ull << 20;
        env.workDir = workDir;
        StageStates states;
        std::string used;
        s.coded = EncodeChunk(chain, std::move(raw), env, &used, &states);
    }
    return s;
}

void WriteArchive(const std::string& path, const std::vector<Seed>& parts, bool torn)
{
    // Each case is a new file: whatever stands at the name (the last case,
    // or a link put there) is removed, never written through.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        std::perror("arc_fuzz: cannot remove the last case");
        std::exit(3);
    }
    UniqueFd file(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    const int fd = file.Get();
    if (fd < 0) {
        std::perror("arc_fuzz: cannot write the case");
        std::exit(3);
    }
    PWriteAll(fd, kArchiveMagic, sizeof kArchiveMagic, 0, path);
    uint64_t at = sizeof kArchiveMagic;
    for (size_t p = 0; p < parts.size(); ++p) {
        const Seed& s = parts[p];
        PartWriter w(fd, at, path);
        w.BeginBlock(s.chain);
        w.AddChunk(s.raw, s.coded);
        std::vector<FileEntry> files;
        for (const SeedFile& f : s.files) {
            FileEntry e;
            e.name = f.name;
            e.size = f.data.size();
            e.mode = 0644;
            e.mtimeNs = 1000000000ll * 1700000000;
            e.crc = Crc32(f.data);
            files.push_back(e);
        }
        w.EndBlock(files, s.chain);
        w.SetFolders(s.folders);
        w.SetLinks(s.links);
        if (torn && p + 1 == parts.size())
            break; // a part never finished: its head stays zero
        w.Finish();
        at = w.End();
    }
}

const char* const kHostileNames[] = {"../escape",
                                     "/tmp/arc-fuzz-escape",
                                     "a/../../escape",
                                     "sub",
                                     "sub/b.bin/x",
                                     "a\nb",
                                     ".",
                                     "",
                                     "a//b",
                                     "sub/deep",
                                     "a.txt"};

const char* const kChains[] = {"lzma:d4gb", "grzip:b2gb", "rep:4gb", "ppmd:mem4gb", "zpaq:m5", "exe",  "exe2",
                               "delta",     "rep+lzma",   "lzma",    "grzip",       "ppmd",    "zpaq", ""};

void MutateBytes(Bytes& b, Rng& rng)
{
    static const uint8_t interesting[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, 0xFE, 0xE8, 0x0F, 0x40};
    size_t count = 1 + rng.Below(6);
    for (size_t k = 0; k < count; ++k) {
        if (b.empty()) {
            b.push_back(uint8_t(rng.Next()));
            continue;
        }
        // Early bytes hold the stage heads (sizes, versions): hit them often.
        size_t at = rng.Below(2) ? rng.Below(std::min<size_t>(b.size(), 24)) : rng.Below(b.size());
        switch (rng.Below(7)) {
        case 0:
            b[at] ^= uint8_t(1u << rng.Below(8));
            break;
        case 1:
            b[at] = interesting[rng.Below(sizeof interesting)];
            break;
        case 2:
            b.insert(b.begin() + long(at), uint8_t(rng.Next()));
            break;
        case 3:
            b.erase(b.begin() + long(at));
            break;
        case 4:
            b.resize(at);
            break;
        case 5: { // a run of 0xFF: the largest varints
            size_t n = std::min<size_t>(1 + rng.Below(9), b.size() - at);
            std::memset(b.data() + at, 0xFF, n);
            break;
        }
        default: {
            size_t from = rng.Below(b.size()), n = std::min<size_t>(rng.Below(64), b.size() - from);
            Bytes piece(b.begin() + long(from), b.begin() + long(from + n));
            b.insert(b.begin() + long(at), piece.begin(), piece.end());
            break;
        }
        }
    }
}

// What a case's commands may hold beyond their -ld: a quarter of it for
// the sanitizer's shadow of what is allocated (an eighth) and its red
// zones, and for the program and the sanitizer's quarantine of freed
// blocks (256 MB by default) this much, with room.
constexpr uint64_t kSanitizerRoom = 400ull << 20;

// Sizes a hostile head declares, around the case's limit and far past it.
uint64_t HostileSize(Rng& rng, uint64_t limit)
{
    const uint64_t sizes[] = {limit - 1,        limit,      limit + 1, 2 * limit, 1ull << 30,
                              (1ull << 30) + 1, 1ull << 40, ~0ull >> 1};
    return sizes[rng.Below(std::size(sizes))];
}

// The stage head with its declared size (the varint after the version
// byte), and sometimes the field after it (a window, a dictionary, a block
// size), replaced by hostile sizes; the rest kept.
void CraftStageHead(Bytes& coded, Rng& rng, uint64_t limit)
{
    if (coded.size() < 2)
        return;
    size_t at = 1;
    Bytes out(coded.begin(), coded.begin() + 1);
    for (int field = 0; field < 2 && at < coded.size(); ++field) {
        size_t end = at;
        while (end < coded.size() && (coded[end] & 0x80))
            ++end;
        end = std::min(end + 1, coded.size());
        if (field == 0 || rng.Below(2))
            PutVar(out, HostileSize(rng, limit));
        else
            out.insert(out.end(), coded.begin() + long(at), coded.begin() + long(end));
        at = end;
    }
    out.insert(out.end(), coded.begin() + long(at), coded.end());
    coded = std::move(out);
}

// A context-mixing stream (version 2) whose blocks are empty or lie: the
// seed's fixed head fields (family, transforms, profile) kept, then a
// hostile block size, total and need, and up to 4096 blocks of a few coded
// bytes each (none at all for some); with the x86 model each block's code
// fields none, or a kind, flags and start of any value; with the sentence
// model a text byte of any value.
void CraftCmBlocks(Bytes& coded, Rng& rng, uint64_t limit)
{
    constexpr size_t kFixed = 15; // version, family, transforms, orders, models, 4 profile bytes
    constexpr uint8_t kBwtFlag = 2;
    constexpr uint32_t kMediaModel = 1u << 12;
    constexpr uint32_t kX86Model = 1u << 14;
    constexpr uint32_t kSentenceModel = 1u << 15;
    if (coded.size() < kFixed + 3 || coded[0] < 1 || coded[0] > 3)
        return;
    const uint8_t transforms = coded[2];
    const uint32_t models =
        uint32_t(coded[7]) | uint32_t(coded[8]) << 8 | uint32_t(coded[9]) << 16 | uint32_t(coded[10]) << 24;
    Bytes out(coded.begin(), coded.begin() + long(kFixed));
    out[0] = 2;
    const uint64_t blocks = 1 + rng.Below(4096);
    const uint64_t block = rng.Below(2) ? 1 + rng.Below(1 << 12) : HostileSize(rng, limit);
    PutVar(out, block);
    PutVar(out, rng.Below(2) ? block * blocks : HostileSize(rng, limit));
    PutVar(out, rng.Below(2) ? rng.Below(1 << 20) : HostileSize(rng, limit));
    for (uint64_t i = 0; i < blocks; ++i) {
        PutVar(out, rng.Below(2) ? block : rng.Below(1 << 16));
        if (transforms & kBwtFlag)
            PutVar(out, 0);
        PutVar(out, 0);
        if (models & kMediaModel)
            out.push_back(0);
        if (models & kX86Model) {
            const uint8_t kind = uint8_t(rng.Below(3) ? rng.Below(2) : rng.Next());
            out.push_back(kind);
            if (kind) {
                out.push_back(uint8_t(rng.Below(2) ? rng.Below(4) : rng.Next()));
                PutVar(out, rng.Below(2) ? rng.Below(64) : HostileSize(rng, limit));
            }
        }
        if (models & kSentenceModel)
            out.push_back(uint8_t(rng.Below(3) ? rng.Below(2) : rng.Next()));
        PutU32(out, uint32_t(rng.Next()));
        const uint64_t size = rng.Below(3) == 0 ? 0 : rng.Below(8);
        PutVar(out, size);
        for (uint64_t b = 0; b < size; ++b)
            out.push_back(uint8_t(rng.Next()));
    }
    coded = std::move(out);
}

void PutRawName(Bytes& out, uint64_t same, const std::string& rest)
{
    PutVar(out, same);
    PutStr(out, rest);
}

// A part of the seed's chunk whose record (version 4, packed) is made here:
// up to three blocks placed over the chunk (the same range twice, one
// inside another, or as written), many entries, long names shared from
// entry to entry.
void WriteCraftedRecord(const std::string& path, const Seed& s, Rng& rng)
{
    Bytes data;
    PutU64(data, s.raw);
    PutU64(data, s.coded.size());
    PutU32(data, Crc32(s.coded));
    data.insert(data.end(), s.coded.begin(), s.coded.end());
    const uint64_t len = data.size();
    const size_t blocks = 1 + rng.Below(3);
    const uint64_t files = rng.Below(2) ? 1 + rng.Below(8) : 1 + rng.Below(400000);
    const uint64_t folders = rng.Below(3) ? 0 : rng.Below(400000);
    const size_t nameLength = rng.Below(2) ? 1 + rng.Below(16) : 1 + rng.Below(8000);
    Bytes c;
    PutVar(c, blocks);
    for (size_t b = 0; b < blocks; ++b) {
        PutStr(c, s.chain);
        PutStr(c, s.chain);
        const uint64_t offset = b == 0 || rng.Below(2) ? 0 : rng.Below(len);
        PutVar(c, offset);
        PutVar(c, rng.Below(2) ? len - offset : rng.Below(len - offset + 1));
        PutVar(c, b == 0 ? files : 0);
    }
    PutVar(c, folders);
    const std::string first(nameLength, 'n');
    PutRawName(c, 0, first);
    for (uint64_t i = 1; i < files; ++i)
        PutRawName(c, rng.Below(2) ? nameLength : 0, std::string(1, char('a' + i % 26)));
    const uint64_t size = files ? s.raw / files : 0;
    for (uint64_t i = 0; i < files; ++i)
        PutVar(c, i + 1 < files ? size : s.raw - size * (files - 1));
    c.insert(c.end(), size_t(files), 0); // times
    for (uint64_t i = 0; i < files; ++i)
        PutVar(c, 0644);
    c.insert(c.end(), size_t(4 * files), 0); // checksums
    if (folders)
        PutRawName(c, 0, first);
    for (uint64_t i = 1; i < folders; ++i)
        PutRawName(c, nameLength, std::string(1, char('a' + i % 26)));
    c.insert(c.end(), size_t(2 * folders), 0); // times and modes

    const uint32_t dict = uint32_t(std::clamp<uint64_t>(c.size(), LZMA_DICT_SIZE_MIN, 64ull << 20));
    lzma_options_lzma o;
    lzma_lzma_preset(&o, 0);
    o.dict_size = dict;
    o.lc = o.lp = o.pb = 0;
    lzma_filter f[2] = {{LZMA_FILTER_LZMA2, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
    Bytes packed(lzma_stream_buffer_bound(c.size()));
    size_t used = 0;
    if (lzma_raw_buffer_encode(f, nullptr, c.data(), c.size(), packed.data(), &used, packed.size()) !=
        LZMA_OK)
        used = 0;
    packed.resize(used);
    Bytes rec;
    PutU64(rec, 0);
    // The size as made, or one that lies.
    PutVar(rec, rng.Below(4) ? c.size() : HostileSize(rng, c.size()));
    rec.push_back(1);
    PutU32(rec, dict);
    rec.insert(rec.end(), packed.begin(), packed.end());

    Bytes part = {'Z', 'P', 'R', 'T'};
    PutU32(part, kPartVersionTimed);
    PutU64(part, len);
    PutU64(part, rec.size());
    PutU32(part, Crc32(part.data(), part.size()));
    PutU32(part, 0);
    part.insert(part.end(), data.begin(), data.end());
    part.insert(part.end(), rec.begin(), rec.end());
    const uint8_t tail[4] = {'Z', 'E', 'N', 'D'};
    part.insert(part.end(), tail, tail + 4);
    PutU32(part, Crc32(rec));
    PutU64(part, part.size() + 8); // the whole part, this u64 included
    Bytes whole(kArchiveMagic, kArchiveMagic + sizeof kArchiveMagic);
    whole.insert(whole.end(), part.begin(), part.end());
    unlink(path.c_str());
    WriteWholeFile(path, whole);
}

// This process's resident set now (bytes).
uint64_t ResidentNow()
{
    uint64_t pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%lu %lu", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * uint64_t(sysconf(_SC_PAGESIZE));
}

std::set<std::string> Listing(const std::string& dir)
{
    std::set<std::string> out;
    DIR* d = opendir(dir.c_str());
    if (!d)
        return out;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..")
            continue;
        out.insert(n);
        struct stat st;
        if (lstat((dir + "/" + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            for (const std::string& sub : Listing(dir + "/" + n))
                out.insert(n + "/" + sub);
    }
    closedir(d);
    return out;
}

void RemoveTree(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        chmod(path.c_str(), 0700);
        if (DIR* d = opendir(path.c_str())) {
            std::vector<std::string> names;
            while (dirent* e = readdir(d))
                if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                    names.push_back(e->d_name);
            closedir(d);
            for (const std::string& n : names)
                RemoveTree(path + "/" + n);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

[[noreturn]] void Fail(int reportFd, uint64_t seed, size_t index, const std::string& what)
{
    dprintf(reportFd, "arc_fuzz: case %zu (seed %llu): %s\n", index, (unsigned long long)seed, what.c_str());
    std::_Exit(1);
}

} // namespace

int main(int argc, char** argv)
{
    size_t cases = 200;
    uint64_t seed = 1;
    std::string dir, only;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i], v = argv[i + 1];
        if (k == "--cases")
            cases = std::strtoull(v.c_str(), nullptr, 10);
        else if (k == "--seed")
            seed = std::strtoull(v.c_str(), nullptr, 10);
        else if (k == "--dir")
            dir = v;
        else if (k == "--only")
            only = v;
    }
    if (dir.empty()) {
        std::fprintf(stderr, "usage: arc_fuzz --cases N --seed S --dir FOLDER [--only METHOD]\n");
        return 2;
    }
    RemoveTree(dir);
    const std::string tmp = dir + "/tmp", out = dir + "/out", sentinel = dir + "/sentinel";
    for (const std::string& d : {dir, tmp, sentinel})
        if (mkdir(d.c_str(), 0755) != 0) {
            std::perror(("arc_fuzz: cannot create " + d).c_str());
            return 3;
        }
    WriteWholeFile(sentinel + "/keep", Bytes{'k'});
    setenv("TMPDIR", tmp.c_str(), 1);

    // Reports go to the real stderr; the commands' own messages and
    // listings (thousands of lines) go to a log in the folder.
    const int reportFd = dup(2);
    __sanitizer_set_report_fd(reinterpret_cast<void*>(intptr_t(reportFd)));
    {
        // The folder was made just now, so the log is new as well.
        UniqueFd quiet(open((dir + "/messages.log").c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!quiet.Valid()) {
            std::perror("arc_fuzz: cannot create the message log");
            return 3;
        }
        dup2(quiet.Get(), 1);
        dup2(quiet.Get(), 2);
    }

    std::vector<Seed> seeds;
    for (const Method& m : Methods())
        if ((m.kind == MethodKind::Coder || m.kind == MethodKind::Filter) && (only.empty() || only == m.name))
            seeds.push_back(MakeSeed(m.name, tmp));
    if (only.empty()) {
        seeds.push_back(MakeSeed("", tmp));
        seeds.push_back(MakeSeed("rep+exe2+delta+lzma", tmp));
        // The x86 contexts on the branch splitter's output.
        seeds.push_back(MakeSeed("exe2+paq8px159:0", tmp));
        // Context mixing in blocks of 1 KB: a head with many block fields.
        seeds.push_back(MakeSeed("kanzi23:\"b 1k -e TPAQ -t RLT\"", tmp));
        Seed folders = MakeSeed("", tmp);
        folders.folders = {{"void", 0, 0755}, {"sub/none", 0, 0700}};
        seeds.push_back(folders);
        // Links: plain ones, one leading out, and ones where a file's
        // folder is (written through, a file would land in /tmp).
        Seed links = MakeSeed("", tmp);
        links.files[0].name = "esc/arc-fuzz-escape";
        links.links = {{"ln", "sub/b.bin", 0},
                       {"up", "../../../arc-fuzz-escape", 0},
                       {"esc", "/tmp", 0},
                       {"sub", "/tmp", 0}};
        seeds.push_back(links);
    }
    PrivateWorkFolder(); // made once, like the sentinel
    const std::set<std::string> before = Listing(dir);

    Rng rng{seed * 0x9E3779B97F4A7C15ull + 1};
    const std::string archive = dir + "/case.arc";
    for (size_t index = 0; index < cases; ++index) {
        std::vector<Seed> parts = {seeds[rng.Below(seeds.size())]};
        Seed& s = parts[0];
        // Under -ld (a small and a large one): the memory bound of the
        // sanitizer options holds for every -ld up to 512 MB, and each
        // case's commands keep to their -ld (with kSanitizerRoom).
        const uint64_t limit = (index % 2 ? 64ull : 512ull) << 20;
        const size_t kind = rng.Below(13);
        if (kind < 6) {
            MutateBytes(s.coded, rng);
        } else if (kind == 6) {
            s.files[rng.Below(s.files.size())].name = kHostileNames[rng.Below(std::size(kHostileNames))];
            if (rng.Below(2))
                s.folders.push_back({kHostileNames[rng.Below(std::size(kHostileNames))], 0, 0755});
            // A link of a hostile name, to where an escape would land.
            if (rng.Below(2))
                s.links.push_back({kHostileNames[rng.Below(std::size(kHostileNames))], "/tmp", 0});
        } else if (kind == 7) {
            s.chain = kChains[rng.Below(std::size(kChains))];
            MutateBytes(s.coded, rng);
        } else if (kind == 8) {
            // A size that does not agree with the data.
            SeedFile& f = s.files[rng.Below(s.files.size())];
            f.data.resize(rng.Below(2) ? f.data.size() + 1 + rng.Below(100) : rng.Below(f.data.size() + 1));
            if (rng.Below(2))
                s.raw = rng.Next() >> rng.Below(64);
        } else if (kind == 9) {
            parts.push_back(seeds[rng.Below(seeds.size())]);
            MutateBytes(parts.back().coded, rng);
        } else if (kind == 10) {
            CraftStageHead(s.coded, rng, limit);
        } else if (kind == 12) {
            // On a context-mixing seed's stream.
            std::vector<size_t> cm;
            for (size_t i = 0; i < seeds.size(); ++i)
                for (const char* name : {"lpaq8", "mcm08", "paq8px", "fp8", "kanzi23"})
                    if (seeds[i].chain.rfind(name, 0) == 0)
                        cm.push_back(i);
            if (!cm.empty())
                parts[0] = seeds[cm[rng.Below(cm.size())]];
            CraftCmBlocks(s.coded, rng, limit);
        }
        if (kind == 11)
            WriteCraftedRecord(archive, parts[0], rng);
        else
            WriteArchive(archive, parts, kind == 9 && rng.Below(2));
        if (kind >= 6 && kind < 10 && rng.Below(4) == 0) {
            // Raw damage of the file itself, checksums not mended.
            Bytes whole = ReadWholeFile(archive);
            MutateBytes(whole, rng);
            unlink(archive.c_str());
            WriteWholeFile(archive, whole);
        }
        dprintf(1, "--- case %zu\n", index);

        // The commands run in a child of their own, whose peak resident
        // set (wait4) is what they held: it starts from what this process
        // holds when it forks.
        const uint64_t held = ResidentNow();
        const pid_t child = fork();
        if (child < 0)
            Fail(reportFd, seed, index, "cannot fork");
        if (child == 0) {
            for (int command = 0; command < 3; ++command) {
                CommandLine cl;
                cl.archive = archive;
                cl.threads = 2;
                cl.memDecompress = limit;
                cl.memDecompressGiven = true;
                cl.outDir = out;
                try {
                    if (command == 0)
                        CommandList(cl);
                    else
                        CommandExtract(cl, command == 2);
                } catch (const RunError&) {
                } catch (const UserError&) {
                } catch (const std::bad_alloc&) {
                    Fail(reportFd, seed, index, "out of memory");
                }
            }
            std::fflush(stdout);
            std::_Exit(0);
        }
        int status = 0;
        rusage ru = {};
        while (wait4(child, &status, 0, &ru) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            std::_Exit(1); // the child (or its sanitizer) has reported why
        const uint64_t peak = uint64_t(ru.ru_maxrss) * 1024;
        if (peak > held + limit + limit / 4 + kSanitizerRoom)
            Fail(reportFd, seed, index,
                 "held " + std::to_string((peak - held) >> 20) + " MB under -ld" +
                     std::to_string(limit >> 20) + "mb");
        // Nothing outside the output folder, nothing of ours left behind.
        std::set<std::string> now = Listing(dir);
        for (const std::string& n : now) {
            if (n == "out" || n.rfind("out/", 0) == 0) {
                if (n.find(".arc-part-") != std::string::npos)
                    Fail(reportFd, seed, index, "x left a half-written file " + n);
                continue;
            }
            if (n == "case.arc" || n == "messages.log")
                continue;
            if (!before.count(n))
                Fail(reportFd, seed, index, "written outside the output folder: " + n);
        }
        if (access("/tmp/arc-fuzz-escape", F_OK) == 0)
            Fail(reportFd, seed, index, "written outside the output folder: /tmp/arc-fuzz-escape");
        RemoveTree(out);
    }
    dprintf(reportFd, "arc_fuzz: %zu cases of seed %llu passed\n", cases, (unsigned long long)seed);
    return 0;
}
