// An outside program between two of our buffers: input written to its stdin,
// stdout read as it comes, both at once (poll), so neither side waits for
// the other. Started with an argument vector, never through a shell.
#include "precomp.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace arc::precomp {

bool RunOnPipe(const std::vector<std::string>& argv, const uint8_t* input, size_t size,
               const std::function<bool(const uint8_t*, size_t)>& sink)
{
    // The input goes through a socket so that a program that stops reading
    // gives EPIPE on send (MSG_NOSIGNAL) instead of a SIGPIPE.
    int in[2], out[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0)
        return false;
    UniqueFd inFd(in[0]), childIn(in[1]);
    if (pipe2(out, O_CLOEXEC) != 0)
        return false;
    UniqueFd outFd(out[0]), childOut(out[1]);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, childIn.Get(), 0);
    posix_spawn_file_actions_adddup2(&fa, childOut.Get(), 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    childIn.Reset();
    childOut.Reset();
    if (rc != 0)
        return false;
    shutdown(inFd.Get(), SHUT_RD);

    bool ok = true;
    size_t sent = 0;
    if (size == 0)
        inFd.Reset();
    uint8_t buf[1 << 16];
    while (outFd.Valid()) {
        pollfd fds[2];
        int nfds = 0;
        fds[nfds++] = {outFd.Get(), POLLIN, 0};
        if (inFd.Valid())
            fds[nfds++] = {inFd.Get(), POLLOUT, 0};
        if (poll(fds, nfds, -1) < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        if (inFd.Valid() && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t w = send(inFd.Get(), input + sent, std::min<size_t>(size - sent, 1 << 16),
                             MSG_NOSIGNAL | MSG_DONTWAIT);
            if (w > 0)
                sent += size_t(w);
            if ((w < 0 && errno != EAGAIN && errno != EINTR) || sent == size) {
                ok = ok && sent == size;
                inFd.Reset();
            }
        }
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            ssize_t r = read(outFd.Get(), buf, sizeof buf);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0) {
                ok = ok && r == 0;
                break;
            }
            if (!sink(buf, size_t(r))) {
                ok = false;
                break;
            }
        }
    }
    inFd.Reset();
    outFd.Reset();
    if (!ok)
        kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace arc::precomp
