/*
 * Answers whether standard error and output are terminals and how wide the terminal is, and turns
 * SIGINT, SIGTERM and SIGHUP into calls on an event loop's thread through a self-pipe. The signal
 * handler only writes the signal number into a non-blocking pipe; a socket notifier owned by the
 * context drains it and calls the stored handler. WatchStopSignals creates the pipe before
 * installing OnSignal, so the handler never writes to an unopened descriptor.
 */
#include "platform/terminal.h"

#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {
namespace {

// The self-pipe: the handler only writes the signal number, the notifier
// reads it on the event loop's thread.
int pipeFds[2] = {-1, -1};
QPointer<QSocketNotifier> notifier;
std::function<void(int)> stopHandler;

extern "C" void OnSignal(int signal)
{
    // The write may change errno, and the interrupted code may still be reading it.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    // A full pipe means a stop is already waiting to be read.
    [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &byte, 1);
    errno = saved;
}

void SetAction(void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Slow system calls cut short by a stop signal are restarted instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

} // namespace

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }
bool StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

int TerminalColumns()
{
    // Standard error is asked first, then standard output.
    for (const int fd : {STDERR_FILENO, STDOUT_FILENO}) {
        struct winsize size = {};
        if (::isatty(fd) == 1 && ::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
            return size.ws_col;
    }
    return 0;
}

void WatchStopSignals(QObject* context, std::function<void(int)> onStop)
{
    if (!onStop) {
        SetAction(SIG_DFL);
        delete notifier;
        stopHandler = nullptr;
        return;
    }
    // The pipe is made once and kept for later calls; if it cannot be made, no handler is
    // installed.
    if (pipeFds[0] < 0 && ::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        pipeFds[0] = pipeFds[1] = -1;
        return;
    }
    stopHandler = std::move(onStop);
    // Only one notifier at a time watches the read end.
    delete notifier;
    notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [] {
        unsigned char byte = 0;
        // Each byte is one signal, so two quick signals give two calls.
        while (::read(pipeFds[0], &byte, 1) == 1) {
            if (stopHandler)
                stopHandler(byte);
        }
    });
    SetAction(OnSignal);
}

} // namespace platform
