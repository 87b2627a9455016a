// The commands x (unpack into -dp), t (test) and l (list). Every checksum
// is checked; nothing is written outside the output folder: absolute names,
// ".." and links on the way are refused.
#include "cli.h"

#include "../external/external.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace arc {

bool SafeName(const std::string& name)
{
    if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos)
        return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        std::string c = name.substr(start, end - start);
        if (c.empty() || c == "." || c == "..")
            return false;
        start = end + 1;
    }
    return true;
}

namespace {

constexpr size_t kMaxNameBytes = 4095; // a whole stored name (PATH_MAX less its NUL)
constexpr size_t kMaxPartBytes = 255;  // one folder or file name (NAME_MAX)

// Why x refuses a stored name, or "" when it may be unpacked.
std::string NameProblem(const std::string& name)
{
    if (!SafeName(name))
        return "not a plain relative name";
    if (name.size() > kMaxNameBytes)
        return "name longer than " + std::to_string(kMaxNameBytes) + " bytes";
    size_t start = 0;
    while (start < name.size()) {
        size_t end = std::min(name.find('/', start), name.size());
        if (end - start > kMaxPartBytes)
            return "a part of the name is longer than " + std::to_string(kMaxPartBytes) + " bytes";
        start = end + 1;
    }
    return "";
}

// Stored names as printed: control bytes (a line break would add a line
// to the listing) are shown as \xHH.
std::string Shown(const std::string& name)
{
    std::string out;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out;
}

// Names of files that are also the folder of another entry (or an empty
// folder): no unpacking can make both, so t and x refuse the file.
std::set<std::string> Clashes(const ArchiveScan& scan)
{
    std::set<std::string> folders;
    auto addParents = [&](const std::string& name) {
        for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
            folders.insert(name.substr(0, slash));
    };
    for (const PartInfo& part : scan.parts) {
        for (const BlockEntry& b : part.blocks)
            for (const FileEntry& f : b.files)
                if (SafeName(f.name))
                    addParents(f.name);
        for (const FolderEntry& f : part.folders)
            if (SafeName(f.name)) {
                addParents(f.name);
                folders.insert(f.name);
            }
    }
    std::set<std::string> clashes;
    for (const PartInfo& part : scan.parts)
        for (const BlockEntry& b : part.blocks)
            for (const FileEntry& f : b.files)
                if (folders.count(f.name))
                    clashes.insert(f.name);
    return clashes;
}

// The names this run has unpacked so far.
std::set<std::string>& WrittenThisRun()
{
    static std::set<std::string> names;
    return names;
}

// renameat that fails with EEXIST when the target exists, links included.
bool RenameNoReplaceAt(int fromDir, const char* from, int toDir, const char* to)
{
#ifdef SYS_renameat2
    if (syscall(SYS_renameat2, fromDir, from, toDir, to, 1u /* RENAME_NOREPLACE */) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif
    // File systems without the flag: a hard link never replaces anything.
    if (linkat(fromDir, from, toDir, to, 0) != 0)
        return false;
    unlinkat(fromDir, from, 0);
    return true;
}

// Opens (creating) the folders of `name` below root without following
// links; returns the folder's descriptor (invalid, errno set, on failure)
// and sets *leaf.
UniqueFd OpenParent(int root, const std::string& name, std::string* leaf)
{
    UniqueFd cur(fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (!cur.Valid())
        return cur;
    size_t start = 0;
    for (;;) {
        size_t slash = name.find('/', start);
        if (slash == std::string::npos) {
            *leaf = name.substr(start);
            return cur;
        }
        std::string c = name.substr(start, slash - start);
        UniqueFd next(openat(cur.Get(), c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.Valid() && errno == ENOENT) {
            if (mkdirat(cur.Get(), c.c_str(), 0755) != 0 && errno != EEXIST)
                return UniqueFd();
            next.Reset(openat(cur.Get(), c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        if (!next.Valid())
            return next;
        cur = std::move(next);
        start = slash + 1;
    }
}

// Opens the folder `name` below root without following links. With
// `create` the folder is made when missing (0700 until its own mode is set)
// and *made tells whether this call made it.
UniqueFd OpenFolder(int root, const std::string& name, bool create, bool* made)
{
    std::string leaf;
    UniqueFd dir = OpenParent(root, name, &leaf);
    if (!dir.Valid())
        return dir;
    *made = false;
    if (create) {
        if (mkdirat(dir.Get(), leaf.c_str(), 0700) == 0)
            *made = true;
        else if (errno != EEXIST)
            return UniqueFd();
    }
    return UniqueFd(openat(dir.Get(), leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

timespec StoredTime(int64_t ns)
{
    timespec t;
    t.tv_sec = time_t(ns / 1000000000);
    t.tv_nsec = long(ns % 1000000000);
    if (t.tv_nsec < 0) {
        t.tv_nsec += 1000000000;
        t.tv_sec -= 1;
    }
    return t;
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

bool MakeDirs(const std::string& path)
{
    std::string acc;
    size_t start = 0;
    if (!path.empty() && path[0] == '/')
        acc = "/";
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string c = path.substr(start, end - start);
        if (!c.empty()) {
            acc += c;
            if (mkdir(acc.c_str(), 0755) != 0 && errno != EEXIST)
                return false;
            acc += "/";
        }
        start = end + 1;
    }
    return true;
}

// Receives the unpacked bytes of one block and cuts them into its files.
class FileSink {
public:
    // Files are written in the run's work folder (workFd, at workPath, in
    // the output folder's file system) and renamed into place when whole, so
    // a run killed outright leaves nothing among the unpacked files; the
    // next run removes the dead run's work folder.
    FileSink(const BlockEntry& b, int root, int workFd, const std::string& workPath, bool write,
             const std::set<std::string>& clashes, int* errors)
        : b_(b), root_(root), workFd_(workFd), workPath_(workPath), write_(write), clashes_(clashes),
          errors_(errors)
    {
    }
    ~FileSink() { Abort(); }

    void Start()
    {
        while (idx_ < b_.files.size() && b_.files[idx_].size == 0) {
            Open();
            Close();
        }
        if (idx_ < b_.files.size())
            Open();
    }

    void Feed(const Bytes& data)
    {
        size_t off = 0;
        while (off < data.size()) {
            if (idx_ >= b_.files.size())
                throw RunError("damaged block: more data than its files");
            const FileEntry& f = b_.files[idx_];
            size_t take = size_t(std::min<uint64_t>(f.size - done_, data.size() - off));
            crc_ = Crc32(data.data() + off, take, crc_);
            if (fd_.Valid()) {
                try {
                    WriteAll(fd_.Get(), data.data() + off, take, f.name);
                } catch (const RunError& e) {
                    Report(e.what());
                    Abort();
                }
            }
            done_ += take;
            off += take;
            if (done_ == f.size) {
                Close();
                while (idx_ < b_.files.size() && b_.files[idx_].size == 0) {
                    Open();
                    Close();
                }
                if (idx_ < b_.files.size())
                    Open();
            }
        }
    }

    // The block ended early (damaged data): what is still open is lost.
    void Finish()
    {
        if (idx_ < b_.files.size()) {
            for (size_t i = idx_; i < b_.files.size(); ++i)
                Report(Shown(b_.files[i].name) + ": not unpacked (damaged data)");
            Abort();
            idx_ = b_.files.size();
        }
    }

    size_t Good() const { return good_; }

private:
    void Report(const std::string& what)
    {
        std::fprintf(stderr, "arc: %s\n", what.c_str());
        ++*errors_;
    }

    void Open()
    {
        const FileEntry& f = b_.files[idx_];
        done_ = 0;
        crc_ = 0;
        // t refuses exactly what x refuses.
        std::string why = NameProblem(f.name);
        if (why.empty() && clashes_.count(f.name))
            why = "the name is also the folder of another entry";
        refused_ = !why.empty();
        if (refused_) {
            Report("refusing to write " + Shown(f.name) + ": " + why);
            return;
        }
        if (!write_)
            return;
        dir_ = OpenParent(root_, f.name, &leaf_);
        if (!dir_.Valid()) {
            Report("cannot create the folder of " + Shown(f.name) + ": " + std::strerror(errno));
            return;
        }
        static uint64_t serial = 0;
        temp_ = "f" + std::to_string(++serial);
        // A run stopped by a signal removes the half-written file.
        SetUndoUnlink(workPath_ + "/" + temp_);
        fd_.Reset(
            openat(workFd_, temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd_.Valid()) {
            Report("cannot create " + Shown(f.name) + ": " + std::strerror(errno));
            dir_.Reset();
        }
        if (fd_.Valid() && std::getenv("ARC_STOP_WHILE_UNPACKING"))
            raise(SIGSTOP); // lets the tests stop a run half-way
    }

    void Close()
    {
        const FileEntry& f = b_.files[idx_];
        bool ok = crc_ == f.crc && !refused_;
        if (crc_ != f.crc)
            Report(Shown(f.name) + ": checksum mismatch (damaged data)");
        if (fd_.Valid()) {
            if (ok) {
                fchmod(fd_.Get(), mode_t(f.mode & 0777));
                timespec times[2];
                times[0].tv_sec = time(nullptr);
                times[0].tv_nsec = 0;
                times[1] = StoredTime(f.mtimeNs);
                futimens(fd_.Get(), times);
            }
            if (!fd_.Close() && ok) {
                Report("cannot write " + Shown(f.name) + ": " + std::strerror(errno));
                ok = false;
            }
            // Nothing that stood at the name before this run is replaced: a
            // file the user has there stays, and the run reports the clash.
            // A name stored again in a later part (a newer copy added by -u)
            // replaces what this run wrote for it.
            const bool again = WrittenThisRun().count(f.name) != 0;
            if (ok && again && renameat(workFd_, temp_.c_str(), dir_.Get(), leaf_.c_str()) != 0) {
                Report("cannot create " + Shown(f.name) + ": " + std::strerror(errno));
                ok = false;
            } else if (ok && !again &&
                       !RenameNoReplaceAt(workFd_, temp_.c_str(), dir_.Get(), leaf_.c_str())) {
                if (errno == EEXIST)
                    Report(Shown(f.name) + ": a file of that name exists; not overwritten");
                else
                    Report("cannot create " + Shown(f.name) + ": " + std::strerror(errno));
                ok = false;
            }
            if (ok)
                WrittenThisRun().insert(f.name);
            else
                unlinkat(workFd_, temp_.c_str(), 0);
            ClearUndo();
            dir_.Reset();
        } else if (write_) {
            ok = false;
        }
        if (ok)
            ++good_;
        ++idx_;
    }

    void Abort()
    {
        if (fd_.Valid()) {
            fd_.Reset();
            unlinkat(workFd_, temp_.c_str(), 0);
            ClearUndo();
        }
        dir_.Reset();
    }

    const BlockEntry& b_;
    int root_;
    int workFd_;
    std::string workPath_;
    bool write_;
    const std::set<std::string>& clashes_;
    int* errors_;
    bool refused_ = false;
    size_t idx_ = 0, good_ = 0;
    uint64_t done_ = 0;
    uint32_t crc_ = 0;
    UniqueFd fd_, dir_;
    std::string leaf_, temp_;
};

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
    ArchiveScan scan = ScanArchive(fd, cl.archive);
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
    std::unique_ptr<TempDir> fileWork;
    UniqueFd work;
    if (writeFiles) {
        if (!MakeDirs(outDir))
            throw RunError("cannot create " + outDir + ": " + std::strerror(errno));
        rootFd.Reset(open(outDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!rootFd.Valid())
            throw RunError("cannot open " + outDir + ": " + std::strerror(errno));
        // Half-written files lie in a hidden work folder of the output
        // folder; the work folders of runs that were killed go first.
        RemoveStaleTempDirs(outDir);
        fileWork = std::make_unique<TempDir>(outDir);
        work.Reset(open(fileWork->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!work.Valid())
            throw RunError("cannot open " + fileWork->path() + ": " + std::strerror(errno));
    }
    const int root = rootFd.Get(), workFd = work.Get();
    StageEnv env;
    env.threads = cl.threads;
    // -ld, or when it is not given, the default limit raised by what each
    // block's methods declare (ReadBlock).
    env.memDecompress = cl.memDecompressGiven ? cl.memDecompress : 0;
    // Outside the output folder, so that nothing of ours is ever left among
    // the unpacked files.
    const char* tmp = std::getenv("TMPDIR");
    const std::string tmpDir = tmp && *tmp ? tmp : "/tmp";
    RemoveStaleTempDirs(tmpDir);
    TempDir stageWork(tmpDir);
    env.workDir = stageWork.path();
    const std::set<std::string> clashes = Clashes(scan);
    size_t files = 0, good = 0, folders = 0, goodFolders = 0;
    uint64_t bytes = 0;
    std::map<std::string, FolderEntry> made;
    for (const PartInfo& part : scan.parts) {
        for (const BlockEntry& b : part.blocks) {
            FileSink sink(b, root, workFd, fileWork ? fileWork->path() : "", writeFiles, clashes, &errors);
            files += b.files.size();
            for (const FileEntry& f : b.files)
                bytes += f.size;
            try {
                sink.Start();
                ReadBlock(
                    fd, part, b, env, [&](const Bytes& data) { sink.Feed(data); }, cl.archive);
            } catch (const RunError& e) {
                std::fprintf(stderr, "arc: %s\n", e.what());
                ++errors;
            } catch (const std::bad_alloc&) {
                std::fprintf(stderr, "arc: damaged data (impossible size)\n");
                ++errors;
            }
            sink.Finish();
            good += sink.Good();
        }
        folders += part.folders.size();
        UnpackFolders(part, root, writeFiles, &made, &goodFolders, &errors);
    }
    if (root >= 0)
        FinishFolders(root, made);
    rootFd.Reset();
    work.Reset();
    fileWork.reset();
    std::string folderText;
    if (folders)
        folderText = ", " + std::to_string(goodFolders) + " of " + std::to_string(folders) + " empty folders";
    std::printf("%s %zu of %zu files (%llu bytes)%s%s\n", writeFiles ? "Unpacked" : "Tested", good, files,
                (unsigned long long)bytes, folderText.c_str(), errors ? ", with errors" : "");
    return errors ? 1 : 0;
}

int CommandList(const CommandLine& cl)
{
    ArchiveScan scan = ScanArchive(OpenArchive(cl.archive).Get(), cl.archive);
    size_t files = 0;
    uint64_t bytes = 0;
    int n = 0;
    for (const PartInfo& part : scan.parts) {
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
    }
    std::printf("%zu files, %llu bytes, %d parts, archive %llu bytes\n", files, (unsigned long long)bytes, n,
                (unsigned long long)scan.fileSize);
    if (scan.tail != ArchiveScan::Clean) {
        std::fprintf(stderr, "arc: %s: %s\n", cl.archive.c_str(), scan.problem.c_str());
        return scan.tail == ArchiveScan::Damaged ? 1 : 0;
    }
    return 0;
}

} // namespace arc
