// arc: a multi-method archiver.
//   arc a [switches] ARCHIVE [masks] [-x@LIST...] [@LIST...]
//   arc x ARCHIVE [-dpDIR]     arc t ARCHIVE     arc l ARCHIVE
//   arc j ARCHIVE SOURCE
// Exit status: 0 done, 1 failed (nothing written or kept), 2 bad command line
// or method (nothing written).
#include "cli.h"

#include "../external/external.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace arc {

namespace {
volatile sig_atomic_t g_undoFd = -1;
volatile off_t g_undoLength = 0;
char g_undoPath[4096];
volatile sig_atomic_t g_undoPathSet = 0;
volatile sig_atomic_t g_undoDirFd = AT_FDCWD; // the folder g_undoPath is relative to

void OnSignal(int sig)
{
    if (g_undoFd >= 0) {
        if (ftruncate(g_undoFd, g_undoLength) == 0)
            fdatasync(g_undoFd);
    }
    if (g_undoPathSet)
        unlinkat(g_undoDirFd, g_undoPath, 0);
    RemoveTempDirsNow();
    _exit(128 + sig);
}
} // namespace

void SetUndoTruncate(int fd, uint64_t length)
{
    g_undoLength = off_t(length);
    g_undoFd = fd;
}

void SetUndoUnlink(const std::string& path) { SetUndoUnlinkAt(AT_FDCWD, path); }

void SetUndoUnlinkAt(int dirFd, const std::string& name)
{
    g_undoPathSet = 0;
    if (name.size() < sizeof g_undoPath) {
        std::memcpy(g_undoPath, name.c_str(), name.size() + 1);
        g_undoDirFd = dirFd;
        g_undoPathSet = 1;
    }
}

void ClearUndo()
{
    g_undoFd = -1;
    g_undoPathSet = 0;
}

void InstallSignalHandlers()
{
    struct sigaction sa = {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ})
        sigaction(sig, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

} // namespace arc

int main(int argc, char** argv)
{
    using namespace arc;
    InstallSignalHandlers();
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        CommandLine cl = ParseCommandLine(args);
        if (cl.command == "a")
            return CommandAdd(cl);
        if (cl.command == "x")
            return CommandExtract(cl, true);
        if (cl.command == "t")
            return CommandExtract(cl, false);
        if (cl.command == "j")
            return CommandJoin(cl);
        return CommandList(cl);
    } catch (const UserError& e) {
        std::fprintf(stderr, "arc: %s\n", e.what());
        return 2;
    } catch (const RunError& e) {
        std::fprintf(stderr, "arc: %s\n", e.what());
        return 1;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "arc: out of memory\n");
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "arc: %s\n", e.what());
        return 1;
    }
}
