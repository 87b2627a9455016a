#include "process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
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
[[noreturn]] void RunChild(char* const* args, const char* cwd, int fdIn, int fdOut,
                           const ProgramLimits& limits)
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
                size_t room =
                    size_t(std::min<uint64_t>(1 << 20, maxOutput + 1 - std::min<uint64_t>(at, maxOutput)));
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

} // namespace arc
