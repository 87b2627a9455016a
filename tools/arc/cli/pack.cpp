// The command a: one new part per run, written under a temporary name for a
// new archive (renamed when complete) or after the old end of an existing
// one (cut off again on any failure).
#include "chunktest.h"
#include "cli.h"
#include "presets.h"

#include "../common/cache.h"
#include "../common/tempdir.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <set>
#include <sys/file.h>
#include <unistd.h>

namespace arc {

namespace {

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The bytes of a group's files as collected (a file that grows while it is
// read gives more).
uint64_t GroupBytes(const Group& g)
{
    uint64_t bytes = 0;
    for (const SourceFile* f : g.files)
        bytes += uint64_t(std::max<off_t>(f->st.st_size, 0));
    return bytes;
}

// Packs one group into the part as one block of chunks; with `test`, tests
// it as it goes. Returns false when the block is still to be tested after
// the part is written.
bool PackGroup(PartWriter& w, const Group& g, const StageEnv& env, uint64_t chunkSize, uint64_t* inTotal,
               bool test, bool leftToKeeper, const std::string& what, ChunkCache* cache)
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
    // tell how much, and each read asks for a megabyte beyond what it has),
    // so it never grows by a copy beside itself.
    uint64_t left = GroupBytes(g);
    chunk.reserve(size_t(std::min(chunkSize, left + (1 << 20))));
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
                      : cache
                          ? cache->Encode(g.chain, std::move(chunk), chunkEnv, &used, &states, last, &cached)
                          : EncodeChunk(g.chain, std::move(chunk), chunkEnv, &used, &states);
        if (usedAll.empty())
            usedAll = g.chain.empty() ? "stored" : used;
        w.AddChunk(raw, coded);
        chunk.clear();
        if (!last)
            chunk.reserve(size_t(std::min(chunkSize, left + (1 << 20))));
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
    std::string testNote = leftToKeeper ? "\n    test   left to the run that keeps these chunks" : "";
    if (tester)
        testNote =
            tester->Deferred() ? "\n    test   after the part is written (a stage keeps data across chunks)"
            : tester->SelfTested() ? "\n    test   while packing (the last stage checked itself as it packed)"
                                   : "\n    test   while packing";
    Note(std::string(line) + "\n    method " + (g.text.empty() ? "stored" : g.text) + "\n    used   " +
         usedAll + testNote);
    return !tester || !tester->Deferred();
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
    if (!dirFd.Valid())
        return;
    std::vector<std::string> stale;
    for (const std::string& name : NamesStartingWith(dirFd.Get(), prefix)) {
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
uint64_t PackNeed(const CommandLine& cl, const std::vector<Group>& groups, size_t entries,
                  const StageEnv& env, uint64_t chunkSize, uint64_t sampleNeed)
{
    uint64_t most = sampleNeed;
    bool unbounded = false;
    // What looking at a group's bytes found is kept for the next --need of
    // the same bytes; the folder is not made here.
    const std::unique_ptr<ChunkCache> cache = ChunkCache::FromEnvironment(false);
    for (const Group& g : groups) {
        const uint64_t bytes = GroupBytes(g);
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
        const uint64_t bytes = GroupBytes(g);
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

int64_t ModTimeNs(const struct stat& st)
{
    return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Everything the user gave is checked before anything is written: the
// chain, the -mc rules and the preset's chains.
void CheckMethods(const CommandLine& cl)
{
    if (cl.method == CommandLine::MethodChoice::Chain)
        CheckAvailable(ParseChain(cl.chain));
    for (const auto& r : cl.rules) {
        if (!FindMethod(r.first))
            throw UserError("bad switch -mc:" + r.first + "/" + r.second + ": unknown method " + r.first);
        CheckAvailable(ParseChain(r.second));
    }
    if (cl.method == CommandLine::MethodChoice::Preset)
        CheckPresetAvailable(cl);
}

// What a pack adds: files, empty folders and symbolic links.
struct Sources {
    std::vector<SourceFile> files, folders, links;
    bool Empty() const { return files.empty() && folders.empty() && links.empty(); }
    size_t Entries() const { return files.size() + folders.size() + links.size(); }
};

// What the archive added to holds already (newest time per name), for -u.
struct Stored {
    std::map<std::string, int64_t> files;
    std::set<std::string> folders;
    std::map<std::string, int64_t> links;
};

// The stages' environment of a pack: they share the packing limit with the
// chunk buffers (about three chunks at a time) and the program itself (a
// few MB of code and libraries); the rest is theirs.
StageEnv PackEnv(const CommandLine& cl, uint64_t chunkSize)
{
    StageEnv env;
    env.threads = cl.threads;
    auto stagePart = [&](uint64_t limit) {
        uint64_t fixed = 3 * chunkSize + (6ull << 20);
        return limit > fixed + (4ull << 20) ? limit - fixed : limit / 4;
    };
    env.memCompress = stagePart(cl.memCompress);
    env.memDecompress = stagePart(cl.memDecompress);
    // The test of -t unpacks within this run: its decoders keep to the
    // packing limit as well (fewer blocks at once; the bytes never change).
    env.memHold = env.memCompress;
    return env;
}

// The largest chunk buffer of the groups: a block's chunk holds at most its
// files' bytes and the megabyte read at a time beyond them (a file that
// grows while it is read starts a new chunk there), and never more than
// chunkSize.
uint64_t ChunkBuffer(const std::vector<Group>& groups, uint64_t chunkSize)
{
    uint64_t most = 0;
    for (const Group& g : groups)
        most = std::max(most, GroupBytes(g));
    return std::min<uint64_t>(chunkSize, most + (1ull << 20));
}

// What the stages may hold at once beside the chunk buffers when these are
// smaller than PackEnv set aside (less data than three chunks of the
// limit): room for a decoder following its coder under -t, or more blocks
// decoded at once. It never sizes a stage (tables and windows follow from
// memCompress alone), so the bytes do not change with it.
void GiveHoldRoom(StageEnv* env, const CommandLine& cl, uint64_t buffer)
{
    const uint64_t fixed = 3 * buffer + (6ull << 20);
    if (cl.memCompress > fixed + (4ull << 20))
        env->memHold = std::max(env->memHold, cl.memCompress - fixed);
}

// The archive itself (st) is never packed into itself.
void LeaveOutArchive(std::vector<SourceFile>* files, const struct stat& st)
{
    std::vector<SourceFile> others;
    for (SourceFile& f : *files)
        if (f.st.st_dev != st.st_dev || f.st.st_ino != st.st_ino)
            others.push_back(std::move(f));
    files->swap(others);
}

// -u: only what is new against the archive's entries.
void KeepNew(Sources* src, const Stored& stored)
{
    std::vector<SourceFile> fresh;
    for (SourceFile& f : src->files) {
        auto it = stored.files.find(f.stored);
        if (it == stored.files.end() || ModTimeNs(f.st) > it->second)
            fresh.push_back(std::move(f));
    }
    src->files.swap(fresh);
    // A folder is added only when no entry has its name yet.
    std::vector<SourceFile> freshFolders;
    for (SourceFile& f : src->folders)
        if (!stored.files.count(f.stored) && !stored.folders.count(f.stored))
            freshFolders.push_back(std::move(f));
    src->folders.swap(freshFolders);
    // A link is added when no file or folder has its name and it is
    // newer than the link stored under it.
    std::vector<SourceFile> freshLinks;
    for (SourceFile& f : src->links) {
        auto it = stored.links.find(f.stored);
        if (!stored.files.count(f.stored) && !stored.folders.count(f.stored) &&
            (it == stored.links.end() || ModTimeNs(f.st) > it->second))
            freshLinks.push_back(std::move(f));
    }
    src->links.swap(freshLinks);
}

std::vector<LinkEntry> LinkEntries(const std::vector<SourceFile>& links)
{
    std::vector<LinkEntry> entries;
    for (const SourceFile& f : links)
        entries.push_back({.name = f.stored, .target = ReadLinkText(f.path), .mtimeNs = ModTimeNs(f.st)});
    return entries;
}

std::vector<FolderEntry> FolderEntries(const std::vector<SourceFile>& folders)
{
    std::vector<FolderEntry> entries;
    for (const SourceFile& f : folders)
        entries.push_back(
            {.name = f.stored, .mtimeNs = ModTimeNs(f.st), .mode = uint32_t(f.st.st_mode & 07777)});
    return entries;
}

// Where the part goes: after the end of an existing archive, or into a new
// archive written under a temporary name in its folder.
struct Output {
    bool exists = false;
    UniqueFd archive;
    uint64_t start = 0; // an existing archive's end, where the part begins
    UniqueFd dirFd;     // a new archive's folder
    std::string tempLeaf, temp;
};

// The new archive is written under a name nobody can guess in its own
// folder (renamed into place once complete), made exclusively with the
// mode the umask gives a new file; the lock tells a later run's clean-up
// that it is in use.
void CreateTemp(const std::string& name, Output* out)
{
    // O_PATH: a folder that may be written but not read will do.
    out->dirFd.Reset(open(DirOf(name).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (out->dirFd.Valid())
        out->archive = CreateUniqueAt(out->dirFd.Get(), TempPrefix(name) + std::to_string(getpid()) + "-",
                                      O_RDWR, 0666, &out->tempLeaf);
    if (!out->archive.Valid())
        throw RunError("cannot create " + name + ": " + std::strerror(errno));
    out->temp = DirOf(name) + "/" + out->tempLeaf;
    SetUndoUnlink(out->temp);
    flock(out->archive.Get(), LOCK_EX | LOCK_NB);
}

// Whether the temporary name is still the file written.
bool TempIsOurs(const Output& out)
{
    struct stat written, there;
    return fstat(out.archive.Get(), &written) == 0 &&
           fstatat(out.dirFd.Get(), out.tempLeaf.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
           written.st_dev == there.st_dev && written.st_ino == there.st_ino;
}

// Only the file written goes into place: never a link or another file put
// at the temporary name meanwhile.
void PlaceNew(const std::string& name, const Output& out)
{
    if (!TempIsOurs(out))
        throw RunError("cannot create " + name + ": its temporary file " + out.temp + " was replaced");
    if (renameat(out.dirFd.Get(), out.tempLeaf.c_str(), out.dirFd.Get(), BaseOf(name).c_str()) != 0)
        throw RunError("cannot create " + name + ": " + std::strerror(errno));
    UniqueFd dir(open(DirOf(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Valid())
        fsync(dir.Get());
}

// A failed run leaves the archive as it was: an existing one cut back to
// its old end, a new one's temporary file removed while its name is still
// the file written.
void Undo(const Output& out)
{
    const int fd = out.archive.Get();
    if (out.exists) {
        if (ftruncate(fd, off_t(out.start)) == 0)
            fdatasync(fd);
    } else if (TempIsOurs(out)) {
        unlinkat(out.dirFd.Get(), out.tempLeaf.c_str(), 0);
    }
}

// Writes the part (and, for a new archive, its magic first) and tests it
// under -t; notes what it holds.
void WritePart(const CommandLine& cl, const Output& out, const std::string& what, const Sources& src,
               const std::vector<Group>& groups, std::vector<FolderEntry>&& folderEntries,
               std::vector<LinkEntry>&& linkEntries, const StageEnv& env, uint64_t chunkSize,
               ChunkCache* cache, std::chrono::steady_clock::time_point t0)
{
    const int fd = out.archive.Get();
    uint64_t inTotal = 0;
    if (!out.exists)
        PWriteAll(fd, kArchiveMagic, sizeof kArchiveMagic, 0, what);
    uint64_t at = out.exists ? out.start : sizeof kArchiveMagic;
    PartWriter w(fd, at, what);
    // Blocks whose test is left until the part is written.
    std::vector<bool> untested;
    for (const Group& g : groups)
        untested.push_back(!PackGroup(w, g, env, chunkSize, &inTotal, cl.test, cl.testLeft, what, cache));
    w.SetFolders(std::move(folderEntries));
    w.SetLinks(std::move(linkEntries));
    if (std::getenv("ARC_STOP_BEFORE_COMMIT"))
        raise(SIGSTOP); // lets the tests stop a run half-way
    w.Finish();
    if (cl.test)
        TestPart(fd, what, env, at, w.Blocks(), w.Links(), untested);
    char line[200];
    std::string folderText =
        src.folders.empty() ? "" : ", " + std::to_string(src.folders.size()) + " empty folders";
    if (!src.links.empty())
        folderText += ", " + std::to_string(src.links.size()) + " links";
    std::snprintf(line, sizeof line, "part: %zu files%s, %llu -> %llu bytes, %.2f s", src.files.size(),
                  folderText.c_str(), (unsigned long long)inTotal, (unsigned long long)(w.End() - at),
                  Seconds(t0));
    Note(line);
}

} // namespace

int CommandAdd(const CommandLine& cl)
{
    auto t0 = std::chrono::steady_clock::now();
    CheckMethods(cl);
    if (cl.masks.empty() && cl.includeLists.empty())
        throw UserError("no files named (give masks or @LIST)");
    Sources src;
    src.files = CollectFiles(cl, &src.folders, &src.links);
    if (src.Empty()) {
        std::fprintf(stderr, "arc: no files matched; nothing written\n");
        return 1;
    }
    const uint64_t chunkSize = std::clamp<uint64_t>(cl.memCompress / 8, 1ull << 20, 1ull << 30);
    StageEnv env = PackEnv(cl, chunkSize);

    const std::string& name = cl.archive;
    // --need writes nothing: no stale temporaries removed, no archive,
    // folder or cache entry made, the archive only read.
    if (!cl.need)
        RemoveStaleTemps(name);
    struct stat st;
    Output out;
    // An empty file holds nothing: it is replaced like a missing one.
    out.exists = lstat(name.c_str(), &st) == 0 && !(S_ISREG(st.st_mode) && st.st_size == 0);
    Stored stored;
    if (out.exists) {
        if (!S_ISREG(st.st_mode))
            throw RunError(name + " is not a regular file");
        ReadStored(name, out.archive, &stored.files, &stored.folders, &stored.links, &out.start, cl.need,
                   cl.memDecompressGiven ? cl.memDecompress : 0);
        LeaveOutArchive(&src.files, st);
    }
    if (cl.update) {
        KeepNew(&src, stored);
        if (src.Empty()) {
            if (cl.need) {
                std::printf("%llu\n", (unsigned long long)PackNeed(cl, {}, 0, env, chunkSize, 0));
                return 0;
            }
            Note("nothing new to add");
            return 0;
        }
    }
    if (src.Empty()) {
        std::fprintf(stderr, "arc: no files matched; nothing written\n");
        return 1;
    }
    std::vector<LinkEntry> linkEntries = LinkEntries(src.links);
    std::vector<FolderEntry> folderEntries = FolderEntries(src.folders);
    if (cl.need) {
        out.archive.Reset();
        uint64_t sampleNeed = 0;
        std::vector<Group> groups;
        if (!src.files.empty())
            groups = MakeGroups(cl, src.files, env, true, &sampleNeed);
        const uint64_t buffer = ChunkBuffer(groups, chunkSize);
        GiveHoldRoom(&env, cl, buffer);
        std::printf("%llu\n",
                    (unsigned long long)PackNeed(cl, groups, src.Entries(), env, buffer, sampleNeed));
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
    if (!src.files.empty())
        groups = MakeGroups(cl, src.files, env);
    const uint64_t buffer = ChunkBuffer(groups, chunkSize);
    GiveHoldRoom(&env, cl, buffer);

    if (!out.exists)
        CreateTemp(name, &out);
    else
        SetUndoTruncate(out.archive.Get(), out.start);
    const std::string what = out.exists ? name : out.temp;
    try {
        WritePart(cl, out, what, src, groups, std::move(folderEntries), std::move(linkEntries), env, buffer,
                  cache.get(), t0);
        if (!out.exists)
            PlaceNew(name, out);
        ClearUndo();
    } catch (...) {
        Undo(out);
        ClearUndo();
        throw;
    }
    return 0;
}

} // namespace arc
