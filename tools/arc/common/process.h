#pragma once
// Outside programs (7-Zip's 7zz, zpaq, gzip): found on PATH, started with an
// argument vector (never a shell), input from /dev/null or from a pipe that
// is closed once written, so no run can wait for input.
#include "util.h"

#include <cstdint>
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

} // namespace arc
