// Child program of the launcher tests. When ZEM_HELPER_OUT names a file, it
// writes there, each record ended by a NUL byte: its working folder, the
// target of its standard input, then argv[1], argv[2] ... When ZEM_HELPER_SAY
// is set, it prints that text on standard output and standard error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

int main(int argc, char** argv)
{
    if (const char* say = std::getenv("ZEM_HELPER_SAY")) {
        std::printf("%s (stdout)\n", say);
        std::fflush(stdout);
        std::fprintf(stderr, "%s (stderr)\n", say);
    }
    const char* out = std::getenv("ZEM_HELPER_OUT");
    if (!out)
        return 0;
    std::FILE* f = std::fopen(out, "wb");
    if (!f)
        return 1;
    char buffer[4096];
    const char* cwd = getcwd(buffer, sizeof buffer);
    std::string record = cwd ? cwd : "";
    std::fwrite(record.c_str(), 1, record.size() + 1, f);
    ssize_t n = readlink("/proc/self/fd/0", buffer, sizeof buffer - 1);
    buffer[n > 0 ? n : 0] = '\0';
    std::fwrite(buffer, 1, std::strlen(buffer) + 1, f);
    for (int i = 1; i < argc; ++i)
        std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, f);
    return std::fclose(f) == 0 ? 0 : 1;
}
