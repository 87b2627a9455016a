#include "external.h"

#include "../common/util.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace arc {

std::string FindProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (dir.empty())
            dir = ".";
        std::string full = dir + "/" + name;
        if (access(full.c_str(), X_OK) == 0)
            return full;
        start = end + 1;
    }
    return "";
}

namespace {

// The child's side of a start: fdIn and fdOut become its standard input and
// output, stderr goes to /dev/null, then the bounds are set and argv runs.
// Only async-signal-safe calls are made here (the parent may have threads).
[[noreturn]] void RunChild(char* const* args, const char* cwd, int fdIn, int fdOut, const ProgramLimits& limits)
{
    int e = open("/dev/null", O_WRONLY);
    if (fdIn < 0 || fdOut < 0 || e < 0)
        _exit(127);
    // dup2 onto itself would keep the close-on-exec flag.
    for (auto [fd, target] : {std::pair{fdIn, 0}, std::pair{fdOut, 1}, std::pair{e, 2}}) {
        if (fd == target ? fcntl(fd, F_SETFD, 0) < 0 : dup2(fd, target) < 0)
            _exit(127);
    }
    if (cwd && chdir(cwd) != 0)
        _exit(127);
    if (limits.memory) {
        rlimit rl = {rlim_t(limits.memory), rlim_t(limits.memory)};
        setrlimit(RLIMIT_AS, &rl);
    }
    if (limits.fileSize) {
        rlimit rl = {rlim_t(limits.fileSize), rlim_t(limits.fileSize)};
        setrlimit(RLIMIT_FSIZE, &rl);
    }
    if (limits.cpuSeconds) {
        rlimit rl = {rlim_t(limits.cpuSeconds), rlim_t(limits.cpuSeconds + 5)};
        setrlimit(RLIMIT_CPU, &rl);
    }
    signal(SIGXFSZ, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(args[0], args, environ);
    _exit(127);
}

std::vector<char*> ArgPointers(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

// The exit status of pid once it has ended, or -1 when it was killed.
int WaitFor(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (!WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace

int RunProgram(const std::vector<std::string>& argv, const std::string& cwd, const std::string& stdoutPath,
               const ProgramLimits& limits)
{
    // Everything the child needs is made ready before the fork.
    std::vector<char*> args = ArgPointers(argv);
    const char* out = stdoutPath.empty() ? "/dev/null" : stdoutPath.c_str();
    const int outFlags = stdoutPath.empty() ? O_WRONLY : O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
    UniqueFd in(open("/dev/null", O_RDONLY | O_CLOEXEC));
    UniqueFd o(open(out, outFlags | O_CLOEXEC, 0600));
    pid_t pid = in.Valid() && o.Valid() ? fork() : -1;
    if (pid == 0)
        RunChild(args.data(), cwd.empty() ? nullptr : cwd.c_str(), in.Get(), o.Get(), limits);
    in.Reset();
    o.Reset();
    return pid < 0 ? -1 : WaitFor(pid);
}

int RunProgramPiped(const std::vector<std::string>& argv, const std::string& cwd, const Bytes* input,
                    Bytes* output, uint64_t maxOutput, const ProgramLimits& limits)
{
    std::vector<char*> args = ArgPointers(argv);
    // [0] reads, [1] writes; the child's ends are closed in the parent
    // once it runs.
    UniqueFd inPipe[2], outPipe[2];
    UniqueFd devNullIn, devNullOut;
    auto makePipe = [](UniqueFd* ends) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        ends[0].Reset(fds[0]);
        ends[1].Reset(fds[1]);
        return true;
    };
    auto closeAll = [&]() {
        for (UniqueFd* fd : {&inPipe[0], &inPipe[1], &outPipe[0], &outPipe[1], &devNullIn, &devNullOut})
            fd->Reset();
    };
    bool ready = true;
    if (input) {
        ready = ready && makePipe(inPipe);
    } else {
        devNullIn.Reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
        ready = ready && devNullIn.Valid();
    }
    if (output) {
        ready = ready && makePipe(outPipe);
    } else {
        devNullOut.Reset(open("/dev/null", O_WRONLY | O_CLOEXEC));
        ready = ready && devNullOut.Valid();
    }
    pid_t pid = ready ? fork() : -1;
    if (pid == 0)
        RunChild(args.data(), cwd.empty() ? nullptr : cwd.c_str(), input ? inPipe[0].Get() : devNullIn.Get(),
                 output ? outPipe[1].Get() : devNullOut.Get(), limits);
    if (pid < 0) {
        closeAll();
        return -1;
    }
    // The parent keeps the writing end of stdin and the reading end of stdout.
    for (UniqueFd* fd : {&inPipe[0], &outPipe[1], &devNullIn, &devNullOut})
        fd->Reset();
    // A program that stops reading its input must not end this one: SIGPIPE
    // is held back in this thread while it writes, and a pending one is
    // taken away again afterwards (EPIPE tells the same).
    sigset_t pipeSet, oldMask, pendingBefore;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &oldMask);
    sigpending(&pendingBefore);
    const bool pipeWasPending = sigismember(&pendingBefore, SIGPIPE) == 1;

    size_t written = 0;
    bool killed = false;
    if (inPipe[1].Valid()) {
        fcntl(inPipe[1].Get(), F_SETFL, O_NONBLOCK);
        if (input->empty())
            inPipe[1].Reset();
    }
    if (outPipe[0].Valid())
        fcntl(outPipe[0].Get(), F_SETFL, O_NONBLOCK);
    while (inPipe[1].Valid() || outPipe[0].Valid()) {
        pollfd fds[2];
        int n = 0;
        if (inPipe[1].Valid())
            fds[n++] = {inPipe[1].Get(), POLLOUT, 0};
        if (outPipe[0].Valid())
            fds[n++] = {outPipe[0].Get(), POLLIN, 0};
        if (poll(fds, nfds_t(n), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents)
                continue;
            if (fds[i].fd == inPipe[1].Get()) {
                ssize_t w = write(inPipe[1].Get(), input->data() + written,
                                  std::min<size_t>(input->size() - written, 1 << 20));
                if (w > 0)
                    written += size_t(w);
                if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input->size())
                    inPipe[1].Reset();
            } else {
                // Read in pieces of up to 1 MB, and never more than one byte
                // past the bound (that byte is enough to tell).
                size_t at = output->size();
                size_t room = size_t(std::min<uint64_t>(1 << 20, maxOutput + 1 - std::min<uint64_t>(at, maxOutput)));
                output->resize(at + room);
                ssize_t r = read(outPipe[0].Get(), output->data() + at, room);
                output->resize(at + size_t(std::max<ssize_t>(r, 0)));
                if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) {
                    outPipe[0].Reset();
                } else if (output->size() > maxOutput) {
                    kill(pid, SIGKILL);
                    killed = true;
                    closeAll();
                    break;
                }
            }
        }
    }
    closeAll();
    int rc = WaitFor(pid);
    sigset_t pending;
    sigpending(&pending);
    if (!pipeWasPending && sigismember(&pending, SIGPIPE) == 1) {
        timespec zero = {0, 0};
        sigtimedwait(&pipeSet, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    return killed ? -1 : rc;
}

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
        UniqueFd fd(openat(dirFd, candidate.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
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
        throw RunError(path + " is a link or not a folder; not used as a work folder (set TMPDIR to a folder of your own)");
    if (!fd.Valid() || fstat(fd.Get(), &st) != 0)
        throw RunError("cannot open the work folder " + path + ": " + std::strerror(errno));
    if (st.st_uid != geteuid())
        throw RunError(path + " belongs to another user; not used as a work folder (set TMPDIR to a folder of your own)");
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
    UniqueFd listFd(fd.Valid() ? fcntl(fd.Get(), F_DUPFD_CLOEXEC, 0) : -1);
    DIR* d = listFd.Valid() ? fdopendir(listFd.Get()) : nullptr;
    if (!d)
        return;
    listFd.Release(); // closedir closes it
    std::vector<std::string> stale;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.rfind(kWorkPrefix, 0) != 0)
            continue;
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
    closedir(d);
    for (const std::string& name : stale)
        RemoveTreeAt(fd.Get(), name.c_str());
}

void RemoveTempDirsNow()
{
    for (int i = 0; i < kMaxDirs; ++i)
        if (g_dirUsed[i]) {
            g_dirUsed[i] = 0;
            RemoveTree(g_dirs[i]);
        }
}

void PackThroughProgram(Bytes&& data, const std::string& workDir, const std::vector<std::string>& argv,
                        const std::string& packedName, const std::string& label, Bytes* out)
{
    TempDir tmp(workDir);
    const std::string input = tmp.File("d");
    WriteWholeFile(input, data);
    data.clear();
    data.shrink_to_fit();
    // A program that records the file's time writes the same bytes on every run.
    const timespec times[2] = {{kFixedFileTime, 0}, {kFixedFileTime, 0}};
    if (utimensat(AT_FDCWD, input.c_str(), times, 0) != 0)
        throw RunError("cannot set the time of " + input + ": " + std::strerror(errno));
    int rc = RunProgram(argv, tmp.path(), "");
    if (rc != 0)
        throw RunError(label + " failed (status " + std::to_string(rc) + ")");
    Bytes packed = ReadWholeFile(tmp.File(packedName));
    out->insert(out->end(), packed.begin(), packed.end());
}

void PackFromStdin(Bytes&& data, const std::string& workDir, const std::vector<std::string>& argv,
                   const std::string& packedName, const std::string& label, Bytes* out)
{
    TempDir tmp(workDir);
    int rc = RunProgramPiped(argv, tmp.path(), &data, nullptr, 0);
    data.clear();
    data.shrink_to_fit();
    if (rc != 0)
        throw RunError(label + " failed (status " + std::to_string(rc) + ")");
    Bytes packed = ReadWholeFile(tmp.File(packedName));
    out->insert(out->end(), packed.begin(), packed.end());
}

Bytes UnpackThroughProgram(Bytes&& in, size_t head, uint64_t size, const std::string& workDir,
                           const std::vector<std::string>& argv, const std::string& packedName,
                           const std::string& stage, const std::string& program, uint64_t memory)
{
    TempDir tmp(workDir);
    const uint64_t packed = in.size() - head;
    // Only the packed copy lies in the work folder; the unpacked bytes come
    // through a pipe.
    const uint64_t room = FreeSpace(tmp.path());
    if (room != ~0ull && room < packed + (1 << 20))
        throw RunError(stage + ": not enough room for temporary files in " + workDir + " (needs " +
                       SizeText(packed) + ", " + SizeText(room) + " free)");
    WriteWholeFile(tmp.File(packedName), Bytes(in.begin() + long(head), in.end()));
    in.clear();
    in.shrink_to_fit();
    ProgramLimits limits;
    limits.memory = memory ? memory + kProgramOverhead : 0;
    // Nothing but standard output is to be written; a file it might make
    // anyway is bounded like the output.
    limits.fileSize = size + 1;
    limits.cpuSeconds = UnpackSeconds(size);
    Bytes out;
    out.reserve(size_t(size));
    int rc = RunProgramPiped(argv, tmp.path(), nullptr, &out, size, limits);
    if (rc != 0)
        throw RunError(stage + ": damaged data, or more memory needed than the -ld limit (" + program +
                       (rc < 0 ? " stopped at its memory, time or size bound" : " status " + std::to_string(rc)) +
                       ")");
    if (out.size() != size)
        throw RunError(stage + ": damaged data: wrong size");
    return out;
}

} // namespace arc
