// The command a: one new part per run, written under a temporary name for a
// new archive (renamed when complete) or after the old end of an existing
// one (cut off again on any failure).
#include "cli.h"

#include "../external/external.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/file.h>
#include <unistd.h>

namespace arc {

namespace {

// The strongest preset, chosen per file by its contents.
const char* const kPresetExe = "exe+delta+lzma:a1:bt4:mc0:fb128:lc3:lp0:pb2:d64mb";
const char* const kPresetText = "ppmd:o8:mem192mb";
const char* const kPresetLargeText = "grzip:m2";
const char* const kPresetOther = "lzma:a1:bt4:mc0:fb128:lc3:lp0:pb2:d64mb";
constexpr uint64_t kLargeText = 16ull << 20; // text parts above this use the BWT coder

enum class Kind { Exe, Text, Other };

Kind Classify(const SourceFile& f)
{
    int fd = open(f.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return Kind::Other; // the packing step reports the error
    uint8_t buf[65536];
    ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    if (n <= 0)
        return Kind::Other;
    if (n >= 4 && ((buf[0] == 0x7F && buf[1] == 'E' && buf[2] == 'L' && buf[3] == 'F') ||
                   (buf[0] == 'M' && buf[1] == 'Z') ||
                   (GetU32(buf) == 0xFEEDFACE || GetU32(buf) == 0xFEEDFACF || GetU32(buf) == 0xBEBAFECA)))
        return Kind::Exe;
    // Text: no NUL, almost everything printable ASCII, blanks or UTF-8.
    size_t odd = 0;
    for (ssize_t i = 0; i < n; ++i) {
        uint8_t c = buf[i];
        if (c == 0)
            return Kind::Other;
        if (c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f')
            ++odd;
    }
    return odd * 100 <= size_t(n) ? Kind::Text : Kind::Other;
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

std::vector<Group> MakeGroups(const CommandLine& cl, const std::vector<SourceFile>& files)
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
        std::vector<const SourceFile*> byKind[3];
        uint64_t textSize = 0;
        for (const SourceFile& f : files) {
            Kind k = Classify(f);
            byKind[int(k)].push_back(&f);
            if (k == Kind::Text)
                textSize += uint64_t(f.st.st_size);
        }
        const char* texts[3] = {kPresetExe, textSize > kLargeText ? kPresetLargeText : kPresetText,
                                kPresetOther};
        for (int k = 0; k < 3; ++k) {
            if (byKind[k].empty())
                continue;
            Group g;
            g.chain = PresetChain(texts[k], cl);
            g.text = ChainText(g.chain);
            g.files = byKind[k];
            groups.push_back(std::move(g));
        }
    }
    // Like files side by side: by extension, then by name.
    for (Group& g : groups)
        std::stable_sort(g.files.begin(), g.files.end(), [](const SourceFile* a, const SourceFile* b) {
            std::string ea = Extension(a->stored), eb = Extension(b->stored);
            return ea != eb ? ea < eb : a->stored < b->stored;
        });
    return groups;
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Packs one group into the part as one block of chunks.
void PackGroup(PartWriter& w, const Group& g, const StageEnv& env, uint64_t chunkSize, uint64_t* inTotal)
{
    auto t0 = std::chrono::steady_clock::now();
    uint64_t before = w.DataSize();
    std::vector<FileEntry> entries;
    Bytes chunk;
    std::string used, usedAll;
    StageStates states;
    uint64_t groupIn = 0;
    auto flush = [&]() {
        if (chunk.empty())
            return;
        uint64_t raw = chunk.size();
        Bytes coded =
            g.chain.empty() ? std::move(chunk) : EncodeChunk(g.chain, std::move(chunk), env, &used, &states);
        if (usedAll.empty())
            usedAll = g.chain.empty() ? "stored" : used;
        w.AddChunk(raw, coded);
        chunk.clear();
    };
    w.BeginBlock(g.text);
    for (const SourceFile* f : g.files) {
        int fd = open(f->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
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
            ssize_t n = read(fd, chunk.data() + at, room);
            if (n < 0) {
                if (errno == EINTR) {
                    chunk.resize(at);
                    continue;
                }
                int err = errno;
                close(fd);
                throw RunError("cannot read " + f->path + ": " + std::strerror(err));
            }
            chunk.resize(at + size_t(n));
            crc = Crc32(chunk.data() + at, size_t(n), crc);
            e.size += uint64_t(n);
            if (n == 0)
                break;
            if (chunk.size() >= chunkSize)
                flush();
        }
        close(fd);
        e.crc = crc;
        groupIn += e.size;
        entries.push_back(std::move(e));
    }
    flush();
    uint64_t groupOut = w.DataSize() - before;
    size_t nfiles = entries.size();
    w.EndBlock(std::move(entries), usedAll);
    *inTotal += groupIn;
    char line[256];
    std::snprintf(line, sizeof line, "  block: %zu files, %llu -> %llu bytes, %.2f s", nfiles,
                  (unsigned long long)groupIn, (unsigned long long)groupOut, Seconds(t0));
    Note(std::string(line) + "\n    method " + (g.text.empty() ? "stored" : g.text) + "\n    used   " +
         usedAll);
}

// Checks a written part by unpacking every block and comparing checksums.
void TestPart(int fd, const std::string& what, const StageEnv& env, uint64_t start)
{
    ArchiveScan scan = ScanArchive(fd, what);
    const PartInfo* part = nullptr;
    for (const PartInfo& p : scan.parts)
        if (p.start == start)
            part = &p;
    if (!part)
        throw RunError("test of " + what + " failed: the new part cannot be read");
    for (const BlockEntry& b : part->blocks) {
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

// Temporary files of earlier runs that were killed: "<dir>/.<name>.arctmp-<pid>"
// whose process is gone.
void RemoveStaleTemps(const std::string& archive)
{
    std::string dir = DirOf(archive);
    RemoveStaleTempDirs(dir);
    std::string prefix = "." + BaseOf(archive) + ".arctmp-";
    DIR* d = opendir(dir.c_str());
    if (!d)
        return;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        uint64_t pid;
        if (name.rfind(prefix, 0) != 0 || !ParseUint(name.substr(prefix.size()), &pid))
            continue;
        if (kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            unlink((dir + "/" + name).c_str());
    }
    closedir(d);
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
        for (const char* p : {kPresetExe, kPresetText, kPresetLargeText, kPresetOther})
            CheckAvailable(PresetChain(p, cl));
    if (cl.masks.empty() && cl.includeLists.empty())
        throw UserError("no files named (give masks or @LIST)");
    std::vector<SourceFile> folders;
    std::vector<SourceFile> files = CollectFiles(cl, &folders);
    if (files.empty() && folders.empty()) {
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

    const std::string& name = cl.archive;
    RemoveStaleTemps(name);
    struct stat st;
    // An empty file holds nothing: it is replaced like a missing one.
    bool exists = lstat(name.c_str(), &st) == 0 && !(S_ISREG(st.st_mode) && st.st_size == 0);
    int fd = -1;
    uint64_t start = 0;
    std::string temp;
    std::map<std::string, int64_t> stored;
    std::set<std::string> storedFolders;
    if (exists) {
        if (!S_ISREG(st.st_mode))
            throw RunError(name + " is not a regular file");
        fd = open(name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            throw RunError("cannot open " + name + ": " + std::strerror(errno));
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            throw RunError(name + " is being written by another run");
        }
        ArchiveScan scan;
        try {
            scan = ScanArchive(fd, name);
        } catch (...) {
            close(fd);
            throw;
        }
        if (scan.tail == ArchiveScan::Damaged) {
            close(fd);
            throw RunError(name + ": " + scan.problem + "; nothing added");
        }
        if (scan.tail == ArchiveScan::Unfinished)
            Note("dropping " + scan.problem + " left by an earlier run");
        start = scan.validEnd;
        // What a killed run left after the last finished part is cut off
        // before the new part is written, so the archive is exactly its
        // finished parts and the new one (the new part may well be shorter).
        if (scan.fileSize > start) {
            if (ftruncate(fd, off_t(start)) != 0 || fdatasync(fd) != 0) {
                int err = errno;
                close(fd);
                throw RunError("cannot cut the unfinished part off " + name + ": " + std::strerror(err));
            }
        }
        // The archive itself is never packed into itself.
        std::vector<SourceFile> others;
        for (SourceFile& f : files)
            if (f.st.st_dev != st.st_dev || f.st.st_ino != st.st_ino)
                others.push_back(std::move(f));
        files.swap(others);
        for (const PartInfo& p : scan.parts)
            for (const BlockEntry& b : p.blocks)
                for (const FileEntry& f : b.files) {
                    auto it = stored.find(f.name);
                    if (it == stored.end() || it->second < f.mtimeNs)
                        stored[f.name] = f.mtimeNs;
                }
        for (const PartInfo& p : scan.parts)
            for (const FolderEntry& f : p.folders)
                storedFolders.insert(f.name);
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
        if (files.empty() && folders.empty()) {
            if (fd >= 0)
                close(fd);
            Note("nothing new to add");
            return 0;
        }
    }
    if (files.empty() && folders.empty()) {
        close(fd);
        std::fprintf(stderr, "arc: no files matched; nothing written\n");
        return 1;
    }
    std::vector<Group> groups;
    if (!files.empty())
        groups = MakeGroups(cl, files);
    std::vector<FolderEntry> folderEntries;
    for (const SourceFile& f : folders) {
        FolderEntry e;
        e.name = f.stored;
        e.mtimeNs = int64_t(f.st.st_mtim.tv_sec) * 1000000000 + f.st.st_mtim.tv_nsec;
        e.mode = uint32_t(f.st.st_mode & 07777);
        folderEntries.push_back(std::move(e));
    }
    TempDir work(DirOf(name));
    env.workDir = work.path();

    if (!exists) {
        temp = DirOf(name) + "/." + BaseOf(name) + ".arctmp-" + std::to_string(getpid());
        SetUndoUnlink(temp);
        fd = open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            ClearUndo();
            throw RunError("cannot create " + name + ": " + std::strerror(errno));
        }
    } else {
        SetUndoTruncate(fd, start);
    }
    std::string what = exists ? name : temp;
    uint64_t inTotal = 0;
    try {
        if (!exists)
            PWriteAll(fd, kArchiveMagic, sizeof kArchiveMagic, 0, what);
        uint64_t at = exists ? start : sizeof kArchiveMagic;
        PartWriter w(fd, at, what);
        for (const Group& g : groups)
            PackGroup(w, g, env, chunkSize, &inTotal);
        w.SetFolders(std::move(folderEntries));
        if (std::getenv("ARC_STOP_BEFORE_COMMIT"))
            raise(SIGSTOP); // lets the tests stop a run half-way
        w.Finish();
        if (cl.test)
            TestPart(fd, what, env, at);
        char line[200];
        std::string folderText =
            folders.empty() ? "" : ", " + std::to_string(folders.size()) + " empty folders";
        std::snprintf(line, sizeof line, "part: %zu files%s, %llu -> %llu bytes, %.2f s", files.size(),
                      folderText.c_str(), (unsigned long long)inTotal, (unsigned long long)(w.End() - at),
                      Seconds(t0));
        Note(line);
        if (!exists) {
            if (rename(temp.c_str(), name.c_str()) != 0)
                throw RunError("cannot create " + name + ": " + std::strerror(errno));
            int dfd = open(DirOf(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dfd >= 0) {
                fsync(dfd);
                close(dfd);
            }
        }
        ClearUndo();
    } catch (...) {
        if (exists) {
            if (ftruncate(fd, off_t(start)) == 0)
                fdatasync(fd);
        } else {
            unlink(temp.c_str());
        }
        ClearUndo();
        close(fd);
        throw;
    }
    close(fd);
    return 0;
}

} // namespace arc
