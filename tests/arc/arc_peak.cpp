// arc_peak PROGRAM ARGS...: runs PROGRAM (stdin /dev/null, stdout and stderr
// as they are), waits for it and prints on stderr "peak BYTES exit N": the
// peak resident set of the run (wait4's ru_maxrss, which covers the
// programs it waited for), then exits with its status. The archiver's need
// test runs res/arc through it because Linux counts, in a child's peak,
// what the process that started it held when it forked (or the whole of it,
// for a vfork): started from this small program, res/arc's peak is its own.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: arc_peak PROGRAM ARGS...\n");
        return 127;
    }
    const pid_t pid = fork();
    if (pid < 0)
        return 127;
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        if (in >= 0)
            dup2(in, 0);
        execv(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    rusage ru = {};
    while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::fprintf(stderr, "peak %lld exit %d\n", (long long)ru.ru_maxrss * 1024, code);
    return code;
}
