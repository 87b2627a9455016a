#pragma once
// Outside programs (7-Zip's 7zz, zpaq): found on PATH, started with an
// argument vector (never a shell), input from /dev/null or from a pipe that
// is closed once written, so no run can wait for input.
#include "../common/util.h"

#include <cstdint>
#include <sys/types.h>
#include <string>
#include <vector>

namespace arc {

// The full path of a program on PATH, or "" when there is none.
std::string FindProgram(const std::string& name);

// Bounds set on a started program (0 = none): its address space and the
// largest file it may write (stdout included), in bytes, and its processor
// time in seconds (damaged data can send a decoder into an endless loop).
struct ProgramLimits {
    uint64_t memory = 0;
    uint64_t fileSize = 0;
    uint64_t cpuSeconds = 0;
};

// Processor time an outside decoder may take for `size` bytes of output:
// far more than the slowest level needs (zpaq -m5 unpacks about 1 MB/s).
inline uint64_t UnpackSeconds(uint64_t size) { return 10 + size / (64 << 10); }

// Starts argv[0] (a full path) in the folder cwd with stdout written to
// stdoutPath ("" = /dev/null) and stderr to /dev/null; waits for it.
// Returns its exit status, or -1 when it could not be started or was killed
// (also when it went past a limit).
int RunProgram(const std::vector<std::string>& argv, const std::string& cwd, const std::string& stdoutPath,
               const ProgramLimits& limits = {});

// Like RunProgram, with pipes in place of files: *input (null = /dev/null)
// is written to the program's standard input, and its standard output is
// read into *output (null = /dev/null), at most maxOutput bytes: a program
// that writes more is killed, and -1 is returned as for any other bound.
int RunProgramPiped(const std::vector<std::string>& argv, const std::string& cwd, const Bytes* input,
                    Bytes* output, uint64_t maxOutput, const ProgramLimits& limits = {});

// The bytes free for an unprivileged writer in the file system of path, or
// ~0 when that cannot be told.
uint64_t FreeSpace(const std::string& path);

// The folder this user's work folders go in: "arc-UID" in TMPDIR (or
// /tmp), made 0700 when missing. Throws when it is a link, not a folder or
// another user's.
std::string PrivateWorkFolder();

// A file made in the open folder dirFd under a name nobody can guess
// (prefix and 12 random letters), exclusively and never through a link:
// open flags `flags` | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode as
// open takes it (the umask applies). Sets *name; invalid, errno set, on
// failure.
UniqueFd CreateUniqueAt(int dirFd, const std::string& prefix, int flags, mode_t mode, std::string* name);

// length random letters and digits, for names nobody can guess.
std::string RandomName(size_t length);

// A temporary folder "work-PID-XXXXXX" made by mkdtemp below base (by
// default the private work folder), locked while it lives, and removed
// with its files when the object goes (and by the signal handler when the
// run is stopped).
class TempDir {
public:
    explicit TempDir(const std::string& base = "");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
    UniqueFd lock_;
};

// The time (seconds since 1970, UTC) a data file handed to an outside
// program carries: 2000-01-01 00:00:00.
constexpr int64_t kFixedFileTime = 946684800;

// Packs data through an outside program on temporary files: the data is
// written to "d" in a private folder below workDir (and released), with the
// time kFixedFileTime, argv runs there, and the file packedName it leaves is
// appended to *out. label names the stage and program in the error of a
// failed run ("zpaq: the zpaq program").
void PackThroughProgram(Bytes&& data, const std::string& workDir, const std::vector<std::string>& argv,
                        const std::string& packedName, const std::string& label, Bytes* out);

// The same with the data written to the program's standard input: argv
// runs in a private folder below workDir, and the file packedName it
// leaves there is appended to *out.
void PackFromStdin(Bytes&& data, const std::string& workDir, const std::vector<std::string>& argv,
                   const std::string& packedName, const std::string& label, Bytes* out);

// The reverse: in[head..] is written to packedName, argv runs there, and
// its standard output (read through a pipe) must be exactly size bytes.
// stage and program name the errors ("ppmd", "7-Zip"). The program may not
// write more than size bytes nor take more memory than memory bytes (0 = no
// bound); a folder without room for the packed copy is reported as such,
// not as damaged data.
Bytes UnpackThroughProgram(Bytes&& in, size_t head, uint64_t size, const std::string& workDir,
                           const std::vector<std::string>& argv, const std::string& packedName,
                           const std::string& stage, const std::string& program, uint64_t memory = 0);

// Memory an outside program needs beyond its model (its code, libraries
// and buffers), for the bound of its address space.
constexpr uint64_t kProgramOverhead = 256ull << 20;
// What 7-Zip's 7zz holds resident beyond its PPMd model (its code, its
// libraries and its stream buffers), measured on 7-Zip 22-24 with room to
// spare (7.5 MB with a model of 1 MB, 11 MB beside 192 MB of it): the
// figure arc a --need counts for it.
constexpr uint64_t kSevenZipRss = 16ull << 20;

// Removes every temporary folder still registered; safe in a signal handler.
void RemoveTempDirsNow();

// Removes the work folders in the private work folder that no run holds
// any more (runs killed outright): only this user's real folders, never
// through a link. Nothing outside the private work folder is looked at.
void RemoveStaleWorkFolders();

} // namespace arc
