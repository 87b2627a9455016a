#include "external.h"

#include "../common/util.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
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

int RunProgram(const std::vector<std::string>& argv, const std::string& cwd, const std::string& stdoutPath)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (stdoutPath.empty())
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    else
        posix_spawn_file_actions_addopen(&fa, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    pid_t pid;
    int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (!WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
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
                           const std::string& stage, const std::string& program)
{
    TempDir tmp(workDir);
    WriteWholeFile(tmp.File(packedName), Bytes(in.begin() + long(head), in.end()));
    in.clear();
    in.shrink_to_fit();
    int rc = RunProgram(argv, tmp.path(), toStdout ? tmp.File("d") : "");
    if (rc != 0)
        throw RunError(stage + ": damaged data (" + program + " status " + std::to_string(rc) + ")");
    Bytes out = ReadWholeFile(tmp.File("d"));
    if (out.size() != size)
        throw RunError(stage + ": damaged data: wrong size");
    return out;
}

} // namespace arc
