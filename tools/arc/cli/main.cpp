// arc: a multi-method archiver.
//   arc a [switches] ARCHIVE [masks] [-x@LIST...] [@LIST...]
//   arc x ARCHIVE [-dpDIR]     arc t ARCHIVE     arc l ARCHIVE
//   arc j ARCHIVE SOURCE
//   arc [-h | --help]: the usage, exit status 0
// Exit status: 0 done, 1 failed (nothing written or kept), 2 bad command line
// or method (nothing written).
#include "cli.h"

#include "../common/tempdir.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace arc {

namespace {
// State read by OnSignal is kept in flags and a fixed buffer, since a handler must not allocate;
// g_undoFd below 0 means no truncation is pending.
volatile sig_atomic_t g_undoFd = -1;
volatile off_t g_undoLength = 0;
char g_undoPath[4096];
volatile sig_atomic_t g_undoPathSet = 0;
volatile sig_atomic_t g_undoDirFd = AT_FDCWD; // the folder g_undoPath is relative to

// Undoes the pending step, removes temporary folders and exits with 128 plus the signal number,
// e.g. 130 for SIGINT; _exit skips atexit handlers and stream flushing.
void OnSignal(int sig)
{
    if (g_undoFd >= 0) {
        // Cuts the archive back to where this run began writing, and the sync makes that cut
        // durable.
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
    // The length is stored before the descriptor, so the handler never pairs the new descriptor
    // with an old length.
    g_undoLength = off_t(length);
    g_undoFd = fd;
}

void SetUndoUnlink(const std::string& path) { SetUndoUnlinkAt(AT_FDCWD, path); }

void SetUndoUnlinkAt(int dirFd, const std::string& name)
{
    // The flag is cleared first so a signal during the copy does not unlink a half-copied name; a
    // name that does not fit the buffer with its terminator leaves no undo at all.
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
    // The same handler covers interrupt, termination, hangup, quit and exceeding the file size
    // limit.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ})
        sigaction(sig, &sa, nullptr);
    // With SIGPIPE ignored, writing to a closed pipe fails with EPIPE instead of ending the run
    // without its undo.
    signal(SIGPIPE, SIG_IGN);
}

namespace {

// What arc with no arguments, -h or --help prints (README.md has the whole story).
constexpr char Usage[] =
    "Usage: arc COMMAND [switches] ARCHIVE ...\n"
    "  arc a [switches] ARCHIVE [MASK...] [-x@LIST...] [@LIST...]   add a part (pack)\n"
    "  arc x ARCHIVE [-dpDIR] [-mtN] [-ldNmb]                        unpack\n"
    "  arc t ARCHIVE [-mtN] [-ldNmb]                                 test\n"
    "  arc l ARCHIVE                                                 list\n"
    "  arc j ARCHIVE SOURCE                                          join SOURCE's parts\n"
    "Switches:\n"
    "  -m=CHAIN, -mx, -m0   method: a chain (stage+stage, stage = name:param:param),\n"
    "                       the content-chosen preset (default), or store\n"
    "  -mc:A/B              in the -mx preset, stage A becomes B\n"
    "  -r                   recurse into folders     -ep1   names relative to the mask\n"
    "  -u                   only new or newer files  -t     test the new part\n"
    "  --append             add a part, creating the archive when missing\n"
    "  --need               print the memory this a would hold, in bytes; write nothing\n"
    "  -lcNmb, -ldNmb       memory limits of packing and unpacking\n"
    "  -mtN                 threads                  -dpDIR output folder of x\n"
    "  -di                  print methods, sizes and times per block\n"
    "  @LIST, -x@LIST       include / exclude the masks of a list file\n"
    "  -h, --help           print this help\n"
    "Exit status: 0 done, 1 failed (nothing written or kept), 2 bad command line or\n"
    "method (nothing written).\n";

bool AsksForHelp(const std::vector<std::string>& args)
{
    // No arguments at all also prints the usage, with exit status 0.
    if (args.empty())
        return true;
    for (const std::string& a : args)
        if (a == "-h" || a == "--help")
            return true;
    return false;
}

} // namespace

} // namespace arc

int main(int argc, char** argv)
{
    using namespace arc;
    // Handlers are installed before anything is written, so any later stop can undo its step.
    InstallSignalHandlers();
    std::vector<std::string> args(argv + 1, argv + argc);
    if (AsksForHelp(args)) {
        std::fputs(Usage, stdout);
        return 0;
    }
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
        // Every command other than a, x, t and j falls through to CommandList.
        return CommandList(cl);
    } catch (const UserError& e) {
        std::fprintf(stderr, "arc: %s\n", e.what());
        // A bad command line or method gives status 2; the handlers below give 1 for a failed run.
        return 2;
    } catch (const RunError& e) {
        std::fprintf(stderr, "arc: %s\n", e.what());
        return 1;
    } catch (const std::bad_alloc&) {
        // bad_alloc is caught before std::exception so it prints a fixed message.
        std::fprintf(stderr, "arc: out of memory\n");
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "arc: %s\n", e.what());
        return 1;
    }
}
