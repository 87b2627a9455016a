// A stand-in for res/arc in the command's terminal tests. Each run appends
// one line to the file named by ZEM_FAKEARC_LOG: its arguments, joined by
// blanks. Then, with ZEM_FAKEARC_REAL naming the real archiver, it becomes
// that archiver with the same arguments; with ZEM_FAKEARC_ENDLESS set, it
// waits until it is stopped; else it ends at once, having made nothing.
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (const char* log = std::getenv("ZEM_FAKEARC_LOG")) {
        std::string line;
        for (int i = 1; i < argc; ++i)
            line += (i > 1 ? " " : "") + std::string(argv[i]);
        line += '\n';
        const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, line.data(), line.size()) != ssize_t(line.size()))
            return 1;
        ::close(fd);
    }
    if (const char* real = std::getenv("ZEM_FAKEARC_REAL")) {
        ::execv(real, argv);
        return 127;
    }
    if (std::getenv("ZEM_FAKEARC_ENDLESS"))
        for (;;)
            ::pause();
    return 0;
}
