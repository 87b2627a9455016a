#include "tempdir.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace arc {

uint64_t FreeSpace(const std::string& path)
{
    struct statvfs vs;
    if (statvfs(path.c_str(), &vs) != 0)
        return ~0ull;
    return uint64_t(vs.f_bavail) * uint64_t(vs.f_frsize);
}

std::string RandomName(size_t length)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string out;
    uint8_t bytes[64];
    while (out.size() < length) {
        const ssize_t n = getrandom(bytes, sizeof bytes, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw RunError(std::string("cannot draw a random name: ") + std::strerror(errno));
        // 248 of 256 byte values map evenly onto the 62 letters; the rest
        // are drawn again.
        for (ssize_t i = 0; i < n && out.size() < length; ++i)
            if (bytes[i] < 248)
                out += kLetters[bytes[i] % 62];
    }
    return out;
}

UniqueFd CreateUniqueAt(int dirFd, const std::string& prefix, int flags, mode_t mode, std::string* name)
{
    // 12 letters of 62: 71 bits, so a name taken already is a planted one.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = prefix + RandomName(12);
        UniqueFd fd(
            openat(dirFd, candidate.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd.Valid() || errno != EEXIST) {
            *name = std::move(candidate);
            return fd;
        }
    }
    errno = EEXIST;
    return UniqueFd();
}

// Registered folders, kept in fixed storage for the signal handler.
namespace {
constexpr int kMaxDirs = 8;
char g_dirs[kMaxDirs][4096];
volatile sig_atomic_t g_dirUsed[kMaxDirs];
// Blocks unpacked side by side make and remove folders at once; the signal
// handler reads the table without it.
std::mutex g_dirsMutex;

// How deep below a work folder the clean-up goes (each level holds a
// descriptor and about 1.2 KB of stack); what lies deeper stays.
constexpr int kMaxTreeDepth = 256;

// Removes what the open folder fd holds: files, links and anything else
// that is not a folder are unlinked (a link is never followed), folders
// of this user are emptied the same way and removed, other users' folders
// stay. Only async-signal-safe calls: the signal handler uses it.
void EmptyFolder(int fd, int depth)
{
    char buf[1024];
    // Entries are removed while the folder is read, which may hide others
    // from that reading: it is read again until a pass removes nothing.
    for (bool removed = true; removed;) {
        removed = false;
        if (lseek(fd, 0, SEEK_SET) < 0)
            return;
        for (;;) {
            const ssize_t n = getdents64(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const dirent64* e = reinterpret_cast<const dirent64*>(buf + at);
                at += e->d_reclen;
                const char* name = e->d_name;
                if (!std::strcmp(name, ".") || !std::strcmp(name, ".."))
                    continue;
                struct stat st;
                if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                if (!S_ISDIR(st.st_mode)) {
                    removed = unlinkat(fd, name, 0) == 0 || removed;
                    continue;
                }
                if (st.st_uid != geteuid() || depth >= kMaxTreeDepth)
                    continue;
                const int child = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (child < 0)
                    continue;
                struct stat cs;
                // The folder looked at is the one opened (not one put in
                // its place since).
                if (fstat(child, &cs) == 0 && cs.st_dev == st.st_dev && cs.st_ino == st.st_ino)
                    EmptyFolder(child, depth + 1);
                close(child);
                removed = unlinkat(fd, name, AT_REMOVEDIR) == 0 || removed;
            }
        }
    }
}

// Removes the folder `name` in the open folder dirFd with everything in it,
// when it is a real folder of this user (not a link to one).
void RemoveTreeAt(int dirFd, const char* name)
{
    const int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    const bool ours = fstat(fd, &st) == 0 && st.st_uid == geteuid();
    if (ours)
        EmptyFolder(fd, 0);
    close(fd);
    if (ours)
        unlinkat(dirFd, name, AT_REMOVEDIR);
}

void RemoveTree(const char* path) { RemoveTreeAt(AT_FDCWD, path); }

const char kWorkPrefix[] = "work-";
} // namespace

std::string PrivateWorkFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/arc-" + std::to_string(geteuid());
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        throw RunError("cannot create the work folder " + path + ": " + std::strerror(errno));
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!fd.Valid() && (errno == ELOOP || errno == ENOTDIR))
        throw RunError(
            path +
            " is a link or not a folder; not used as a work folder (set TMPDIR to a folder of your own)");
    if (!fd.Valid() || fstat(fd.Get(), &st) != 0)
        throw RunError("cannot open the work folder " + path + ": " + std::strerror(errno));
    if (st.st_uid != geteuid())
        throw RunError(
            path +
            " belongs to another user; not used as a work folder (set TMPDIR to a folder of your own)");
    // Ours, so nobody else made it; only its mode is put right.
    if ((st.st_mode & 077) != 0 && fchmod(fd.Get(), 0700) != 0)
        throw RunError("cannot make the work folder " + path + " private: " + std::strerror(errno));
    return path;
}

TempDir::TempDir(const std::string& base)
{
    const std::string parent = base.empty() ? PrivateWorkFolder() : base;
    std::string templ = parent + "/" + kWorkPrefix + std::to_string(getpid()) + "-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw RunError("cannot create a temporary folder in " + parent + ": " + std::strerror(errno));
    path_ = buf.data();
    // The lock tells a later run's clean-up that this folder is in use; it
    // goes with the process, however it ends.
    lock_.Reset(open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (lock_.Valid())
        flock(lock_.Get(), LOCK_EX | LOCK_NB);
    std::lock_guard<std::mutex> lock(g_dirsMutex);
    for (int i = 0; i < kMaxDirs; ++i)
        if (!g_dirUsed[i] && path_.size() < sizeof g_dirs[i]) {
            std::memcpy(g_dirs[i], path_.c_str(), path_.size() + 1);
            g_dirUsed[i] = 1;
            break;
        }
}

TempDir::~TempDir()
{
    {
        std::lock_guard<std::mutex> lock(g_dirsMutex);
        for (int i = 0; i < kMaxDirs; ++i)
            if (g_dirUsed[i] && path_ == g_dirs[i])
                g_dirUsed[i] = 0;
    }
    RemoveTree(path_.c_str());
    lock_.Reset();
}

void RemoveStaleWorkFolders()
{
    std::string dir;
    try {
        dir = PrivateWorkFolder();
    } catch (const RunError&) {
        return; // the run that needs a work folder reports why there is none
    }
    UniqueFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.Valid())
        return;
    std::vector<std::string> stale;
    for (const std::string& name : NamesStartingWith(fd.Get(), kWorkPrefix)) {
        UniqueFd child(openat(fd.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st;
        if (!child.Valid() || fstat(child.Get(), &st) != 0 || st.st_uid != geteuid())
            continue;
        // A folder whose run still goes holds its lock; a run that has just
        // made its folder holds none yet, so the process named in it must
        // be gone as well (which is also all there is where locks do not
        // work).
        if (flock(child.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
            continue;
        const size_t dash = name.find('-', sizeof kWorkPrefix - 1);
        uint64_t pid;
        if (dash == std::string::npos ||
            !ParseUint(name.substr(sizeof kWorkPrefix - 1, dash - (sizeof kWorkPrefix - 1)), &pid) ||
            kill(pid_t(pid), 0) == 0 || errno != ESRCH)
            continue;
        stale.push_back(name);
    }
    for (const std::string& name : stale)
        RemoveTreeAt(fd.Get(), name.c_str());
}

std::vector<std::string> NamesStartingWith(int dirFd, const std::string& prefix)
{
    std::vector<std::string> names;
    UniqueFd listFd(dirFd >= 0 ? fcntl(dirFd, F_DUPFD_CLOEXEC, 0) : -1);
    DIR* d = listFd.Valid() ? fdopendir(listFd.Get()) : nullptr;
    if (!d)
        return names;
    listFd.Release(); // closedir closes it
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.rfind(prefix, 0) == 0)
            names.push_back(std::move(name));
    }
    closedir(d);
    return names;
}

void RemoveTempDirsNow()
{
    for (int i = 0; i < kMaxDirs; ++i)
        if (g_dirUsed[i]) {
            g_dirUsed[i] = 0;
            RemoveTree(g_dirs[i]);
        }
}

} // namespace arc
