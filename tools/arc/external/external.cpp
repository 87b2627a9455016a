/*
 * Runs an outside compressor on a block by way of a fresh TempDir, which is removed on return or
 * throw. Packing either writes the block to file "d" or pipes it to the program's standard input,
 * then appends the program's packed file to out. Unpacking writes only the packed bytes to a file
 * and takes the unpacked bytes from the program's standard output under memory, file size and CPU
 * limits.
 */
#include "external.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace arc {

void PackThroughProgram(Bytes&& data, const std::string& workDir, const std::vector<std::string>& argv,
                        const std::string& packedName, const std::string& label, Bytes* out)
{
    TempDir tmp(workDir);
    const std::string input = tmp.File("d");
    WriteWholeFile(input, data);
    // The input buffer is freed before the program runs, so its bytes and the program's memory are
    // not held at once.
    data.clear();
    data.shrink_to_fit();
    // A program that records the file's time writes the same bytes on every run.
    const timespec times[2] = {{kFixedFileTime, 0}, {kFixedFileTime, 0}};
    if (utimensat(AT_FDCWD, input.c_str(), times, 0) != 0)
        throw RunError("cannot set the time of " + input + ": " + std::strerror(errno));
    int rc = RunProgram(argv, tmp.path(), "");
    if (rc != 0)
        throw RunError(label + " failed (status " + std::to_string(rc) + ")");
    Bytes packed = ReadWholeFile(tmp.File(packedName));
    out->insert(out->end(), packed.begin(), packed.end());
}

void PackFromStdin(Bytes&& data, const std::string& workDir, const std::vector<std::string>& argv,
                   const std::string& packedName, const std::string& label, Bytes* out)
{
    TempDir tmp(workDir);
    int rc = RunProgramPiped(argv, tmp.path(), &data, nullptr, 0);
    data.clear();
    data.shrink_to_fit();
    if (rc != 0)
        throw RunError(label + " failed (status " + std::to_string(rc) + ")");
    Bytes packed = ReadWholeFile(tmp.File(packedName));
    out->insert(out->end(), packed.begin(), packed.end());
}

Bytes UnpackThroughProgram(Bytes&& in, size_t head, uint64_t size, const std::string& workDir,
                           const std::vector<std::string>& argv, const std::string& packedName,
                           const std::string& stage, const std::string& program, uint64_t memory)
{
    TempDir tmp(workDir);
    const uint64_t packed = in.size() - head;
    // Only the packed copy lies in the work folder; the unpacked bytes come
    // through a pipe.
    const uint64_t room = FreeSpace(tmp.path());
    // The packed copy plus a 1 MiB margin must fit: 5 MiB packed needs 6 MiB free. When FreeSpace
    // cannot tell, it gives ~0 and the check is skipped.
    if (room != ~0ull && room < packed + (1 << 20))
        throw RunError(stage + ": not enough room for temporary files in " + workDir + " (needs " +
                       SizeText(packed) + ", " + SizeText(room) + " free)");
    WriteWholeFile(tmp.File(packedName), Bytes(in.begin() + long(head), in.end()));
    in.clear();
    in.shrink_to_fit();
    ProgramLimits limits;
    // A memory value of zero stays zero; any other bound gets kProgramOverhead added on top.
    limits.memory = memory ? memory + kProgramOverhead : 0;
    // Nothing but standard output is to be written; a file it might make
    // anyway is bounded like the output.
    limits.fileSize = size + 1;
    limits.cpuSeconds = UnpackSeconds(size);
    Bytes out;
    out.reserve(size_t(size));
    int rc = RunProgramPiped(argv, tmp.path(), nullptr, &out, size, limits);
    if (rc != 0)
        throw RunError(
            stage + ": damaged data, or more memory needed than the -ld limit (" + program +
            (rc < 0 ? " stopped at its memory, time or size bound" : " status " + std::to_string(rc)) + ")");
    // A program may exit with status 0 yet give fewer bytes than the block's recorded size, which
    // is treated as damage.
    if (out.size() != size)
        throw RunError(stage + ": damaged data: wrong size");
    return out;
}

} // namespace arc
