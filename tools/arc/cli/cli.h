#pragma once
// The command line and the commands a, x, t, l, j.
#include "../common/archive.h"

#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace arc {

struct CommandLine {
    std::string command;
    std::string archive;
    std::vector<std::string> masks;        // given directly
    std::vector<std::string> includeLists; // @LIST
    std::vector<std::string> excludeLists; // -x@LIST
    bool append = false, update = false, recurse = false, test = false, namesFromMask = false;
    bool need = false; // --need: print the memory the pack would hold, write nothing
    // -t given, but left to the run that keeps the chunks (ARC_TEST_WHEN_KEPT): test is then false.
    bool testLeft = false;
    enum class MethodChoice { Preset, Store, Chain } method = MethodChoice::Preset;
    std::string chain;                                      // -m=CHAIN
    std::vector<std::pair<std::string, std::string>> rules; // -mc:A/B
    uint64_t memCompress = 1024ull << 20;
    uint64_t memDecompress = 1024ull << 20;
    bool memDecompressGiven = false; // -ld was given (x and t then use it as is)
    unsigned threads = 2;
    bool threadsGiven = false; // -mt was given (x and t otherwise use the machine's cores)
    std::string outDir;        // -dp
};

// Parses the arguments after the program name; UserError on any fault.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// A file (or an empty folder) chosen for packing.
struct SourceFile {
    std::string path;   // as opened
    std::string stored; // name in the archive
    struct stat st;
};

// Masks of the command line and its lists, less the excluded ones. With
// `folders`, under -r, the empty folders below whole-folder masks ("DIR/*")
// as well, less those below a whole-folder exclusion mask. With `links`, the
// symbolic links the masks match (by their own name, as files are).
std::vector<SourceFile> CollectFiles(const CommandLine& cl, std::vector<SourceFile>* folders = nullptr,
                                     std::vector<SourceFile>* links = nullptr);
// A plain relative name: not absolute, no empty, "." or ".." components.
bool SafeName(const std::string& name);
// ASCII letters compared without case, every other byte exactly.
bool MaskMatch(const std::string& pattern, const std::string& name);
std::vector<std::string> ReadListFile(const std::string& path);

int CommandAdd(const CommandLine& cl);
int CommandExtract(const CommandLine& cl, bool writeFiles);
int CommandList(const CommandLine& cl);
// j ARCHIVE SOURCE: adds SOURCE's parts after ARCHIVE's last sound part.
int CommandJoin(const CommandLine& cl);

// Used by the signal handler: what to undo when the run is stopped.
void SetUndoTruncate(int fd, uint64_t length);
void SetUndoUnlink(const std::string& path);
// The same for the entry `name` of the open folder dirFd (which must stay
// open until ClearUndo).
void SetUndoUnlinkAt(int dirFd, const std::string& name);
void ClearUndo();
void InstallSignalHandlers();

} // namespace arc
