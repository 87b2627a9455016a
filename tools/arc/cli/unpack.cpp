// The commands x (unpack into -dp), t (test) and l (list). Every checksum
// is checked; nothing is written outside the output folder: absolute names,
// ".." and links on the way are refused.
#include "cli.h"

#include "../external/external.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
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

// The names this run has unpacked so far.
std::set<std::string>& WrittenThisRun()
{
    static std::set<std::string> names;
    return names;
}

// renameat that fails with EEXIST when the target exists, links included.
bool RenameNoReplaceAt(int dir, const char* from, const char* to)
{
#ifdef SYS_renameat2
    if (syscall(SYS_renameat2, dir, from, dir, to, 1u /* RENAME_NOREPLACE */) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif
    // File systems without the flag: a hard link never replaces anything.
    if (linkat(dir, from, dir, to, 0) != 0)
        return false;
    unlinkat(dir, from, 0);
    return true;
}

// Opens (creating) the folders of `name` below root without following
// links; returns the folder's descriptor and sets *leaf.
int OpenParent(int root, const std::string& name, std::string* leaf)
{
    int cur = dup(root);
    size_t start = 0;
    for (;;) {
        size_t slash = name.find('/', start);
        if (slash == std::string::npos) {
            *leaf = name.substr(start);
            return cur;
        }
        std::string c = name.substr(start, slash - start);
        int next = openat(cur, c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT) {
            if (mkdirat(cur, c.c_str(), 0755) != 0 && errno != EEXIST) {
                close(cur);
                return -1;
            }
            next = openat(cur, c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        close(cur);
        if (next < 0)
            return -1;
        cur = next;
        start = slash + 1;
    }
}

// Opens the folder `name` below root without following links. With
// `create` the folder is made when missing (0700 until its own mode is set)
// and *made tells whether this call made it.
int OpenFolder(int root, const std::string& name, bool create, bool* made)
{
    std::string leaf;
    int dir = OpenParent(root, name, &leaf);
    if (dir < 0)
        return -1;
    *made = false;
    if (create) {
        if (mkdirat(dir, leaf.c_str(), 0700) == 0) {
            *made = true;
        } else if (errno != EEXIST) {
            int err = errno;
            close(dir);
            errno = err;
            return -1;
        }
    }
    int fd = openat(dir, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int err = errno;
    close(dir);
    errno = err;
    return fd;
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
        if (!SafeName(f.name)) {
            std::fprintf(stderr, "arc: refusing to make folder %s: not a plain relative name\n",
                         f.name.c_str());
            ++*errors;
            continue;
        }
        if (write) {
            bool created = false;
            int fd = OpenFolder(root, f.name, true, &created);
            if (fd < 0) {
                std::fprintf(stderr, "arc: cannot make folder %s: %s\n", f.name.c_str(),
                             std::strerror(errno));
                ++*errors;
                continue;
            }
            close(fd);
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
        int fd = OpenFolder(root, it->first, false, &created);
        if (fd < 0)
            continue;
        fchmod(fd, mode_t(it->second.mode & 0777));
        timespec times[2];
        times[0].tv_sec = time(nullptr);
        times[0].tv_nsec = 0;
        times[1] = StoredTime(it->second.mtimeNs);
        futimens(fd, times);
        close(fd);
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
    FileSink(const BlockEntry& b, int root, const std::string& rootPath, bool write, int* errors)
        : b_(b), root_(root), rootPath_(rootPath), write_(write), errors_(errors)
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
            if (fd_ >= 0) {
                try {
                    WriteAll(fd_, data.data() + off, take, f.name);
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
                Report(b_.files[i].name + ": not unpacked (damaged data)");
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
        if (!write_)
            return;
        if (!SafeName(f.name)) {
            Report("refusing to write " + f.name + ": not a plain relative name");
            return;
        }
        dir_ = OpenParent(root_, f.name, &leaf_);
        if (dir_ < 0) {
            Report("cannot create the folder of " + f.name + ": " + std::strerror(errno));
            return;
        }
        temp_ = "." + leaf_ + ".arcpart-" + std::to_string(getpid());
        // A run stopped by a signal removes the half-written file.
        size_t slash = f.name.rfind('/');
        SetUndoUnlink(rootPath_ + "/" + (slash == std::string::npos ? "" : f.name.substr(0, slash + 1)) +
                      temp_);
        fd_ = openat(dir_, temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            Report("cannot create " + f.name + ": " + std::strerror(errno));
            close(dir_);
            dir_ = -1;
        }
    }

    void Close()
    {
        const FileEntry& f = b_.files[idx_];
        bool ok = crc_ == f.crc;
        if (!ok)
            Report(f.name + ": checksum mismatch (damaged data)");
        if (fd_ >= 0) {
            if (ok) {
                fchmod(fd_, mode_t(f.mode & 0777));
                timespec times[2];
                times[0].tv_sec = time(nullptr);
                times[0].tv_nsec = 0;
                times[1] = StoredTime(f.mtimeNs);
                futimens(fd_, times);
            }
            if (close(fd_) != 0 && ok) {
                Report("cannot write " + f.name + ": " + std::strerror(errno));
                ok = false;
            }
            fd_ = -1;
            // Nothing that stood at the name before this run is replaced: a
            // file the user has there stays, and the run reports the clash.
            // A name stored again in a later part (a newer copy added by -u)
            // replaces what this run wrote for it.
            const bool again = WrittenThisRun().count(f.name) != 0;
            if (ok && again && renameat(dir_, temp_.c_str(), dir_, leaf_.c_str()) != 0) {
                Report("cannot create " + f.name + ": " + std::strerror(errno));
                ok = false;
            } else if (ok && !again && !RenameNoReplaceAt(dir_, temp_.c_str(), leaf_.c_str())) {
                if (errno == EEXIST)
                    Report(f.name + ": a file of that name exists; not overwritten");
                else
                    Report("cannot create " + f.name + ": " + std::strerror(errno));
                ok = false;
            }
            if (ok)
                WrittenThisRun().insert(f.name);
            else
                unlinkat(dir_, temp_.c_str(), 0);
            ClearUndo();
            close(dir_);
            dir_ = -1;
        } else if (write_) {
            ok = false;
        }
        if (ok)
            ++good_;
        ++idx_;
    }

    void Abort()
    {
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
            unlinkat(dir_, temp_.c_str(), 0);
            ClearUndo();
        }
        if (dir_ >= 0) {
            close(dir_);
            dir_ = -1;
        }
    }

    const BlockEntry& b_;
    int root_;
    std::string rootPath_;
    bool write_;
    int* errors_;
    size_t idx_ = 0, good_ = 0;
    uint64_t done_ = 0;
    uint32_t crc_ = 0;
    int fd_ = -1, dir_ = -1;
    std::string leaf_, temp_;
};

int OpenArchive(const std::string& name)
{
    int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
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
    int fd = OpenArchive(cl.archive);
    flock(fd, LOCK_SH | LOCK_NB); // only advisory; a writer holds LOCK_EX
    ArchiveScan scan;
    try {
        scan = ScanArchive(fd, cl.archive);
    } catch (...) {
        close(fd);
        throw;
    }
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
    int root = -1;
    std::string outDir = cl.outDir.empty() ? "." : cl.outDir;
    if (writeFiles) {
        if (!MakeDirs(outDir))
            throw RunError("cannot create " + outDir + ": " + std::strerror(errno));
        root = open(outDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (root < 0)
            throw RunError("cannot open " + outDir + ": " + std::strerror(errno));
    }
    StageEnv env;
    env.threads = cl.threads;
    // A stage that declares its need (the context-mixing coder) refuses a
    // block above -ld before allocating; without -ld nothing is refused.
    if (cl.memDecompressGiven)
        env.memDecompress = cl.memDecompress;
    // Outside the output folder, so that nothing of ours is ever left among
    // the unpacked files.
    const char* tmp = std::getenv("TMPDIR");
    TempDir work(tmp && *tmp ? tmp : "/tmp");
    env.workDir = work.path();
    size_t files = 0, good = 0, folders = 0, goodFolders = 0;
    uint64_t bytes = 0;
    std::map<std::string, FolderEntry> made;
    for (const PartInfo& part : scan.parts) {
        for (const BlockEntry& b : part.blocks) {
            FileSink sink(b, root, outDir, writeFiles, &errors);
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
    if (root >= 0) {
        FinishFolders(root, made);
        close(root);
    }
    close(fd);
    std::string folderText;
    if (folders)
        folderText = ", " + std::to_string(goodFolders) + " of " + std::to_string(folders) + " empty folders";
    std::printf("%s %zu of %zu files (%llu bytes)%s%s\n", writeFiles ? "Unpacked" : "Tested", good, files,
                (unsigned long long)bytes, folderText.c_str(), errors ? ", with errors" : "");
    return errors ? 1 : 0;
}

int CommandList(const CommandLine& cl)
{
    int fd = OpenArchive(cl.archive);
    ArchiveScan scan;
    try {
        scan = ScanArchive(fd, cl.archive);
    } catch (...) {
        close(fd);
        throw;
    }
    close(fd);
    size_t files = 0;
    uint64_t bytes = 0;
    int n = 0;
    for (const PartInfo& part : scan.parts) {
        ++n;
        std::printf("Part %d, written %s, %llu bytes\n", n, TimeText(part.createdNs).c_str(),
                    (unsigned long long)(part.end - part.start));
        for (const BlockEntry& b : part.blocks) {
            std::printf("  Method %s\n", b.chain.empty() ? "stored" : b.chain.c_str());
            for (const FileEntry& f : b.files) {
                std::printf("%14llu  %s  %s\n", (unsigned long long)f.size, TimeText(f.mtimeNs).c_str(),
                            f.name.c_str());
                ++files;
                bytes += f.size;
            }
        }
        // Empty folders: no size column, so no reader takes them for files.
        for (const FolderEntry& f : part.folders)
            std::printf("  Folder %s  %s/\n", TimeText(f.mtimeNs).c_str(), f.name.c_str());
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
