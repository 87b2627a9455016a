#pragma once
// The stages that hand their data to an outside program (PPMd through
// 7-Zip, zpaq): the data on temporary files in a private folder, the
// program started with an argument vector and bounded (common/process.h).
#include "../common/process.h"
#include "../common/tempdir.h"

#include <cstdint>
#include <string>
#include <vector>

namespace arc {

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

} // namespace arc
