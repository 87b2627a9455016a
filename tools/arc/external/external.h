#pragma once
// Outside programs (7-Zip's 7zz, zpaq): found on PATH, started with an
// argument vector (never a shell), input from /dev/null so no run can wait
// for input.
#include <string>
#include <vector>

namespace arc {

// The full path of a program on PATH, or "" when there is none.
std::string FindProgram(const std::string& name);

// Starts argv[0] (a full path) in the folder cwd with stdout written to
// stdoutPath ("" = /dev/null) and stderr to /dev/null; waits for it.
// Returns its exit status, or -1 when it could not be started or was killed.
int RunProgram(const std::vector<std::string>& argv, const std::string& cwd, const std::string& stdoutPath);

// A private temporary folder below base, removed with its files when the
// object goes (and by the signal handler when the run is stopped).
class TempDir {
public:
    explicit TempDir(const std::string& base);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Removes every temporary folder still registered; safe in a signal handler.
void RemoveTempDirsNow();

// Removes the temporary folders in dir that runs which no longer exist
// left behind (killed outright).
void RemoveStaleTempDirs(const std::string& dir);

} // namespace arc
