// The commands x (unpack into -dp), t (test) and l (list). Every checksum
// is checked; nothing is written outside the output folder: absolute names,
// ".." and links on the way are refused.
#include "blockplan.h"
#include "cli.h"
#include "filesink.h"
#include "safefs.h"

#include "../common/cache.h"
#include "../common/tempdir.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace arc {

namespace {

constexpr unsigned kDefaultThreads = 8; // x and t without -mt: at most this many blocks at once

// Names of files and links that are also the folder of another entry (or
// an empty folder): no unpacking can make both, so t and x refuse the file
// or link. A link refused so is never made: nothing is written through it.
std::set<std::string> Clashes(const ArchiveScan& scan)
{
    // The plain names sorted (views of the entries, nothing copied): the
    // names below a folder F are those from F + "/" on that start with it,
    // which one search finds.
    std::vector<std::string_view> names, folders;
    for (const PartInfo& part : scan.parts) {
        for (const BlockEntry& b : part.blocks)
            for (const FileEntry& f : b.files)
                if (SafeName(f.name))
                    names.push_back(f.name);
        for (const FolderEntry& f : part.folders)
            if (SafeName(f.name)) {
                names.push_back(f.name);
                folders.push_back(f.name);
            }
        for (const LinkEntry& l : part.links)
            if (SafeName(l.name))
                names.push_back(l.name);
    }
    std::sort(names.begin(), names.end());
    std::sort(folders.begin(), folders.end());
    std::set<std::string> clashes;
    std::string below;
    const auto check = [&](const std::string& name) {
        below = name + '/';
        const auto it = std::lower_bound(names.begin(), names.end(), std::string_view(below));
        if ((it != names.end() && it->substr(0, below.size()) == below) ||
            std::binary_search(folders.begin(), folders.end(), std::string_view(name)))
            clashes.insert(name);
    };
    for (const PartInfo& part : scan.parts) {
        for (const BlockEntry& b : part.blocks)
            for (const FileEntry& f : b.files)
                check(f.name);
        for (const LinkEntry& l : part.links)
            check(l.name);
    }
    return clashes;
}

// The empty folders of a part: made below root by x, their names checked by
// t. A folder that stood there before the run is left as it was; one made
// by this run gets its stored time and mode at the end (FinishFolders), when
// nothing more is written into it.
void UnpackFolders(const PartInfo& part, int root, bool write, std::map<std::string, FolderEntry>* made,
                   size_t* good, int* errors)
{
    for (const FolderEntry& f : part.folders) {
        std::string why = NameProblem(f.name);
        if (!why.empty()) {
            std::fprintf(stderr, "arc: refusing to make folder %s: %s\n", Shown(f.name).c_str(), why.c_str());
            ++*errors;
            continue;
        }
        if (write) {
            bool created = false;
            if (!OpenFolder(root, f.name, true, &created).Valid()) {
                std::fprintf(stderr, "arc: cannot make folder %s: %s\n", Shown(f.name).c_str(),
                             std::strerror(errno));
                ++*errors;
                continue;
            }
            // Stored again in a later part: the later time and mode win.
            if (created || made->count(f.name))
                (*made)[f.name] = f;
        }
        ++*good;
    }
}

// The symbolic links of the run, made by x once every file and folder is
// written, so that nothing is ever written through one; a name a later part
// stores as a file or folder is left to that entry, and of a name stored as
// a link in several parts the last copy is made. t checks the names and
// targets. Returns the links looked at.
size_t UnpackLinks(const ArchiveScan& scan, int root, bool write, const std::set<std::string>& clashes,
                   size_t* good, int* errors)
{
    std::map<std::string, size_t> lastOther; // name -> last part storing it as a file or folder
    std::map<std::string, std::pair<const LinkEntry*, size_t>> last;
    for (size_t i = 0; i < scan.parts.size(); ++i) {
        const PartInfo& part = scan.parts[i];
        for (const BlockEntry& b : part.blocks)
            for (const FileEntry& f : b.files)
                lastOther[f.name] = i;
        for (const FolderEntry& f : part.folders)
            lastOther[f.name] = i;
        for (const LinkEntry& l : part.links)
            last[l.name] = {&l, i};
    }
    size_t count = 0;
    for (const auto& [name, entry] : last) {
        const LinkEntry& l = *entry.first;
        const auto other = lastOther.find(name);
        if (other != lastOther.end() && other->second > entry.second)
            continue; // a newer file or folder of that name
        ++count;
        std::string why = NameProblem(name);
        if (why.empty() && clashes.count(name))
            why = "the name is also the folder of another entry";
        if (why.empty())
            why = TargetProblem(l.target);
        if (!why.empty()) {
            std::fprintf(stderr, "arc: refusing to make link %s: %s\n", Shown(name).c_str(), why.c_str());
            ++*errors;
            continue;
        }
        if (write) {
            std::string leaf;
            UniqueFd dir = OpenParent(root, name, &leaf);
            if (!dir.Valid()) {
                std::fprintf(stderr, "arc: cannot create the folder of %s: %s\n", Shown(name).c_str(),
                             std::strerror(errno));
                ++*errors;
                continue;
            }
            bool made = symlinkat(l.target.c_str(), dir.Get(), leaf.c_str()) == 0;
            int err = errno;
            struct stat there;
            // What this run wrote at the name (an older copy) is replaced;
            // a folder, or anything that stood there before, stays.
            if (!made && err == EEXIST && WrittenThisRun().count(name) &&
                fstatat(dir.Get(), leaf.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                !S_ISDIR(there.st_mode)) {
                for (int attempt = 0; attempt < 100 && !made; ++attempt) {
                    const std::string temp = kPartPrefix + RandomName(12);
                    if (symlinkat(l.target.c_str(), dir.Get(), temp.c_str()) != 0) {
                        err = errno;
                        if (err == EEXIST)
                            continue;
                        break;
                    }
                    made = renameat(dir.Get(), temp.c_str(), dir.Get(), leaf.c_str()) == 0;
                    err = errno;
                    if (!made) {
                        unlinkat(dir.Get(), temp.c_str(), 0);
                        break;
                    }
                }
            }
            if (!made) {
                if (err == EEXIST)
                    std::fprintf(stderr, "arc: %s: a file of that name exists; not overwritten\n",
                                 Shown(name).c_str());
                else
                    std::fprintf(stderr, "arc: cannot create link %s: %s\n", Shown(name).c_str(),
                                 std::strerror(err));
                ++*errors;
                continue;
            }
            timespec times[2];
            times[0].tv_sec = time(nullptr);
            times[0].tv_nsec = 0;
            times[1] = StoredTime(l.mtimeNs);
            utimensat(dir.Get(), leaf.c_str(), times, AT_SYMLINK_NOFOLLOW);
            WrittenThisRun().insert(name);
        }
        ++*good;
    }
    return count;
}

void FinishFolders(int root, const std::map<std::string, FolderEntry>& made)
{
    // Deeper folders first: a parent's own mode may close the way to them.
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        bool created = false;
        UniqueFd fd = OpenFolder(root, it->first, false, &created);
        if (!fd.Valid())
            continue;
        fchmod(fd.Get(), mode_t(it->second.mode & 0777));
        timespec times[2];
        times[0].tv_sec = time(nullptr);
        times[0].tv_nsec = 0;
        times[1] = StoredTime(it->second.mtimeNs);
        futimens(fd.Get(), times);
    }
}

UniqueFd OpenArchive(const std::string& name)
{
    UniqueFd fd(open(name.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid())
        throw RunError("cannot open " + name + ": " + std::strerror(errno));
    return fd;
}

std::string TimeText(int64_t ns)
{
    time_t t = time_t(ns / 1000000000);
    tm parts;
    localtime_r(&t, &parts);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &parts);
    return buf;
}

} // namespace

int CommandExtract(const CommandLine& cl, bool writeFiles)
{
    const UniqueFd archive = OpenArchive(cl.archive);
    const int fd = archive.Get();
    flock(fd, LOCK_SH | LOCK_NB); // only advisory; a writer holds LOCK_EX
    // Every part's entries are kept for the run, within -ld (or the
    // default limit) together.
    ScanOptions options;
    options.memory = cl.memDecompressGiven ? cl.memDecompress : 0;
    ArchiveScan scan = ScanArchive(fd, cl.archive, options);
    int errors = 0;
    if (scan.tail == ArchiveScan::Damaged) {
        std::fprintf(stderr, "arc: %s: %s\n", cl.archive.c_str(), scan.problem.c_str());
        ++errors;
    } else if (scan.tail == ArchiveScan::Unfinished) {
        std::fprintf(stderr, "arc: %s: %s ignored (left by a run that did not finish)\n", cl.archive.c_str(),
                     scan.problem.c_str());
        if (!writeFiles)
            ++errors;
    }
    UniqueFd rootFd;
    std::string outDir = cl.outDir.empty() ? "." : cl.outDir;
    if (writeFiles) {
        if (!MakeDirs(outDir))
            throw RunError("cannot create " + outDir + ": " + std::strerror(errno));
        rootFd.Reset(open(outDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!rootFd.Valid())
            throw RunError("cannot open " + outDir + ": " + std::strerror(errno));
    }
    const int root = rootFd.Get();
    // Blocks are unpacked on -mtN threads, or one a core (up to
    // kDefaultThreads); stages inside a block get what the blocks leave.
    const unsigned threads =
        cl.threadsGiven ? cl.threads : std::clamp(std::thread::hardware_concurrency(), 1u, kDefaultThreads);
    StageEnv env;
    env.threads = threads;
    // -ld, or when it is not given, the default limit (ReadBlock), which
    // nothing in the archive raises.
    env.memDecompress = cl.memDecompressGiven ? cl.memDecompress : 0;
    // A chunk is held whole once unpacked, so one larger than -ld needs more
    // than -ld, however few bytes it was packed to.
    env.maxOutput = cl.memDecompressGiven ? cl.memDecompress : 0;
    // Outside programs' files lie in a folder of this run in the private
    // work folder, never among the unpacked files; those of runs killed
    // outright go first.
    RemoveStaleWorkFolders();
    TempDir stageWork;
    env.workDir = stageWork.path();
    // t takes a chunk that the packing run's -t unpacked and checked, when
    // the job's cache (ARC_CACHE_DIR) says so, from what it learnt then; x
    // writes the files, so it unpacks every chunk.
    std::unique_ptr<ChunkCache> cache = writeFiles ? nullptr : ChunkCache::FromEnvironment(false);
    const auto known = [&](const std::vector<ChunkPiece>& pieces, FileSink& sink) {
        Note("  cache: chunk verified when packed; not decoded again");
        sink.Known(pieces);
    };
    std::unique_ptr<SideBySide> side;
    size_t blockCount = 0;
    for (const PartInfo& part : scan.parts)
        blockCount += part.blocks.size();
    if (threads > 1 && blockCount > 1) {
        std::vector<BlockPlan> plan;
        // The blocks under way together keep within -ld, or within the
        // default limit: what one of them alone may use.
        uint64_t limit = cl.memDecompressGiven ? cl.memDecompress : 0;
        for (const PartInfo& part : scan.parts)
            for (const BlockEntry& b : part.blocks) {
                plan.push_back(PlanBlock(fd, part, b, cl));
                limit = std::max(limit, plan.back().ownLimit);
            }
        side =
            std::make_unique<SideBySide>(fd, std::move(plan), threads, limit, env, cl.archive, cache.get());
    }
    size_t blockIndex = 0;
    const std::set<std::string> clashes = Clashes(scan);
    size_t files = 0, good = 0, folders = 0, goodFolders = 0;
    uint64_t bytes = 0;
    std::map<std::string, FolderEntry> made;
    for (const PartInfo& part : scan.parts) {
        for (const BlockEntry& b : part.blocks) {
            FileSink sink(b, root, writeFiles, clashes, &errors);
            files += b.files.size();
            for (const FileEntry& f : b.files)
                bytes += f.size;
            try {
                sink.Start();
                const auto feed = [&](const Bytes& data) { sink.Feed(data); };
                const auto checked = [&](const std::vector<ChunkPiece>& pieces) { known(pieces, sink); };
                if (side)
                    side->Read(blockIndex, feed, checked);
                else
                    ReadBlock(fd, part, b, env, feed, cl.archive, cache.get(), checked);
            } catch (const RunError& e) {
                std::fprintf(stderr, "arc: %s\n", e.what());
                ++errors;
            } catch (const std::bad_alloc&) {
                std::fprintf(stderr, "arc: damaged data (impossible size)\n");
                ++errors;
            }
            ++blockIndex;
            sink.Finish();
            good += sink.Good();
        }
        folders += part.folders.size();
        UnpackFolders(part, root, writeFiles, &made, &goodFolders, &errors);
    }
    size_t goodLinks = 0;
    const size_t links = UnpackLinks(scan, root, writeFiles, clashes, &goodLinks, &errors);
    if (root >= 0)
        FinishFolders(root, made);
    rootFd.Reset();
    std::string folderText;
    if (folders)
        folderText = ", " + std::to_string(goodFolders) + " of " + std::to_string(folders) + " empty folders";
    if (links)
        folderText += ", " + std::to_string(goodLinks) + " of " + std::to_string(links) + " links";
    std::printf("%s %zu of %zu files (%llu bytes)%s%s\n", writeFiles ? "Unpacked" : "Tested", good, files,
                (unsigned long long)bytes, folderText.c_str(), errors ? ", with errors" : "");
    return errors ? 1 : 0;
}

int CommandList(const CommandLine& cl)
{
    // Each part is listed as it is read, so only one part's record is held
    // at a time (within -ld, or the default limit).
    size_t files = 0;
    uint64_t bytes = 0;
    int n = 0;
    ScanOptions options;
    options.memory = cl.memDecompressGiven ? cl.memDecompress : 0;
    options.onPart = [&](const PartInfo& part) {
        ++n;
        std::printf("Part %d, written %s, %llu bytes\n", n, TimeText(part.createdNs).c_str(),
                    (unsigned long long)(part.end - part.start));
        for (const BlockEntry& b : part.blocks) {
            std::printf("  Method %s\n", b.chain.empty() ? "stored" : Shown(b.chain).c_str());
            for (const FileEntry& f : b.files) {
                std::printf("%14llu  %s  %s\n", (unsigned long long)f.size, TimeText(f.mtimeNs).c_str(),
                            Shown(f.name).c_str());
                ++files;
                bytes += f.size;
            }
        }
        // Empty folders: no size column, so no reader takes them for files.
        for (const FolderEntry& f : part.folders)
            std::printf("  Folder %s  %s/\n", TimeText(f.mtimeNs).c_str(), Shown(f.name).c_str());
        // Links: no size column either; the target after " -> ".
        for (const LinkEntry& l : part.links)
            std::printf("  Link   %s  %s -> %s\n", TimeText(l.mtimeNs).c_str(), Shown(l.name).c_str(),
                        Shown(l.target).c_str());
    };
    ArchiveScan scan = ScanArchive(OpenArchive(cl.archive).Get(), cl.archive, options);
    std::printf("%zu files, %llu bytes, %d parts, archive %llu bytes\n", files, (unsigned long long)bytes, n,
                (unsigned long long)scan.fileSize);
    if (scan.tail != ArchiveScan::Clean) {
        std::fprintf(stderr, "arc: %s: %s\n", cl.archive.c_str(), scan.problem.c_str());
        return scan.tail == ArchiveScan::Damaged ? 1 : 0;
    }
    return 0;
}

} // namespace arc
