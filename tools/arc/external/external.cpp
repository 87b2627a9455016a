#include "external.h"

#include "../common/util.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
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

int RunProgram(const std::vector<std::string>& argv, const std::string& cwd, const std::string& stdoutPath,
               const ProgramLimits& limits)
{
    // Everything the child needs is made ready before the fork: between
    // fork and exec only async-signal-safe calls are made.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const char* out = stdoutPath.empty() ? "/dev/null" : stdoutPath.c_str();
    const int outFlags = stdoutPath.empty() ? O_WRONLY : O_WRONLY | O_CREAT | O_TRUNC;

    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int o = open(out, outFlags, 0600);
        int e = open("/dev/null", O_WRONLY);
        if (in < 0 || o < 0 || e < 0 || dup2(in, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0)
            _exit(127);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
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
        execve(args[0], args.data(), environ);
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (!WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

uint64_t FreeSpace(const std::string& path)
{
    struct statvfs vs;
    if (statvfs(path.c_str(), &vs) != 0)
        return ~0ull;
    return uint64_t(vs.f_bavail) * uint64_t(vs.f_frsize);
}

// Registered folders, kept in fixed storage for the signal handler.
namespace {
constexpr int kMaxDirs = 8;
char g_dirs[kMaxDirs][4096];
volatile sig_atomic_t g_dirUsed[kMaxDirs];

void RemoveTree(const char* path)
{
    DIR* d = opendir(path);
    if (d) {
        while (dirent* e = readdir(d)) {
            if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
                continue;
            char child[4096 + 256];
            std::snprintf(child, sizeof child, "%s/%s", path, e->d_name);
            struct stat st;
            if (lstat(child, &st) == 0 && S_ISDIR(st.st_mode))
                RemoveTree(child);
            else
                unlink(child);
        }
        closedir(d);
    }
    rmdir(path);
}
} // namespace

TempDir::TempDir(const std::string& base)
{
    std::string templ =
        (base.empty() ? std::string(".") : base) + "/.arc-work-" + std::to_string(getpid()) + "-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw RunError("cannot create a temporary folder in " + base + ": " + std::strerror(errno));
    path_ = buf.data();
    for (int i = 0; i < kMaxDirs; ++i)
        if (!g_dirUsed[i] && path_.size() < sizeof g_dirs[i]) {
            std::memcpy(g_dirs[i], path_.c_str(), path_.size() + 1);
            g_dirUsed[i] = 1;
            break;
        }
}

TempDir::~TempDir()
{
    for (int i = 0; i < kMaxDirs; ++i)
        if (g_dirUsed[i] && path_ == g_dirs[i])
            g_dirUsed[i] = 0;
    RemoveTree(path_.c_str());
}

void RemoveStaleTempDirs(const std::string& dir)
{
    DIR* d = opendir(dir.c_str());
    if (!d)
        return;
    const std::string prefix = ".arc-work-";
    std::vector<std::string> stale;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.rfind(prefix, 0) != 0)
            continue;
        size_t dash = name.find('-', prefix.size());
        if (dash == std::string::npos)
            continue;
        uint64_t pid;
        if (ParseUint(name.substr(prefix.size(), dash - prefix.size()), &pid) && kill(pid_t(pid), 0) != 0 &&
            errno == ESRCH)
            stale.push_back(dir + "/" + name);
    }
    closedir(d);
    for (const std::string& p : stale)
        RemoveTree(p.c_str());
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
    WriteWholeFile(tmp.File("d"), data);
    data.clear();
    data.shrink_to_fit();
    int rc = RunProgram(argv, tmp.path(), "");
    if (rc != 0)
        throw RunError(label + " failed (status " + std::to_string(rc) + ")");
    Bytes packed = ReadWholeFile(tmp.File(packedName));
    out->insert(out->end(), packed.begin(), packed.end());
}

Bytes UnpackThroughProgram(Bytes&& in, size_t head, uint64_t size, const std::string& workDir,
                           const std::vector<std::string>& argv, const std::string& packedName, bool toStdout,
                           const std::string& stage, const std::string& program, uint64_t memory)
{
    TempDir tmp(workDir);
    const uint64_t packed = in.size() - head;
    // Both the packed copy and the unpacked file lie in the work folder at once.
    const uint64_t room = FreeSpace(tmp.path());
    if (room != ~0ull && room < packed + size + (1 << 20))
        throw RunError(stage + ": not enough room for temporary files in " + workDir + " (needs " +
                       SizeText(packed + size) + ", " + SizeText(room) + " free)");
    WriteWholeFile(tmp.File(packedName), Bytes(in.begin() + long(head), in.end()));
    in.clear();
    in.shrink_to_fit();
    ProgramLimits limits;
    limits.memory = memory ? memory + kProgramOverhead : 0;
    // One byte more than expected is enough to tell damaged data.
    limits.fileSize = size + 1;
    limits.cpuSeconds = UnpackSeconds(size);
    int rc = RunProgram(argv, tmp.path(), toStdout ? tmp.File("d") : "", limits);
    if (rc != 0) {
        uint64_t left = FreeSpace(tmp.path());
        if (left != ~0ull && left < (1 << 20))
            throw RunError(stage + ": " + program + " ran out of room for temporary files in " + workDir);
        throw RunError(stage + ": damaged data, or more memory needed than the -ld limit (" + program +
                       (rc < 0 ? " stopped at its memory, time or size bound" : " status " + std::to_string(rc)) +
                       ")");
    }
    Bytes out = ReadWholeFile(tmp.File("d"));
    if (out.size() != size)
        throw RunError(stage + ": damaged data: wrong size");
    return out;
}

} // namespace arc
